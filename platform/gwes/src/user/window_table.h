// The table behind window handles, and the lookup of a thread's own windows that every message
// goes through, inline so that a send or a read of a window's slot costs an index and two
// compares. The rest of the table's services are in user.h (window(), attachHandle(),
// detachHandle()); window_table.cpp owns the table.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "winuser.h"

namespace gwes {

struct Window;

namespace table {

const uintptr_t firstHandle = 0x10000;
const unsigned slotBits = 16;
const uint32_t slotCount = 1u << slotBits;
const uint32_t generationCount = 1u << 12;  // handles stay below 2^31

// What tells threads apart: the thread pointer where the compiler can read it in one
// instruction, else the thread's id. Only compared with what the same function gave the thread
// that made a window, so its meaning does not matter, only that no two living threads share it.
inline const void* currentThreadToken() {
#if defined(__x86_64__) || defined(__aarch64__)
  return __builtin_thread_pointer();
#else
  return reinterpret_cast<const void*>(pthread_self());
#endif
}

// A slot's handle is written last when a window comes and first when it goes, and is never the
// same twice, so a reader that sees the same handle before and after reading the rest has read
// one window's record.
struct Slot {
  std::atomic<uintptr_t> handle{0};        // 0 while free
  std::atomic<const void*> owner{nullptr};  // currentThreadToken() of the thread that made the window
  std::atomic<Window*> window{nullptr};
  uint32_t generation = 0;  // under the lock
};

extern Slot slots[slotCount] __attribute__((visibility("hidden")));

// The slot a handle names; false for what is no handle.
inline bool decodeHandle(HWND handle, uint32_t& slot) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value < firstHandle || (value & 3) != 0) return false;
  uintptr_t index = (value - firstHandle) >> 2;
  if (index >= static_cast<uintptr_t>(slotCount) * generationCount) return false;
  slot = static_cast<uint32_t>(index & (slotCount - 1));
  return true;
}

}  // namespace table

// A window of the calling thread, found without the lock; null when gone or another thread's.
// Only the owning thread destroys a window, so one found here stays while its thread uses it.
inline Window* ownWindow(HWND handle) {
  uint32_t slot;
  if (!table::decodeHandle(handle, slot)) return nullptr;
  table::Slot& s = table::slots[slot];
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (s.handle.load(std::memory_order_acquire) != value) return nullptr;
  const void* owner = s.owner.load(std::memory_order_relaxed);
  Window* w = s.window.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (s.handle.load(std::memory_order_relaxed) != value || owner != table::currentThreadToken()) return nullptr;
  return w;
}

}  // namespace gwes
