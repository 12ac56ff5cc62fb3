// The table behind window handles. A handle names a slot of the table and the slot's
// generation, so finding a window is an index and a compare. A slot takes a new generation
// each time its window goes, and is retired when its generations run out, so that no handle is
// ever given out twice: a stale handle finds nothing.
//
// The table is one static array, whose pages are touched only as slots come into use. Each slot
// publishes the handle and owning thread of its window, so that a thread can find its own
// windows without the lock: only the owning thread destroys a window, so one found that way
// stays while that thread uses it.
#include <pthread.h>

#include <atomic>
#include <deque>

#include "user/user.h"

namespace gwes {
namespace {

const uintptr_t firstHandle = 0x10000;
const unsigned slotBits = 16;
const uint32_t slotCount = 1u << slotBits;
const uint32_t generationCount = 1u << 12;  // handles stay below 2^31

// A slot's handle is written last when a window comes and first when it goes, and is never the
// same twice, so a reader that sees the same handle before and after reading the rest has read
// one window's record.
struct Slot {
  std::atomic<uintptr_t> handle{0};  // 0 while free
  std::atomic<pthread_t> owner{};    // the thread that made the window
  std::atomic<Window*> window{nullptr};
  uint32_t generation = 0;  // under the lock
};

Slot slots[slotCount];

// Slots handed out (under the lock).
struct SlotUse {
  uint32_t used = 0;          // slots handed out at least once
  std::deque<uint32_t> free;  // slots with generations left, the longest free first
};

SlotUse& slotUse() {
  static SlotUse* use = new SlotUse;  // never destroyed: threads may outlive static destruction
  return *use;
}

// The slot a handle names; false for what is no handle.
inline bool decodeHandle(HWND handle, uint32_t& slot) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value < firstHandle || (value & 3) != 0) return false;
  uintptr_t index = (value - firstHandle) >> 2;
  if (index >= static_cast<uintptr_t>(slotCount) * generationCount) return false;
  slot = static_cast<uint32_t>(index & (slotCount - 1));
  return true;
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
  s.owner.store(pthread_self(), std::memory_order_relaxed);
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

Window* ownWindow(HWND handle) {
  uint32_t slot;
  if (!decodeHandle(handle, slot)) return nullptr;
  Slot& s = slots[slot];
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (s.handle.load(std::memory_order_acquire) != value) return nullptr;
  pthread_t owner = s.owner.load(std::memory_order_relaxed);
  Window* w = s.window.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (s.handle.load(std::memory_order_relaxed) != value || !pthread_equal(owner, pthread_self())) return nullptr;
  return w;
}

}  // namespace gwes
