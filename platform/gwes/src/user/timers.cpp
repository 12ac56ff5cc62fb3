// Timers: WM_TIMER messages or timer procedures due after an interval, per window and id.
#include <algorithm>

#include "user/user.h"

using namespace vork;
using namespace gwes;

// Returns 1 for a window timer and the made id for a thread timer (null handle). The window must
// belong to the calling thread. A timer with the same window and id is overwritten in place, so it
// restarts from now instead of being added twice.
UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapse, TIMERPROC procedure) {
  {
    auto lock = waitLock();
    Queue* q;
    if (handle) {
      Window* w = window(handle);
      if (!w || w->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      q = queueFor(w->threadId);
    } else {
      q = currentQueue();
      // Thread timers count up from 0x8000, and the id passed in is ignored. The counter is shared
      // by every thread and is only touched under the lock.
      static UINT_PTR nextId = 0x7FFF;
      id = ++nextId;
    }
    // A zero interval becomes one tick, so the timer is due strictly after this call.
    if (elapse == 0) elapse = 1;
    DWORD due = GetTickCount() + elapse;
    for (Timer& t : q->timers) {
      if (t.window == handle && t.id == id) {
        t = Timer{handle, id, elapse, procedure, due};
        return handle ? 1 : id;
      }
    }
    q->timers.push_back(Timer{handle, id, elapse, procedure, due});
  }
  // Waiting threads are woken only after the lock is released, so they can recompute their wait
  // with the new due time.
  wakeWaiters();
  return handle ? 1 : id;
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
  auto lock = waitLock();
  // Only the calling thread's queue is searched, so a timer set by another thread's window is not
  // found here.
  Queue* q = currentQueue();
  auto it = std::find_if(q->timers.begin(), q->timers.end(),
                         [&](const Timer& t) { return t.window == handle && t.id == id; });
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}
