// The table behind window handles. A handle names a slot of the table and the slot's
// generation, so finding a window is an index and a compare. A slot takes a new generation
// each time its window goes, and is retired when its generations run out, so that no handle is
// ever given out twice: a stale handle finds nothing.
//
// The table is one static array, whose pages are touched only as slots come into use. Each slot
// publishes the handle and owning thread of its window, so that a thread can find its own
// windows without the lock: only the owning thread destroys a window, so one found that way
// stays while that thread uses it.
#include <atomic>
#include <deque>

#include "user/user.h"

namespace gwes {
namespace table {

Slot slots[slotCount];

}  // namespace table

using namespace table;

namespace {

// Slots handed out (under the lock).
struct SlotUse {
  uint32_t used = 0;          // slots handed out at least once
  std::deque<uint32_t> free;  // slots with generations left, the longest free first
};

SlotUse& slotUse() {
  static SlotUse* use = new SlotUse;  // never destroyed: threads may outlive static destruction
  return *use;
}

HWND handleOf(uint32_t slot, uint32_t generation) {
  return reinterpret_cast<HWND>(firstHandle + ((static_cast<uintptr_t>(generation) << slotBits | slot) << 2));
}

}  // namespace

HWND attachHandle(Window* w) {
  SlotUse& use = slotUse();
  uint32_t slot;
  if (!use.free.empty()) {
    slot = use.free.front();
    use.free.pop_front();
  } else if (use.used < slotCount) {
    slot = use.used++;
  } else {
    return nullptr;
  }
  Slot& s = slots[slot];
  w->handle = handleOf(slot, s.generation);
  s.owner.store(currentThreadToken(), std::memory_order_relaxed);
  s.window.store(w, std::memory_order_relaxed);
  s.handle.store(reinterpret_cast<uintptr_t>(w->handle), std::memory_order_release);
  return w->handle;
}

void detachHandle(Window* w) {
  uint32_t slot;
  if (!decodeHandle(w->handle, slot)) return;
  Slot& s = slots[slot];
  if (s.window.load(std::memory_order_relaxed) != w) return;
  s.handle.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  s.window.store(nullptr, std::memory_order_relaxed);
  if (++s.generation < generationCount) slotUse().free.push_back(slot);
}

Window* window(HWND handle) {
  uint32_t slot;
  if (!decodeHandle(handle, slot)) return nullptr;
  Slot& s = slots[slot];
  return s.handle.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(handle)
             ? s.window.load(std::memory_order_relaxed)
             : nullptr;
}

}  // namespace gwes
