// Hook interfaces: per event a list of (function, user data). Dispatch reads an immutable
// snapshot of the list, so hooks may register and unregister while an event is dispatched.
#include <atomic>
#include <mutex>
#include <vector>

#include "internal.h"

namespace {

using Registration = K5HookRegistration;
using HookList = K5HookList;

// Publishes a new list for the event; the caller holds the interface's lock.
void publish(K5HookInterface* hooks, uintptr_t eventNum, const HookList* fresh) {
  // The release store pairs with the acquire load in k5hook_dispatch, so a dispatcher that sees
  // the new pointer also sees every entry written into that list.
  hooks->lists[eventNum].store(fresh, std::memory_order_release);
  // The flag is true only for a non-null, non-empty list, so removing the last entry publishes an
  // empty list and clears the flag. Hot paths then skip the event.
  hooks->hooked[eventNum].store(fresh && !fresh->empty(), std::memory_order_release);
}

}  // namespace

K5HookInterface* k5hook_newInterface() {
  auto* hooks = new K5HookInterface;
  // The atomic arrays are set explicitly here; a plain new of K5HookInterface does not zero them.
  for (auto& list : hooks->lists) list = nullptr;
  for (auto& flag : hooks->reserved) flag = false;
  for (auto& flag : hooks->hooked) flag = false;
  return hooks;
}

void k5hook_freeInterface(K5HookInterface* hooks) {
  if (!hooks) return;
  // Both the current snapshots and the retired ones are deleted here. No dispatch may be running
  // on this interface when it is freed.
  for (auto& list : hooks->lists) delete list.load();
  for (const HookList* list : hooks->retired) delete list;
  delete hooks;
}

// Removes every registration of the function on every event, whatever its user data. A fresh copy
// is published for each event that has a list, even when nothing matched.
void k5hook_unregisterAll(K5HookInterface* hooks, K5HookFunction function) {
  if (!hooks) return;
  std::lock_guard<std::mutex> guard(hooks->lock);
  for (uintptr_t e = 0; e < K5HOOK_MAX_EVENT; e++) {
    const HookList* old = hooks->lists[e].load();
    if (!old) continue;
    auto* fresh = new HookList;
    for (const Registration& entry : *old)
      if (entry.function != function) fresh->push_back(entry);
    publish(hooks, e, fresh);
    // The old snapshot is retired, not deleted, because a dispatch on another thread may still be
    // walking it. Retired lists pile up until the interface is freed.
    hooks->retired.push_back(old);
  }
}

extern "C" {

int32_t k5hook_reserve(K5HookInterface* hooks, uintptr_t eventNum) {
  if (!hooks || eventNum >= K5HOOK_MAX_EVENT) return -1;
  // Reserving only sets a flag, without the lock; k5hook_register does not look at it.
  hooks->reserved[eventNum] = true;
  return 0;
}

int32_t k5hook_isReserved(K5HookInterface* hooks, uintptr_t eventNum) {
  return hooks && eventNum < K5HOOK_MAX_EVENT && hooks->reserved[eventNum] ? 1 : 0;
}

int32_t k5hook_register(K5HookInterface* hooks, uintptr_t eventNum, K5HookFunction function, void* userData) {
  if (!hooks || !function || eventNum >= K5HOOK_MAX_EVENT) return -1;
  std::lock_guard<std::mutex> guard(hooks->lock);
  const HookList* old = hooks->lists[eventNum].load();
  // Copy-on-write: registering the same (function, userData) twice keeps both entries, so each
  // dispatch calls it twice.
  auto* fresh = old ? new HookList(*old) : new HookList;
  fresh->push_back({function, userData});
  publish(hooks, eventNum, fresh);
  if (old) hooks->retired.push_back(old);
  return 0;
}

void k5hook_unregister(K5HookInterface* hooks, uintptr_t eventNum, K5HookFunction function, void* userData) {
  if (!hooks || eventNum >= K5HOOK_MAX_EVENT) return;
  std::lock_guard<std::mutex> guard(hooks->lock);
  const HookList* old = hooks->lists[eventNum].load();
  if (!old) return;
  auto* fresh = new HookList(*old);
  // Only the first entry matching both function and user data is erased. Duplicates each need
  // their own unregister call.
  for (auto it = fresh->begin(); it != fresh->end(); ++it) {
    if (it->function == function && it->userData == userData) {
      fresh->erase(it);
      break;
    }
  }
  // A fresh copy is published and the old one retired even when no entry matched.
  publish(hooks, eventNum, fresh);
  hooks->retired.push_back(old);
}

void k5hook_dispatch(K5HookInterface* hooks, uintptr_t eventNum, void* eventData) {
  if (!hooks || eventNum >= K5HOOK_MAX_EVENT) return;
  const HookList* list = hooks->lists[eventNum].load(std::memory_order_acquire);
  if (!list) return;
  // Hooks run in registration order over the snapshot loaded once above. A hook registered during
  // this pass is not called until the next dispatch. One unregistered during the pass is still
  // called in it.
  for (const Registration& entry : *list) entry.function(hooks, eventNum, eventData, entry.userData);
}

int32_t k5hook_isHooked(K5HookInterface* hooks, uintptr_t eventNum) {
  if (!hooks || eventNum >= K5HOOK_MAX_EVENT) return 0;
  // Reads the published flag with no lock, the same inline test the hot paths use.
  return k5hookHooked(hooks, eventNum) ? 1 : 0;
}

}  // extern "C"
