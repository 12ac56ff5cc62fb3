// Window classes and windows: creation and destruction, the z-order, styles and slots,
// geometry, visibility, enabling, focus, activation, capture, painting state and the default
// window procedure.
#include <algorithm>
#include <cstring>

#include "gwes_internal.h"
#include "vork/text.h"

using namespace vork;

namespace gwes {

// The shared record of classes, windows, sibling lists, queues, focus and capture. It is made on
// the first call; C++ makes the initialisation of a function-local static run once even when
// threads race on that first call.
State& state() {
  static State* s = new State;  // never destroyed: threads may outlive static destruction
  return *s;
}

// Looks the handle up in the process's window map. DestroyWindow erases the entry before it
// deletes the Window, so a handle whose window is gone gives null. The map is shared, so callers
// here hold waitLock() while they use it.
Window* window(HWND handle) {
  auto& s = state();
  auto found = s.windows.find(handle);
  return found == s.windows.end() ? nullptr : found->second;
}

// Folds only the ASCII letters a to z, so u"Edit" becomes u"EDIT" and any other character stays as
// it is. Class names are stored and looked up under this form, which makes class lookup
// case-insensitive for ASCII only.
std::u16string upper(const std::u16string& text) {
  std::u16string out = text;
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

// Any of the three border styles, or the dialog-modal extended style, counts as a frame, and
// clientInsets gives a frame one pixel on every side whichever of them is set.
static bool hasFrame(DWORD style, DWORD exStyle) {
  return (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME);
}

// clientInsets asks this only whether to leave room for scroll bars; the frame and caption tests
// there still read w->style directly.
DWORD frameStyle(Window* w) {
  // A combo box's scroll-bar styles belong to its list part.
  if (w->cls && w->cls->system && w->cls->name == u"COMBOBOX") return w->style & ~static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL);
  return w->style;
}

// Gives the thickness between the window rectangle and the client area on each side. Example:
// WS_CAPTION (which contains WS_BORDER) with WS_VSCROLL and WS_EX_CLIENTEDGE gives 3 on every
// side, plus SM_CYCAPTION on top and SM_CXVSCROLL on the right. The caption test needs both bits
// of WS_CAPTION, so WS_BORDER alone adds no caption.
RECT clientInsets(Window* w) {
  RECT in{0, 0, 0, 0};
  int border = 0;
  if (hasFrame(w->style, w->exStyle)) border += 1;
  if (w->exStyle & WS_EX_CLIENTEDGE) border += 2;
  in.left = in.top = in.right = in.bottom = border;
  if ((w->style & WS_CAPTION) == WS_CAPTION) in.top += GetSystemMetrics(SM_CYCAPTION);
  if (frameStyle(w) & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
  if (frameStyle(w) & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
  return in;
}

}  // namespace gwes

// The third argument, the menu flag, is ignored, so no menu height is ever added. Example:
// {0,0,100,50} with WS_BORDER becomes {-1,-1,101,51}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The frame only: a window's scroll bars are inside its window rectangle but not counted here.
  gwes::Window probe{};
  probe.style = style & ~(WS_HSCROLL | WS_VSCROLL);
  probe.exStyle = exStyle;
  RECT in = gwes::clientInsets(&probe);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

namespace gwes {

// w->rect is in screen coordinates for a window without a parent, and relative to the parent's
// client origin for a child. The recursion through clientScreenRect adds up the whole chain of
// ancestors. Example: a parent at screen (100,100) with a one-pixel frame has its client origin at
// (101,101), so a child rect {10,20,60,70} becomes {111,121,161,171}. When the parent handle finds
// no window, the rect is returned unchanged.
RECT screenRect(Window* w) {
  RECT r = w->rect;
  if (w->parent) {
    if (Window* p = window(w->parent)) {
      RECT pc = clientScreenRect(p);
      OffsetRect(&r, pc.left, pc.top);
    }
  }
  return r;
}

// Right and bottom are clamped so that a window smaller than its insets gets an empty client
// rather than an inverted one. Example: a window 4 wide with insets of 3 on each side has left 3
// and right max(3, 1) = 3.
RECT clientScreenRect(Window* w) {
  RECT r = screenRect(w);
  RECT in = clientInsets(w);
  r.left += in.left;
  r.top += in.top;
  r.right = std::max(r.left, r.right - in.right);
  r.bottom = std::max(r.top, r.bottom - in.bottom);
  return r;
}

// True only if the window and every live ancestor carry WS_VISIBLE. Owners are not consulted, and
// a parent handle that finds no window ends the walk as though it were the root.
bool reallyVisible(Window* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    w = w->parent ? window(w->parent) : nullptr;
  }
  return true;
}

// The rect is in w's client coordinates, and a null rect means the whole client area. The update
// area is kept as one bounding rectangle, so merging two invalidations can cover more than either
// of them. The erase request sticks until the window is validated. QS_PAINT is set only if the
// owning thread already has a queue. The area passed on to each child is cut to that child's
// client and converted to its coordinates.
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
    // The cut works in screen coordinates. Example: parent client at (101,101) and area
    // {0,0,50,50} give {101,101,151,151}; a child client at (111,121) then receives {0,0,40,30}.
    OffsetRect(&childArea, client.left, client.top);
    RECT childClient = clientScreenRect(child);
    RECT overlap;
    if (!IntersectRect(&overlap, &childArea, &childClient)) continue;
    OffsetRect(&overlap, -childClient.left, -childClient.top);
    invalidateLocked(child, &overlap, erase, true);
  }
}

// The area is in screen coordinates. The desktop is painted first, then every visible top-level
// window whose client area overlaps it is invalidated with erase and with its children, whatever
// its place in the z-order. Frames are not repainted. `except` names a window that is still in the
// list but is being hidden.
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

// Looks up under the upper-cased name, so u"edit" finds the system EDIT class.
static Class* findClass(const std::u16string& name) {
  auto& s = state();
  auto found = s.classes.find(upper(name));
  return found == s.classes.end() ? nullptr : found->second;
}

// Picks the z-order list the window lives in, front first: its parent's children, or the top-level
// list when it has no parent or the parent handle finds no window.
static std::vector<HWND>& siblingsOf(Window* w) {
  if (w->parent) {
    if (Window* p = window(w->parent)) return p->children;
  }
  return state().topLevel;
}

static void unlinkFromSiblings(Window* w) {
  auto& list = siblingsOf(w);
  list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
}

// The window is removed first, so it is never in the list twice. HWND_TOPMOST is treated as
// HWND_TOP, with no separate topmost band. Example: for {A,B,C}, inserting after B gives
// {A,B,W,C}. A handle that is not in the list, including w's own, puts the window at the front.
static void linkAfter(Window* w, HWND insertAfter) {
  auto& list = siblingsOf(w);
  list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) {
    list.insert(list.begin(), w->handle);
  } else if (insertAfter == HWND_BOTTOM) {
    list.push_back(w->handle);
  } else {
    auto at = std::find(list.begin(), list.end(), insertAfter);
    list.insert(at == list.end() ? list.begin() : at + 1, w->handle);
  }
}

}  // namespace gwes

using namespace gwes;

// ---- Classes ------------------------------------------------------------------------------------

static LRESULT staticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Makes the seven built-in classes once. The plain bool flag is enough because every caller shown
// holds waitLock(). Because RegisterClassW runs this first, a user class can never take one of
// these names. Only "Dialog" gets a background brush; the others have none, so DefWindowProcW's
// WM_ERASEBKGND does nothing for them.
static void registerSystemClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  const char16_t* names[] = {u"STATIC", u"BUTTON", u"EDIT", u"LISTBOX", u"COMBOBOX", u"SCROLLBAR", u"Dialog"};
  for (const char16_t* name : names) {
    auto* c = new Class{};
    c->name = name;
    c->info.style = CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS;
    std::u16string n = name;
    c->info.lpfnWndProc = n == u"STATIC"      ? staticProc
                          : n == u"BUTTON"    ? buttonClassProc()
                          : n == u"SCROLLBAR" ? scrollBarClassProc()
                          : n == u"EDIT"      ? editClassProc()
                          : n == u"LISTBOX"   ? listBoxClassProc()
                          : n == u"COMBOBOX"  ? comboBoxClassProc()
                                              : DefWindowProcW;
    c->info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c->info.hbrBackground = std::u16string(name) == u"Dialog" ? GetSysColorBrush(COLOR_BTNFACE) : nullptr;
    // The class-name pointer is redirected into the Class's own string, so it stays valid as long
    // as the class exists.
    c->info.lpszClassName = c->name.c_str();
    c->atom = state().nextAtom++;
    c->system = true;
    state().classes[upper(name)] = c;
  }
}

// Returns the new atom, or 0 with the last error set. Names are compared after ASCII upper-casing,
// so u"button" is rejected as already existing. The caller's structure is copied, but its
// class-name pointer is moved into owned storage and its menu name is dropped, so GetClassInfoW
// always reports a null menu name.
ATOM RegisterClassW(const WNDCLASSW* info) {
  if (!info || !info->lpszClassName || !*info->lpszClassName || !info->lpfnWndProc ||
      info->cbWndExtra < 0 || info->cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto lock = waitLock();
  registerSystemClasses();
  std::u16string name = info->lpszClassName;
  if (findClass(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto* c = new Class{};
  c->name = name;
  c->info = *info;
  c->info.lpszClassName = c->name.c_str();
  c->info.lpszMenuName = nullptr;
  c->atom = state().nextAtom++;
  state().classes[upper(name)] = c;
  return c->atom;
}

// System classes cannot be removed. A null instance matches a class of any instance. A class that
// still has windows is refused, because the windows point at it. This call does not make the
// system classes first, so a system name that is not yet registered gets the same does-not-exist
// error.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (!className) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = waitLock();
  Class* c = findClass(className);
  if (!c || c->system || (instance && c->info.hInstance != instance)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  state().classes.erase(upper(c->name));
  delete c;
  return TRUE;
}

// A system class is found whatever instance is passed. The copied class-name pointer points into
// the class's own storage and stays valid only until the class is unregistered.
BOOL GetClassInfoW(HINSTANCE instance, LPCWSTR className, LPWNDCLASSW info) {
  if (!className || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto lock = waitLock();
  registerSystemClasses();
  Class* c = findClass(className);
  if (!c || (!c->system && instance && c->info.hInstance != instance)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *info = c->info;
  return TRUE;
}

// Copies at most size-1 characters and always adds a terminator. Returns the count copied; for
// example, "BUTTON" with size 4 gives "BUT" and 3. A bad handle and a bad buffer set different
// errors.
int GetClassNameW(HWND handle, LPWSTR name, int size) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !name || size <= 0) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  int n = std::min<int>(size - 1, static_cast<int>(w->cls->name.size()));
  std::memcpy(name, w->cls->name.data(), n * sizeof(WCHAR));
  name[n] = 0;
  return n;
}

// ---- Creation and destruction -------------------------------------------------------------------

static void sendSizeAndMove(HWND handle) {
  // The geometry is read under the lock and the lock is released before the sends, so the window
  // procedure runs without it. WM_SIZE carries the client size. WM_MOVE carries the client origin
  // relative to the parent's client, or to the screen for a top-level window. Example: a child
  // client at screen (115,125) inside a parent client at (101,101) sends (14,24). MAKELPARAM keeps
  // only 16 bits of each value.
  RECT client{}, screen{};
  POINT origin{};
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) return;
    client = clientScreenRect(w);
    screen = client;
    if (w->parent) {
      if (Window* p = window(w->parent)) {
        RECT pc = clientScreenRect(p);
        origin = {screen.left - pc.left, screen.top - pc.top};
      }
    } else {
      origin = {screen.left, screen.top};
    }
  }
  SendMessageW(handle, WM_SIZE, 0, MAKELPARAM(client.right - client.left, client.bottom - client.top));
  SendMessageW(handle, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// Works in three phases: build and register the Window under the lock; send WM_CREATE, WM_SIZE and
// WM_MOVE without it; then take the lock again, check that the window survived, and paint and
// activate it if it is visible.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  HWND handle;
  {
    auto lock = waitLock();
    registerSystemClasses();
    Class* c = className ? findClass(className) : nullptr;
    if (!c) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    Window* p = parent ? window(parent) : nullptr;
    if (parent && !p) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !p) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a child needs a parent
      return nullptr;
    }
    auto* w = new Window{};
    auto& s = state();
    // Handles come from a counter that steps by 4, so their two low bits are zero and no handle is
    // given out twice while the counter runs.
    handle = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 4;
    w->handle = handle;
    w->cls = c;
    w->text = windowName ? windowName : u"";
    w->style = style;
    w->exStyle = exStyle;
    w->proc = c->info.lpfnWndProc;
    w->instance = instance;
    w->threadId = GetCurrentThreadId();
    // cbWndExtra bytes are rounded up to whole zeroed LONG_PTR cells. Example: on a 64-bit build,
    // 10 bytes give (10+7)/8 = 2 cells, reached at indexes 0 and 8.
    w->extra.assign((c->info.cbWndExtra + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
    // Only a child takes `parent` as its parent and `menu` as its id. For any other window
    // `parent` becomes the owner, and the window goes into the top-level list.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      w->owner = parent;
    }
    // CW_USEDEFAULT makes a top-level window fill the work area, while a child gets 0, so a fully
    // defaulted child is an empty rectangle at (0,0). Negative sizes are clamped to 0.
    RECT work = workArea();
    if (x == CW_USEDEFAULT) x = (style & WS_CHILD) ? 0 : work.left;
    if (y == CW_USEDEFAULT) y = (style & WS_CHILD) ? 0 : work.top;
    if (width == CW_USEDEFAULT) width = (style & WS_CHILD) ? 0 : work.right - work.left;
    if (height == CW_USEDEFAULT) height = (style & WS_CHILD) ? 0 : work.bottom - work.top;
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    // The window is in the map before WM_CREATE, so its procedure can already look it up and call
    // functions on it during creation.
    s.windows[handle] = w;
    ++c->windows;
    linkAfter(w, HWND_TOP);
    currentQueue();  // the thread owns a queue from now on, and it goes with the thread
  }
  // The structure carries the position and size after CW_USEDEFAULT has been replaced, not the
  // values the caller passed.
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  // -1 from WM_CREATE destroys the window. The error is set after DestroyWindow runs, so it is the
  // value the caller sees.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  sendSizeAndMove(handle);
  bool activate = false;
  {
    auto lock = waitLock();
    // The procedure may have destroyed the window while handling WM_CREATE, WM_SIZE or WM_MOVE, so
    // the handle is checked again before any use.
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
    if (w->style & WS_VISIBLE) {
      invalidateLocked(w, nullptr, true, true);
      // Only a visible top-level window without WS_EX_NOACTIVATE is activated; children never are.
      activate = !(w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOACTIVATE);
    }
  }
  if (activate) SetActiveWindow(handle);
  return handle;
}

// Gathers the windows in pre-order: the window, then the top-level windows it owns, then its
// children, each followed by what they own. The destroying flag stops a window from being visited
// twice and makes a later DestroyWindow on it return at once. The children list is copied before
// the walk.
static void collectForDestroy(HWND handle, std::vector<HWND>& order) {
  Window* w = window(handle);
  if (!w || w->destroying) return;
  w->destroying = true;
  order.push_back(handle);
  // Owned top-level windows go with their owner.
  for (auto& entry : state().windows) {
    if (entry.second->owner == handle) collectForDestroy(entry.first, order);
  }
  for (HWND child : std::vector<HWND>(w->children)) collectForDestroy(child, order);
}

// Only the thread that made the window may destroy it. Focus, activation and capture are dropped
// first, then WM_DESTROY goes to every collected window while all of them still exist. After that
// each window is unlinked, purged from every queue and deleted. Repainting of the uncovered area
// comes last.
BOOL DestroyWindow(HWND handle) {
  std::vector<HWND> order;
  HWND parentToRepaint = nullptr;
  RECT vacated{0, 0, 0, 0};
  bool dropFocus = false, dropActive = false;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A call made again during destruction, for example from a WM_DESTROY handler, returns TRUE
    // without doing anything.
    if (w->destroying) return TRUE;
    collectForDestroy(handle, order);
    Queue* q = currentQueue();
    // Only the calling thread's queue is checked here. Focus is dropped through SetFocus before
    // any window is destroyed, so WM_KILLFOCUS still reaches a live window.
    for (HWND h : order) {
      if (q->focus == h) dropFocus = true;
      if (q->active == h) dropActive = true;
    }
    if ((w->style & WS_VISIBLE) && w->parent) parentToRepaint = w->parent;
    // For a child or a hidden window `vacated` stays empty, and exposeLocked then returns at once.
    if ((w->style & WS_VISIBLE) && !w->parent) vacated = screenRect(w);
  }
  if (dropFocus) SetFocus(nullptr);
  if (dropActive) {
    auto lock = waitLock();
    Queue* q = currentQueue();
    // Activation is cleared directly, so no WM_ACTIVATE is sent. The foreground is cleared only
    // when it is one of the windows going away.
    q->active = nullptr;
    if (state().foreground && std::find(order.begin(), order.end(), state().foreground) != order.end())
      state().foreground = nullptr;
  }
  {
    auto lock = waitLock();
    // Capture is cleared without a WM_CAPTURECHANGED message.
    if (state().capture && std::find(order.begin(), order.end(), state().capture) != order.end())
      state().capture = nullptr;
  }
  // Messages go parents first, in collection order, without the lock held.
  for (HWND h : order) SendMessageW(h, WM_DESTROY, 0, 0);
  {
    auto lock = waitLock();
    auto& s = state();
    // Deletion runs in reverse, so descendants go before their ancestors. The parent is then still
    // in the map, and siblingsOf finds its children list when the child is unlinked.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      Window* w = window(*it);
      if (!w) continue;
      unlinkFromSiblings(w);
      --w->cls->windows;
      s.windows.erase(*it);
      forgetScrollBars(*it);
      // Posted, input and translated messages and timers for the handle are removed from every
      // thread's queue, along with any queue's focus or active window that names it.
      for (auto& entry : s.queues) {
        Queue* q = entry.second;
        auto gone = [&](const MSG& m) { return m.hwnd == *it; };
        q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), gone), q->posted.end());
        q->input.erase(std::remove_if(q->input.begin(), q->input.end(), gone), q->input.end());
        q->translated.erase(std::remove_if(q->translated.begin(), q->translated.end(), gone),
                            q->translated.end());
        q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                       [&](const Timer& t) { return t.window == *it; }),
                        q->timers.end());
        if (q->focus == *it) q->focus = nullptr;
        if (q->active == *it) q->active = nullptr;
      }
      if (s.lastDownWindow == *it) s.lastDownWindow = nullptr;
      delete w;
    }
    if (parentToRepaint) {
      // The parent repaints its whole client area, without its children, not only the part the
      // window covered.
      if (Window* p = window(parentToRepaint)) invalidateLocked(p, nullptr, true, false);
    }
    exposeLocked(vacated, nullptr);
  }
  // Called after the lock is released, because queues were changed.
  wakeWaiters();
  return TRUE;
}

BOOL IsWindow(HWND handle);  // windows.cpp: also knows other processes' windows

// Only windows in this process's table count.
bool gwesIsLocalWindow(HWND handle) {
  auto lock = waitLock();
  return window(handle) != nullptr;
}

// Searches only top-level windows, front to back, so the first match is the topmost one. The class
// name is compared after ASCII upper-casing; the window name must match exactly, and a null window
// name matches any window.
HWND gwesFindWindow(LPCWSTR className, LPCWSTR windowName) {
  auto lock = waitLock();
  std::u16string name = upper(className);
  for (HWND top : state().topLevel) {
    Window* w = window(top);
    if (!w || upper(w->cls->name) != name) continue;
    if (windowName && w->text != windowName) continue;
    return top;
  }
  return nullptr;
}

// Follows the parent chain only, not owners. The window is not its own child, and an unknown
// handle gives FALSE.
BOOL IsChild(HWND parent, HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = window(w->parent);
  }
  return FALSE;
}

HWND GetParent(HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A top-level window reports its owner here.
  return w->parent ? w->parent : w->owner;
}

// The ancestor loop refuses a new parent that is the window itself or one of its descendants. The
// window leaves its old sibling list while w->parent still names the old parent, and joins the
// front of the new list after the parent is changed. WS_CHILD is only ever added. The rect keeps
// its numbers, which are now read against the new parent's client. Nothing is repainted and no
// messages are sent.
HWND SetParent(HWND handle, HWND parent) {
  auto lock = waitLock();
  Window* w = window(handle);
  Window* p = parent ? window(parent) : nullptr;
  if (!w || (parent && !p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (Window* a = p; a; a = a->parent ? window(a->parent) : nullptr) {
    if (a == w) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  HWND old = w->parent;
  unlinkFromSiblings(w);
  w->parent = parent;
  if (parent) w->style |= WS_CHILD;
  linkAfter(w, HWND_TOP);
  return old;
}

// GW_CHILD gives the front, that is topmost, child. The sibling commands read the same front-first
// list, so GW_HWNDNEXT is the next window down in the z-order. Any other command sets
// ERROR_INVALID_PARAMETER.
HWND GetWindow(HWND handle, UINT command) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (command == GW_OWNER) return w->owner;
  auto& list = siblingsOf(w);
  auto at = std::find(list.begin(), list.end(), handle);
  switch (command) {
    case GW_HWNDFIRST: return list.front();
    case GW_HWNDLAST: return list.back();
    case GW_HWNDNEXT: return at + 1 < list.end() ? *(at + 1) : nullptr;
    case GW_HWNDPREV: return at != list.begin() ? *(at - 1) : nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) return 0;
  // Every window in this table belongs to this process, so the current process id is always the
  // one reported.
  if (processId) *processId = GetCurrentProcessId();
  return w->threadId;
}

// ---- Slots ------------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  // The named indexes are negative Win32 constants. Non-negative indexes are byte offsets into the
  // extra cells and must be multiples of sizeof(LONG_PTR). Example: on a 64-bit build, 8 reads
  // extra[1], while 4 fails with ERROR_INVALID_INDEX. The styles pass through LONG, so a high bit
  // is sign-extended.
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_USERDATA: return w->userData;
    case GWL_ID: return w->id;
  }
  if (index >= 0 && index % sizeof(LONG_PTR) == 0 && static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size())
    return w->extra[index / sizeof(LONG_PTR)];
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Sets the value and returns the old one. GWL_HINSTANCE and GWL_HWNDPARENT fall to the default
// branch and fail, because they are negative. Changing the style here does not repaint and sends
// no messages, even when WS_VISIBLE changes.
LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old;
  switch (index) {
    case GWL_WNDPROC:
      // A null procedure is refused, since every message to the window would call it.
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      old = static_cast<LONG>(w->style);
      w->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      old = static_cast<LONG>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      break;
    case GWL_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    case GWL_ID:
      old = w->id;
      w->id = value;
      break;
    default:
      if (index >= 0 && index % sizeof(LONG_PTR) == 0 &&
          static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size()) {
        old = w->extra[index / sizeof(LONG_PTR)];
        w->extra[index / sizeof(LONG_PTR)] = value;
        break;
      }
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
  // The last error is cleared on success, so a caller can tell an old value of 0 from a failure.
  SetLastError(ERROR_SUCCESS);
  return old;
}

// These 32-bit forms truncate the LONG_PTR value in both directions.
LONG GetWindowLongW(HWND handle, int index) { return static_cast<LONG>(GetWindowLongPtrW(handle, index)); }
LONG SetWindowLongW(HWND handle, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(handle, index, value));
}

// Calls the procedure directly on the calling thread, with no lock and no lookup of the handle.
LRESULT CallWindowProcW(WNDPROC procedure, HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!procedure) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return procedure(handle, message, wParam, lParam);
}

// ---- Text -------------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
  // Text goes through the window's procedure, so a class can keep its own text. A null string is
  // sent as empty, and a zero result means FALSE.
  return SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}
int GetWindowTextW(HWND handle, LPWSTR text, int size) {
  // wParam carries the buffer size in characters, terminator included.
  return static_cast<int>(SendMessageW(handle, WM_GETTEXT, size, reinterpret_cast<LPARAM>(text)));
}
int GetWindowTextLengthW(HWND handle) { return static_cast<int>(SendMessageW(handle, WM_GETTEXTLENGTH, 0, 0)); }

// ---- Geometry ---------------------------------------------------------------------------------

BOOL GetWindowRect(HWND handle, LPRECT rect) {
  // The rect is in screen coordinates and includes the frame.
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = screenRect(w);
  return TRUE;
}

BOOL GetClientRect(HWND handle, LPRECT rect) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The client size is reported with its origin at (0,0).
  RECT c = clientScreenRect(w);
  *rect = {0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

// Shifts the point by the client origin in screen coordinates. An unknown handle or null point
// gives FALSE without setting an error.
BOOL ClientToScreen(HWND handle, LPPOINT point) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !point) return FALSE;
  RECT c = clientScreenRect(w);
  point->x += c.left;
  point->y += c.top;
  return TRUE;
}

BOOL ScreenToClient(HWND handle, LPPOINT point) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !point) return FALSE;
  RECT c = clientScreenRect(w);
  point->x -= c.left;
  point->y -= c.top;
  return TRUE;
}

// A null handle stands for the screen. Each point moves by the difference between the two client
// origins, and that difference is also returned, packed into two 16-bit halves. Example: from a
// client at (110,50) to one at (10,20), each point gains (100,30) and MAKELONG(100,30) is
// returned.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  auto lock = waitLock();
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Window* w = window(from);
    if (!w) return 0;
    RECT c = clientScreenRect(w);
    a = {c.left, c.top};
  }
  if (to) {
    Window* w = window(to);
    if (!w) return 0;
    RECT c = clientScreenRect(w);
    b = {c.left, c.top};
  }
  for (UINT i = 0; i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return MAKELONG(a.x - b.x, a.y - b.y);
}

// Changes are made under the lock; WM_SHOWWINDOW and the size and move messages are sent after it
// is released. The activation flags are ignored, and the call returns TRUE once the window is
// found.
BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  bool moved = false, sized = false, show = false, hide = false;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    RECT old = w->rect;
    RECT oldScreen = screenRect(w);
    bool wasVisibleTop = !w->parent && (w->style & WS_VISIBLE);
    // A visible child first invalidates the place it leaves in its parent, converted into the
    // parent's client coordinates.
    if (w->parent && w->style & WS_VISIBLE) {
      if (Window* p = window(w->parent)) {
        RECT pc = clientScreenRect(p);
        RECT area = screenRect(w);
        OffsetRect(&area, -pc.left, -pc.top);
        invalidateLocked(p, &area, true, false);
      }
    }
    // x and y are read in the same coordinates as w->rect: the parent's client for a child, the
    // screen otherwise.
    if (!(flags & SWP_NOMOVE)) OffsetRect(&w->rect, x - w->rect.left, y - w->rect.top);
    if (!(flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + std::max(0, width);
      w->rect.bottom = w->rect.top + std::max(0, height);
    }
    moved = old.left != w->rect.left || old.top != w->rect.top;
    // SWP_FRAMECHANGED counts as a resize, so WM_SIZE and WM_MOVE are sent even when the size did
    // not change.
    sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
            (old.bottom - old.top) != (w->rect.bottom - w->rect.top) || (flags & SWP_FRAMECHANGED);
    if (!(flags & SWP_NOZORDER)) linkAfter(w, insertAfter);
    if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
      w->style |= WS_VISIBLE;
      show = true;
    }
    if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
      w->style &= ~WS_VISIBLE;
      hide = true;
    }
    if (!(flags & SWP_NOREDRAW) && (w->style & WS_VISIBLE)) invalidateLocked(w, nullptr, true, true);
    // The exposure also reaches w itself where its old and new places overlap, and a window that
    // is still showing is then invalidated whole.
    if (wasVisibleTop && (moved || sized || hide)) {
      // The old place shows the desktop and what is under it; a window still showing repaints
      // itself wherever it is now.
      exposeLocked(oldScreen, nullptr);
      if (!hide) invalidateLocked(w, nullptr, true, true);
    }
  }
  if (show || hide) SendMessageW(handle, WM_SHOWWINDOW, show, 0);
  if (moved || sized) sendSizeAndMove(handle);
  wakeWaiters();
  return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  // Keeps the z-order, and skips the redraw when `repaint` is FALSE.
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// A hidden window, and all its descendants, take no hits. The point is tested against the whole
// window, but children are searched only when it falls in the client area, front to back. A
// disabled child is skipped with all its descendants, so the hit falls to its parent. A hit on the
// frame returns the window itself.
static HWND hitTest(HWND handle, POINT screen) {
  Window* w = window(handle);
  if (!w || !(w->style & WS_VISIBLE)) return nullptr;
  RECT r = screenRect(w);
  if (!PtInRect(&r, screen)) return nullptr;
  RECT c = clientScreenRect(w);
  if (PtInRect(&c, screen)) {
    for (HWND child : w->children) {
      Window* cw = window(child);
      if (!cw || (cw->style & WS_DISABLED)) continue;
      if (HWND found = hitTest(child, screen)) return found;
    }
  }
  return handle;
}

namespace gwes {
// The window that pointer input at the screen point goes to, or null (under the lock).
HWND windowAtPoint(POINT screen) {
  // Top-level windows are searched front first, and disabled ones are not skipped.
  for (HWND top : state().topLevel) {
    if (HWND found = hitTest(top, screen)) return found;
  }
  return nullptr;
}
}  // namespace gwes

HWND WindowFromPoint(POINT point) {
  auto lock = waitLock();
  return windowAtPoint(point);
}

// The point is in the parent's client coordinates. The deepest descendant under it is returned;
// the parent is returned when the point is in the client area but over no child, and null
// otherwise.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  auto lock = waitLock();
  Window* p = window(parent);
  if (!p) return nullptr;
  RECT c = clientScreenRect(p);
  POINT screen{point.x + c.left, point.y + c.top};
  for (HWND child : p->children) {
    if (HWND found = hitTest(child, screen)) return found;
  }
  return PtInRect(&c, screen) ? parent : nullptr;
}

// ---- Visibility and enabling --------------------------------------------------------------------

BOOL ShowWindow(HWND handle, int command);  // windows.cpp dispatches here for local windows

// Any command other than SW_HIDE and SW_MINIMIZE shows the window. Returns whether it was visible
// before. When the visibility would not change, it returns at once with no messages.
BOOL gwesShowWindow(HWND handle, int command) {
  bool wasVisible;
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  bool topLevel;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !(w->style & WS_CHILD);
    if (show == wasVisible) return wasVisible;
    if (show) {
      w->style |= WS_VISIBLE;
      invalidateLocked(w, nullptr, true, true);
    } else {
      w->style &= ~WS_VISIBLE;
      // The window is still in the top-level list, so `except` keeps the exposure from
      // invalidating it.
      if (!w->parent) exposeLocked(screenRect(w), handle);
      if (w->parent) {
        if (Window* p = window(w->parent)) {
          RECT pc = clientScreenRect(p);
          RECT area = screenRect(w);
          OffsetRect(&area, -pc.left, -pc.top);
          invalidateLocked(p, &area, true, false);
        }
      }
    }
  }
  SendMessageW(handle, WM_SHOWWINDOW, show, 0);
  // SW_SHOWNA and SW_SHOWNOACTIVATE show the window without activating it; a child is never
  // activated here.
  if (show && topLevel && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE) SetActiveWindow(handle);
  if (!show) {
    HWND focus = GetFocus();
    if (focus && (focus == handle || IsChild(handle, focus))) SetFocus(nullptr);
    if (topLevel && GetActiveWindow() == handle) {
      // The next visible top-level window of the thread takes over, as when it is closed.
      HWND next = nullptr;
      {
        auto lock = waitLock();
        // The first match in front-to-back order wins. With none, SetActiveWindow(nullptr) leaves
        // the thread with no active window.
        for (HWND top : state().topLevel) {
          Window* other = window(top);
          if (top != handle && other && other->threadId == GetCurrentThreadId() && (other->style & WS_VISIBLE)) {
            next = top;
            break;
          }
        }
      }
      SetActiveWindow(next);
    }
  }
  wakeWaiters();
  return wasVisible;
}

BOOL IsWindowVisible(HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  // Also false when any ancestor is hidden.
  return w && reallyVisible(w);
}

// Returns nonzero if the window was disabled before. Any nonzero `enable` counts as TRUE. Example:
// enabling a window that is enabled gives false == false, so it returns at once and sends no
// WM_ENABLE. Disabling clears the capture without a message and drops the focus when it is on the
// window or a descendant.
BOOL EnableWindow(HWND handle, BOOL enable) {
  bool wasDisabled;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      if (state().capture == handle) state().capture = nullptr;
    }
  }
  if (!enable) {
    HWND focus = GetFocus();
    if (focus && (focus == handle || IsChild(handle, focus))) SetFocus(nullptr);
  }
  SendMessageW(handle, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  return w && !(w->style & WS_DISABLED);
}

// ---- Focus, activation, capture -----------------------------------------------------------------

static HWND topLevelOf(HWND handle) {
  Window* w = window(handle);
  while (w && w->parent) w = window(w->parent);
  return w ? w->handle : nullptr;
}

// The active window is kept per thread, in the calling thread's queue, and only that thread's
// windows qualify. A child is replaced by its top-level window. A new active window also becomes
// the foreground and moves to the front; activating null leaves the foreground as it was. If
// nothing changes, no messages are sent.
HWND SetActiveWindow(HWND handle) {
  HWND old;
  {
    auto lock = waitLock();
    Queue* q = currentQueue();
    old = q->active;
    if (handle) {
      Window* w = window(handle);
      if (!w || w->threadId != q->threadId) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      handle = topLevelOf(handle);
    }
    if (old == handle) return old;
    q->active = handle;
    if (handle) {
      state().foreground = handle;
      linkAfter(window(handle), HWND_TOP);
    }
  }
  // The old window is told first. Each WM_ACTIVATE carries the other window's handle in lParam,
  // and both are sent after the lock is released.
  if (old) SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(handle));
  if (handle) SendMessageW(handle, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
  return old;
}

HWND GetActiveWindow() {
  auto lock = waitLock();
  return currentQueue()->active;
}

// For another thread's window, the foreground and that thread's active window are set directly: no
// WM_ACTIVATE is sent and the z-order stays as it is. The calling thread's own windows go through
// SetActiveWindow.
BOOL SetForegroundWindow(HWND handle) {
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) return FALSE;
    if (w->threadId != GetCurrentThreadId()) {
      state().foreground = topLevelOf(handle);
      queueFor(w->threadId)->active = state().foreground;
      return TRUE;
    }
  }
  SetActiveWindow(handle);
  return TRUE;
}

HWND GetForegroundWindow() {
  auto lock = waitLock();
  return state().foreground;
}

// Focus is kept per thread. A disabled window is refused with null and nothing changes. The new
// focus is stored before any message, so GetFocus inside WM_KILLFOCUS already reports the new
// window. If the focused window's top-level window is not active, it is activated first.
// WM_KILLFOCUS then goes to the old window and WM_SETFOCUS to the new one, each naming the other.
HWND SetFocus(HWND handle) {
  HWND old;
  {
    auto lock = waitLock();
    Queue* q = currentQueue();
    old = q->focus;
    if (handle) {
      Window* w = window(handle);
      if (!w || w->threadId != q->threadId) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      if (w->style & WS_DISABLED) return nullptr;
    }
    if (old == handle) return old;
    q->focus = handle;
  }
  if (handle) {
    HWND top;
    {
      auto lock = waitLock();
      top = topLevelOf(handle);
    }
    if (top != GetActiveWindow()) SetActiveWindow(top);
  }
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  if (handle) SendMessageW(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  auto lock = waitLock();
  return currentQueue()->focus;
}

// A single capture is kept for the whole process, not per thread, and any live window can take it.
// An unknown handle changes nothing and returns null. Only a different previous holder gets
// WM_CAPTURECHANGED, with the new handle in lParam.
HWND SetCapture(HWND handle) {
  HWND old;
  {
    auto lock = waitLock();
    if (!window(handle)) return nullptr;
    old = state().capture;
    state().capture = handle;
  }
  if (old && old != handle) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
  return old;
}

// Always returns TRUE. A previous holder is told with a null lParam.
BOOL ReleaseCapture() {
  HWND old;
  {
    auto lock = waitLock();
    old = state().capture;
    state().capture = nullptr;
  }
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto lock = waitLock();
  return state().capture;
}

// ---- Painting state ---------------------------------------------------------------------------

BOOL InvalidateRect(HWND handle, LPCRECT rect, BOOL erase) {
  {
    // A null handle invalidates every window's own area without recursion, since every window is
    // in the map. A window with WS_CLIPCHILDREN invalidates only itself.
    auto lock = waitLock();
    if (!handle) {
      for (auto& entry : state().windows) invalidateLocked(entry.second, nullptr, erase, false);
    } else {
      Window* w = window(handle);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      invalidateLocked(w, rect, erase, !(w->style & WS_CLIPCHILDREN));
    }
  }
  wakeWaiters();
  return TRUE;
}

namespace {

// Paints the window and, with `children`, its descendants that are waiting for it, parents first.
void updateTree(HWND handle, bool children) {
  // Each window is painted before its children. The children list is copied under the lock and the
  // lock is released before painting, so procedures run without it.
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

// Clears the pending update and the erase request. With `children`, it also clears them for every
// live descendant.
void validateLocked(Window* w, bool children) {
  w->updatePending = false;
  w->erase = false;
  if (!children) return;
  for (HWND childHandle : w->children) {
    if (Window* child = window(childHandle)) validateLocked(child, true);
  }
}

}  // namespace

// The region argument is ignored. Children are included with RDW_ALLCHILDREN, or else unless
// RDW_NOCHILDREN is set or the window has WS_CLIPCHILDREN. RDW_INVALIDATE takes precedence over
// RDW_VALIDATE when both are set.
BOOL RedrawWindow(HWND handle, LPCRECT rect, HRGN, UINT flags) {
  bool children;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (flags & RDW_INVALIDATE) {
      invalidateLocked(w, rect, (flags & RDW_ERASE) != 0, children);
      // An internal paint asks for WM_PAINT even where nothing was invalid.
      if ((flags & RDW_INTERNALPAINT) && !w->updatePending) {
        // An empty rectangle that is still pending makes GetUpdateRect return TRUE with nothing to
        // cover.
        w->update = RECT{0, 0, 0, 0};
        w->updatePending = true;
        if (Queue* q = queueFor(w->threadId)) q->changed |= QS_PAINT;
      }
    } else if (flags & RDW_VALIDATE) {
      // A validation with a rect changes only this window, leaves the erase request in place, and
      // clears the update only when the rect covers all of it.
      if (rect) {
        RECT covered;
        UnionRect(&covered, &w->update, rect);
        if (EqualRect(&covered, rect)) w->updatePending = false;
      } else {
        validateLocked(w, children);
      }
    }
  }
  wakeWaiters();
  // RDW_UPDATENOW and RDW_ERASENOW both paint at once through WM_PAINT; there is no separate erase
  // step.
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) updateTree(handle, children);
  return TRUE;
}

// A null handle finds no window and gives FALSE. Without a rect, only this window's update and
// erase request are cleared, not its children's.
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
  // Example: a pending {10,10,50,50} validated with {0,0,100,100} unions to that same rect and is
  // cleared; validated with {0,0,20,20} it unions to {0,0,50,50} and stays pending.
  UnionRect(&covered, &w->update, rect);
  if (EqualRect(&covered, rect)) w->updatePending = false;
  return TRUE;
}

// The erase argument is ignored. The rect is in client coordinates. With nothing pending, it is
// emptied and FALSE is returned.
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
    pending = w->updatePending && reallyVisible(w);
  }
  // WM_PAINT is sent at once, not posted, and only to a pending window whose ancestors are all
  // visible. The result is TRUE in either case.
  if (pending) SendMessageW(handle, WM_PAINT, 0, 0);
  return TRUE;
}

// ---- The default window procedure -------------------------------------------------------------

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing destroys the window unless a procedure handles WM_CLOSE itself.
      DestroyWindow(handle);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Nothing is drawn; the message passes through BeginPaint and EndPaint.
      BeginPaint(handle, &paint);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        auto lock = waitLock();
        Window* w = window(handle);
        if (!w) return 0;
        // The lock is released before GetClientRect, which takes it itself. The brush comes from
        // the class; with none, 0 is returned to say the background was not erased. Otherwise the
        // client area is filled on the DC passed in wParam.
        brush = w->cls->info.hbrBackground;
      }
      if (!brush) return 0;
      RECT client;
      GetClientRect(handle, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_SETTEXT: {
      auto lock = waitLock();
      Window* w = window(handle);
      if (!w) return FALSE;
      // Stores the text and invalidates only this window's own area, with erase.
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      invalidateLocked(w, nullptr, true, false);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto lock = waitLock();
      Window* w = window(handle);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!w || !out || wParam == 0) return 0;
      // wParam is the buffer size in characters, terminator included. Example: text "Hello" with
      // wParam 4 gives "Hel" and returns 3.
      size_t n = std::min<size_t>(wParam - 1, w->text.size());
      std::memcpy(out, w->text.data(), n * sizeof(WCHAR));
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      auto lock = waitLock();
      Window* w = window(handle);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETCURSOR: {
      HCURSOR cursor;
      {
        auto lock = waitLock();
        Window* w = window(handle);
        // The class cursor is read under the lock and set after it is released. TRUE is returned
        // even when the class has no cursor.
        cursor = w ? w->cls->info.hCursor : nullptr;
      }
      if (cursor) SetCursor(cursor);
      return TRUE;
    }
    case WM_MOUSEACTIVATE:
      return 1;  // activate
    default:
      // Every other message returns 0 and is not passed on to the parent.
      return 0;
  }
}

// The "STATIC" class shows its text on its background: aligned left, centred or right,
// wrapped unless left without wrap, centred vertically with SS_CENTERIMAGE, '&' marking a
// mnemonic unless SS_NOPREFIX; with SS_NOTIFY a tap is reported to the parent.
static LRESULT staticProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle, &paint);
    RECT client;
    GetClientRect(handle, &client);
    // The background is always filled with COLOR_STATIC's brush, not with the class brush.
    FillRect(dc, &client, GetSysColorBrush(COLOR_STATIC));
    WCHAR text[256];
    // At most 255 characters are drawn.
    int n = GetWindowTextW(handle, text, 256);
    auto style = static_cast<DWORD>(GetWindowLongW(handle, GWL_STYLE));
    auto font = reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0));
    // The font is selected only when there is text to draw, and the old font is restored
    // afterwards.
    HGDIOBJ old = font && n > 0 ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(handle) ? COLOR_STATICTEXT : COLOR_GRAYTEXT));
    UINT format = DT_LEFT | DT_TOP;
    // The low four bits pick the alignment. Any other value, such as an image type, keeps top-left
    // alignment without wrapping.
    switch (style & 0xF) {
      case SS_CENTER: format = DT_CENTER | DT_WORDBREAK; break;
      case SS_RIGHT: format = DT_RIGHT | DT_WORDBREAK; break;
      case SS_LEFTNOWORDWRAP: format = DT_LEFT; break;
      case SS_LEFT: format = DT_LEFT | DT_WORDBREAK; break;
      default: break;
    }
    // SS_CENTERIMAGE turns wrapped text into a single line centred vertically.
    if (style & SS_CENTERIMAGE) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (n > 0) DrawTextW(dc, text, n, &client, format | DT_EXPANDTABS);
    if (old) SelectObject(dc, old);
    EndPaint(handle, &paint);
    return 0;
  }
  if (message == WM_LBUTTONUP && (GetWindowLongW(handle, GWL_STYLE) & SS_NOTIFY)) {
    if (HWND parent = GetParent(handle)) {
      // The id goes in the low word and STN_CLICKED in the high word. GetParent gives the owner
      // for a window without a parent. Without SS_NOTIFY the message falls through to
      // DefWindowProcW.
      SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(handle, GWL_ID), STN_CLICKED),
                   reinterpret_cast<LPARAM>(handle));
    }
    return 0;
  }
  if (message == WM_SETTEXT || message == WM_ENABLE) {
    LRESULT result = DefWindowProcW(handle, message, wParam, lParam);
    // DefWindowProcW does not repaint on WM_ENABLE, and this procedure picks the text colour from
    // the enabled state, so the window is invalidated here; for WM_SETTEXT this adds to the
    // invalidation DefWindowProcW already makes.
    InvalidateRect(handle, nullptr, TRUE);
    return result;
  }
  return DefWindowProcW(handle, message, wParam, lParam);
}
