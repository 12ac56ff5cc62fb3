// Requests of the control interface that must run on a window's own thread (opening a menu,
// whose loop is modal there): each is posted to the window as a timer message whose procedure
// runs it when the thread next dispatches its messages.
#include <functional>
#include <map>
#include <mutex>

#include "controls/controls.h"

namespace {

struct PendingRequests {
  std::mutex lock;
  std::map<UINT_PTR, std::function<void()>> byKey;
  UINT_PTR next = 1;
};

// Never destroyed: threads may outlive static destruction.
PendingRequests& pending() {
  static auto* requests = new PendingRequests;
  return *requests;
}

void runPendingRequest(HWND, UINT, UINT_PTR key, DWORD) {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> guard(pending().lock);
    auto found = pending().byKey.find(key);
    if (found == pending().byKey.end()) return;
    work = std::move(found->second);
    pending().byKey.erase(found);
  }
  work();
}

}  // namespace

namespace gwes {

bool runOnThreadOf(HWND window, std::function<void()> work) {
  UINT_PTR key;
  {
    std::lock_guard<std::mutex> guard(pending().lock);
    key = pending().next++;
    pending().byKey[key] = std::move(work);
  }
  if (PostMessageW(window, WM_TIMER, key, reinterpret_cast<LPARAM>(runPendingRequest))) return true;
  std::lock_guard<std::mutex> guard(pending().lock);
  pending().byKey.erase(key);
  return false;
}

}  // namespace gwes
