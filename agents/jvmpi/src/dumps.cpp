// Heap, object and monitor dumps. Every dump is written by the same writer functions twice:
// a sizing pass without a buffer that only counts, then a writing pass into a buffer of
// exactly that size. Numbers are big-endian; identifiers (objects, threads, references,
// monitors, names) are written in the machine's own byte order and width, exactly as their
// bytes lie in memory: 4 bytes on the devices, 8 on a 64-bit host.
#include "dumps.h"

#include <string.h>

namespace jvmpidump {
namespace {

// Identifiers take the width of a pointer, so every id field in a record is 4 bytes on the devices
// and 8 on a 64-bit host. The monitor dump also uses this width to work out how much room a
// record's fixed head needs.
constexpr uint32_t kIdSize = sizeof(void*);

K5PortLibrary* port() { return providerVM()->portLibrary; }
// A request for 0 bytes is turned into 1 byte, so an empty dump still gets a buffer that is not
// NULL. For example, a heap dump at an unknown level sizes to 0: one byte is allocated, its
// capacity stays 0, and nothing is written into it.
void* allocate(uintptr_t size) { return port()->mem_allocate_memory(port(), size ? size : 1, "jvmpidump"); }
void release(void* block) {
  if (block) port()->mem_free_memory(port(), block);
}

// A failed condition is reported through traceAssertion, with this module's name and the line
// number. The dump then carries on; nothing is stopped.
#define DUMP_ASSERT(condition, text)                          \
  do {                                                        \
    if (!(condition)) traceAssertion(text, "jvmpi/jvmpidump", __LINE__); \
  } while (0)

// ---- The writer ---------------------------------------------------------------------------------

struct Writer {
  // Both passes run the same writer calls, and only the presence of this buffer tells them apart.
  uint8_t* buffer = nullptr;  // NULL: the sizing pass
  uintptr_t capacity = 0;
  // This grows by the length of every piece, whether or not the piece was stored. After either
  // pass it is therefore the total the dump needs, and the caller compares it with the capacity.
  uintptr_t size = 0;     // bytes the dump needs (counted in both passes)
  uintptr_t written = 0;  // bytes actually stored
  // Once set, it stays set for the rest of the pass.
  bool stopped = false;   // monitor dumps: out of room, only counting from here on
};

// In the writing pass a piece is stored only when all of it fits. The first piece that does not
// fit sets `stopped`, and after that nothing is stored, not even smaller pieces, so the buffer
// holds a run of whole pieces from the start. For example: capacity 10, 8 bytes written, then an
// 8-byte id. Nothing is stored, stopped becomes true, and size grows to 16.
void putBytes(Writer* w, const void* bytes, uintptr_t length) {
  if (w->buffer && !w->stopped && w->written + length <= w->capacity) {
    memcpy(w->buffer + w->written, bytes, length);
    w->written += length;
  } else if (w->buffer) {
    w->stopped = true;
  }
  w->size += length;
}
void u1(Writer* w, uint8_t v) { putBytes(w, &v, 1); }
void u2(Writer* w, uint16_t v) {
  // The most significant byte goes first: 0x1234 is stored as 0x12 then 0x34.
  uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  putBytes(w, b, 2);
}
void u4(Writer* w, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  putBytes(w, b, 4);
}
// The high 32 bits are written first, which gives eight bytes in big-endian order.
void u8(Writer* w, uint64_t v) {
  u4(w, static_cast<uint32_t>(v >> 32));
  u4(w, static_cast<uint32_t>(v));
}
// The bytes of the pointer value itself are copied, so an id keeps the machine's order and width.
// Unlike numbers, ids are not converted to big-endian.
void putId(Writer* w, const void* identifier) { putBytes(w, &identifier, kIdSize); }

// A u4 or u2 written now and filled in later; the position is valid in the writing pass only.
uintptr_t placeholder(Writer* w, uintptr_t length) {
  // In the sizing pass `written` stays 0, so the position returned there means nothing.
  // patchNumber then does nothing, because that pass has no buffer.
  uintptr_t at = w->written;
  if (length == 2)
    u2(w, 0);
  else
    u4(w, 0);
  return at;
}
void patchNumber(Writer* w, uintptr_t at, uintptr_t length, uint32_t value) {
  // Nothing is patched in the sizing pass, and nothing is patched when the placeholder's bytes
  // were never stored because the writer had already stopped.
  if (!w->buffer || at + length > w->written) return;
  // The value is spread big-endian over `length` bytes. With length 2 and value 0x0105, buffer[at]
  // becomes 0x01 and buffer[at+1] becomes 0x05; any bits above the width are dropped.
  for (uintptr_t i = 0; i < length; i++) w->buffer[at + i] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
}

// ---- Values ---------------------------------------------------------------------------------------

bool isReference(const char* signature) { return signature[0] != 'B' && signature[0] != 'Z' && signature[0] != 'C' &&
                                                 signature[0] != 'S' && signature[0] != 'F' && signature[0] != 'I' &&
                                                 signature[0] != 'J' && signature[0] != 'D'; }

// A number of the type's width stored in the machine's order at p, written big-endian by `put`.
template <typename Number> void putStoredNumber(Writer* w, const uint8_t* p, void (*put)(Writer*, Number)) {
  Number v;
  // memcpy reads the stored bytes without needing p to be aligned for Number.
  memcpy(&v, p, sizeof v);
  put(w, v);
}

// A value (vl) stored at p in the VM's layout: the type's own width, a K5Object* for a reference.
void putValue(Writer* w, char type, const uint8_t* p) {
  // Float and double are copied as raw 32-bit and 64-bit patterns, so their bits go out unchanged.
  // Any signature letter other than the eight primitive ones falls to the default case, which
  // reads a K5Object* and writes it as an id.
  switch (type) {
    case 'B':
    case 'Z': u1(w, p[0]); break;
    case 'C':
    case 'S': putStoredNumber<uint16_t>(w, p, u2); break;
    case 'F':
    case 'I': putStoredNumber<uint32_t>(w, p, u4); break;
    case 'J':
    case 'D': putStoredNumber<uint64_t>(w, p, u8); break;
    default: {
      K5Object* ref;
      memcpy(&ref, p, sizeof ref);
      putId(w, ref);
      break;
    }
  }
}

// The values of a class's own static or instance fields, stored from `base`; below level 2
// only the references.
void putFieldValues(Writer* w, const K5Class* clazz, bool statics, const uint8_t* base, int level) {
  // Only this class's own field array is walked. Callers that need inherited fields walk the
  // superclass chain themselves. Each value is read at its field's offset from `base`.
  for (uint32_t i = 0; i < clazz->fieldCount; i++) {
    const K5Field& f = clazz->fields[i];
    // The value of `statics` picks either the static fields or the instance fields. Fields of the
    // other kind are skipped.
    if (((f.modifiers & K5_ACC_STATIC) != 0) != statics) continue;
    // At level 1, records carry only the reference values; primitive fields are left out entirely.
    if (level < 2 && !isReference(f.signature)) continue;
    putValue(w, f.signature[0], base + f.offset);
  }
}

// A missing class, such as the superclass of a root class, becomes a NULL id.
K5Object* classObjectOf(K5Class* clazz) { return clazz ? clazz->classObject : nullptr; }

// The element type of a primitive array, by its element class; JVMPI_CLASS for references.
uint8_t elementType(K5JavaVM* vm, K5Class* component) {
  // The component class is compared with each primitive class in turn. A NULL component, or one
  // that matches none of them, gives JVMPI_CLASS.
  static const struct {
    char signature;
    uint8_t type;
  } kinds[] = {{'Z', JVMPI_BOOLEAN}, {'C', JVMPI_CHAR}, {'F', JVMPI_FLOAT}, {'D', JVMPI_DOUBLE},
               {'B', JVMPI_BYTE},    {'S', JVMPI_SHORT}, {'I', JVMPI_INT},  {'J', JVMPI_LONG}};
  for (const auto& kind : kinds)
    if (component && component == k5vm_primitiveClass(vm, kind.signature)) return kind.type;
  return JVMPI_CLASS;
}
char signatureOfType(uint8_t type) {
  switch (type) {
    case JVMPI_BOOLEAN: return 'Z';
    case JVMPI_CHAR: return 'C';
    case JVMPI_FLOAT: return 'F';
    case JVMPI_DOUBLE: return 'D';
    case JVMPI_BYTE: return 'B';
    case JVMPI_SHORT: return 'S';
    case JVMPI_INT: return 'I';
    // Only primitive element types from elementType reach this function, so the default case
    // stands for JVMPI_LONG.
    default: return 'J';
  }
}

// An object held in a named instance field of an object (the class object's protection
// domain and name), NULL when the VM's class has no such field.
K5Object* referenceField(K5Object* object, const char* name) {
  // The object's class is searched first, then each superclass. The first instance reference field
  // with a matching name is read. A NULL object or class gives NULL.
  if (!object || !object->clazz) return nullptr;
  for (K5Class* c = object->clazz; c; c = c->superclass)
    for (uint32_t i = 0; i < c->fieldCount; i++) {
      const K5Field& f = c->fields[i];
      if (!(f.modifiers & K5_ACC_STATIC) && isReference(f.signature) && strcmp(f.name, name) == 0) {
        K5Object* ref;
        memcpy(&ref, reinterpret_cast<uint8_t*>(object) + f.offset, sizeof ref);
        return ref;
      }
    }
  return nullptr;
}

// ---- Records --------------------------------------------------------------------------------------

void classDump(Writer* w, K5JavaVM* vm, K5Class* clazz, int level) {
  // The class record is written in this order: tag, class object, superclass object, loader,
  // signers, protection domain, name, a reserved id, instance size, the interfaces, the class and
  // string constant pool entries, and finally the static values.
  u1(w, JVMPI_GC_CLASS_DUMP);
  putId(w, clazz->classObject);
  putId(w, classObjectOf(clazz->superclass));
  putId(w, clazz->classLoader);
  putId(w, nullptr);  // signers
  putId(w, referenceField(clazz->classObject, "protectionDomain"));
  putId(w, referenceField(clazz->classObject, "name"));
  putId(w, nullptr);  // reserved
  // The size written includes the object header.
  u4(w, clazz->instanceSize + K5_OBJECT_HEADER_SIZE);
  for (uint32_t i = 0; i < clazz->interfaceCount; i++) {
    // Each interface is looked up by name in this class's own loader. An interface that is not
    // found is written as a NULL id.
    K5Class* found = k5vm_findClass(vm, clazz->interfaceNames[i], clazz->classLoader);
    putId(w, classObjectOf(found));
  }
  // The number of entries is known only after the loop, so a 2-byte zero is written here first and
  // patched afterwards.
  uintptr_t countAt = placeholder(w, 2);
  uint16_t entries = 0;
  // Index 0 of the constant pool is never read.
  for (uint32_t index = 1; index < clazz->constantPoolCount; index++) {
    const K5ConstantPoolEntry& entry = clazz->constantPool[index];
    if (entry.kind != K5_CP_CLASS && entry.kind != K5_CP_STRING) continue;
    u2(w, static_cast<uint16_t>(index));
    u1(w, 0);
    // A class entry is written as the id of that class's class object. A string entry is written
    // as the stored pointer itself.
    if (entry.kind == K5_CP_CLASS)
      putId(w, classObjectOf(static_cast<K5Class*>(entry.value)));
    else
      putId(w, entry.value);
    entries++;
  }
  patchNumber(w, countAt, 2, entries);
  putFieldValues(w, clazz, true, clazz->staticData, level);
}

// The instance record is: tag, object, class, then a u4 byte count, then the values of the
// instance fields. The class's own fields come first, then each superclass's fields in turn.
void instanceDump(Writer* w, K5Object* object, int level) {
  u1(w, JVMPI_GC_INSTANCE_DUMP);
  putId(w, object);
  putId(w, classObjectOf(object->clazz));
  uintptr_t countAt = placeholder(w, 4);
  // The count is measured from `size` rather than from `written`, so it comes out the same in both
  // passes. For example, at level 2 on a 64-bit host, two ints and one reference give 4 + 4 + 8 =
  // 16.
  uintptr_t start = w->size;
  for (K5Class* c = object->clazz; c; c = c->superclass)
    putFieldValues(w, c, false, reinterpret_cast<const uint8_t*>(object), level);
  patchNumber(w, countAt, 4, static_cast<uint32_t>(w->size - start));
}

void arrayDump(Writer* w, K5JavaVM* vm, K5Object* object, int level) {
  auto* array = reinterpret_cast<K5ArrayObject*>(object);
  // A NULL class leaves the component NULL. That case takes the object-array path with element
  // size 0, so every element is read from the same address.
  K5Class* component = object->clazz ? object->clazz->componentType : nullptr;
  uint8_t type = elementType(vm, component);
  const uint8_t* elements = reinterpret_cast<const uint8_t*>(object) + K5_ARRAY_HEADER_SIZE;
  uint32_t elementSize = object->clazz ? object->clazz->elementSize : 0;
  if (type == JVMPI_CLASS) {
    u1(w, JVMPI_GC_OBJ_ARRAY_DUMP);
    putId(w, object);
    u4(w, array->length);
    putId(w, classObjectOf(component));
    // Every element is read as a reference, one element size apart.
    for (uint32_t i = 0; i < array->length; i++) putValue(w, 'L', elements + static_cast<uintptr_t>(i) * elementSize);
    return;
  }
  u1(w, JVMPI_GC_PRIM_ARRAY_DUMP);
  putId(w, object);
  u4(w, array->length);
  u1(w, type);
  // Below level 2, a primitive array's record ends after its type byte and holds no elements.
  if (level < 2) return;
  char signature = signatureOfType(type);
  for (uint32_t i = 0; i < array->length; i++) putValue(w, signature, elements + static_cast<uintptr_t>(i) * elementSize);
}

// No root is written when the object has no monitor, or when its monitor has no owner.
bool monitorOwned(K5JavaVM* vm, K5Object* object) {
  k5thread_monitor_t monitor = k5vm_objectMonitor(vm, object);
  return monitor && k5thread_monitor_get_owner(monitor);
}

// An object's busy-monitor root when its monitor is owned, then its instance or array dump.
void objectRecords(Writer* w, K5JavaVM* vm, K5Object* object, int level) {
  if (monitorOwned(vm, object)) {
    u1(w, JVMPI_GC_ROOT_MONITOR_USED);
    putId(w, object);
  }
  if (object->flags & K5_OBJECT_ARRAY)
    arrayDump(w, vm, object, level);
  else
    instanceDump(w, object, level);
}

struct HeapWalk {
  Writer* w;
  int level;
};

// At level 0 each object gets only a type byte and its id. The type byte is JVMPI_NORMAL_OBJECT
// for plain objects, the element type for primitive arrays, and JVMPI_CLASS for object arrays.
void level0Record(K5JavaVM* vm, K5MemorySegment*, K5Object* object, void* data) {
  Writer* w = static_cast<HeapWalk*>(data)->w;
  uint8_t type = JVMPI_NORMAL_OBJECT;
  if (object->flags & K5_OBJECT_ARRAY) type = elementType(vm, object->clazz ? object->clazz->componentType : nullptr);
  u1(w, type);
  putId(w, object);
}

void heapObjectRecords(K5JavaVM* vm, K5MemorySegment*, K5Object* object, void* data) {
  auto* walk = static_cast<HeapWalk*>(data);
  objectRecords(walk->w, vm, object, walk->level);
}

// The stack walk calls this once per frame. Each object slot that is not NULL becomes a root:
// JNI-local in a JNI frame, Java-frame otherwise. Each root carries the thread and the frame
// number, which is 1 for the first frame walked. JNI frames also add all their local references.
// The walk is never stopped from here.
uintptr_t stackRoots(K5VMThread*, K5StackWalkState* state) {
  Writer* w = static_cast<Writer*>(state->userData1);
  K5VMThread* thread = state->walkThread;
  uint8_t tag = state->isJNIFrame ? JVMPI_GC_ROOT_JNI_LOCAL : JVMPI_GC_ROOT_JAVA_FRAME;
  uint32_t frame = static_cast<uint32_t>(state->framesWalked);
  for (uintptr_t i = 0; i < state->objectSlotCount; i++) {
    if (!state->objectSlots[i]) continue;
    u1(w, tag);
    putId(w, state->objectSlots[i]);
    putId(w, thread);
    u4(w, frame);
  }
  if (state->isJNIFrame)
    for (uintptr_t i = 0; i < state->localRefCount; i++) {
      u1(w, JVMPI_GC_ROOT_JNI_LOCAL);
      putId(w, k5vm_objectFromRef(state->localRefs[i]));
      putId(w, thread);
      u4(w, frame);
    }
  return K5_STACKWALK_KEEP_ITERATING;
}

// Each global reference root carries the object and then the reference handle itself.
void globalRoot(K5JavaVM*, jobject reference, K5Object* object, int, void* data) {
  Writer* w = static_cast<Writer*>(data);
  u1(w, JVMPI_GC_ROOT_JNI_GLOBAL);
  putId(w, object);
  putId(w, reference);
}

// At levels 1 and 2 the records are written in a fixed order: the stack roots and the thread block
// of each thread, the JNI global roots, the sticky class roots, the class dumps, and then a record
// for each heap object. Both passes must see the same VM state, or their sizes will not match.
void writeHeap(Writer* w, K5JavaVM* vm, K5VMThread* current, int level) {
  HeapWalk walk{w, level};
  if (level == 0) {
    k5gc_iterateHeap(vm, level0Record, &walk);
    return;
  }
  // Any level other than 0, 1 or 2 writes nothing. The assertion is reported once, in the sizing
  // pass.
  if (level != 1 && level != 2) {
    if (!w->buffer) traceAssertion("(0 )", "jvmpi/jvmpidump", __LINE__);
    return;
  }
  // The thread list is a ring linked through linkNext and starting at mainThread. The walk ends
  // when it gets back to mainThread or reaches NULL.
  K5VMThread* thread = vm->mainThread;
  if (thread) {
    do {
      K5StackWalkState state{};
      state.walkThread = thread;
      state.frameWalkFunction = stackRoots;
      state.userData1 = w;
      k5vm_walkStack(current, &state);
      u1(w, JVMPI_GC_ROOT_THREAD_BLOCK);
      putId(w, thread->threadObject);
      putId(w, thread);
      thread = thread->linkNext;
    } while (thread && thread != vm->mainThread);
  }
  k5vm_iterateGlobalRefs(vm, globalRoot, w);
  // The class table stays locked for both class loops. It is released before the heap walk.
  k5vm_lockClassTable(vm);
  for (K5Class* c = k5vm_firstClass(vm); c; c = k5vm_nextClass(vm, c)) {
    // Only classes with no loader become sticky roots. Classes without a class object, and classes
    // already unloaded, are skipped here and in the dump loop below.
    if (c->classLoader || !c->classObject || (c->flags & K5_CLASS_UNLOADED)) continue;
    u1(w, JVMPI_GC_ROOT_STICKY_CLASS);
    putId(w, c->classObject);
  }
  for (K5Class* c = k5vm_firstClass(vm); c; c = k5vm_nextClass(vm, c))
    if (c->classObject && !(c->flags & K5_CLASS_UNLOADED)) classDump(w, vm, c, level);
  k5vm_unlockClassTable(vm);
  k5gc_iterateHeap(vm, heapObjectRecords, &walk);
}

// ---- Call traces of all threads ---------------------------------------------------------------------

struct TraceFill {
  JVMPI_CallTrace* trace;
  jint capacity;
};

// No work is done per frame. The caller uses the walk's return value as the number of frames.
uintptr_t countFrames(K5VMThread*, K5StackWalkState*) { return K5_STACKWALK_KEEP_ITERATING; }

uintptr_t fillFrame(K5VMThread* current, K5StackWalkState* state) {
  auto* fill = static_cast<TraceFill*>(state->userData1);
  // framesWalked is already 1 at the first frame, so the index starts from 0.
  jint index = static_cast<jint>(state->framesWalked) - 1;
  // If the stack now has more frames than were counted, the trace ends at the counted number.
  if (index >= fill->capacity) return K5_STACKWALK_STOP_ITERATING;
  jmethodID mid = k5vm_getMethodID(current, state->method);
  // A frame whose method has no id ends the trace there. The frames filled before it are kept.
  if (!mid) return K5_STACKWALK_STOP_ITERATING;
  fill->trace->frames[index].method_id = mid;
  fill->trace->frames[index].lineno =
      static_cast<jint>(k5vm_lineNumberForPC(state->method, state->isJNIFrame ? 0 : state->pc));
  // num_frames is updated after each frame, so it is correct wherever the walk stops.
  fill->trace->num_frames = index + 1;
  return K5_STACKWALK_KEEP_ITERATING;
}

// The walk ends at the first entry whose frames are NULL. collectTraces guarantees such an entry
// by adding a zeroed extra one at the end.
void freeTraces(JVMPI_CallTrace* traces) {
  if (!traces) return;
  for (JVMPI_CallTrace* t = traces; t->frames; t++) release(t->frames);
  release(traces);
}

// The call traces of every VM thread in thread-list order, ended by an entry without frames.
bool collectTraces(K5JavaVM* vm, K5VMThread* current, JVMPI_CallTrace** tracesOut, jint* countOut) {
  // The thread list stays locked across both the count and the fill, so the second walk visits
  // exactly `count` threads.
  k5vm_lockThreadList(vm);
  jint count = 0;
  K5VMThread* thread = vm->mainThread;
  if (thread) {
    do {
      count++;
      thread = thread->linkNext;
    } while (thread && thread != vm->mainThread);
  }
  // One extra entry is allocated and the whole array is zeroed. Because of this, the entry after
  // the last thread ends the list for freeTraces.
  auto* traces = static_cast<JVMPI_CallTrace*>(allocate(sizeof(JVMPI_CallTrace) * static_cast<uintptr_t>(count + 1)));
  if (!traces) {
    k5vm_unlockThreadList(vm);
    return false;
  }
  memset(traces, 0, sizeof(JVMPI_CallTrace) * static_cast<uintptr_t>(count + 1));
  thread = vm->mainThread;
  for (jint i = 0; i < count; i++, thread = thread->linkNext) {
    K5StackWalkState state{};
    state.walkThread = thread;
    state.frameWalkFunction = countFrames;
    uintptr_t frames = k5vm_walkStack(current, &state);
    // A thread without frames still gets a (one-entry) frames array: only the last entry of the
    // list has none.
    auto* array = static_cast<JVMPI_CallFrame*>(allocate(sizeof(JVMPI_CallFrame) * (frames ? frames : 1)));
    if (!array) {
      // Entries that have not been filled are still zeroed, so freeTraces frees only the frame
      // arrays made so far.
      freeTraces(traces);
      k5vm_unlockThreadList(vm);
      return false;
    }
    // Each trace is keyed by the VM thread pointer. dispatch uses the same pointer as env_id.
    traces[i].env_id = reinterpret_cast<JNIEnv*>(thread);
    traces[i].frames = array;
    traces[i].num_frames = 0;
    // The fill walk may store at most as many frames as the counting walk found. With 0 counted
    // frames, the first frame stops the walk.
    TraceFill fill{&traces[i], static_cast<jint>(frames)};
    K5StackWalkState walk{};
    walk.walkThread = thread;
    walk.frameWalkFunction = fillFrame;
    walk.userData1 = &fill;
    k5vm_walkStack(current, &walk);
  }
  k5vm_unlockThreadList(vm);
  *tracesOut = traces;
  *countOut = count;
  return true;
}

// ---- Access -------------------------------------------------------------------------------------------

struct Access {
  K5VMThread* thread = nullptr;
  bool acquired = false;
};

// If the current thread does not hold VM access, it acquires it first and records that it did.
// Then it takes exclusive access. When there is no current thread, the Access comes back empty and
// the caller must fail.
Access stopTheWorld(K5JavaVM* vm) {
  Access access;
  access.thread = k5vm_currentThread(vm);
  DUMP_ASSERT(access.thread != nullptr, "((currThread) != NULL)");
  if (!access.thread) return access;
  access.acquired = !(__atomic_load_n(&access.thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS);
  if (access.acquired) k5vm_acquireVMAccess(access.thread);
  k5vm_acquireExclusiveVMAccess(access.thread);
  return access;
}

// Access is released in the reverse order. Plain access is dropped only if stopTheWorld acquired
// it, so a caller that already held access keeps it.
void resumeTheWorld(const Access& access) {
  if (!access.thread) return;
  k5vm_releaseExclusiveVMAccess(access.thread);
  if (access.acquired) k5vm_releaseVMAccess(access.thread);
}

// onCompiledCode sets this flag around its dispatch, so a dump asked for from a compiled-code
// event handler gets JVMPI_NOT_AVAILABLE.
bool inJitEvent(K5VMThread* thread) {
  return thread && (__atomic_load_n(&thread->privateFlags, __ATOMIC_SEQ_CST) & K5_PRIVATE_FLAGS_IN_JIT_EVENT);
}

// ---- Monitors ------------------------------------------------------------------------------------------

void threadList(Writer* w, K5JavaVM* vm, k5thread_monitor_t monitor, bool waiting) {
  uint32_t count = 0;
  K5VMThread* thread = vm->mainThread;
  auto matches = [&](K5VMThread* t) {
    k5thread_monitor_t blocker = nullptr;
    uintptr_t flags = k5thread_get_flags(t->osThread, &blocker);
    if (blocker != monitor) return false;
    return waiting ? (flags & (K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT)) != 0
                   : (flags & K5THREAD_FLAG_BLOCKED) != 0;
  };
  if (thread) {
    do {
      if (matches(thread)) count++;
      thread = thread->linkNext;
    } while (thread && thread != vm->mainThread);
  }
  if (w->buffer && w->capacity - w->written < 4) w->stopped = true;
  u4(w, count);
  thread = vm->mainThread;
  if (!thread) return;
  do {
    if (matches(thread)) {
      if (w->buffer && w->capacity - w->written < kIdSize) w->stopped = true;
      putId(w, thread);
    }
    thread = thread->linkNext;
  } while (thread && thread != vm->mainThread);
}

// Every monitor of the thread library; answers the size the whole dump needs, writing while
// there is room.
uintptr_t writeMonitors(Writer* w, K5JavaVM* vm) {
  // The thread list is locked before the thread library, and they are unlocked in the reverse
  // order. The return value is the size the whole dump needs, even when the buffer could not hold
  // it all.
  k5vm_lockThreadList(vm);
  k5thread_lib_lock();
  for (k5thread_monitor_t m = k5thread_monitor_walk(nullptr); m; m = k5thread_monitor_walk(m)) {
    auto* object = static_cast<K5Object*>(k5thread_monitor_get_user_data(m));
    // A monitor counts as a Java monitor only when it carries the object flag and has an object as
    // its user data. Any other monitor is written as a raw monitor, with its name and its own
    // address as ids.
    bool javaMonitor = (k5thread_monitor_get_flags(m) & K5THREAD_MONITOR_OBJECT) == K5THREAD_MONITOR_OBJECT && object;
    k5thread_t owner = k5thread_monitor_get_owner(m);
    K5VMThread* ownerThread = owner ? k5vm_threadFromOSThread(vm, owner) : nullptr;
    // An unowned monitor gets a count of 0 and a NULL owner.
    uint32_t count = owner ? static_cast<uint32_t>(k5thread_monitor_get_count(m)) : 0;
    // This is the head of the record, taken as a single unit. On a 64-bit host a Java head is 1 +
    // 16 + 4 = 21 bytes and a raw head is 1 + 24 + 4 = 29. With 4-byte ids they are 13 and 17
    // bytes.
    uintptr_t fixed = javaMonitor ? 1 + 2 * kIdSize + 4 : 1 + 3 * kIdSize + 4;
    // If the whole head does not fit, writing stops before its tag. Without this check the tag
    // could be stored and its ids left out, leaving part of a head in the buffer.
    if (w->buffer && w->capacity - w->written < fixed) w->stopped = true;
    if (javaMonitor) {
      u1(w, JVMPI_MONITOR_JAVA);
      putId(w, object);
    } else {
      u1(w, JVMPI_MONITOR_RAW);
      putId(w, k5thread_monitor_get_name(m));
      putId(w, m);
    }
    putId(w, ownerThread);
    u4(w, count);
    threadList(w, vm, m, false);
    threadList(w, vm, m, true);
  }
  k5thread_lib_unlock();
  k5vm_unlockThreadList(vm);
  return w->size;
}

}  // namespace

// ---- The three dumps ---------------------------------------------------------------------------------

jint heapDump(JVMPI_HeapDumpArg* arg) {
  K5JavaVM* vm = providerVM();
  if (!vm) return JVMPI_FAIL;
  K5VMThread* current = k5vm_currentThread(vm);
  // Heap dumps are refused in three cases: while a collection has made the heap unwalkable, while
  // inside a compiled-code event, and while event type 2026 is enabled.
  if (!heapWalkable() || inJitEvent(current) || eventEnabled(2026)) return JVMPI_NOT_AVAILABLE;
  Access access = stopTheWorld(vm);
  if (!access.thread) return JVMPI_FAIL;
  // A NULL argument means level 2.
  int level = arg ? arg->heap_dump_level : JVMPI_DUMP_LEVEL_2;
  // Both passes run under the thread list lock, so their thread walks see the same threads and
  // their sizes agree.
  k5vm_lockThreadList(vm);
  Writer sizing;
  writeHeap(&sizing, vm, current, level);
  Writer writing;
  writing.buffer = static_cast<uint8_t*>(allocate(sizing.size));
  writing.capacity = writing.buffer ? sizing.size : 0;
  if (writing.buffer) {
    writeHeap(&writing, vm, current, level);
    // The writing pass must store exactly what the sizing pass counted. Any difference is only
    // reported.
    DUMP_ASSERT(writing.written == sizing.size, "(writeSize == dumpSize)");
  }
  k5vm_unlockThreadList(vm);
  JVMPI_CallTrace* traces = nullptr;
  jint count = 0;
  // The traces are collected after the lock is released, because collectTraces takes the lock
  // itself. If collecting fails, no event is sent, but the buffer is still released and the world
  // resumed.
  if (collectTraces(vm, current, &traces, &count)) {
    JVMPI_Event event{};
    event.event_type = JVMPI_EVENT_HEAP_DUMP | JVMPI_REQUESTED_EVENT;
    event.u.heap_dump.dump_level = level;
    event.u.heap_dump.begin = reinterpret_cast<char*>(writing.buffer);
    // If the buffer could not be allocated, both begin and end are NULL.
    event.u.heap_dump.end = writing.buffer ? reinterpret_cast<char*>(writing.buffer + writing.written) : nullptr;
    event.u.heap_dump.num_traces = count;
    event.u.heap_dump.traces = traces;
    deliverEvent(&event);
    // The buffer and the traces exist only for the duration of deliverEvent.
    freeTraces(traces);
  }
  release(writing.buffer);
  resumeTheWorld(access);
  return JVMPI_SUCCESS;
}

// This dump does not stop the world and does not check whether the heap is walkable. A class
// object is dumped as its class record. Any other object gets its records, including a
// busy-monitor root if its monitor is owned. A NULL object still produces an event, with no data.
jint objectDump(K5Object* object) {
  K5JavaVM* vm = providerVM();
  if (!vm) return JVMPI_FAIL;
  JVMPI_Event event{};
  event.event_type = JVMPI_EVENT_OBJECT_DUMP | JVMPI_REQUESTED_EVENT;
  uint8_t* buffer = nullptr;
  if (object) {
    K5Class* clazz = k5vm_classFromClassObject(vm, object);
    auto write = [&](Writer* w) {
      if (clazz)
        classDump(w, vm, clazz, JVMPI_DUMP_LEVEL_2);
      else
        objectRecords(w, vm, object, JVMPI_DUMP_LEVEL_2);
    };
    Writer sizing;
    write(&sizing);
    Writer writing;
    writing.buffer = buffer = static_cast<uint8_t*>(allocate(sizing.size));
    writing.capacity = buffer ? sizing.size : 0;
    if (buffer) {
      write(&writing);
      DUMP_ASSERT(writing.written == sizing.size, "(writeSize == dumpSize)");
      event.u.object_dump.data_len = static_cast<jint>(writing.written);
      event.u.object_dump.data = reinterpret_cast<char*>(buffer);
    }
  }
  deliverEvent(&event);
  release(buffer);
  return JVMPI_SUCCESS;
}

jint monitorDump() {
  K5JavaVM* vm = providerVM();
  if (!vm) return JVMPI_FAIL;
  K5VMThread* current = k5vm_currentThread(vm);
  if (!heapWalkable() || inJitEvent(current)) return JVMPI_NOT_AVAILABLE;
  Access access = stopTheWorld(vm);
  if (!access.thread) return JVMPI_FAIL;
  jint result = JVMPI_SUCCESS;
  JVMPI_CallTrace* traces = nullptr;
  jint count = 0;
  jint* status = nullptr;
  uint8_t* buffer = nullptr;
  if (!collectTraces(vm, current, &traces, &count)) {
    result = JVMPI_FAIL;
  } else if (!(status = static_cast<jint*>(allocate(sizeof(jint) * static_cast<uintptr_t>(count))))) {
    result = JVMPI_FAIL;
  } else {
    // Each thread's status is looked up by the same env_id that its trace carries.
    for (jint i = 0; i < count; i++) status[i] = threadStatus(traces[i].env_id);
    // The first attempt uses 1024 bytes. If writeMonitors answers that more is needed, the buffer
    // is freed and the next attempt uses that size plus 256. For example, a need of 1500 gives a
    // second buffer of 1756. The loop ends when the dump fits or an allocation fails.
    uintptr_t capacity = 1024;
    Writer w;
    while (true) {
      buffer = static_cast<uint8_t*>(allocate(capacity));
      if (!buffer) break;
      w = Writer{};
      w.buffer = buffer;
      w.capacity = capacity;
      uintptr_t needed = writeMonitors(&w, vm);
      if (needed <= capacity) break;
      release(buffer);
      buffer = nullptr;
      capacity = needed + 256;
    }
    if (!buffer) {
      result = JVMPI_FAIL;
    } else {
      JVMPI_Event event{};
      event.event_type = JVMPI_EVENT_MONITOR_DUMP | JVMPI_REQUESTED_EVENT;
      event.u.monitor_dump.begin = reinterpret_cast<char*>(buffer);
      // When the loop ends with a buffer, the dump fitted, so size equals the bytes stored.
      event.u.monitor_dump.end = reinterpret_cast<char*>(buffer + w.size);
      event.u.monitor_dump.num_traces = count;
      event.u.monitor_dump.traces = traces;
      event.u.monitor_dump.threads_status = status;
      deliverEvent(&event);
    }
  }
  // Every path comes here. release and freeTraces both accept NULL.
  release(buffer);
  release(status);
  freeTraces(traces);
  resumeTheWorld(access);
  return result;
}

}  // namespace jvmpidump
