// Focus, activation, the foreground window and the pointer capture.
#include "user/user.h"

using namespace vork;
using namespace gwes;

// Follows parent links up to a window with none. The result is null if the handle or a parent is
// unknown.
static HWND topLevelOf(HWND handle) {
  Window* w = window(handle);
  while (w && w->parent) w = window(w->parent);
  return w ? w->handle : nullptr;
}

// A window of the queue's thread, or null with ERROR_INVALID_WINDOW_HANDLE set (under the lock).
static Window* windowOfThread(Queue* q, HWND handle) {
  Window* w = window(handle);
  if (!w || w->threadId != q->threadId) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

HWND SetActiveWindow(HWND handle) {
  HWND old;
  {
    auto lock = waitLock();
    Queue* q = currentQueue();
    old = q->active;
    if (handle) {
      Window* w = windowOfThread(q, handle);
      if (!w) return nullptr;
      // Activation goes to the top-level window of the one given.
      handle = topLevelOf(handle);
    }
    if (old == handle) return old;
    q->active = handle;
    if (handle) {
      state().foreground = handle;
      // The new active window also becomes the foreground window and moves to the top of the
      // z-order.
      linkAfter(window(handle), HWND_TOP);
    }
  }
  // Messages are sent after the lock is released. The old window learns of its loss first, and
  // each window gets the other's handle in lParam.
  if (old) SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(handle));
  if (handle) SendMessageW(handle, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
  return old;
}

HWND GetActiveWindow() {
  auto lock = waitLock();
  return currentQueue()->active;
}

BOOL SetForegroundWindow(HWND handle) {
  {
    auto lock = waitLock();
    Window* w = window(handle);
    if (!w) return FALSE;
    // For another thread's window, only the foreground and that thread's active window are set,
    // and no WM_ACTIVATE is sent.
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

HWND SetFocus(HWND handle) {
  HWND old;
  {
    auto lock = waitLock();
    Queue* q = currentQueue();
    old = q->focus;
    if (handle) {
      Window* w = windowOfThread(q, handle);
      if (!w) return nullptr;
      // Disabled windows cannot take focus.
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
    // Focusing a window first activates its top-level window when that one is not already active.
    if (top != GetActiveWindow()) SetActiveWindow(top);
  }
  // WM_KILLFOCUS reaches the old window before WM_SETFOCUS reaches the new one, and each names the
  // other.
  if (old) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(handle), 0);
  if (handle) SendMessageW(handle, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  auto lock = waitLock();
  return currentQueue()->focus;
}

HWND SetCapture(HWND handle) {
  HWND old;
  {
    auto lock = waitLock();
    if (!window(handle)) return nullptr;
    old = state().capture;
    // Capture is a single value in the shared state, not kept per thread.
    state().capture = handle;
  }
  // Only a window losing capture to a different window is told.
  if (old && old != handle) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(handle));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    auto lock = waitLock();
    old = state().capture;
    state().capture = nullptr;
  }
  // Succeeds even when no window held capture.
  if (old) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  auto lock = waitLock();
  return state().capture;
}
