// Painting: update areas and their invalidation, the order windows repaint in, device
// contexts on windows, and the paint cycle that draws the frame and erases the background.
#include <cstring>
#include <mutex>

#include "gdi/gdi.h"
#include "user/user.h"

using namespace vork;

namespace gwes {
// Keeps the update area as one rectangle in client coordinates, clipped to the client size, so
// separate areas merge into their bounding box: {0,0,10,10} and {90,90,100,100} give
// {0,0,100,100}. The erase request stays set until BeginPaint. It marks QS_PAINT on the owner's
// queue; waking waiters is left to the caller.
void invalidateLocked(Window* w, const RECT* rect, bool erase, bool children) {
  RECT client = clientScreenRect(w);
  RECT area{0, 0, client.right - client.left, client.bottom - client.top};
  if (rect) IntersectRect(&area, &area, rect);
  if (!IsRectEmpty(&area)) {
    if (w->updatePending) {
      UnionRect(&w->update, &w->update, &area);
    } else {
      w->update = area;
      w->updatePending = true;
    }
    w->erase = w->erase || erase;
    if (Queue* q = queueFor(w->threadId)) q->changed |= QS_PAINT;
  }
  if (!children) return;
  for (HWND childHandle : w->children) {
    Window* child = window(childHandle);
    if (!child) continue;
    RECT childArea = area;
    // The area goes to screen coordinates, is clipped to the child's client area, then moves to
    // the child's coordinates. With the parent client at (100,50), area {0,0,40,40} becomes
    // {100,50,140,90}; a child client at {120,60,200,100} gets {0,0,20,30}.
    OffsetRect(&childArea, client.left, client.top);
    RECT childClient = clientScreenRect(child);
    RECT overlap;
    if (!IntersectRect(&overlap, &childArea, &childClient)) continue;
    OffsetRect(&overlap, -childClient.left, -childClient.top);
    invalidateLocked(child, &overlap, erase, true);
  }
}

// Repaints the desktop under an uncovered screen area, then invalidates with erase the client part
// of each visible top-level window, and its children, that overlaps it. The window named by except
// is skipped.
void exposeLocked(const RECT& area, HWND except) {
  if (IsRectEmpty(&area)) return;
  paintDesktop(area);
  for (HWND top : state().topLevel) {
    Window* w = window(top);
    if (!w || top == except || !(w->style & WS_VISIBLE)) continue;
    RECT client = clientScreenRect(w), overlap;
    if (!IntersectRect(&overlap, &client, &area)) continue;
    OffsetRect(&overlap, -client.left, -client.top);
    invalidateLocked(w, &overlap, true, true);
  }
}

}  // namespace gwes

using namespace gwes;

// A null handle invalidates every window's whole client area without recursion, because each
// window is visited anyway. A window handle reaches its children unless the window has
// WS_CLIPCHILDREN.
BOOL InvalidateRect(HWND handle, LPCRECT rect, BOOL erase) {
  {
    auto lock = waitLock();
    if (!handle) {
      for (auto& entry : state().windows) invalidateLocked(entry.second, nullptr, erase, false);
    } else {
      Window* w = windowOrFail(handle);
      if (!w) return FALSE;
      invalidateLocked(w, rect, erase, !(w->style & WS_CLIPCHILDREN));
    }
  }
  // The wake lets threads waiting in GetMessageW see the new QS_PAINT.
  wakeWaiters();
  return TRUE;
}

namespace {

// Paints the window and, with `children`, its descendants that are waiting for it, parents first.
void updateTree(HWND handle, bool children) {
  // Paints now through UpdateWindow. The child list is copied under the lock and used after the
  // lock is released, because painting may change it.
  UpdateWindow(handle);
  if (!children) return;
  std::vector<HWND> kids;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) return;
    kids = w->children;
  }
  for (HWND child : kids) updateTree(child, true);
}

void validateLocked(Window* w, bool children) {
  w->updatePending = false;
  w->erase = false;
  if (!children) return;
  for (HWND childHandle : w->children) {
    if (Window* child = window(childHandle)) validateLocked(child, true);
  }
}

}  // namespace

BOOL RedrawWindow(HWND handle, LPCRECT rect, HRGN, UINT flags) {
  bool children;
  {
    auto lock = waitLock();
    Window* w = windowOrFail(handle);
    if (!w) return FALSE;
    // RDW_ALLCHILDREN forces children in; otherwise RDW_NOCHILDREN or WS_CLIPCHILDREN keeps them
    // out. The region argument is ignored.
    children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (flags & RDW_INVALIDATE) {
      invalidateLocked(w, rect, (flags & RDW_ERASE) != 0, children);
      // An internal paint asks for WM_PAINT even where nothing was invalid.
      if ((flags & RDW_INTERNALPAINT) && !w->updatePending) {
        // An empty update rectangle: BeginPaint then clips to nothing and reports an empty
        // rcPaint.
        w->update = RECT{0, 0, 0, 0};
        w->updatePending = true;
        if (Queue* q = queueFor(w->threadId)) q->changed |= QS_PAINT;
      }
    } else if (flags & RDW_VALIDATE) {
      if (rect) {
        RECT covered;
        // A rectangle validates only if it covers the whole update area. With update
        // {10,10,50,50}, the rectangle {0,0,60,60} clears it and {0,0,30,30} changes nothing; the
        // erase flag is left alone.
        UnionRect(&covered, &w->update, rect);
        if (EqualRect(&covered, rect)) w->updatePending = false;
      } else {
        validateLocked(w, children);
      }
    }
  }
  wakeWaiters();
  // Runs after the lock is released, because painting sends WM_PAINT.
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) updateTree(handle, children);
  return TRUE;
}

BOOL ValidateRect(HWND handle, LPCRECT rect) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) return FALSE;
  if (!rect) {
    w->updatePending = false;
    w->erase = false;
    return TRUE;
  }
  // The update area is kept as one rectangle: validating a part that covers it clears it.
  RECT covered;
  // Update {10,10,50,50} with rect {0,0,60,60} gives a union equal to rect, so updatePending
  // clears; the erase flag stays as it was.
  UnionRect(&covered, &w->update, rect);
  if (EqualRect(&covered, rect)) w->updatePending = false;
  return TRUE;
}

// With nothing pending, a given rectangle is emptied and FALSE is returned; the erase argument is
// ignored.
BOOL GetUpdateRect(HWND handle, LPRECT rect, BOOL) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !w->updatePending) {
    if (rect) SetRectEmpty(rect);
    return FALSE;
  }
  if (rect) *rect = w->update;
  return TRUE;
}

BOOL UpdateWindow(HWND handle) {
  bool pending;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) return FALSE;
    // Hidden windows and windows with nothing pending get no WM_PAINT; TRUE is returned either
    // way.
    pending = w->updatePending && reallyVisible(w);
  }
  // WM_PAINT is sent straight to the window procedure, bypassing the queue.
  if (pending) SendMessageW(handle, WM_PAINT, 0, 0);
  return TRUE;
}

// ---- Device contexts of windows ----------------------------------------------------------------

// What of the client area (or the whole window) shows on the screen: clipped by the
// ancestors' client areas, less the top-level windows above it, the siblings above it (and
// above its ancestors) that clip siblings, and its children when it clips children.
static bool windowScreenArea(HWND handle, bool whole, POINT& origin, gdi::Region& clip) {
  auto lock = vork::waitLock();
  gwes::Window* w = gwes::window(handle);
  if (!w) return false;
  RECT area = whole ? gwes::screenRect(w) : gwes::clientScreenRect(w);
  origin = {area.left, area.top};
  // The clip starts as the whole area. A window that is not really visible gets an empty clip but
  // still returns true, so a context is still made.
  clip.set(area);
  if (!gwes::reallyVisible(w)) {
    clip.clear();
    return true;
  }
  // Walks from the window up to its top-level ancestor, clipping at each level to the parent's
  // client area. Top-level windows always exclude the visible top-level windows above them; child
  // windows exclude visible siblings above them only with WS_CLIPSIBLINGS.
  for (gwes::Window* cur = w; cur; cur = cur->parent ? gwes::window(cur->parent) : nullptr) {
    gwes::Window* parent = cur->parent ? gwes::window(cur->parent) : nullptr;
    if (parent) gdi::regionIntersect(clip, gwes::clientScreenRect(parent));
    bool clipsSiblings = !parent || (cur->style & WS_CLIPSIBLINGS);
    if (!clipsSiblings) continue;
    const std::vector<HWND>& siblings = parent ? parent->children : gwes::state().topLevel;
    for (HWND sibling : siblings) {
      if (sibling == cur->handle) break;  // the rest are below
      gwes::Window* above = gwes::window(sibling);
      if (above && (above->style & WS_VISIBLE)) gdi::regionSubtract(clip, gwes::screenRect(above));
    }
  }
  // Children are cut out only from client-area contexts, never from whole-window ones.
  if (!whole && (w->style & WS_CLIPCHILDREN)) {
    for (HWND childHandle : w->children) {
      gwes::Window* child = gwes::window(childHandle);
      if (child && (child->style & WS_VISIBLE)) gdi::regionSubtract(clip, gwes::screenRect(child));
    }
  }
  return true;
}

// A context on the window's client area, or on the whole window with its frame.
static HDC windowContext(HWND handle, bool whole) {
  POINT origin;
  gdi::Region clip;
  if (!windowScreenArea(handle, whole, origin, clip)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return gdi::newContext(handle, false, origin, clip);
}

HDC GetDC(HWND handle) {
  // A null window gets a context on the whole screen with its origin at 0,0.
  if (!handle) return gdi::newContext(nullptr, false, POINT{0, 0}, gdi::Region(RECT{0, 0, gwes::screenWidth(), gwes::screenHeight()}));
  return windowContext(handle, false);
}

HDC GetWindowDC(HWND handle) {
  if (!handle) return GetDC(nullptr);
  return windowContext(handle, true);
}

// The window argument is not used; only the context is deleted.
int ReleaseDC(HWND, HDC dc) { return gdi::deleteContext(dc); }

// The system draws the frame of a window: border, client edge, caption with the title, and
// its scroll bars.
struct Frame {
  // Used only to tell whether the window has a frame at all.
  RECT insets;
  RECT window;  // window coordinates
  DWORD style;
  DWORD exStyle;
  bool active;
  std::u16string title;
};

// Draws in window coordinates through a whole-window context. Any border style draws the same
// one-pixel border. Both bits of WS_CAPTION are needed for a caption, which is filled in the
// active or inactive colour with the title drawn left-aligned 4 pixels in. WS_EX_CLIENTEDGE adds 2
// pixels of shadow on the top and left and highlight on the bottom and right. The scroll bars get
// the rectangle that remains.
static void drawFrame(HWND handle, const Frame& frame) {
  HDC dc = GetWindowDC(handle);
  if (!dc) return;
  const RECT& r = frame.window;
  auto fillSysColour = [&](RECT area, int colour) { FillRect(dc, &area, GetSysColorBrush(colour)); };
  int border = (frame.style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) || (frame.exStyle & WS_EX_DLGMODALFRAME) ? 1 : 0;
  if (border) {
    fillSysColour(RECT{r.left, r.top, r.right, r.top + 1}, COLOR_WINDOWFRAME);
    fillSysColour(RECT{r.left, r.bottom - 1, r.right, r.bottom}, COLOR_WINDOWFRAME);
    fillSysColour(RECT{r.left, r.top, r.left + 1, r.bottom}, COLOR_WINDOWFRAME);
    fillSysColour(RECT{r.right - 1, r.top, r.right, r.bottom}, COLOR_WINDOWFRAME);
  }
  RECT inner{r.left + border, r.top + border, r.right - border, r.bottom - border};
  if ((frame.style & WS_CAPTION) == WS_CAPTION) {
    int height = GetSystemMetrics(SM_CYCAPTION);
    fillSysColour(RECT{inner.left, inner.top, inner.right, inner.top + height}, frame.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(frame.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT text{inner.left + 4, inner.top, inner.right - 2, inner.top + height};
    DrawTextW(dc, frame.title.c_str(), static_cast<int>(frame.title.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    inner.top += height;
  }
  if (frame.exStyle & WS_EX_CLIENTEDGE) {
    fillSysColour(RECT{inner.left, inner.top, inner.right, inner.top + 2}, COLOR_BTNSHADOW);
    fillSysColour(RECT{inner.left, inner.top, inner.left + 2, inner.bottom}, COLOR_BTNSHADOW);
    fillSysColour(RECT{inner.left, inner.bottom - 2, inner.right, inner.bottom}, COLOR_BTNHIGHLIGHT);
    fillSysColour(RECT{inner.right - 2, inner.top, inner.right, inner.bottom}, COLOR_BTNHIGHLIGHT);
    InflateRect(&inner, -2, -2);
  }
  gwes::drawWindowScrollBars(handle, dc, frame.style, inner);
  ReleaseDC(handle, dc);
}

// Collects frame data and the update rectangle under the lock, then clears updatePending and erase
// so WM_PAINT stops coming. With nothing pending, the whole client area is painted. The frame is
// drawn only when erase was set.
HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  std::memset(paint, 0, sizeof *paint);
  bool erase;
  RECT update;
  Frame frame{};
  bool hasFrame;
  {
    auto lock = vork::waitLock();
    gwes::Window* w = gwes::windowOrFail(handle);
    if (!w) return nullptr;
    frame.insets = gwes::clientInsets(w);
    hasFrame = frame.insets.left || frame.insets.top || frame.insets.right || frame.insets.bottom;
    RECT whole = gwes::screenRect(w);
    frame.window = RECT{0, 0, whole.right - whole.left, whole.bottom - whole.top};
    frame.style = gwes::frameStyle(w);
    frame.exStyle = w->exStyle;
    frame.title = w->text;
    gwes::Window* top = w;
    while (top->parent) top = gwes::window(top->parent);
    // Drawn as active when the window's top-level ancestor is the foreground window.
    frame.active = top && top->handle == gwes::state().foreground;
    RECT client = gwes::clientScreenRect(w);
    update = w->updatePending ? w->update : RECT{0, 0, 0, 0};
    if (!w->updatePending) update = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    erase = w->erase;
    w->updatePending = false;
    w->erase = false;
  }
  if (hasFrame && erase) drawFrame(handle, frame);
  HDC dc = GetDC(handle);
  if (!dc) return nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(gdi::lock());
    gdi::DeviceContext* context = gdi::contextOf(dc);
    RECT screenUpdate = update;
    // The update rectangle moves to screen coordinates and limits both the clip and the visible
    // region of the new context.
    OffsetRect(&screenUpdate, context->origin.x, context->origin.y);
    gdi::regionIntersect(context->clip, screenUpdate);
    gdi::regionIntersect(context->visible, screenUpdate);
  }
  // fErase is true when WM_ERASEBKGND returns 0, meaning nothing was erased; without an erase
  // request it stays 0 from the memset.
  if (erase) paint->fErase = SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  paint->hdc = dc;
  paint->rcPaint = update;
  return dc;
}

BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  // EndPaint only releases the context; validation already happened in BeginPaint.
  ReleaseDC(handle, paint->hdc);
  return TRUE;
}
