// Per-thread message queues: posted and sent messages, cross-thread sends, PeekMessageW and
// GetMessageW, waiting with a wake mask, and dispatching.
#include <algorithm>
#include <cstring>
#include <set>

#include "user/user.h"

using namespace vork;

namespace gwes {

// A thread's queue lives as long as the thread; when it ends, the sends waiting for it are
// answered 0 and its windows disappear without messages.
struct QueueOwner {
  Queue* queue = nullptr;
  // Runs when the thread ends, as the destructor of the thread_local owner. Under the wait lock it
  // marks the queue dead so later posts and sends to it fail. It answers every waiting send with
  // 0. It then removes each of the thread's windows from its parent's child list (or the top-level
  // list), from its class count, and from foreground and capture, and deletes it. The Queue object
  // itself stays in state().queues.
  ~QueueOwner() {
    if (!queue) return;
    {
      auto lock = waitLock();
      queue->alive = false;
      // Each Send lives on its sender's stack; setting done here is what lets that sender's
      // sendAnsweredOrIncoming return true.
      for (Send* send : queue->incoming) {
        send->result = 0;
        send->done = true;
      }
      queue->incoming.clear();
      auto& s = state();
      // erase hands back the next iterator, so the loop only advances by hand when nothing was
      // removed.
      for (auto it = s.windows.begin(); it != s.windows.end();) {
        Window* w = it->second;
        if (w->threadId == queue->threadId) {
          // A window whose parent handle no longer resolves is looked for in the top-level list
          // instead.
          auto& list = w->parent && window(w->parent) ? window(w->parent)->children : s.topLevel;
          list.erase(std::remove(list.begin(), list.end(), w->handle), list.end());
          --w->cls->windows;
          if (s.foreground == w->handle) s.foreground = nullptr;
          if (s.capture == w->handle) s.capture = nullptr;
          detachHandle(w);
          delete w;
          it = s.windows.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Called after the lock is released, so senders blocked on this queue re-check their done
    // flag.
    wakeWaiters();
  }
};
// Being thread_local gives each thread its own owner, and with it the destructor above at thread
// exit.
static thread_local QueueOwner owner;

// Creates the queue on first use, because operator[] inserts a null entry for an unknown id, so
// this never returns null. Callers in this file hold the wait lock around it.
Queue* queueFor(DWORD threadId) {
  auto& s = state();
  Queue*& q = s.queues[threadId];
  if (!q) {
    q = new Queue;
    q->threadId = threadId;
  }
  return q;
}

// Caches the queue in the thread_local owner; this is what registers it for clean-up when the
// thread exits.
Queue* currentQueue() {
  if (owner.queue) return owner.queue;
  owner.queue = queueFor(GetCurrentThreadId());
  return owner.queue;
}

}  // namespace gwes

using namespace gwes;

// Reports what is in the queue now, whatever changed says. Every input message sets exactly one of
// QS_KEY, QS_MOUSEMOVE or QS_MOUSEBUTTON.
static DWORD presentBits(Queue* q) {
  DWORD bits = 0;
  if (!q->posted.empty() || !q->translated.empty() || q->quit) bits |= QS_POSTMESSAGE;
  for (const MSG& m : q->input) {
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) bits |= QS_KEY;
    else if (m.message == WM_MOUSEMOVE) bits |= QS_MOUSEMOVE;
    else bits |= QS_MOUSEBUTTON;
  }
  if (!q->incoming.empty()) bits |= QS_SENDMESSAGE;
  DWORD now = GetTickCount();
  for (const Timer& t : q->timers) {
    // The signed difference keeps due times right across tick-counter wraparound: due 0xFFFFFFF0
    // and now 0x10 give 0x20, which is due.
    if (static_cast<int32_t>(now - t.due) >= 0) bits |= QS_TIMER;
  }
  for (auto& entry : state().windows) {
    Window* w = entry.second;
    // One paintable window of this thread is enough to set QS_PAINT, so the scan stops at the
    // first.
    if (w->threadId == q->threadId && w->updatePending && reallyVisible(w)) {
      bits |= QS_PAINT;
      break;
    }
  }
  return bits;
}

// Handles the messages other threads have sent to this thread's windows.
static void handleIncomingSends(Queue* q) {
  // Takes one send at a time under the lock, then calls the window procedure with the lock
  // released, so the procedure may itself send or post. This repeats until incoming is empty.
  for (;;) {
    Send* send;
    WNDPROC proc = nullptr;
    {
      auto lock = waitLock();
      if (q->incoming.empty()) return;
      send = q->incoming.front();
      q->incoming.pop_front();
      Window* w = window(send->window);
      // If the target window is gone by now, proc stays null and the sender is answered 0.
      if (w) proc = w->proc;
      // inSend counts the sends being handled, nested ones included; InSendMessage reads it.
      ++q->inSend;
    }
    LRESULT result = proc ? proc(send->window, send->message, send->wParam, send->lParam) : 0;
    {
      auto lock = waitLock();
      --q->inSend;
      send->result = result;
      send->done = true;
    }
    // Wakes the sender blocked in gwesSendMessage so it sees done.
    wakeWaiters();
  }
}

// Context for the waitUntil predicate: the send being waited on and the waiting thread's own
// queue.
struct SendWait {
  Send* send;
  Queue* self;
};

// Also wakes the sender when something is sent to it. It can then handle that send while it waits,
// which keeps two threads that send to each other from blocking for good.
static bool sendAnsweredOrIncoming(void* context) {
  auto* wait = static_cast<SendWait*>(context);
  return wait->send->done || !wait->self->incoming.empty();
}

// Sends to one of the process's own windows; `local` says whether the window was one.
LRESULT gwesSendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, bool& local) {
  // A window of the calling thread gets a direct call to its procedure, made outside the lock. A
  // window of another thread gets a Send queued on that thread's queue, and the caller waits for
  // the answer. A dead target, or a handle that is not a window, returns 0 with
  // ERROR_INVALID_WINDOW_HANDLE; local is false only in the second case.
  Queue* self;
  Queue* target;
  WNDPROC proc;
  {
    auto lock = waitLock();
    Window* w = window(handle);
    local = w != nullptr;
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    self = currentQueue();
    proc = w->proc;
    target = w->threadId == self->threadId ? nullptr : queueFor(w->threadId);
    if (target && !target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  if (!target) return proc(handle, message, wParam, lParam);
  // The Send stays valid on this frame because the function returns only after done is set, either
  // by the target handling it or by the target's QueueOwner at thread exit.
  Send send{handle, message, wParam, lParam, 0, false};
  {
    auto lock = waitLock();
    target->incoming.push_back(&send);
    target->changed |= QS_SENDMESSAGE;
  }
  wakeWaiters();
  SendWait wait{&send, self};
  for (;;) {
    {
      auto lock = waitLock();
      waitUntil(lock, INFINITE, sendAnsweredOrIncoming, &wait);
      // The answer is checked before any incoming sends are handled, so it is returned as soon as
      // it arrives.
      if (send.done) return send.result;
    }
    handleIncomingSends(self);
  }
}

// A window handle posts to the queue of that window's thread; a null handle posts a thread message
// to the caller's own queue. Time and cursor position are stamped at post time.
BOOL gwesPostMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    auto lock = waitLock();
    Queue* q;
    if (handle) {
      Window* w = windowOrFail(handle);
      if (!w) return FALSE;
      q = queueFor(w->threadId);
    } else {
      q = currentQueue();
    }
    if (!q->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    q->posted.push_back(MSG{handle, message, wParam, lParam, GetTickCount(), state().cursor});
    q->changed |= QS_POSTMESSAGE;
  }
  wakeWaiters();
  return TRUE;
}

// Unlike queueFor, this never creates a queue: an unknown thread id fails with
// ERROR_INVALID_PARAMETER.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    auto lock = waitLock();
    auto found = state().queues.find(threadId);
    if (found == state().queues.end() || !found->second->alive) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    found->second->posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), state().cursor});
    found->second->changed |= QS_POSTMESSAGE;
  }
  wakeWaiters();
  return TRUE;
}

// Sets a flag instead of queuing. Repeated calls still yield one WM_QUIT, carrying the last exit
// code.
void PostQuitMessage(int exitCode) {
  {
    auto lock = waitLock();
    Queue* q = currentQueue();
    q->quit = true;
    q->quitCode = exitCode;
    q->changed |= QS_POSTMESSAGE;
  }
  wakeWaiters();
}

BOOL InSendMessage() {
  auto lock = waitLock();
  return currentQueue()->inSend > 0;
}

// HWND_MESSAGE_ONLY_THREAD matches only thread messages (null hwnd), a null filter matches any
// window, and any other filter must match exactly. Low and high both 0 mean every message;
// otherwise the range is inclusive.
static bool messageMatches(const MSG& m, HWND filter, UINT low, UINT high) {
  if (filter == HWND_MESSAGE_ONLY_THREAD) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  if (low == 0 && high == 0) return true;
  return m.message >= low && m.message <= high;
}

// Input not yet addressed to a window is never taken as it is.
static bool takeFrom(std::deque<MSG>& list, MSG* out, HWND filter, UINT low, UINT high, bool remove,
                     bool addressedOnly = false) {
  // The first match in queue order is taken. Erasing invalidates it, but the function returns at
  // once.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (addressedOnly && !it->hwnd) continue;
    if (!messageMatches(*it, filter, low, high)) continue;
    *out = *it;
    if (remove) list.erase(it);
    return true;
  }
  return false;
}

// Updates the thread's key state for a message it takes from its queue.
static void noteTaken(Queue* q, const MSG& m) {
  // last is what GetMessagePos and GetMessageTime report.
  q->last = m;
  // Per key, bit 0x80 means down, and bit 0x01 flips only on an up-to-down change, so auto-repeat
  // does not toggle. For example, 0x00 becomes 0x81 on a press, 0x01 on release, and 0x80 on the
  // next press.
  auto press = [&](int vk, bool down) {
    if (down) {
      if (!(q->keys[vk] & 0x80)) q->keys[vk] ^= 0x01;
      q->keys[vk] |= 0x80;
    } else {
      q->keys[vk] &= static_cast<BYTE>(~0x80);
    }
  };
  switch (m.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
      int vk = static_cast<int>(m.wParam & 0xFF);
      press(vk, down);
      // A left or right modifier also updates the generic shift, control or menu key.
      if (vk == VK_LSHIFT || vk == VK_RSHIFT) press(VK_SHIFT, down);
      if (vk == VK_LCONTROL || vk == VK_RCONTROL) press(VK_CONTROL, down);
      if (vk == VK_LMENU || vk == VK_RMENU) press(VK_MENU, down);
      break;
    }
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_NCLBUTTONDOWN: press(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: press(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: press(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: press(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: press(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: press(VK_MBUTTON, false); break;
  }
}

// A press on a window's own scroll bar counts as pointer input once addressed.
static bool isPointerInput(const MSG& m) {
  // The wheel is left out, so addressing passes it by and DispatchMessageW sends no WM_SETCURSOR
  // before it.
  return (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST && m.message != WM_MOUSEWHEEL) ||
         m.message == WM_NCLBUTTONDOWN;
}

// Pointer input waits in the queue without a window until the thread comes to take it: then
// the first such message gets its window by the capture and the window under its point as
// they are now, so that what the previous press did (taking the capture, moving or hiding a
// window) decides where the next one goes. Addressing stops at the first pointer message
// that this retrieval would take: the ones behind it wait until it has been handled. Input
// addressed to another thread's window moves there.
static void addressPointerInput(Queue* q, HWND filter, UINT low, UINT high) {
  // The loop uses an index because entries are erased during it; after an erase, i is not
  // advanced.
  for (size_t i = 0; i < q->input.size();) {
    MSG& m = q->input[i];
    // Non-pointer input, and pointer input already addressed to a window this retrieval filters
    // out, are stepped over.
    if (!isPointerInput(m) || (m.hwnd && !messageMatches(m, filter, low, high))) {
      ++i;
      continue;
    }
    // An addressed message that matches is waiting to be taken, so the messages behind it stay
    // unaddressed.
    if (m.hwnd) return;
    MSG addressed = m;
    // Routing works on a copy; w is null when no window takes the message.
    Window* w = routePointerMessage(addressed) ? window(addressed.hwnd) : nullptr;
    if (w && w->threadId == q->threadId) {
      m = addressed;
      // Addressed to this thread: it stays in place, and addressing stops only if this retrieval
      // will take it.
      if (messageMatches(m, filter, low, high)) return;
      ++i;
      continue;
    }
    // Input for another thread, or for no window at all, leaves this queue. Without a window, or
    // when the other thread's queue is dead, it is dropped.
    q->input.erase(q->input.begin() + static_cast<std::ptrdiff_t>(i));
    if (!w) continue;
    Queue* other = queueFor(w->threadId);
    if (!other->alive) continue;
    other->input.push_back(addressed);
    other->changed |= addressed.message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
    wakeWaiters();
  }
}

// Retrieval order is translated, posted, pointer addressing then input, quit, paint, and timers.
// WM_QUIT therefore comes only once all queued messages are gone, but ahead of the paint and timer
// messages, which are made up on demand.
static bool takeMessage(Queue* q, MSG* out, HWND filter, UINT low, UINT high, bool remove) {
  if (takeFrom(q->translated, out, filter, low, high, remove)) return true;
  if (takeFrom(q->posted, out, filter, low, high, remove)) return true;
  addressPointerInput(q, filter, low, high);
  if (takeFrom(q->input, out, filter, low, high, remove, true)) {
    // Key state changes only when input is removed, so a peek without PM_REMOVE toggles nothing.
    if (remove) noteTaken(q, *out);
    return true;
  }
  // WM_QUIT is a thread message, so a filter naming a window never gets it.
  if (q->quit && (filter == nullptr || filter == HWND_MESSAGE_ONLY_THREAD) &&
      ((low == 0 && high == 0) || (WM_QUIT >= low && WM_QUIT <= high))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), state().cursor};
    if (remove) q->quit = false;
    return true;
  }
  // Taking WM_PAINT clears nothing; it comes back on every retrieval until BeginPaint or a
  // validation clears updatePending.
  bool wantPaint = (low == 0 && high == 0) || (WM_PAINT >= low && WM_PAINT <= high);
  if (wantPaint && filter != HWND_MESSAGE_ONLY_THREAD) {
    // Parents paint before their children: top-level windows first, then down the tree.
    std::vector<HWND> order(state().topLevel);
    // order grows while it is walked, giving a breadth-first pass: each window's children are
    // appended when it is visited.
    for (size_t i = 0; i < order.size(); ++i) {
      Window* w = window(order[i]);
      if (!w) continue;
      order.insert(order.end(), w->children.begin(), w->children.end());
      if (w->threadId != q->threadId || !w->updatePending || !reallyVisible(w)) continue;
      if (filter && filter != w->handle) continue;
      *out = MSG{w->handle, WM_PAINT, 0, 0, GetTickCount(), state().cursor};
      return true;
    }
  }
  bool wantTimer = (low == 0 && high == 0) || (WM_TIMER >= low && WM_TIMER <= high);
  if (wantTimer && filter != HWND_MESSAGE_ONLY_THREAD) {
    DWORD now = GetTickCount();
    for (Timer& t : q->timers) {
      if (static_cast<int32_t>(now - t.due) < 0) continue;
      if (filter && filter != t.window) continue;
      *out = MSG{t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.procedure), now, state().cursor};
      // The next due time counts from now, so missed periods do not pile up: due 1000 with elapse
      // 100, taken at 1350, is next due at 1450.
      if (remove) t.due = now + t.elapse;
      return true;
    }
  }
  return false;
}

// A press activates the top-level window it lands in, unless that window answers
// WM_MOUSEACTIVATE with one of the no-activate answers (as a popup menu does).
static void activateForClick(const MSG& m) {
  // Only button presses activate; releases, moves and double clicks do not.
  if (m.message != WM_LBUTTONDOWN && m.message != WM_RBUTTONDOWN && m.message != WM_MBUTTONDOWN &&
      m.message != WM_NCLBUTTONDOWN)
    return;
  HWND top = m.hwnd;
  {
    auto lock = waitLock();
    Window* w = window(top);
    while (w && w->parent) w = window(w->parent);
    if (!w) return;
    top = w->handle;
    // The thread's active window gets no WM_MOUSEACTIVATE for further clicks.
    if (currentQueue()->active == top) return;
  }
  // The lParam packs the hit-test code (the non-client press's wParam, otherwise HTCLIENT) with
  // the message. It is sent with the lock released.
  LRESULT answer = SendMessageW(top, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(m.message == WM_NCLBUTTONDOWN ? m.wParam : HTCLIENT, m.message));
  if (answer == MA_NOACTIVATE || answer == MA_NOACTIVATEANDEAT) return;
  SetActiveWindow(top);
}

// Incoming sends are handled first, even when no message is then found. Activation for a click
// happens after the lock is released, because it sends messages.
BOOL PeekMessageW(LPMSG message, HWND filter, UINT low, UINT high, UINT remove) {
  Queue* q;
  {
    auto lock = waitLock();
    q = currentQueue();
  }
  handleIncomingSends(q);
  MSG m;
  {
    auto lock = waitLock();
    // Clearing changed means MsgWaitForMultipleObjectsEx without MWMO_INPUTAVAILABLE waits for
    // something new after this peek.
    q->changed = 0;
    if (!takeMessage(q, &m, filter, low, high, (remove & PM_REMOVE) != 0)) return FALSE;
  }
  if (remove & PM_REMOVE) activateForClick(m);
  // A null message pointer just tests whether a match exists.
  if (message) *message = m;
  return TRUE;
}

static bool queueHasAny(void* context) {
  auto* q = static_cast<Queue*>(context);
  return presentBits(q) != 0;
}

// Returns -1 for a filter that is not a local window, 0 for WM_QUIT, and 1 otherwise. Between
// tries it waits until presentBits reports anything at all.
BOOL GetMessageW(LPMSG message, HWND filter, UINT low, UINT high) {
  if (filter && filter != HWND_MESSAGE_ONLY_THREAD && !gwesIsLocalWindow(filter)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (;;) {
    MSG m;
    if (PeekMessageW(&m, filter, low, high, PM_REMOVE)) {
      if (message) *message = m;
      return m.message != WM_QUIT;
    }
    auto lock = waitLock();
    Queue* q = currentQueue();
    waitUntil(lock, INFINITE, queueHasAny, q);
  }
}

// With no handles, this waits only for queue input of any kind.
BOOL WaitMessage() {
  return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) != WAIT_FAILED;
}

// The high word holds the asked-for bits changed since the last peek or status call, and the low
// word those present now. Reading clears the changed bits asked for: after one post,
// QS_POSTMESSAGE gives 0x00080008 and then 0x00000008.
DWORD GetQueueStatus(UINT flags) {
  auto lock = waitLock();
  Queue* q = currentQueue();
  DWORD present = presentBits(q) & flags;
  DWORD changed = q->changed & flags;
  q->changed &= ~flags;
  return (changed << 16) | present;
}

struct MsgWait {
  DWORD count;
  const HANDLE* handles;
  bool waitAll;
  DWORD mask;
  bool available;
  Queue* queue;
  DWORD result;
};

// Queue input wins over the objects. With MWMO_INPUTAVAILABLE any present bit in the mask counts;
// otherwise only present bits that are also marked changed. A due timer counts either way. Queue
// input yields WAIT_OBJECT_0 + count.
static bool msgWaitReady(void* context) {
  auto* wait = static_cast<MsgWait*>(context);
  DWORD present = presentBits(wait->queue) & wait->mask;
  DWORD bits = wait->available ? present : (wait->queue->changed & present);
  if (present & QS_TIMER) bits |= QS_TIMER;  // a due timer always counts
  if (bits) {
    wait->result = WAIT_OBJECT_0 + wait->count;
    return true;
  }
  return objectsSignaled(wait->count, wait->handles, wait->waitAll, wait->result);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  // One handle fewer than MAXIMUM_WAIT_OBJECTS is allowed, because the index after the handles
  // stands for the queue.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!waitableHandles(count, handles)) return WAIT_FAILED;
  auto lock = waitLock();
  MsgWait wait{count, handles, (flags & MWMO_WAITALL) != 0, wakeMask, (flags & MWMO_INPUTAVAILABLE) != 0,
               currentQueue(), WAIT_FAILED};
  if (!waitUntil(lock, milliseconds, msgWaitReady, &wait)) return WAIT_TIMEOUT;
  return wait.result;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

DWORD GetMessagePos() {
  auto lock = waitLock();
  POINT p = currentQueue()->last.pt;
  // x goes in the low word and y in the high word, each cut to 16 bits.
  return static_cast<DWORD>(MAKELONG(p.x, p.y));
}

LONG GetMessageTime() {
  auto lock = waitLock();
  return static_cast<LONG>(currentQueue()->last.time);
}

LRESULT DispatchMessageW(const MSG* message) {
  if (!message) return 0;
  // A timer message with a procedure goes to that procedure, with the current tick count, instead
  // of any window procedure.
  if (message->message == WM_TIMER && message->lParam) {
    auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
    procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
    return 0;
  }
  if (!message->hwnd) return 0;
  Window* w = ownWindow(message->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  WNDPROC proc = w->proc.load(std::memory_order_relaxed);
  if (isPointerInput(*message)) {
    // Pointer input reaches client areas, and presses the window's own scroll bars.
    WORD hit = message->message == WM_NCLBUTTONDOWN ? static_cast<WORD>(message->wParam) : HTCLIENT;
    // Pointer input first sends WM_SETCURSOR, with the hit-test code in the low word and the
    // message in the high word.
    SendMessageW(message->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(message->hwnd), MAKELPARAM(hit, message->message));
  }
  return proc(message->hwnd, message->message, message->wParam, message->lParam);
}
