// Windows of the process: the records behind their handles, creation and destruction, the
// z-order of siblings, parents and owners, the window slots and the window text.
#include <algorithm>
#include <cstring>

#include "aygshell.h"
#include "user/user.h"
#include "vork/faults.h"
#include "vork/text.h"

using namespace vork;
namespace gwes {

State& state() {
  static State* s = new State;  // never destroyed: threads may outlive static destruction
  return *s;
}

// Same as window(), but a caller can return at once on null and leave the error already set.
Window* windowOrFail(HWND handle) {
  Window* w = window(handle);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Only ASCII letters are folded, so class names differing in other letters' case count as
// different.
std::u16string upper(const std::u16string& text) {
  std::u16string out = text;
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}
// Class names are stored under their upper-case form, which makes lookup case-insensitive for
// ASCII letters.
Class* findClass(const std::u16string& name) {
  auto& s = state();
  auto found = s.classes.find(upper(name));
  return found == s.classes.end() ? nullptr : found->second;
}

// A window whose parent record is gone falls back to the top-level list.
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

// The handle is removed first so it appears once. HWND_TOPMOST is treated as HWND_TOP, and an
// insertAfter not in the list puts the window at the front. Example: [A,B,C] with linkAfter(C, A)
// removes C to give [A,B], finds A, and inserts after it to give [A,C,B].
void linkAfter(Window* w, HWND insertAfter) {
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
// ---- Creation and destruction -------------------------------------------------------------------

void gwes::sendSizeAndMove(HWND handle) {
  // The geometry is read under the lock and the messages are sent after it is released. WM_MOVE
  // carries the client origin relative to the parent's client area. Example: client at screen
  // (110,60) under a parent client at (100,40) sends 10,20.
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
    // The injected fault fails creation before any record exists, so there is nothing to undo.
    if (VorkFault_Fires(VORK_FAULT_WINDOW)) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
    auto* w = new Window{};
    auto& s = state();
    w->threadId = GetCurrentThreadId();
    // The thread id is set first because attachHandle needs it. On failure the record was never
    // published, so deleting it is enough.
    handle = attachHandle(w);
    if (!handle) {
      delete w;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    w->cls = c;
    w->text = windowName ? windowName : u"";
    w->style = style;
    w->exStyle = exStyle;
    w->proc = c->info.lpfnWndProc;
    w->instance = instance;
    // Extra bytes are rounded up to whole slots. With 8-byte LONG_PTR, cbWndExtra 10 gives 2 slots
    // and 0 gives none.
    w->extra.assign((c->info.cbWndExtra + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
    if (style & WS_CHILD) {
      w->parent = parent;
      // A child's menu argument is its control id.
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      // For a non-child, the parent argument becomes the owner, and the window joins the top-level
      // z-order.
      w->owner = parent;
    }
    RECT work = workArea();
    // CW_USEDEFAULT puts a child at 0 with zero size, and makes a top-level window fill the work
    // area.
    if (x == CW_USEDEFAULT) x = (style & WS_CHILD) ? 0 : work.left;
    if (y == CW_USEDEFAULT) y = (style & WS_CHILD) ? 0 : work.top;
    if (width == CW_USEDEFAULT) width = (style & WS_CHILD) ? 0 : work.right - work.left;
    if (height == CW_USEDEFAULT) height = (style & WS_CHILD) ? 0 : work.bottom - work.top;
    // Negative widths and heights clamp to an empty rectangle.
    w->rect = {x, y, x + std::max(0, width), y + std::max(0, height)};
    s.windows[handle] = w;
    ++c->windows;
    linkAfter(w, HWND_TOP);
    // The queue is made while the lock is still held, before any message reaches the new window.
    currentQueue();  // the thread owns a queue from now on, and it goes with the thread
  }
  // The lock is released before WM_CREATE so the window procedure can call back into these entry
  // points.
  CREATESTRUCTW create{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                       windowName, className, exStyle};
  // A -1 reply from WM_CREATE destroys the window, which also sends it WM_DESTROY.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  sendSizeAndMove(handle);
  bool activate = false;
  {
    auto lock = waitLock();
    // The procedure may have destroyed the window during WM_CREATE, WM_SIZE or WM_MOVE, so the
    // handle is looked up again.
    Window* w = window(handle);
    if (!w) {
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
    if (w->style & WS_VISIBLE) {
      invalidateLocked(w, nullptr, true, true);
      activate = !(w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOACTIVATE);
    }
  }
  if (activate) SetActiveWindow(handle);
  return handle;
}

// Visits in pre-order: each window, then its owned windows, then its children. The destroying flag
// stops repeats and owner cycles, and it is what makes a second DestroyWindow return early.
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

// Only the owning thread may destroy a window. The phases run in order: collect and mark under the
// lock, drop focus, activation and capture, send WM_DESTROY with the lock released, then free the
// records under the lock.
BOOL DestroyWindow(HWND handle) {
  std::vector<HWND> order;
  HWND parentToRepaint = nullptr;
  RECT vacated{0, 0, 0, 0};
  bool dropFocus = false, dropActive = false;
  {
    auto lock = waitLock();
    Window* w = windowOrFail(handle);
    if (!w) return FALSE;
    if (w->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A DestroyWindow reached again from a WM_DESTROY handler reports success and does nothing.
    if (w->destroying) return TRUE;
    collectForDestroy(handle, order);
    Queue* q = currentQueue();
    for (HWND h : order) {
      if (q->focus == h) dropFocus = true;
      if (q->active == h) dropActive = true;
    }
    if ((w->style & WS_VISIBLE) && w->parent) parentToRepaint = w->parent;
    // Only a visible top-level window leaves a screen area to expose. Otherwise vacated stays
    // empty.
    if ((w->style & WS_VISIBLE) && !w->parent) vacated = screenRect(w);
  }
  // SetFocus runs without the lock, so the focus-change messages can be handled.
  if (dropFocus) SetFocus(nullptr);
  if (dropActive) {
    auto lock = waitLock();
    Queue* q = currentQueue();
    q->active = nullptr;
    if (state().foreground && std::find(order.begin(), order.end(), state().foreground) != order.end())
      state().foreground = nullptr;
  }
  {
    auto lock = waitLock();
    if (state().capture && std::find(order.begin(), order.end(), state().capture) != order.end())
      state().capture = nullptr;
  }
  // Parents and owners get WM_DESTROY before the windows under them, while all records still
  // exist.
  for (HWND h : order) SendMessageW(h, WM_DESTROY, 0, 0);
  {
    auto lock = waitLock();
    auto& s = state();
    // Records are freed in reverse order, children before parents. That way unlinkFromSiblings
    // still finds each parent and removes the child from its parent's list rather than the
    // top-level one.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      Window* w = window(*it);
      if (!w) continue;
      unlinkFromSiblings(w);
      --w->cls->windows;
      s.windows.erase(*it);
      detachHandle(w);
      forgetScrollBars(*it);
      // Every thread's queue is purged, because messages and timers for the window may sit in
      // another thread's queue.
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
      if (Window* p = window(parentToRepaint)) invalidateLocked(p, nullptr, true, false);
    }
    exposeLocked(vacated, nullptr);
  }
  // Wakes threads whose queues changed or whose waits may now end.
  wakeWaiters();
  return TRUE;
}

bool gwesIsLocalWindow(HWND handle) {
  auto lock = waitLock();
  return window(handle) != nullptr;
}

// Searches only top-level windows, in z-order. The class name is matched case-insensitively, and a
// null windowName matches any text.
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

// Follows parent links only, so owned windows and the window itself are not its children.
BOOL IsChild(HWND parent, HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = window(w->parent);
  }
  return FALSE;
}

// A top-level window reports its owner, which is null if it has none.
HWND GetParent(HWND handle) {
  auto lock = waitLock();
  Window* w = windowOrFail(handle);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

// Moving a window under itself or one of its descendants is refused. Walking up from the new
// parent and meeting the window means it would become its own ancestor.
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
  // The window leaves its old siblings' list before its parent changes, because siblingsOf picks
  // the list from the current parent.
  unlinkFromSiblings(w);
  w->parent = parent;
  // Giving a parent sets WS_CHILD; a null parent leaves the style as it is.
  if (parent) w->style |= WS_CHILD;
  linkAfter(w, HWND_TOP);
  return old;
}

HWND GetWindow(HWND handle, UINT command) {
  auto lock = waitLock();
  Window* w = windowOrFail(handle);
  if (!w) return nullptr;
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (command == GW_OWNER) return w->owner;
  auto& list = siblingsOf(w);
  auto at = std::find(list.begin(), list.end(), handle);
  switch (command) {
    // The list contains the window itself, so front and back always exist.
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
  // Every window is local to this process, so the process id is always the current one.
  if (processId) *processId = GetCurrentProcessId();
  return w->threadId;
}

// ---- Slots ------------------------------------------------------------------------------------

// Any slot of any window, under the lock.
static __attribute__((noinline)) LONG_PTR windowLongLocked(HWND handle, int index) {
  auto lock = waitLock();
  Window* w = windowOrFail(handle);
  if (!w) return 0;
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc.load());
    case GWL_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWL_USERDATA: return w->userData;
    case GWL_ID: return w->id;
  }
  // Extra slots are addressed by byte offset, which must be a whole multiple of the slot size.
  // With 8-byte slots, index 8 reads slot 1 and index 4 fails.
  if (index >= 0 && index % sizeof(LONG_PTR) == 0 && static_cast<size_t>(index) / sizeof(LONG_PTR) < w->extra.size())
    return w->extra[index / sizeof(LONG_PTR)];
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  // The slots a window's own thread asks for most are read without the lock (control
  // procedures read their user data on every message).
  if (index == GWL_USERDATA || index == GWL_WNDPROC) {
    // ownWindow gives a record only to the owning thread, which avoids the lock for these two
    // atomic fields. Other threads take the locked path.
    if (Window* own = ownWindow(handle)) {
      return index == GWL_USERDATA ? own->userData.load(std::memory_order_relaxed)
                                   : reinterpret_cast<LONG_PTR>(own->proc.load(std::memory_order_relaxed));
    }
  }
  return windowLongLocked(handle, index);
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  auto lock = waitLock();
  Window* w = windowOrFail(handle);
  if (!w) return 0;
  LONG_PTR old;
  switch (index) {
    case GWL_WNDPROC:
      // A null procedure is refused so that message dispatch always has something to call.
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc.load());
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
  // Success is set explicitly so that a caller can tell an old value of 0 from a failure.
  SetLastError(ERROR_SUCCESS);
  return old;
}

// The 32-bit forms truncate the pointer-sized values.
LONG GetWindowLongW(HWND handle, int index) { return static_cast<LONG>(GetWindowLongPtrW(handle, index)); }
LONG SetWindowLongW(HWND handle, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(handle, index, value));
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!procedure) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return procedure(handle, message, wParam, lParam);
}

// ---- Text -------------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
  // A null text is sent as an empty string. The result depends on how the window's procedure
  // answers WM_SETTEXT.
  return SendMessageW(handle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}
int GetWindowTextW(HWND handle, LPWSTR text, int size) {
  return static_cast<int>(SendMessageW(handle, WM_GETTEXT, size, reinterpret_cast<LPARAM>(text)));
}
int GetWindowTextLengthW(HWND handle) { return static_cast<int>(SendMessageW(handle, WM_GETTEXTLENGTH, 0, 0)); }

// The shell's lookup of a top-level window's menu bar: its child or owned window of the
// menu bar class.
HWND SHFindMenuBar(HWND handle) {
  auto lock = waitLock();
  Window* w = window(handle);
  if (!w) return nullptr;
  const std::u16string barClass = u"MENU_WORKER";
  for (HWND child : w->children) {
    Window* c = window(child);
    if (c && upper(c->cls->name) == barClass) return child;
  }
  for (auto& entry : state().windows) {
    Window* c = entry.second;
    if (c->owner == handle && upper(c->cls->name) == barClass) return c->handle;
  }
  return nullptr;
}
