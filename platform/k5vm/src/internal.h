// The substitute VM's private records, shared by its source files.
#pragma once

#include <atomic>
#include <stdarg.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "k5sim.h"
#include "k5vm.h"

// A hook interface: per event an immutable snapshot of its (function, user data) list, and a
// flag that says whether the list has an entry. The VM's hot paths (method entry and return,
// allocation) test the flag inline: one load and one predictable branch when nobody listens.
struct K5HookRegistration {
  K5HookFunction function;
  void* userData;
};
using K5HookList = std::vector<K5HookRegistration>;

struct K5HookInterface {
  std::mutex lock;
  std::atomic<const K5HookList*> lists[K5HOOK_MAX_EVENT];
  std::atomic<bool> reserved[K5HOOK_MAX_EVENT];
  std::atomic<bool> hooked[K5HOOK_MAX_EVENT];  // lists[e] has an entry (kept under lock)
  std::vector<const K5HookList*> retired;      // old snapshots, freed with the interface
};

// Whether a hook is registered for the event (below K5HOOK_MAX_EVENT) of an existing interface.
// A segment's allocation pointer moves only under the heap lock, and is published with a release
// store after the new object is written; readers that do not hold the heap lock (usage figures,
// segment lookups, heap walks) load it with acquire and see whole objects below it.
inline uint8_t* segmentAllocationEnd(const K5MemorySegment* segment) {
  return __atomic_load_n(&segment->heapAlloc, __ATOMIC_ACQUIRE);
}
inline void advanceSegmentAllocation(K5MemorySegment* segment, uint32_t size) {
  __atomic_store_n(&segment->heapAlloc, segment->heapAlloc + size, __ATOMIC_RELEASE);
}

inline bool k5hookHooked(K5HookInterface* hooks, uintptr_t eventNum) {
  return hooks->hooked[eventNum].load(std::memory_order_acquire);
}

K5HookInterface* k5hook_newInterface();
void k5hook_freeInterface(K5HookInterface* hooks);
K5PortLibrary* k5vmPortLibrary();
const JNINativeInterface_* k5vmJniTable();

// A frame's object slots live in `slots[0, slotCount)`; the vector only grows, so a frame
// reused at the same depth keeps its storage and a method entry or return touches no
// allocator. Every frame has room for at least one slot (the receiver).
constexpr size_t kFrameInitialSlots = 4;

struct Frame {
  K5Method* method = nullptr;
  uintptr_t pc = 0;
  bool jni = false;
  uint32_t slotCount = 0;
  std::vector<K5Object*> slots;  // slot 0: the receiver of an instance method
  size_t localRefMark = 0;       // local references made in this frame start here

  K5Object** slotData() { return slotCount ? slots.data() : nullptr; }
};

struct K5VMThreadPrivate {
  std::string name;
  std::vector<Frame> stack;  // frames [0, depth) are live; the rest are kept for reuse
  size_t depth = 0;
  size_t frameCapacity = 0;          // stack.size(), kept as a plain count
  std::deque<K5Object*> localRefs;   // jobject = address of an element
  size_t localRefCount = 0;          // localRefs.size(), kept as a plain count
  std::vector<size_t> localFrames;  // marks of pushed local frames
  std::vector<K5Object*> objectSlots;
  bool attached = false;  // attached through the invocation interface
  bool hadAccessBeforeHalt = false;
};

struct GlobalRef {
  K5Object* object = nullptr;
  bool weak = false;
  bool used = false;
};

struct ObjectMonitor {
  k5thread_monitor_t monitor = nullptr;
  int contenders = 0;
};

struct TraceRecord {
  std::string text;
};

struct ClassDeclaration {
  std::string name, super, source, bytes;
  std::vector<std::string> interfaces;
  struct M {
    std::string name, signature;
    uint32_t modifiers = 0;
    std::vector<K5LineNumber> lines;
  };
  std::vector<M> methods;
  struct F {
    std::string name, signature;
    uint32_t modifiers = 0;
  };
  std::vector<F> fields;
  struct C {
    uint32_t kind;
    std::string text;
  };
  std::vector<C> constants;
  std::string loaderObject;
};

struct K5VMPrivate {
  std::vector<std::string> arguments;
  std::vector<bool> consumed;
  std::vector<K5SimAgent> agents;
  std::string libraryPath;
  std::vector<std::string> traceModules;  // enabled
  bool traceAll = false;

  // VM access.
  std::mutex accessMutex;
  std::condition_variable accessCond;
  int accessCount = 0;
  int accessWaiters = 0;  // threads waiting on accessCond (under accessMutex)
  K5VMThread* exclusiveOwner = nullptr;
  int exclusiveDepth = 0;

  std::recursive_mutex threadListLock;
  std::recursive_mutex classLock;
  std::recursive_mutex segmentLock;
  std::recursive_mutex heapLock;  // allocation, moves, frees
  std::mutex globalRefLock;
  std::deque<GlobalRef> globalRefs;
  std::mutex monitorLock;
  std::unordered_map<K5Object*, ObjectMonitor*> objectMonitors;  // entries stay put when rekeyed

  // Classes.
  std::map<std::string, ClassDeclaration> declarations;
  std::vector<std::unique_ptr<char[]>> strings;  // names owned by the VM
  K5Class* objectClass = nullptr;
  K5Class* classClass = nullptr;
  K5Class* stringClass = nullptr;
  K5Class* threadClass = nullptr;
  K5Class* threadGroupClass = nullptr;
  K5Class* primitive[128] = {};
  K5Class* primitiveArray[128] = {};  // "[I" and the like, by signature character
  K5Class* referenceArray = nullptr;  // the "[L" shape (one per element class below)
  std::map<std::pair<K5Class*, uint32_t>, K5Class*> arrayClasses;
  std::map<K5Object*, K5Class*> classOfClassObject;
  K5Object* systemGroup = nullptr;
  K5Object* mainGroup = nullptr;

  // Heap.
  std::vector<K5MemorySegment*> segments;

  // Trace.
  std::mutex traceLock;
  std::vector<K5TraceModule*> traceModuleList;
  std::vector<std::string> traceRecords;
  K5TraceInterface traceInterface{};

  // Workload.
  std::mutex logLock;
  std::vector<std::string> log;
  std::map<std::string, K5Object*> namedObjects;
  std::map<std::string, jobject> namedRefs;
  std::map<std::string, K5VMThread*> namedThreads;
  std::map<std::string, std::string> definedBytes;  // class name -> the bytes it was defined from
  int threadCounter = 0;

  // Packaged images (images.cpp) and the threads' memory spaces (memspace.cpp).
  std::shared_ptr<void> images;
  std::shared_ptr<void> memorySpaces;
};

// The VM's private record, and sizes rounded up to the heap's 8-byte alignment.
inline K5VMPrivate* vmPrivate(K5JavaVM* vm) { return vm->privateData; }
inline uint32_t roundUp8(uintptr_t size) { return static_cast<uint32_t>((size + 7) & ~static_cast<uintptr_t>(7)); }

// An instance field's slot, and the class a class object stands for (its first word).
inline K5Object*& vmReferenceField(K5Object* object, uint32_t offset) {
  return *reinterpret_cast<K5Object**>(reinterpret_cast<uint8_t*>(object) + offset);
}
inline K5Class*& vmClassSlot(K5Object* object) {
  return *reinterpret_cast<K5Class**>(reinterpret_cast<uint8_t*>(object) + K5_OBJECT_HEADER_SIZE);
}

// VM-side helpers shared between files.
// Heap (heap.cpp): raw allocation in a segment of the wanted kind (no events), the offset of
// an instance field by name (0 when there is none), class objects and class records.
K5Object* vmRawAllocate(K5JavaVM* vm, K5Class* clazz, uint32_t size, uint32_t flags, K5MemorySegment** where,
                        uintptr_t preferType = K5_MEMORY_TYPE_NEW);
uint32_t vmFieldOffset(K5Class* clazz, const char* name);
K5Object* vmNewClassObject(K5JavaVM* vm, K5Class* clazz);
K5Class* vmNewClassRecord(K5JavaVM* vm, const std::string& name);
void vmLinkClass(K5JavaVM* vm, K5Class* clazz);
// Classes (classes.cpp): a primitive class, made at VM creation.
K5Class* vmDefinePrimitive(K5JavaVM* vm, const char* name, char signature, uint32_t size);
K5VMThread* vmCurrentThread();
K5VMThread* vmNewThread(K5JavaVM* vm, const std::string& name, const std::string& group,
                        const std::string& parent, bool withObject, bool daemon);
void vmStartedThread(K5VMThread* thread);  // fires VM 6
void vmEndThread(K5VMThread* thread);      // fires VM 7, unlinks, frees
K5Object* vmNewString(K5VMThread* thread, const std::string& utf8);
K5Class* vmDefineClass(K5JavaVM* vm, const ClassDeclaration& declaration, std::string* error);
void vmMoveObject(K5VMThread* thread, K5Object* object);
void vmFreeObject(K5VMThread* thread, K5Object* object);
void vmCollect(K5VMThread* thread, const std::vector<K5Object*>& moves, const std::vector<K5Object*>& frees);
ObjectMonitor* vmObjectMonitor(K5JavaVM* vm, K5Object* object);
void vmLog(K5JavaVM* vm, const std::string& text);
// Drops the thread's newest JNI local references down to `count` of them.
void vmTruncateLocalRefs(K5VMThread* thread, size_t count);
const char* vmIntern(K5JavaVM* vm, const std::string& text);
K5MemorySegment* vmAddSegment(K5VMThread* thread, uintptr_t type, uintptr_t size, const char* spaceName);
void vmRemoveSegment(K5VMThread* thread, K5MemorySegment* segment);
jobject vmNewGlobalRef(K5VMThread* thread, K5Object* object, bool weak);
void vmDeleteGlobalRef(K5VMThread* thread, jobject reference);
// Field, static and array element values (workload "set"), and CPU work in the top frame
// that lets halts and exclusive access through (workload "spin").
bool vmSetValue(K5JavaVM* vm, const std::string& target, const std::string& value, std::string* error);
void vmSpin(K5VMThread* thread, uint64_t millis);
// Packaged images: a workload's image step (false with a message on bad options).
bool vmImageStep(K5JavaVM* vm, const std::string& name, const std::map<std::string, std::string>& options,
                 K5PackagedImage** image, std::string* error);
void vmReportImage(K5VMThread* thread, K5PackagedImage* image);
// Java's TargetProfiling.profUserEvent(type): calls the native in the agent that exports it.
void vmUserEvent(K5VMThread* thread, int32_t type);
// Memory spaces seen from Java (memspace.cpp): Class.forName, MemorySpace.getMemorySpaceById,
// the JNI calls that reach them, and the memory space a thread runs in.
void vmAddBuiltinMethods(K5JavaVM* vm);
void vmSetThreadMemorySpace(K5VMThread* thread, bool inSpace, uint64_t key);
jobject vmCallStaticObjectMethod(K5VMThread* thread, K5Method* method, const jvalue* args);
jobject vmCallStaticObjectMethodV(K5VMThread* thread, K5Method* method, va_list args);
jfieldID vmGetFieldID(K5VMThread* thread, jclass clazz, const char* name, const char* signature);
jobject vmGetObjectField(K5VMThread* thread, jobject object, jfieldID field);
