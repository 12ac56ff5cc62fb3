// Events: dispatch to the profiler, the event builders and the VM's, the collector's and the
// JIT's hooks that turn hook events into JVMPI events, and the groups of dynamic hooks.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "agent_utf8.h"
#include "dumps.h"
#include "provider.h"

namespace jvmpiprovider {

// ---- Dispatch ------------------------------------------------------------------------------------

void dispatch(JVMPI_Event* event, Context context) {
  // Requested events are always delivered. Other events are delivered only when their type is
  // enabled. On a thread flagged as event-suppressed, only THREAD_END and JVM_SHUT_DOWN get
  // through.
  K5JavaVM* vm = vmOf();
  if (!vm) return;
  jint type = event->event_type;
  K5VMThread* thread = k5vm_currentThread(vm);
  bool deliver;
  if (type & JVMPI_REQUESTED_EVENT) {
    deliver = true;
  } else {
    deliver = enabled(type);
    if (deliver && thread && (__atomic_load_n(&thread->privateFlags, __ATOMIC_SEQ_CST) & K5_PRIVATE_FLAGS_EVENT_SUPPRESSED))
      deliver = type == JVMPI_EVENT_THREAD_END || type == JVMPI_EVENT_JVM_SHUT_DOWN;
  }
  if (!deliver) return;
  // env_id is the current VM thread, or NULL if there is none.
  event->env_id = reinterpret_cast<JNIEnv*>(thread);
  if (provider.trace && provider.active[kTraceDispatchBefore])
    provider.trace->Trace(thread, &provider.module, kTraceDispatchBefore, "dispatch %d", static_cast<int>(type));
  // The caller's VM access is recorded so that it can be put back exactly after the handler
  // returns.
  bool hadAccess = thread && (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS);
  // With asIs, or without a thread, the handler runs in the caller's state, with no local frame.
  bool framed = context != asIs && thread;
  // To push a local frame of 16 the thread needs VM access, so access is taken first. With
  // withoutVmAccess it is dropped again for the handler. The frame's references are freed when it
  // is popped afterwards.
  if (framed) {
    if (!hadAccess) k5vm_acquireVMAccess(thread);
    k5vm_pushLocalFrame(thread, 16);
    if (context == withoutVmAccess) k5vm_releaseVMAccess(thread);
  }
  auto* table = static_cast<JVMPI_Interface*>(vm->jvmpiInterface);
  // The handler is loaded atomically with acquire order. When there is no interface table or no
  // handler, nothing is called.
  void (*notify)(JVMPI_Event*) = table ? __atomic_load_n(&table->NotifyEvent, __ATOMIC_ACQUIRE) : nullptr;
  if (notify) notify(event);
  if (framed) {
    // Popping the frame needs VM access, whatever state the handler left behind. Access is then
    // released only if the caller did not hold it before.
    if (!(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS)) k5vm_acquireVMAccess(thread);
    k5vm_popLocalFrame(thread);
    if (!hadAccess) k5vm_releaseVMAccess(thread);
  }
  if (provider.trace && provider.active[kTraceDispatchAfter])
    provider.trace->Trace(thread, &provider.module, kTraceDispatchAfter, "dispatched %d", static_cast<int>(type));
}

// ---- Texts ----------------------------------------------------------------------------------------

// A Java string as modified UTF-8 in a block of the VM's memory service; NULL when missing.
char* modifiedUtf8(K5Object* string) {
  // `size` starts at 1 for the terminating zero. Each UTF-16 unit adds its own modified UTF-8
  // length. The caller frees the block with freeBlock.
  K5JavaVM* vm = vmOf();
  if (!string) return nullptr;
  uint32_t length = k5vm_stringLength(vm, string);
  const uint16_t* chars = k5vm_stringChars(vm, string);
  size_t size = 1;
  for (uint32_t i = 0; i < length; i++) size += modifiedUtf8Length(chars[i]);
  auto* text = static_cast<char*>(vmPort()->mem_allocate_memory(vmPort(), size, "jvmpisup"));
  if (!text) return nullptr;
  char* out = text;
  for (uint32_t i = 0; i < length; i++) out += putModifiedUtf8(chars[i], out);
  *out = 0;
  return text;
}

void freeBlock(void* block) {
  if (block) vmPort()->mem_free_memory(vmPort(), block);
}

// ---- Event builders ----------------------------------------------------------------------------------

void reportThreadStart(K5VMThread* started, jint type) {
  // A name is NULL when its thread object, group or parent group is missing. Every name is freed
  // after the dispatch; freeBlock ignores NULL.
  K5JavaVM* vm = vmOf();
  JVMPI_Event event{};
  event.event_type = type;
  K5Object* threadObject = started ? started->threadObject : nullptr;
  if (threadObject) {
    K5Object* group = k5vm_threadObjectGroup(vm, threadObject);
    event.u.thread_start.thread_name = modifiedUtf8(k5vm_threadObjectName(vm, threadObject));
    event.u.thread_start.group_name = group ? modifiedUtf8(k5vm_threadGroupName(vm, group)) : nullptr;
    K5Object* parent = group ? k5vm_threadGroupParent(vm, group) : nullptr;
    event.u.thread_start.parent_name = parent ? modifiedUtf8(k5vm_threadGroupName(vm, parent)) : nullptr;
  }
  event.u.thread_start.thread_id = jobjectIdOf(threadObject);
  event.u.thread_start.thread_env_id = reinterpret_cast<JNIEnv*>(started);
  dispatch(&event, withVmAccess);
  freeBlock(event.u.thread_start.thread_name);
  freeBlock(event.u.thread_start.group_name);
  freeBlock(event.u.thread_start.parent_name);
}

namespace {

// A non-array class keeps its own name. An array of arity n starts with n-1 '[' characters,
// followed by the first two characters of its own name. If the leaf is not primitive, the leaf's
// name and ';' come last. For example, arity 3 with a reference leaf gives "[[", two characters,
// the leaf's name, then ';'.
std::string jvmpiClassName(K5Class* clazz) {
  if (!(clazz->flags & K5_CLASS_ARRAY)) return clazz->name;
  std::string name(clazz->arity > 1 ? clazz->arity - 1 : 0, '[');
  name.append(clazz->name, 2);
  K5Class* leaf = clazz->leafComponentType;
  if (leaf && !(leaf->flags & K5_CLASS_PRIMITIVE)) {
    name += leaf->name;
    name += ';';
  }
  return name;
}

}  // namespace

// The class name, method names, method signatures, field names and field signatures are all packed
// into one block. The source name, the method array and the two field arrays each get a block of
// their own. Everything is freed after the dispatch. If a class has no class object, or the text
// block cannot be allocated, no event is sent.
void reportClassLoad(K5Class* clazz, jint type) {
  if (!clazz || !clazz->classObject) return;
  std::string name = jvmpiClassName(clazz);
  // Measure every text, then fill one block.
  size_t size = name.size() + 1;
  uint32_t statics = 0, instances = 0;
  for (uint32_t i = 0; i < clazz->methodCount; i++)
    size += strlen(clazz->methods[i].name) + 1 + strlen(clazz->methods[i].signature) + 1;
  for (uint32_t i = 0; i < clazz->fieldCount; i++) {
    size += strlen(clazz->fields[i].name) + 1 + strlen(clazz->fields[i].signature) + 1;
    if (clazz->fields[i].modifiers & K5_ACC_STATIC)
      statics++;
    else
      instances++;
  }
  auto* block = static_cast<char*>(vmPort()->mem_allocate_memory(vmPort(), size, "jvmpisup"));
  if (!block) return;
  char* cursor = block;
  // Each text is copied with a terminating zero, and a pointer to the copy is returned. The cursor
  // moves on past the terminator.
  auto copy = [&](const char* text, size_t length) {
    char* start = cursor;
    memcpy(cursor, text, length);
    cursor[length] = 0;
    cursor += length + 1;
    return start;
  };
  JVMPI_Event event{};
  event.event_type = type;
  event.u.class_load.class_name = copy(name.c_str(), name.size());
  if (clazz->sourceFileName) {
    size_t length = strlen(clazz->sourceFileName);
    // If this allocation fails, source_name stays NULL.
    auto* source = static_cast<char*>(vmPort()->mem_allocate_memory(vmPort(), length + 1, "jvmpisup"));
    if (source) memcpy(source, clazz->sourceFileName, length + 1);
    event.u.class_load.source_name = source;
  }
  event.u.class_load.num_interfaces = static_cast<jint>(clazz->interfaceCount);
  event.u.class_load.num_methods = static_cast<jint>(clazz->methodCount);
  if (clazz->methodCount) {
    auto* methods = static_cast<JVMPI_Method*>(
        vmPort()->mem_allocate_memory(vmPort(), sizeof(JVMPI_Method) * clazz->methodCount, "jvmpisup"));
    K5VMThread* thread = currentThread();
    for (uint32_t i = 0; i < clazz->methodCount; i++) {
      K5Method* method = &clazz->methods[i];
      char* methodName = copy(method->name, strlen(method->name));
      char* signature = copy(method->signature, strlen(method->signature));
      // Each method's texts are copied before this check, so the packing of the block is the same
      // whether or not the method array exists.
      if (!methods) continue;
      methods[i].method_name = methodName;
      methods[i].method_signature = signature;
      jint low = 0, high = 0;
      for (uint32_t l = 0; l < method->lineNumberCount; l++) {
        jint line = static_cast<jint>(method->lineNumbers[l].line);
        if (l == 0 || line < low) low = line;
        if (l == 0 || line > high) high = line;
      }
      methods[i].start_lineno = low;
      methods[i].end_lineno = high;
      methods[i].method_id = k5vm_getMethodID(thread, method);
    }
    event.u.class_load.methods = methods;
  }
  JVMPI_Field* staticList = statics ? static_cast<JVMPI_Field*>(
                                          vmPort()->mem_allocate_memory(vmPort(), sizeof(JVMPI_Field) * statics, "jvmpisup"))
                                    : nullptr;
  JVMPI_Field* instanceList =
      instances ? static_cast<JVMPI_Field*>(
                      vmPort()->mem_allocate_memory(vmPort(), sizeof(JVMPI_Field) * instances, "jvmpisup"))
                : nullptr;
  uint32_t s = 0, n = 0;
  for (uint32_t i = 0; i < clazz->fieldCount; i++) {
    K5Field* field = &clazz->fields[i];
    char* fieldName = copy(field->name, strlen(field->name));
    char* signature = copy(field->signature, strlen(field->signature));
    JVMPI_Field* list = (field->modifiers & K5_ACC_STATIC) ? staticList : instanceList;
    // Statics and instance fields each keep their own running index, so each list follows the
    // field order.
    uint32_t& index = (field->modifiers & K5_ACC_STATIC) ? s : n;
    // A list is NULL when its count is 0 or its allocation failed. The index still advances in
    // either case.
    if (list) list[index] = {fieldName, signature};
    index++;
  }
  event.u.class_load.num_static_fields = static_cast<jint>(statics);
  event.u.class_load.statics = staticList;
  event.u.class_load.num_instance_fields = static_cast<jint>(instances);
  event.u.class_load.instances = instanceList;
  event.u.class_load.class_id = jobjectIdOf(clazz->classObject);
  dispatch(&event, withVmAccess);
  freeBlock(block);
  freeBlock(event.u.class_load.source_name);
  freeBlock(event.u.class_load.methods);
  freeBlock(staticList);
  freeBlock(instanceList);
}

// A plain object needs a class with a class object, or no event is sent.
void reportObjectAlloc(K5Object* obj, uintptr_t size, K5MemorySegment* segment, jint type) {
  K5JavaVM* vm = vmOf();
  if (!obj) return;
  K5Class* clazz = obj->clazz;
  JVMPI_Event event{};
  event.event_type = type;
  if (!(obj->flags & K5_OBJECT_ARRAY)) {
    if (!clazz || !clazz->classObject) return;
    event.u.obj_alloc.class_id = jobjectIdOf(clazz->classObject);
    event.u.obj_alloc.is_array = JVMPI_NORMAL_OBJECT;
  } else {
    K5Class* component = clazz ? clazz->componentType : nullptr;
    // An array whose component is a reference type, or unknown, reports JVMPI_CLASS with the
    // component's class id. The id is NULL when the component is unknown.
    if (!component || !(component->flags & K5_CLASS_PRIMITIVE)) {
      event.u.obj_alloc.is_array = JVMPI_CLASS;
      event.u.obj_alloc.class_id = component ? jobjectIdOf(component->classObject) : nullptr;
    } else {
      jint kind;
      // The element size chooses a pair of types, and a comparison chooses within the pair. Size 1
      // gives boolean or byte, size 2 gives char or short, size 4 gives int or float, and any
      // other size gives double or long. For example, element size 4 with a float component gives
      // JVMPI_FLOAT.
      switch (clazz->elementSize) {
        case 1:
          kind = clazz == k5vm_booleanArrayClass(vm) ? JVMPI_BOOLEAN : JVMPI_BYTE;
          break;
        case 2:
          kind = component == k5vm_primitiveClass(vm, 'C') ? JVMPI_CHAR : JVMPI_SHORT;
          break;
        case 4:
          kind = component == k5vm_primitiveClass(vm, 'I') ? JVMPI_INT : JVMPI_FLOAT;
          break;
        default:
          kind = component == k5vm_primitiveClass(vm, 'D') ? JVMPI_DOUBLE : JVMPI_LONG;
          break;
      }
      event.u.obj_alloc.is_array = kind;
      event.u.obj_alloc.class_id = nullptr;
    }
  }
  event.u.obj_alloc.arena_id = arenaIdOf(segment);
  event.u.obj_alloc.size = static_cast<jint>(size);
  event.u.obj_alloc.obj_id = jobjectIdOf(obj);
  K5VMThread* thread = currentThread();
  // The thread's gcDisableCount is one higher for the duration of the dispatch and back to its old
  // value afterwards.
  if (thread) thread->gcDisableCount++;
  dispatch(&event, withVmAccess);
  if (thread) thread->gcDisableCount--;
}

namespace {

// ---- Hooks ----------------------------------------------------------------------------------------

void onMethodEntry(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  // By default the two types are JVMPI_EVENT_METHOD_ENTRY and METHOD_ENTRY2. On the bytecode enter
  // hook, with type 2000 enabled and a special method, they become 2004 and 2005. On the native
  // enter hook, with type 2003 enabled, they become 2011 and 2012.
  auto* e = static_cast<K5VMMethodEvent*>(data);
  jint a = JVMPI_EVENT_METHOD_ENTRY, b = JVMPI_EVENT_METHOD_ENTRY2;
  if (eventNum == K5HOOK_VM_METHOD_ENTER) {
    if (enabled(2000) && e->special) {
      a = 2004;
      b = 2005;
    }
  } else if (enabled(2003)) {
    a = 2011;
    b = 2012;
  }
  bool reportA = enabled(a), reportB = enabled(b);
  if (!reportA && !reportB) return;
  // The method id is looked up once and used by both events.
  jmethodID mid = k5vm_getMethodID(e->currentThread, e->method);
  if (reportA) {
    JVMPI_Event event;
    blankEvent(&event, a);
    event.u.method.method_id = mid;
    // The first event is sent without VM access. The second is sent with it.
    dispatch(&event, withoutVmAccess);
  }
  if (reportB) {
    JVMPI_Event event;
    blankEvent(&event, b);
    event.u.method_entry2.method_id = mid;
    bool isStatic = e->method && (e->method->modifiers & K5_ACC_STATIC);
    // A receiver is given only for non-static methods that have an argument address. It is read
    // through that address at the moment of dispatch.
    event.u.method_entry2.obj_id = (!isStatic && e->arg0EA) ? jobjectIdOf(*e->arg0EA) : nullptr;
    dispatch(&event, withVmAccess);
  }
}

void onMethodExit(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5VMMethodEvent*>(data);
  if (!enabled(JVMPI_EVENT_METHOD_EXIT)) return;
  JVMPI_Event event;
  blankEvent(&event, JVMPI_EVENT_METHOD_EXIT);
  event.u.method.method_id = k5vm_getMethodID(e->currentThread, e->method);
  dispatch(&event, withoutVmAccess);
}

void onObjectAlloc(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5VMObjectAllocateEvent*>(data);
  if (!enabled(JVMPI_EVENT_OBJECT_ALLOC)) return;
  reportObjectAlloc(e->object, e->size, e->segment, JVMPI_EVENT_OBJECT_ALLOC);
}

void onObjectFree(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5GCObjectEvent*>(data);
  JVMPI_Event event{};
  event.event_type = JVMPI_EVENT_OBJECT_FREE;
  event.u.obj_free.obj_id = jobjectIdOf(e->object);
  // asIs leaves the collector's thread state as it is and pushes no local frame. Whether the event
  // is enabled is checked in dispatch.
  dispatch(&event, asIs);
}

void onObjectMove(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5GCObjectMovedEvent*>(data);
  JVMPI_Event event{};
  event.event_type = JVMPI_EVENT_OBJECT_MOVE;
  event.u.obj_move.arena_id = arenaIdOf(e->oldSegment);
  event.u.obj_move.obj_id = jobjectIdOf(e->oldObject);
  event.u.obj_move.new_arena_id = arenaIdOf(e->newSegment);
  event.u.obj_move.new_obj_id = jobjectIdOf(e->newObject);
  dispatch(&event, asIs);
}

void dispatchPlainEvent(jint type, Context context) {
  JVMPI_Event event{};
  event.event_type = type;
  dispatch(&event, context);
}

void onVmInitialized(K5HookInterface*, uintptr_t, void*, void*) {
  dispatchPlainEvent(JVMPI_EVENT_JVM_INIT_DONE, withoutVmAccess);
}

// The shutdown event goes out first. After that, every permanent and dynamic hook is unregistered.
void onVmShutdown(K5HookInterface*, uintptr_t, void*, void*) {
  dispatchPlainEvent(JVMPI_EVENT_JVM_SHUT_DOWN, withoutVmAccess);
  unregisterAll();
}

void onThreadStart(K5HookInterface*, uintptr_t, void* data, void*) {
  if (!enabled(JVMPI_EVENT_THREAD_START)) return;
  reportThreadStart(static_cast<K5VMThreadEvent*>(data)->currentThread, JVMPI_EVENT_THREAD_START);
}

// dispatch lets thread end through even on an event-suppressed thread.
void onThreadEnd(K5HookInterface*, uintptr_t, void*, void*) { dispatchPlainEvent(JVMPI_EVENT_THREAD_END, withoutVmAccess); }

void onClassLoad(K5HookInterface*, uintptr_t, void* data, void*) {
  if (!enabled(JVMPI_EVENT_CLASS_LOAD)) return;
  reportClassLoad(static_cast<K5VMClassEvent*>(data)->clazz, JVMPI_EVENT_CLASS_LOAD);
}

void onMonitor(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  auto* e = static_cast<K5VMMonitorEvent*>(data);
  JVMPI_Event event{};
  // All three contended hooks share this handler. Any eventNum other than the two named here is
  // reported as a contended exit.
  event.event_type = eventNum == K5HOOK_VM_MONITOR_CONTENDED_ENTER     ? JVMPI_EVENT_MONITOR_CONTENDED_ENTER
                     : eventNum == K5HOOK_VM_MONITOR_CONTENDED_ENTERED ? JVMPI_EVENT_MONITOR_CONTENDED_ENTERED
                                                                       : JVMPI_EVENT_MONITOR_CONTENDED_EXIT;
  event.u.monitor.object = jobjectIdOf(e->object);
  dispatch(&event, withVmAccess);
}

void onMonitorWait(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  auto* e = static_cast<K5VMMonitorWaitEvent*>(data);
  JVMPI_Event event{};
  event.event_type = eventNum == K5HOOK_VM_MONITOR_WAIT ? JVMPI_EVENT_MONITOR_WAIT : JVMPI_EVENT_MONITOR_WAITED;
  event.u.monitor_wait.object = jobjectIdOf(e->object);
  event.u.monitor_wait.timeout = e->timeout;
  dispatch(&event, withVmAccess);
}

// The existing object segments of new or old type are each announced as an arena named
// "object_heap". The segment list stays locked while this runs.
void onHeapReady(K5HookInterface*, uintptr_t, void*, void*) {
  K5JavaVM* vm = vmOf();
  if (!enabled(JVMPI_EVENT_ARENA_NEW)) return;
  k5gc_lockSegmentList(vm);
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT) || !(segment->type & (K5_MEMORY_TYPE_NEW | K5_MEMORY_TYPE_OLD)))
      continue;
    JVMPI_Event event{};
    event.event_type = JVMPI_EVENT_ARENA_NEW;
    event.u.new_arena.arena_id = arenaIdOf(segment);
    event.u.new_arena.arena_name = const_cast<char*>("object_heap");
    dispatch(&event, withVmAccess);
  }
  k5gc_unlockSegmentList(vm);
}

void onGlobalRef(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  auto* e = static_cast<K5VMGlobalRefEvent*>(data);
  JVMPI_Event event{};
  if (eventNum == K5HOOK_VM_GLOBAL_REF_CREATED) {
    event.event_type = e->isWeak ? JVMPI_EVENT_JNI_WEAK_GLOBALREF_ALLOC : JVMPI_EVENT_JNI_GLOBALREF_ALLOC;
    event.u.jni_globalref_alloc.obj_id = jobjectIdOf(e->object);
    event.u.jni_globalref_alloc.ref_id = e->reference;
  } else {
    event.event_type = e->isWeak ? JVMPI_EVENT_JNI_WEAK_GLOBALREF_FREE : JVMPI_EVENT_JNI_GLOBALREF_FREE;
    event.u.jni_globalref_free.ref_id = e->reference;
  }
  dispatch(&event, withVmAccess);
}

// The profiler uses this to allocate replacement class bytes from the VM's memory. hookFree can
// later free those bytes through the port library that it receives as its user data.
void* hookMalloc(unsigned int size) { return vmPort()->mem_allocate_memory(vmPort(), size, "jvmpisup"); }
void hookFree(void* userData, void* data) {
  auto* library = static_cast<K5PortLibrary*>(userData);
  library->mem_free_memory(library, data);
}

void onClassLoadHook(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5VMClassLoadHookEvent*>(data);
  if (!enabled(JVMPI_EVENT_CLASS_LOAD_HOOK)) return;
  JVMPI_Event event{};
  event.event_type = JVMPI_EVENT_CLASS_LOAD_HOOK;
  event.u.class_load_hook.class_data = e->classData;
  event.u.class_load_hook.class_data_len = static_cast<jint>(e->classDataLength);
  // new_class_data starts out equal to class_data. A profiler that leaves the pointer unchanged
  // replaces nothing.
  event.u.class_load_hook.new_class_data = e->classData;
  event.u.class_load_hook.new_class_data_len = static_cast<jint>(e->classDataLength);
  event.u.class_load_hook.malloc_f = hookMalloc;
  K5VMThread* thread = e->currentThread;
  // The loader is kept in an object slot during the dispatch. Afterwards e->classLoader is set to
  // the value the slot holds at that point.
  k5vm_pushObjectSlot(thread, e->classLoader);
  dispatch(&event, withoutVmAccess);
  e->classLoader = k5vm_popObjectSlot(thread);
  unsigned char* fresh = event.u.class_load_hook.new_class_data;
  jint freshLength = event.u.class_load_hook.new_class_data_len;
  // For this one class, replacement bytes that differ from the originals are freed, a warning
  // naming the class is printed, and the original bytes are kept. A copy with identical bytes in a
  // different block goes on to the replacement below.
  static const char kInternals[] = "java/lang/K5VMInternals";
  bool internals = e->classNameLength == sizeof kInternals - 1 &&
                   memcmp(e->className, kInternals, sizeof kInternals - 1) == 0;
  if (internals && fresh != e->classData &&
      (freshLength < 0 || static_cast<uintptr_t>(freshLength) != e->classDataLength ||
       memcmp(fresh, e->classData, e->classDataLength) != 0)) {
    freeBlock(fresh);
    vmPort()->nls_printf(vmPort(), K5NLS_WARNING, K5NLS_MODULE('J', 'V', 'M', 'P'), 0,
                       static_cast<int>(e->classNameLength), e->className);
    return;
  }
  if (fresh != e->classData) {
    if (!fresh || freshLength < 0) return;  // nothing usable came back: keep the bytes given
    // The original bytes are released with their own free function. From then on the new bytes are
    // owned through hookFree and the port library.
    if (e->freeFunction) e->freeFunction(e->freeUserData, e->classData);
    e->classData = fresh;
    e->classDataLength = static_cast<uintptr_t>(freshLength);
    e->freeFunction = hookFree;
    e->freeUserData = vmPort();
    e->classDataReplaced = 1;
  }
}

void onDataDump(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5VMDataDumpEvent*>(data);
  K5JavaVM* vm = vmOf();
  // The thread is detached afterwards only if it was not a VM thread before this call. If
  // attaching fails, the error goes into e->result and no events are sent.
  bool attachedHere = k5vm_currentThread(vm) == nullptr;
  JNIEnv* env = nullptr;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
  jint result = javaVM->functions->AttachCurrentThreadAsDaemon(javaVM, reinterpret_cast<void**>(&env), nullptr);
  if (result != JNI_OK) {
    e->result = result;
    return;
  }
  dispatchPlainEvent(JVMPI_EVENT_DATA_DUMP_REQUEST, withoutVmAccess);
  dispatchPlainEvent(JVMPI_EVENT_DATA_RESET_REQUEST, withoutVmAccess);
  if (attachedHere) javaVM->functions->DetachCurrentThread(javaVM);
}

void onNotificationFlags(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5VMNotificationFlagsEvent*>(data);
  // Unless event type 2026 is enabled, 0x100000 is ORed into the hook's flags. The same type makes
  // heapDump answer JVMPI_NOT_AVAILABLE.
  if (!enabled(2026)) e->flags |= 0x100000;
}

void onCompiledCode(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  auto* e = static_cast<K5VMCompiledCodeEvent*>(data);
  bool load = eventNum == K5HOOK_VM_COMPILED_CODE_LOAD;
  JVMPI_Event event{};
  if (e->method) {
    if (load) {
      event.event_type = JVMPI_EVENT_COMPILED_METHOD_LOAD;
      event.u.compiled_method_load.method_id = k5vm_getMethodID(e->currentThread, e->method);
      event.u.compiled_method_load.code_addr = e->startPC;
      event.u.compiled_method_load.code_size = static_cast<jint>(e->length);
      event.u.compiled_method_load.lineno_table_size = 0;
      event.u.compiled_method_load.lineno_table = nullptr;
    } else {
      event.event_type = JVMPI_EVENT_COMPILED_METHOD_UNLOAD;
      event.u.compiled_method_unload.method_id = k5vm_getMethodID(e->currentThread, e->method);
    }
  } else {
    // Calls that carry no method become extension events. Word 3 holds the metadata on load, word
    // 5 is 1 for load and 2 for unload, word 6 holds the start address cast to jint, and word 7
    // holds the length on load. Unload sends 0 in words 3 and 7.
    event.event_type = JVMPI_EVENT_EXT_CODE;
    jint* words = event.u.code_event.words;
    words[3] = load ? static_cast<jint>(e->metaData) : 0;
    words[5] = load ? 1 : 2;
    words[6] = static_cast<jint>(reinterpret_cast<uintptr_t>(e->startPC));
    words[7] = load ? static_cast<jint>(e->length) : 0;
  }
  K5VMThread* thread = e->currentThread;
  // The flag is set only for the duration of the dispatch, so dumps requested from the handler
  // answer JVMPI_NOT_AVAILABLE.
  if (thread) __atomic_fetch_or(&thread->privateFlags, K5_PRIVATE_FLAGS_IN_JIT_EVENT, __ATOMIC_SEQ_CST);
  dispatch(&event, withVmAccess);
  if (thread) __atomic_fetch_and(&thread->privateFlags, ~static_cast<uint32_t>(K5_PRIVATE_FLAGS_IN_JIT_EVENT), __ATOMIC_SEQ_CST);
}

void onClassUnload(K5HookInterface*, uintptr_t, void* data, void*) {
  auto* e = static_cast<K5VMClassEvent*>(data);
  JVMPI_Event event{};
  event.event_type = JVMPI_EVENT_CLASS_UNLOAD;
  event.u.class_unload.class_id = e->clazz ? jobjectIdOf(e->clazz->classObject) : nullptr;
  dispatch(&event, withVmAccess);
}

void onGcStart(K5HookInterface*, uintptr_t, void*, void*) {
  // The start event is sent while the heap still counts as walkable. Heap and monitor dumps are
  // refused from the moment the flag is cleared until onGcEnd sets it again.
  dispatchPlainEvent(JVMPI_EVENT_GC_START, withVmAccess);
  provider.heapWalkable = 0;
}

void onGcEnd(K5HookInterface*, uintptr_t, void*, void*) {
  // The flag is restored before the enabled check, so dumps become possible again even when
  // GC_FINISH is not reported.
  provider.heapWalkable = 1;
  if (!enabled(JVMPI_EVENT_GC_FINISH)) return;
  K5JavaVM* vm = vmOf();
  uint32_t usedObjects = 0, usedSpace = 0, totalSpace = 0;
  k5gc_lockSegmentList(vm);
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
    // The total is the full extent of each object segment, from heapBase to heapTop, summed in 32
    // bits.
    totalSpace += static_cast<uint32_t>(segment->heapTop - segment->heapBase);
    // Objects are stepped through by their own size, from heapBase up to heapAlloc. Holes are
    // skipped. Used space rounds each object up to a multiple of 4, so 13 bytes count as 16.
    for (uint8_t* cursor = segment->heapBase; cursor < segment->heapAlloc;) {
      auto* obj = reinterpret_cast<K5Object*>(cursor);
      if (obj->size == 0) break;  // a damaged segment: stop rather than loop
      cursor += obj->size;
      if (obj->flags & K5_OBJECT_HOLE) continue;
      usedObjects++;
      usedSpace += (obj->size + 3) & ~3u;
    }
  }
  k5gc_unlockSegmentList(vm);
  JVMPI_Event event{};
  event.event_type = JVMPI_EVENT_GC_FINISH;
  event.u.gc_info.used_objects = static_cast<jlong>(usedObjects);
  event.u.gc_info.used_object_space = static_cast<jlong>(usedSpace);
  event.u.gc_info.total_object_space = static_cast<jlong>(totalSpace);
  dispatch(&event, withVmAccess);
}

void onSegment(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  auto* e = static_cast<K5GCSegmentEvent*>(data);
  JVMPI_Event event{};
  if (eventNum == K5HOOK_GC_SEGMENT_ADDED) {
    event.event_type = JVMPI_EVENT_ARENA_NEW;
    event.u.new_arena.arena_id = arenaIdOf(e->segment);
    event.u.new_arena.arena_name = const_cast<char*>("object_heap");
  } else {
    event.event_type = JVMPI_EVENT_ARENA_DELETE;
    event.u.delete_arena.arena_id = arenaIdOf(e->segment);
  }
  dispatch(&event, withVmAccess);
}

void onJitMethod(K5HookInterface*, uintptr_t eventNum, void* data, void*) {
  auto* e = static_cast<K5VMMethodEvent*>(data);
  JVMPI_Event event{};
  // The two JIT hooks are mapped to two extension event types.
  event.event_type = eventNum == K5HOOK_JIT_METHOD_EVENT ? JVMPI_EVENT_EXT_JIT_METHOD : JVMPI_EVENT_EXT_JIT_METHOD_SECOND;
  event.u.method.method_id = k5vm_getMethodID(e->currentThread, e->method);
  dispatch(&event, withoutVmAccess);
}

struct PermanentHook {
  int which;  // 0 VM, 1 GC, 2 JIT
  uintptr_t event;
  K5HookFunction function;
};

// These hooks are registered once at start and removed in onVmShutdown. Any entry whose hook
// interface is missing is skipped.
const PermanentHook kPermanentHooks[] = {
    {0, K5HOOK_VM_INITIALIZED, onVmInitialized},
    {0, K5HOOK_VM_SHUTTING_DOWN, onVmShutdown},
    {0, K5HOOK_VM_THREAD_STARTED, onThreadStart},
    {0, K5HOOK_VM_THREAD_END, onThreadEnd},
    {0, K5HOOK_VM_CLASS_LOAD, onClassLoad},
    {0, K5HOOK_VM_MONITOR_CONTENDED_ENTER, onMonitor},
    {0, K5HOOK_VM_MONITOR_CONTENDED_ENTERED, onMonitor},
    {0, K5HOOK_VM_MONITOR_CONTENDED_EXIT, onMonitor},
    {0, K5HOOK_VM_MONITOR_WAIT, onMonitorWait},
    {0, K5HOOK_VM_MONITOR_WAITED, onMonitorWait},
    {0, K5HOOK_VM_HEAP_READY, onHeapReady},
    {0, K5HOOK_VM_GLOBAL_REF_CREATED, onGlobalRef},
    {0, K5HOOK_VM_GLOBAL_REF_DELETED, onGlobalRef},
    {0, K5HOOK_VM_CLASS_LOAD_HOOK, onClassLoadHook},
    {0, K5HOOK_VM_USER_DATA_DUMP, onDataDump},
    {0, K5HOOK_VM_NOTIFICATION_FLAGS, onNotificationFlags},
    {0, K5HOOK_VM_COMPILED_CODE_LOAD, onCompiledCode},
    {0, K5HOOK_VM_COMPILED_CODE_UNLOAD, onCompiledCode},
    {0, K5HOOK_VM_CLASS_UNLOAD, onClassUnload},
    {1, K5HOOK_GC_GLOBAL_START, onGcStart},
    {1, K5HOOK_GC_LOCAL_START, onGcStart},
    {1, K5HOOK_GC_GLOBAL_END, onGcEnd},
    {1, K5HOOK_GC_LOCAL_END, onGcEnd},
    {1, K5HOOK_GC_SEGMENT_ADDED, onSegment},
    {1, K5HOOK_GC_SEGMENT_REMOVED, onSegment},
    {2, K5HOOK_JIT_METHOD_EVENT, onJitMethod},
    {2, K5HOOK_JIT_METHOD_EVENT_SECOND, onJitMethod},
};

K5HookInterface* hooksOf(K5JavaVM* vm, int which) {
  // Any `which` other than 0 or 1 selects the JIT hooks.
  return which == 0 ? vm->vmHooks : which == 1 ? vm->gcHooks : vm->jitHooks;
}

}  // namespace

// ---- Dynamic hook groups ----------------------------------------------------------------------------

namespace {

// The hooks registered only while an event that needs them is enabled: method entries (for
// the entry types and the extension types that ride on them), returns, allocations, frees
// and moves.
struct DynamicHookGroup {
  // Points at the Provider flag that records whether this group's hooks are registered right now.
  bool Provider::*registered;
  int which;  // 0 VM, 1 GC
  uintptr_t events[2];
  size_t eventCount;
  K5HookFunction function;
};

// The order must match the `want` array in syncDynamicHooks: entry, exit, allocation, free, move.
// The static_assert checks only that the counts match.
const DynamicHookGroup kDynamicHookGroups[] = {
    {&Provider::entryHooks, 0, {K5HOOK_VM_METHOD_ENTER, K5HOOK_VM_NATIVE_METHOD_ENTER}, 2, onMethodEntry},
    {&Provider::exitHooks, 0, {K5HOOK_VM_METHOD_RETURN, K5HOOK_VM_NATIVE_METHOD_RETURN}, 2, onMethodExit},
    {&Provider::allocHooks, 0, {K5HOOK_VM_OBJECT_ALLOCATE, K5HOOK_VM_OBJECT_ALLOCATE_WITHIN_THRESHOLD}, 2,
     onObjectAlloc},
    {&Provider::freeHook, 1, {K5HOOK_GC_OBJECT_FREED}, 1, onObjectFree},
    {&Provider::moveHook, 1, {K5HOOK_GC_OBJECT_MOVED}, 1, onObjectMove},
};

// Registers or unregisters the group's hooks when that changes whether it is registered. Hold
// the hook lock.
void setHookGroup(K5JavaVM* vm, const DynamicHookGroup& group, bool want) {
  bool& registered = provider.*group.registered;
  // A sync that changes nothing registers nothing again, so each hook is registered at most once.
  if (want == registered) return;
  K5HookInterface* hooks = hooksOf(vm, group.which);
  for (size_t i = 0; i < group.eventCount; i++) {
    if (want)
      k5hook_register(hooks, group.events[i], group.function, nullptr);
    else
      k5hook_unregister(hooks, group.events[i], group.function, nullptr);
  }
  registered = want;
}

}  // namespace

// Registers or unregisters each group of dynamic hooks so that it is registered exactly while
// some event type that needs it is enabled.
void syncDynamicHooks() {
  K5JavaVM* vm = vmOf();
  std::lock_guard<std::mutex> guard(provider.hookLock);
  bool wantEntry = false;
  // The entry group is wanted as soon as any one of the listed types is enabled.
  for (jint type : {1, 2, 2004, 2005, 2007, 2008, 2009, 2010, 2011, 2012}) wantEntry = wantEntry || enabled(type);
  // Types 3 to 6 decide the exit, allocation, free and move groups, in the same order as
  // kDynamicHookGroups.
  const bool want[] = {wantEntry, enabled(3), enabled(4), enabled(5), enabled(6)};
  static_assert(sizeof want / sizeof want[0] == sizeof kDynamicHookGroups / sizeof kDynamicHookGroups[0],
                "one wish per hook group");
  for (size_t i = 0; i < sizeof want / sizeof want[0]; i++) setHookGroup(vm, kDynamicHookGroups[i], want[i]);
}

void unregisterAll() {
  K5JavaVM* vm = vmOf();
  // Permanent hooks are removed without the hook lock. The dynamic groups are removed under it,
  // and setHookGroup unregisters only groups that are registered.
  for (const PermanentHook& hook : kPermanentHooks) {
    K5HookInterface* hooks = hooksOf(vm, hook.which);
    if (hooks) k5hook_unregister(hooks, hook.event, hook.function, nullptr);
  }
  std::lock_guard<std::mutex> guard(provider.hookLock);
  for (const DynamicHookGroup& group : kDynamicHookGroups) setHookGroup(vm, group, false);
}

void registerPermanentHooks(K5JavaVM* vm) {
  for (const PermanentHook& hook : kPermanentHooks) {
    K5HookInterface* hooks = hooksOf(vm, hook.which);
    if (hooks) k5hook_register(hooks, hook.event, hook.function, nullptr);
  }
}

}  // namespace jvmpiprovider
