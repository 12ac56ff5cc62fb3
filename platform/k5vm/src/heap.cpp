// The object heap: raw allocation, object fields, the walk over every reference, object
// monitors, moves, frees and collections, the collector's functions and global references.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>

#include "internal.h"

// Raw allocation in a segment of the wanted kind (no events).
K5Object* vmRawAllocate(K5JavaVM* vm, K5Class* clazz, uint32_t size, uint32_t flags, K5MemorySegment** where,
                        uintptr_t preferType) {
  // Bump-allocates under heapLock. The first pass tries only object segments carrying a preferType
  // bit, the second any object segment; the size is rounded to 8 (20 becomes 24), the memory
  // zeroed and the header filled. Returns null when no segment has room.
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->heapLock);
  size = roundUp8(size);
  for (int pass = 0; pass < 2; pass++) {
    for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
      if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
      if (pass == 0 && !(segment->type & preferType)) continue;
      // heapTop minus heapAlloc is the free tail of the segment.
      if (static_cast<uintptr_t>(segment->heapTop - segment->heapAlloc) < size) continue;
      auto* object = reinterpret_cast<K5Object*>(segment->heapAlloc);
      memset(object, 0, size);
      object->clazz = clazz;
      object->size = size;
      object->flags = flags;
      advanceSegmentAllocation(segment, size);
      if (where) *where = segment;
      return object;
    }
  }
  return nullptr;
}

uint32_t vmFieldOffset(K5Class* clazz, const char* name) {
  // Searches the class and then each superclass for a non-static field of that name, so a subclass
  // field hides an inherited one with the same name; no match gives 0.
  for (K5Class* c = clazz; c; c = c->superclass)
    for (uint32_t i = 0; i < c->fieldCount; i++)
      if (!(c->fields[i].modifiers & K5_ACC_STATIC) && strcmp(c->fields[i].name, name) == 0)
        return c->fields[i].offset;
  return 0;
}

K5Object* vmNewClassObject(K5JavaVM* vm, K5Class* clazz) {
  K5Class* classClass = vmPrivate(vm)->classClass;
  // Before java/lang/Class is defined its instance size is unknown, so 8 is used; the size is
  // never below the header plus 8, room for the K5Class pointer, and old segments are tried first.
  // Returns null if the heap is full.
  uint32_t size = K5_OBJECT_HEADER_SIZE + (classClass ? classClass->instanceSize : 8);
  K5Object* object = vmRawAllocate(vm, classClass, size < K5_OBJECT_HEADER_SIZE + 8 ? K5_OBJECT_HEADER_SIZE + 8 : size, 0,
                                 nullptr, K5_MEMORY_TYPE_OLD);
  if (object) vmClassSlot(object) = clazz;
  return object;
}

K5Class* vmNewClassRecord(K5JavaVM* vm, const std::string& name) {
  // calloc zeroes every member; only the name is set here.
  auto* clazz = static_cast<K5Class*>(calloc(1, sizeof(K5Class)));
  clazz->name = vmIntern(vm, name);
  return clazz;
}

void vmLinkClass(K5JavaVM* vm, K5Class* clazz) {
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
  // Appends at the tail, so the class list keeps definition order.
  K5Class** link = &vm->classes;
  while (*link) link = &(*link)->nextClass;
  *link = clazz;
}

namespace {

bool isReferenceSignature(const char* signature) { return signature && (signature[0] == 'L' || signature[0] == '['); }

// Every reference the VM holds: fn is called with each slot and may change it.
void forEachReference(K5JavaVM* vm, const std::function<void(K5Object*&)>& fn) {
  K5VMPrivate* p = vmPrivate(vm);
  {
    // Threads form a ring starting at mainThread, and the walk stops on returning to it or on a
    // null link. For each thread it visits the thread object, the blocking object, stack slots up
    // to depth, local references and object slots.
    std::lock_guard<std::recursive_mutex> guard(p->threadListLock);
    K5VMThread* thread = vm->mainThread;
    if (thread) {
      do {
        if (thread->threadObject) fn(thread->threadObject);
        if (thread->blockingObject) fn(thread->blockingObject);
        for (size_t i = 0; i < thread->privateData->depth; i++)
          for (uint32_t s = 0; s < thread->privateData->stack[i].slotCount; s++)
            if (K5Object*& slot = thread->privateData->stack[i].slots[s]) fn(slot);
        for (K5Object*& slot : thread->privateData->localRefs)
          if (slot) fn(slot);
        for (K5Object*& slot : thread->privateData->objectSlots)
          if (slot) fn(slot);
        thread = thread->linkNext;
      } while (thread && thread != vm->mainThread);
    }
  }
  {
    // Weak global references are visited as well as strong ones.
    std::lock_guard<std::mutex> guard(p->globalRefLock);
    for (GlobalRef& ref : p->globalRefs)
      if (ref.used && ref.object) fn(ref.object);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(p->classLock);
    for (K5Class* clazz = vm->classes; clazz; clazz = clazz->nextClass) {
      if (clazz->classObject) fn(clazz->classObject);
      if (clazz->classLoader) fn(clazz->classLoader);
      // Entry 0 is never used, so constants start at 1.
      for (uint32_t i = 1; i < clazz->constantPoolCount; i++)
        if (clazz->constantPool[i].kind == K5_CP_STRING && clazz->constantPool[i].value)
          fn(reinterpret_cast<K5Object*&>(clazz->constantPool[i].value));
      for (uint32_t i = 0; i < clazz->fieldCount; i++)
        if ((clazz->fields[i].modifiers & K5_ACC_STATIC) && isReferenceSignature(clazz->fields[i].signature)) {
          K5Object*& slot = *reinterpret_cast<K5Object**>(clazz->staticData + clazz->fields[i].offset);
          if (slot) fn(slot);
        }
    }
    for (auto& entry : p->namedObjects)
      if (entry.second) fn(entry.second);
  }
  // References inside heap objects.
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
    // Objects lie back to back, each header's size leading to the next; holes keep their size so
    // the walk can step over them.
    for (uint8_t* cursor = segment->heapBase; cursor < segment->heapAlloc;) {
      auto* object = reinterpret_cast<K5Object*>(cursor);
      cursor += object->size;
      if (object->flags & K5_OBJECT_HOLE) continue;
      K5Class* clazz = object->clazz;
      if (object->flags & K5_OBJECT_ARRAY) {
        // Only arrays whose component is not primitive hold references; their elements start
        // K5_ARRAY_HEADER_SIZE bytes into the object.
        if (clazz->componentType && !(clazz->componentType->flags & K5_CLASS_PRIMITIVE)) {
          auto* array = reinterpret_cast<K5ArrayObject*>(object);
          auto** elements = reinterpret_cast<K5Object**>(reinterpret_cast<uint8_t*>(object) + K5_ARRAY_HEADER_SIZE);
          for (uint32_t i = 0; i < array->length; i++)
            if (elements[i]) fn(elements[i]);
        }
        continue;
      }
      // Instance reference fields are gathered from the whole superclass chain.
      for (K5Class* c = clazz; c; c = c->superclass)
        for (uint32_t i = 0; i < c->fieldCount; i++)
          if (!(c->fields[i].modifiers & K5_ACC_STATIC) && isReferenceSignature(c->fields[i].signature)) {
            K5Object*& slot = vmReferenceField(object, c->fields[i].offset);
            if (slot) fn(slot);
          }
    }
  }
}

}  // namespace

// ---- Object monitors ----------------------------------------------------------------------

ObjectMonitor* vmObjectMonitor(K5JavaVM* vm, K5Object* object) {
  // Monitors are made on first use and keyed by object address, with the object as user data; a
  // move re-keys the entry.
  std::lock_guard<std::mutex> guard(vmPrivate(vm)->monitorLock);
  ObjectMonitor*& entry = vmPrivate(vm)->objectMonitors[object];
  if (!entry) {
    entry = new ObjectMonitor;
    k5thread_monitor_init_with_name(&entry->monitor, K5THREAD_MONITOR_OBJECT, nullptr);
    k5thread_monitor_set_user_data(entry->monitor, object);
  }
  return entry;
}

// ---- Moves and frees ----------------------------------------------------------------------

void vmMoveObject(K5VMThread* thread, K5Object* object) {
  K5JavaVM* vm = thread->javaVM;
  if (!object || (object->flags & K5_OBJECT_HOLE)) return;
  K5GCObjectMovedEvent event{thread, object, nullptr, nullptr, nullptr};
  {
    // Lock order: the thread list, the classes, then the heap. Class definition takes classes
    // before the heap and a heap dump walks the classes under the thread list; the reference
    // walk below takes the thread list too, so it is taken first here.
    std::lock_guard<std::recursive_mutex> threads(vmPrivate(vm)->threadListLock);
    std::lock_guard<std::recursive_mutex> classes(vmPrivate(vm)->classLock);
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->heapLock);
    K5MemorySegment* from = k5gc_segmentOfObject(vm, object);
    // An object in a new segment goes to an old one; any other object, including one outside every
    // segment, goes to a new one.
    uintptr_t target = (from && (from->type & K5_MEMORY_TYPE_NEW)) ? K5_MEMORY_TYPE_OLD : K5_MEMORY_TYPE_NEW;
    K5MemorySegment* to = nullptr;
    K5Object* moved = vmRawAllocate(vm, object->clazz, object->size, object->flags, &to, target);
    if (!moved) return;  // no room anywhere: the object stays
    memcpy(moved, object, object->size);
    // The old place becomes a hole.
    uint32_t size = object->size;
    // The hole is zeroed but keeps its size so heap walks can still step over it.
    memset(object, 0, size);
    object->size = size;
    object->flags = K5_OBJECT_HOLE;
    // Every slot the reference walk reaches, roots and heap objects alike, is retargeted to the
    // copy.
    forEachReference(vm, [&](K5Object*& slot) {
      if (slot == object) slot = moved;
    });
    {
      std::lock_guard<std::mutex> monitors(vmPrivate(vm)->monitorLock);
      auto found = vmPrivate(vm)->objectMonitors.find(object);
      if (found != vmPrivate(vm)->objectMonitors.end()) {
        ObjectMonitor* entry = found->second;
        vmPrivate(vm)->objectMonitors.erase(found);
        k5thread_monitor_set_user_data(entry->monitor, moved);
        vmPrivate(vm)->objectMonitors[moved] = entry;
      }
    }
    if (moved->clazz == vmPrivate(vm)->classClass) {
      K5Class* clazz = vmClassSlot(moved);
      if (clazz) clazz->classObject = moved;
    }
    // The event carries the old and new address and segment; a move that found no room returns
    // above without any event.
    event = K5GCObjectMovedEvent{thread, object, from, moved, to};
  }
  // Hooks run without the VM's locks.
  k5hook_dispatch(vm->gcHooks, K5HOOK_GC_OBJECT_MOVED, &event);
}

void vmFreeObject(K5VMThread* thread, K5Object* object) {
  K5JavaVM* vm = thread->javaVM;
  if (!object || (object->flags & K5_OBJECT_HOLE)) return;
  // Hooks see the object before it becomes a hole, and run without the VM's locks.
  K5GCObjectEvent event{thread, object, k5gc_segmentOfObject(vm, object)};
  k5hook_dispatch(vm->gcHooks, K5HOOK_GC_OBJECT_FREED, &event);
  // Same lock order as a move: the thread list, the classes, then the heap.
  std::lock_guard<std::recursive_mutex> threads(vmPrivate(vm)->threadListLock);
  std::lock_guard<std::recursive_mutex> classes(vmPrivate(vm)->classLock);
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->heapLock);
  // Every reference to the object becomes null before the object turns into a hole.
  forEachReference(vm, [&](K5Object*& slot) {
    if (slot == object) slot = nullptr;
  });
  uint32_t size = object->size;
  memset(object, 0, size);
  object->size = size;
  object->flags = K5_OBJECT_HOLE;
}

// Holds exclusive VM access from GLOBAL_START to GLOBAL_END. Moves run before frees, so for an
// object listed in both, the free finds only the hole at its old address and does nothing.
void vmCollect(K5VMThread* thread, const std::vector<K5Object*>& moves, const std::vector<K5Object*>& frees) {
  K5JavaVM* vm = thread->javaVM;
  k5vm_acquireExclusiveVMAccess(thread);
  K5VMThreadEvent start{thread};
  k5hook_dispatch(vm->gcHooks, K5HOOK_GC_GLOBAL_START, &start);
  for (K5Object* object : moves)
    if (object) vmMoveObject(thread, object);
  for (K5Object* object : frees)
    if (object) vmFreeObject(thread, object);
  K5VMThreadEvent end{thread};
  k5hook_dispatch(vm->gcHooks, K5HOOK_GC_GLOBAL_END, &end);
  k5vm_releaseExclusiveVMAccess(thread);
}


extern "C" {

// Returns the size stored in the object's header; null gives 0.
uintptr_t k5gc_objectSize(K5JavaVM*, K5Object* object) { return object ? object->size : 0; }

void k5gc_fullCollect(K5VMThread* thread) {
  if (!thread) return;
  // With nothing to move or free, a full collection only sends the start and end events under
  // exclusive access.
  vmCollect(thread, {}, {});
}

void k5gc_iterateHeap(K5JavaVM* vm,
                      void (*function)(K5JavaVM*, K5MemorySegment*, K5Object*, void*), void* userData) {
  if (!vm || !function) return;
  // Holds segmentLock, not heapLock, during the walk; holes are skipped and each segment's walk
  // ends at segmentAllocationEnd.
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->segmentLock);
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
    uint8_t* end = segmentAllocationEnd(segment);
    for (uint8_t* cursor = segment->heapBase; cursor < end;) {
      auto* object = reinterpret_cast<K5Object*>(cursor);
      cursor += object->size;
      if (!(object->flags & K5_OBJECT_HOLE)) function(vm, segment, object, userData);
    }
  }
}

K5MemorySegment* k5gc_segmentOfObject(K5JavaVM* vm, K5Object* object) {
  if (!vm || !object) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->segmentLock);
  auto* address = reinterpret_cast<uint8_t*>(object);
  // An address belongs to the segment whose range from heapBase to its allocation end contains it;
  // otherwise the result is null.
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment)
    if (address >= segment->heapBase && address < segmentAllocationEnd(segment)) return segment;
  return nullptr;
}

void k5gc_lockSegmentList(K5JavaVM* vm) { vm->privateData->segmentLock.lock(); }
void k5gc_unlockSegmentList(K5JavaVM* vm) { vm->privateData->segmentLock.unlock(); }

// Counts every object segment but writes at most max entries, one per segment: with three segments
// and max 2, two entries are filled and 3 is returned, so a null array yields just the count.
uintptr_t k5gc_memorySpaces(K5JavaVM* vm, K5MemorySpaceInfo* spaces, uintptr_t max) {
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->segmentLock);
  uintptr_t count = 0;
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
    if (spaces && count < max) {
      spaces[count].name = segment->spaceName;
      spaces[count].totalBytes = segment->size;
      spaces[count].freeBytes = static_cast<uintptr_t>(segment->heapTop - segmentAllocationEnd(segment));
      spaces[count].segmentCount = 1;
    }
    count++;
  }
  return count;
}

void k5gc_usage(K5JavaVM* vm, uintptr_t* totalBytes, uintptr_t* freeBytes) {
  // Sums size, and the space between allocation end and heapTop, over all object segments; either
  // output pointer may be null.
  uintptr_t total = 0, available = 0;
  std::lock_guard<std::recursive_mutex> guard(vm->privateData->segmentLock);
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
    total += segment->size;
    available += static_cast<uintptr_t>(segment->heapTop - segmentAllocationEnd(segment));
  }
  if (totalBytes) *totalBytes = total;
  if (freeBytes) *freeBytes = available;
}

}  // extern "C"

// ---- Global references ---------------------------------------------------------------------------

jobject vmNewGlobalRef(K5VMThread* thread, K5Object* object, bool weak) {
  // Null objects get no reference and no event. The first unused slot is reused, else one is
  // appended; the handle is the address of the slot's object field, which the reference walk
  // updates on moves and frees.
  if (!object) return nullptr;
  K5VMPrivate* p = thread->javaVM->privateData;
  jobject reference = nullptr;
  {
    std::lock_guard<std::mutex> guard(p->globalRefLock);
    GlobalRef* slot = nullptr;
    for (GlobalRef& ref : p->globalRefs)
      if (!ref.used) {
        slot = &ref;
        break;
      }
    if (!slot) {
      p->globalRefs.emplace_back();
      slot = &p->globalRefs.back();
    }
    slot->object = object;
    slot->weak = weak;
    slot->used = true;
    reference = reinterpret_cast<jobject>(&slot->object);
  }
  K5VMGlobalRefEvent event{thread, reference, object, weak ? 1u : 0u};
  // The created event is sent after the lock is released.
  k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_GLOBAL_REF_CREATED, &event);
  return reference;
}

void vmDeleteGlobalRef(K5VMThread* thread, jobject reference) {
  if (!reference) return;
  K5VMPrivate* p = thread->javaVM->privateData;
  GlobalRef* slot = nullptr;
  {
    std::lock_guard<std::mutex> guard(p->globalRefLock);
    // Only a used slot whose field address matches counts; an unknown handle returns without an
    // event.
    for (GlobalRef& ref : p->globalRefs)
      if (reinterpret_cast<jobject>(&ref.object) == reference && ref.used) slot = &ref;
  }
  if (!slot) return;
  K5VMGlobalRefEvent event{thread, reference, slot->object, slot->weak ? 1u : 0u};
  // The deleted event still sees the object and weak flag, because the slot is cleared only
  // afterwards.
  k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_GLOBAL_REF_DELETED, &event);
  std::lock_guard<std::mutex> guard(p->globalRefLock);
  // A cleared slot is reused by the next vmNewGlobalRef.
  slot->used = false;
  slot->object = nullptr;
}
