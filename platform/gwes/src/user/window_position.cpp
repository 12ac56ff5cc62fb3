// Where windows are and whether they show: frames and client areas, window and client
// rectangles, point mapping, moving and sizing, the window under a point, showing and enabling.
#include <algorithm>
#include <cstring>

#include "user/user.h"

using namespace vork;

namespace gwes {
// WS_EX_DLGMODALFRAME counts as a frame even without any of the style's frame bits.
static bool hasFrame(DWORD style, DWORD exStyle) {
  return (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) || (exStyle & WS_EX_DLGMODALFRAME);
}

// Only the system COMBOBOX class is affected. Other windows, including those with no class, use
// their style unchanged.
DWORD frameStyle(Window* w) {
  // A combo box's scroll-bar styles belong to its list part.
  if (w->cls && w->cls->system && w->cls->name == u"COMBOBOX") return w->style & ~static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL);
  return w->style;
}

// Example: WS_BORDER with WS_EX_CLIENTEDGE gives 3 on every side. A caption, meaning both
// WS_CAPTION bits, adds SM_CYCAPTION on top only. Scroll bars widen the right or bottom strip.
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

// The menu flag is ignored, so no menu-bar height is ever added. The rectangle grows outward by
// the frame insets.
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

// Child rectangles are relative to the parent's client area, so this recurses up through
// clientScreenRect of each ancestor. If the parent's record is gone, the rectangle is used as it
// is.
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

RECT clientScreenRect(Window* w) {
  RECT r = screenRect(w);
  RECT in = clientInsets(w);
  r.left += in.left;
  r.top += in.top;
  // The client area never inverts. Example: a window 10 wide with insets of 6 on each side gets
  // left 6 and right max(6, 4) = 6, an empty area.
  r.right = std::max(r.left, r.right - in.right);
  r.bottom = std::max(r.top, r.bottom - in.bottom);
  return r;
}

// Stops at the first record missing from a parent link and counts the chain so far as visible.
bool reallyVisible(Window* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    w = w->parent ? window(w->parent) : nullptr;
  }
  return true;
}

}  // namespace gwes

using namespace gwes;
// ---- Geometry ---------------------------------------------------------------------------------

namespace {

// Copies the window's place on the screen into `rect`, or with `clientOnly` the size of its
// client area as a rectangle at 0, 0.
BOOL copyWindowRect(HWND handle, LPRECT rect, bool clientOnly) {
  // A missing window is reported before a missing rectangle.
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w || !rect) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!clientOnly) {
    *rect = screenRect(w);
    return TRUE;
  }
  RECT c = clientScreenRect(w);
  *rect = {0, 0, c.right - c.left, c.bottom - c.top};
  return TRUE;
}

// Moves a point by the screen position of the window's client origin: +1 from client to
// screen co-ordinates, -1 back.
BOOL shiftByClientOrigin(HWND handle, LPPOINT point, int direction) {
  auto lock = waitLock();
  Window* w = window(handle);
  // Fails without setting an error, and the point is left unchanged.
  if (!w || !point) return FALSE;
  RECT c = clientScreenRect(w);
  point->x += direction * c.left;
  point->y += direction * c.top;
  return TRUE;
}

}  // namespace

BOOL GetWindowRect(HWND handle, LPRECT rect) { return copyWindowRect(handle, rect, false); }

BOOL GetClientRect(HWND handle, LPRECT rect) { return copyWindowRect(handle, rect, true); }

BOOL ClientToScreen(HWND handle, LPPOINT point) { return shiftByClientOrigin(handle, point, +1); }

BOOL ScreenToClient(HWND handle, LPPOINT point) { return shiftByClientOrigin(handle, point, -1); }

// A null window stands for the screen. The return value packs the x and y offsets. Example: from a
// client area at (100,50) to one at (30,20) adds (70,30) to each point. An unknown handle returns
// 0 and moves nothing.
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

BOOL SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  bool moved = false, sized = false, show = false, hide = false;
  {
    auto lock = waitLock();
    Window* w = windowOrFail(handle);
    if (!w) return FALSE;
    RECT old = w->rect;
    RECT oldScreen = screenRect(w);
    bool wasVisibleTop = !w->parent && (w->style & WS_VISIBLE);
    // The parent repaints the area the child covers before the move, so the old place does not
    // keep a stale image.
    if (w->parent && w->style & WS_VISIBLE) {
      if (Window* p = window(w->parent)) {
        RECT pc = clientScreenRect(p);
        RECT area = screenRect(w);
        OffsetRect(&area, -pc.left, -pc.top);
        invalidateLocked(p, &area, true, false);
      }
    }
    if (!(flags & SWP_NOMOVE)) OffsetRect(&w->rect, x - w->rect.left, y - w->rect.top);
    if (!(flags & SWP_NOSIZE)) {
      w->rect.right = w->rect.left + std::max(0, width);
      w->rect.bottom = w->rect.top + std::max(0, height);
    }
    moved = old.left != w->rect.left || old.top != w->rect.top;
    // SWP_FRAMECHANGED counts as a size change, so WM_SIZE and WM_MOVE are sent even when the
    // rectangle is unchanged.
    sized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
            (old.bottom - old.top) != (w->rect.bottom - w->rect.top) || (flags & SWP_FRAMECHANGED);
    // A null insertAfter, as from MoveWindow without SWP_NOZORDER, would put the window at the
    // front; MoveWindow always passes SWP_NOZORDER.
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
    // Only a window that was a visible top-level window before the call exposes its old screen
    // area.
    if (wasVisibleTop && (moved || sized || hide)) {
      // The old place shows the desktop and what is under it; a window still showing repaints
      // itself wherever it is now.
      exposeLocked(oldScreen, nullptr);
      if (!hide) invalidateLocked(w, nullptr, true, true);
    }
  }
  // WM_SHOWWINDOW and the size and move messages are sent after the lock is released, in that
  // order.
  if (show || hide) SendMessageW(handle, WM_SHOWWINDOW, show, 0);
  if (moved || sized) sendSizeAndMove(handle);
  wakeWaiters();
  return TRUE;
}

BOOL MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(handle, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// A hit in the non-client area returns the window itself. Children are searched top first, and
// only when the point is in the client area. Disabled children are skipped, so a point over one
// goes to its parent.
static HWND windowTreeAt(HWND handle, POINT screen) {
  Window* w = window(handle);
  if (!w || !(w->style & WS_VISIBLE)) return nullptr;
  RECT r = screenRect(w);
  if (!PtInRect(&r, screen)) return nullptr;
  RECT c = clientScreenRect(w);
  if (PtInRect(&c, screen)) {
    for (HWND child : w->children) {
      Window* cw = window(child);
      if (!cw || (cw->style & WS_DISABLED)) continue;
      if (HWND found = windowTreeAt(child, screen)) return found;
    }
  }
  return handle;
}

namespace gwes {
// The window that pointer input at the screen point goes to, or null (under the lock).
HWND windowAtPoint(POINT screen) {
  for (HWND top : state().topLevel) {
    if (HWND found = windowTreeAt(top, screen)) return found;
  }
  return nullptr;
}
}  // namespace gwes

HWND WindowFromPoint(POINT point) {
  auto lock = waitLock();
  return windowAtPoint(point);
}

// The point is in the parent's client coordinates. The result can be a deeper descendant, since
// each child's whole subtree is searched. If no child is hit, the parent is returned only when the
// point is inside its client area.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  auto lock = waitLock();
  Window* p = window(parent);
  if (!p) return nullptr;
  RECT c = clientScreenRect(p);
  POINT screen{point.x + c.left, point.y + c.top};
  for (HWND child : p->children) {
    if (HWND found = windowTreeAt(child, screen)) return found;
  }
  return PtInRect(&c, screen) ? parent : nullptr;
}

// ---- Visibility and enabling --------------------------------------------------------------------

BOOL gwesShowWindow(HWND handle, int command) {
  bool wasVisible;
  // SW_HIDE and SW_MINIMIZE hide the window; every other command shows it. The return value is the
  // visibility before the call.
  bool show = command != SW_HIDE && command != SW_MINIMIZE;
  bool topLevel;
  {
    auto lock = waitLock();
    Window* w = windowOrFail(handle);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    topLevel = !(w->style & WS_CHILD);
    // Showing an already visible window, or hiding a hidden one, returns without sending any
    // message.
    if (show == wasVisible) return wasVisible;
    if (show) {
      w->style |= WS_VISIBLE;
      invalidateLocked(w, nullptr, true, true);
    } else {
      w->style &= ~WS_VISIBLE;
      // The screen area is exposed to the windows under it, leaving out the window being hidden.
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
  // Only top-level windows are activated, and not for SW_SHOWNA or SW_SHOWNOACTIVATE.
  if (show && topLevel && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE) SetActiveWindow(handle);
  if (!show) {
    HWND focus = GetFocus();
    if (focus && (focus == handle || IsChild(handle, focus))) SetFocus(nullptr);
    if (topLevel && GetActiveWindow() == handle) {
      // The next visible top-level window of the thread takes over, as when it is closed.
      HWND next = nullptr;
      {
        auto lock = waitLock();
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
  return w && reallyVisible(w);
}

// Returns whether the window was disabled before the call. A call that changes nothing sends no
// WM_ENABLE.
BOOL EnableWindow(HWND handle, BOOL enable) {
  bool wasDisabled;
  {
    auto lock = waitLock();
    Window* w = windowOrFail(handle);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~WS_DISABLED;
    } else {
      w->style |= WS_DISABLED;
      // A disabled window gives up the capture, and below it the focus, if it or a descendant has
      // it.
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
