// What the provider's files share: its state record, the event masks, dispatch and the
// event builders, the hook groups and the interface table.
#pragma once

#include <stdint.h>
#include <string.h>

#include <emmintrin.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "jvmpi.h"
#include "k5vm.h"

namespace jvmpiprovider {

// ---- State ---------------------------------------------------------------------------------------

enum TracePoint : uint32_t { kTraceDispatchBefore, kTraceDispatchAfter, kTraceAssertion, kTracePointCount };

struct Provider {
  std::atomic<K5JavaVM*> vm{nullptr};
  std::atomic<int> heapWalkable{1};
  K5TraceInterface* trace = nullptr;
  K5TraceModule module{};
  unsigned char active[kTracePointCount] = {};
  // Which groups of dynamic hooks are registered.
  std::mutex hookLock;
  bool entryHooks = false, exitHooks = false, allocHooks = false, freeHook = false, moveHook = false;
};

extern Provider provider;

inline K5JavaVM* vmOf() { return provider.vm.load(std::memory_order_acquire); }
inline K5VMThread* currentThread() {
  K5JavaVM* vm = vmOf();
  return vm ? k5vm_currentThread(vm) : nullptr;
}
inline K5PortLibrary* vmPort() { return vmOf()->portLibrary; }

// Reports a failed check to the trace service, with the line of the check.
void assertion(const char* text, int line);
#define JVMPI_ASSERT(condition, text)       \
  do {                                      \
    if (!(condition)) assertion(text, __LINE__); \
  } while (0)

// ---- Masks ----------------------------------------------------------------------------------------

inline volatile uint32_t* maskFor(K5JavaVM* vm, jint type, uint32_t* bit) {
  if (type >= 1 && type <= 32) {
    *bit = 1u << (type - 1);
    return &vm->jvmpiEventMaskLow;
  }
  if (type >= 33 && type <= 64) {
    *bit = 1u << (type - 33);
    return &vm->jvmpiEventMaskHigh;
  }
  if (type >= 2000 && type <= 2031) {
    *bit = 1u << (type - 2000);
    return &vm->jvmpiExtensionEventMask;
  }
  return nullptr;
}

inline bool enabled(jint type) {
  K5JavaVM* vm = vmOf();
  if (!vm) return false;
  uint32_t bit;
  volatile uint32_t* mask = maskFor(vm, type, &bit);
  return mask && (__atomic_load_n(mask, __ATOMIC_RELAXED) & bit);
}

inline void setBit(jint type, bool on) {
  uint32_t bit;
  volatile uint32_t* mask = maskFor(vmOf(), type, &bit);
  if (!mask) return;
  if (on)
    __atomic_fetch_or(mask, bit, __ATOMIC_RELEASE);
  else
    __atomic_fetch_and(mask, ~bit, __ATOMIC_RELEASE);
}

// ---- Dispatch and events (events.cpp) --------------------------------------------------------------

enum Context { asIs, withVmAccess, withoutVmAccess };

void dispatch(JVMPI_Event* event, Context context);

// A zeroed event record of the type, for the per-call event paths: cleared in a few wide
// stores, where a value-initialised record got a string instruction with a slow start.
template <size_t... I> inline void storeZeroes(char* at, std::index_sequence<I...>) {
  ((_mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16 * I), _mm_setzero_si128())), ...);
}
inline void blankEvent(JVMPI_Event* event, jint type) {
  char* at = reinterpret_cast<char*>(event);
  constexpr size_t wide = sizeof(JVMPI_Event) / 16;
  storeZeroes(at, std::make_index_sequence<wide>());
  if (sizeof(JVMPI_Event) % 16) memset(at + 16 * wide, 0, sizeof(JVMPI_Event) % 16);
  event->event_type = type;
}

inline jobjectID jobjectIdOf(K5Object* object) { return reinterpret_cast<jobjectID>(object); }
inline K5Object* objectOfId(jobjectID jid) { return reinterpret_cast<K5Object*>(jid); }
inline jint arenaIdOf(K5MemorySegment* segment) { return static_cast<jint>(reinterpret_cast<uintptr_t>(segment)); }

// A Java string as modified UTF-8 in a block of the VM's memory service; NULL when missing.
char* modifiedUtf8(K5Object* string);
void freeBlock(void* block);

void reportThreadStart(K5VMThread* started, jint type);
void reportClassLoad(K5Class* clazz, jint type);
void reportObjectAlloc(K5Object* obj, uintptr_t size, K5MemorySegment* segment, jint type);

// Registers the hooks that stay registered while the provider is loaded.
void registerPermanentHooks(K5JavaVM* vm);
// Registers or unregisters each group of dynamic hooks so that it is registered exactly while
// some event type that needs it is enabled; and every hook at unload.
void syncDynamicHooks();
void unregisterAll();

// ---- The interface (interface.cpp) ------------------------------------------------------------------

extern const JVMPI_Interface kInterfaceTemplate;
jint JNICALL getThreadStatus(JNIEnv* env);

}  // namespace jvmpiprovider
