// The VM's events (JVMTI callbacks) turned into JVMPI events for the profiler.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host.h"

namespace jh {

// The bounds check comes before the array read, so a type outside 0..kEventSlots-1 (a negative
// value, or one past the table) reads as off instead of indexing past host.enabled.
bool eventOn(jint type) {
  return type >= 0 && type < kEventSlots && host.enabled[type].load(std::memory_order_relaxed);
}

// NotifyEvent is read from the interface table on every call; until the profiler has set it, the
// pointer is null and events are dropped without a call.
void deliver(JVMPI_Event* event) {
  void (*notify)(JVMPI_Event*) = host.table.NotifyEvent;
  if (notify != nullptr) notify(event);
}

// Formats printf-style straight to stderr; callers supply their own "k5jvmti:" prefix and trailing
// newline.
void message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

namespace {

// The whole event is zeroed first, so any union field the caller does not set reads as 0 or null.
// The env id is the name the event is reported under, and nullptr for events that arrive off a
// Java thread.
void clear(JVMPI_Event* event, jint type, JNIEnv* envName) {
  std::memset(event, 0, sizeof(*event));
  event->event_type = type;
  event->env_id = envName;
}

// The thread's name, its group's and the group's parent's (empty when there is none).
struct ThreadNames {
  std::string thread, group, parent;
};

// Copies a JVMTI-allocated string and gives the buffer back to JVMTI. A null text yields an empty
// string, so callers can still take &s[0] as a valid, zero-terminated C string.
std::string takeText(char* text) {
  std::string kept = text != nullptr ? text : "";
  if (text != nullptr) host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(text));
  return kept;
}

// Walks thread, then group, then the group's parent: two levels and no further. If GetThreadInfo
// fails, all three names stay empty; if the group lookup fails, only the thread name is filled.
// Every local reference JVMTI hands out is deleted so repeated calls do not pile them up in the
// caller's frame.
ThreadNames namesOf(JNIEnv* env, jthread thread) {
  ThreadNames names;
  jvmtiThreadInfo info;
  std::memset(&info, 0, sizeof(info));
  if (host.jvmti->GetThreadInfo(thread, &info) != JVMTI_ERROR_NONE) return names;
  names.thread = takeText(info.name);
  // The context class loader is not needed, so its reference is released at once.
  if (info.context_class_loader != nullptr) env->DeleteLocalRef(info.context_class_loader);
  if (info.thread_group == nullptr) return names;
  jvmtiThreadGroupInfo group;
  std::memset(&group, 0, sizeof(group));
  if (host.jvmti->GetThreadGroupInfo(info.thread_group, &group) == JVMTI_ERROR_NONE) {
    names.group = takeText(group.name);
    if (group.parent != nullptr) {
      jvmtiThreadGroupInfo parent;
      std::memset(&parent, 0, sizeof(parent));
      if (host.jvmti->GetThreadGroupInfo(group.parent, &parent) == JVMTI_ERROR_NONE) {
        names.parent = takeText(parent.name);
        // The grandparent group is not reported; its reference is only released.
        if (parent.parent != nullptr) env->DeleteLocalRef(parent.parent);
      }
      env->DeleteLocalRef(group.parent);
    }
  }
  env->DeleteLocalRef(info.thread_group);
  return names;
}

// startReportsLock guards startsReported, the set of thread records whose start has been
// processed. reportThreadStart adds records and startWasReported removes them, so an end event is
// tied to an earlier start.
std::mutex startReportsLock;
std::unordered_set<HostThread*> startsReported;

// Each thread is reported as started once, except on request.
void reportThreadStart(JNIEnv* env, HostThread* record, bool requested) {
  // Unrequested reports claim the record first, so a thread seen both by onVmInit's GetAllThreads
  // loop and by its own ThreadStart callback is reported once. The claim happens even when
  // THREAD_START is off, so enabling it later does not report that thread. Requested reports skip
  // the set and are always delivered, flagged with JVMPI_REQUESTED_EVENT.
  if (!requested) {
    std::lock_guard<std::mutex> hold(startReportsLock);
    if (!startsReported.insert(record).second) return;
  }
  if (!eventOn(JVMPI_EVENT_THREAD_START) && !requested) return;
  ThreadNames names = namesOf(env, record->thread);
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_THREAD_START | (requested ? JVMPI_REQUESTED_EVENT : 0), nameOf(record));
  auto& t = event.u.thread_start;
  // These pointers point into the local ThreadNames and stay valid only until deliver returns; an
  // empty name still points at a terminating zero.
  t.thread_name = &names.thread[0];
  t.group_name = &names.group[0];
  t.parent_name = &names.parent[0];
  t.thread_id = idOf(record->tag);
  t.thread_env_id = nameOf(record);
  deliver(&event);
}

// Removing the record and testing the removal happen in one step under the lock. A second call for
// the same record returns false, so at most one end event follows a start.
bool startWasReported(HostThread* record) {
  std::lock_guard<std::mutex> hold(startReportsLock);
  return startsReported.erase(record) != 0;
}

// ---- Callbacks -------------------------------------------------------------------------------

void JNICALL onVmInit(jvmtiEnv*, JNIEnv* env, jthread thread) {
  // live is set only after instrumentation and sampling are started and before the current threads
  // are reported. ThreadStart callbacks that race with the loop below then report through the same
  // set, which keeps them from being reported twice.
  host.onLoadPhase.store(false);
  startInstrumentation(env);
  samplingThreadSeen(env);
  HostThread* self = currentThread(env, thread);
  host.live.store(true);
  // The threads alive now: this one first, then the VM's own.
  reportThreadStart(env, self, false);
  jint count = 0;
  jthread* threads = nullptr;
  if (host.jvmti->GetAllThreads(&count, &threads) == JVMTI_ERROR_NONE) {
    for (jint i = 0; i < count; ++i) {
      // The current thread was reported just above and is skipped. Each returned local reference
      // is deleted whether or not it was registered, and the array itself goes back to JVMTI.
      if (!env->IsSameObject(threads[i], thread)) {
        bool isNew = false;
        HostThread* other = registerOtherThread(env, threads[i], &isNew);
        reportThreadStart(env, other, false);
      }
      env->DeleteLocalRef(threads[i]);
    }
    host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(threads));
  }
  // Classes prepared while live was false were not reported by onClassPrepare; this one pass
  // reports them.
  if (eventOn(JVMPI_EVENT_CLASS_LOAD)) reportLoadedClasses(env, nameOf(self), false);
  if (eventOn(JVMPI_EVENT_JVM_INIT_DONE)) {
    JVMPI_Event event;
    clear(&event, JVMPI_EVENT_JVM_INIT_DONE, nameOf(self));
    deliver(&event);
  }
}

void JNICALL onVmDeath(jvmtiEnv*, JNIEnv* env) {
  // exchange lets only the first VMDeath do the shutdown work. dead also turns ObjectFree and
  // ClassFileLoadHook into no-ops from here on.
  if (host.dead.exchange(true)) return;
  // The dying thread may have no record; its JNIEnv then stands in as the env id.
  HostThread* self = threadNamed(env);
  if (eventOn(JVMPI_EVENT_CLASS_LOAD) && host.live.load()) {
    reportLoadedClasses(env, self != nullptr ? nameOf(self) : env, true);
  }
  if (eventOn(JVMPI_EVENT_JVM_SHUT_DOWN)) {
    JVMPI_Event event;
    clear(&event, JVMPI_EVENT_JVM_SHUT_DOWN, self != nullptr ? nameOf(self) : env);
    deliver(&event);
  }
  // live is cleared last so the events above still go out; callbacks that check live return early
  // afterwards.
  host.live.store(false);
}

void JNICALL onThreadStart(jvmtiEnv*, JNIEnv* env, jthread thread) {
  samplingThreadSeen(env);
  HostThread* record = currentThread(env, thread);
  // Before VMInit, live is false and a starting thread is only registered; onVmInit reports it
  // later through GetAllThreads.
  if (host.live.load() && record != nullptr) reportThreadStart(env, record, false);
}

void JNICALL onThreadEnd(jvmtiEnv*, JNIEnv* env, jthread thread) {
  HostThread* record = currentThread(env, thread);
  samplingThreadGone(env);
  if (record == nullptr) return;
  // startWasReported runs first, so the record leaves the set even when the end event is off or
  // the VM is not live. No pointer to a forgotten record then stays in the set.
  if (startWasReported(record) && host.live.load() && eventOn(JVMPI_EVENT_THREAD_END)) {
    JVMPI_Event event;
    clear(&event, JVMPI_EVENT_THREAD_END, nameOf(record));
    deliver(&event);
  }
  // forgetThread comes after the event because the event takes its env id from the record.
  forgetThread(record);
}

void JNICALL onClassPrepare(jvmtiEnv*, JNIEnv* env, jthread thread, jclass klass) {
  // This runs for every prepared class, whatever the profiler asked for, which is why syncVmEvents
  // never disables CLASS_PREPARE.
  registerAgentNatives(env, klass);
  // the loaded-class list at VM start covers the classes prepared before it
  if (!host.live.load() || !eventOn(JVMPI_EVENT_CLASS_LOAD)) return;
  HostThread* record = currentThread(env, thread);
  reportClassLoad(env, klass, record != nullptr ? nameOf(record) : env, false);
}

// Handed to the profiler as malloc_f, so rewritten class bytes come from JVMTI's Allocate, as
// new_class_data returned to the VM must. Returns nullptr when the allocation fails.
void* JNICALL allocateForVm(unsigned int size) {
  unsigned char* block = nullptr;
  if (host.jvmti->Allocate(size, &block) != JVMTI_ERROR_NONE) return nullptr;
  return block;
}

void JNICALL onClassFileLoad(jvmtiEnv*, JNIEnv* env, jclass, jobject loader, const char* name, jobject, jint length,
                             const unsigned char* data, jint* newLength, unsigned char** newData) {
  // After VM death neither the hook nor instrumentation runs, and the class loads unchanged.
  if (host.dead.load()) return;
  if (eventOn(JVMPI_EVENT_CLASS_LOAD_HOOK)) {
    JVMPI_Event event;
    clear(&event, JVMPI_EVENT_CLASS_LOAD_HOOK, env);
    auto& h = event.u.class_load_hook;
    h.class_data = const_cast<unsigned char*>(data);
    h.class_data_len = length;
    h.malloc_f = allocateForVm;
    deliver(&event);
    // Only a buffer other than the input counts as a rewrite. A profiler that leaves
    // new_class_data null, or points it back at data, changes nothing.
    if (h.new_class_data != nullptr && h.new_class_data != data) {
      *newData = h.new_class_data;
      *newLength = h.new_class_data_len;
    }
  }
  // The profiler's rewrite, when it made one, is what gets instrumented.
  bool rewritten = *newData != nullptr;
  // When the profiler rewrote the class, its bytes and length are what instrumentClass sees;
  // otherwise the VM's originals are used. newLength and newData are passed along as well.
  instrumentClass(env, loader, name, rewritten ? *newLength : length, rewritten ? *newData : data, newLength, newData);
}

void JNICALL onMethodEntry(jvmtiEnv*, JNIEnv* env, jthread thread, jmethodID method) {
  // ENTRY2 and ENTRY share one VM event, so both flags are read and one callback can deliver
  // either or both.
  bool withObject = eventOn(JVMPI_EVENT_METHOD_ENTRY2);
  bool plain = eventOn(JVMPI_EVENT_METHOD_ENTRY);
  if ((!withObject && !plain) || !host.live.load(std::memory_order_relaxed)) return;
  HostThread* record = currentThread(env, thread);
  if (record == nullptr) return;
  // Known before the profiler asks for the method's class under its own locks.
  MethodInfo info{0, true};
  methodInfo(method, &info);
  deliverMethodEntry(record, method, withObject, plain);
}

void JNICALL onMethodExit(jvmtiEnv*, JNIEnv* env, jthread thread, jmethodID method, jboolean, jvalue) {
  if (!eventOn(JVMPI_EVENT_METHOD_EXIT) || !host.live.load(std::memory_order_relaxed)) return;
  HostThread* record = currentThread(env, thread);
  if (record != nullptr) deliverMethodExit(record, method);
}

// The collector's events come on a VM thread that is no Java thread, and its figures are not
// known to JVMTI there: they are reported as -1.
void JNICALL onGcStart(jvmtiEnv*) {
  if (!eventOn(JVMPI_EVENT_GC_START) || !host.live.load()) return;
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_GC_START, nullptr);
  deliver(&event);
}

void JNICALL onGcFinish(jvmtiEnv*) {
  if (!eventOn(JVMPI_EVENT_GC_FINISH) || !host.live.load()) return;
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_GC_FINISH, nullptr);
  event.u.gc_info.used_objects = -1;
  event.u.gc_info.used_object_space = -1;
  event.u.gc_info.total_object_space = -1;
  deliver(&event);
}

// A signature of "[I" gives elementTypeOf('I'). Anything not starting with '[', including a null
// signature left by a failed lookup, is a normal object.
jint arrayKind(const char* signature) {
  if (signature == nullptr || signature[0] != '[') return JVMPI_NORMAL_OBJECT;
  return elementTypeOf(signature[1]);
}

void JNICALL onVmObjectAlloc(jvmtiEnv*, JNIEnv* env, jthread thread, jobject object, jclass klass, jlong size) {
  if (!eventOn(JVMPI_EVENT_OBJECT_ALLOC) || !host.live.load()) return;
  HostThread* record = currentThread(env, thread);
  jlong classTag = tagOf(env, klass);
  // The kind of object a class makes, kept per class: the VM allocates many objects of few.
  jint kind = JVMPI_NORMAL_OBJECT;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(host.classesLock);
    // Every allocated object's class tag goes into classTags; onObjectFree uses that set to tell a
    // freed class from a freed object.
    host.classTags.insert(classTag);
    auto found = host.objectKinds.find(classTag);
    if (found != host.objectKinds.end()) {
      kind = found->second;
      known = true;
    }
  }
  // On a cache miss the signature is fetched outside the lock, so two threads may both compute it;
  // both store the same kind.
  if (!known) {
    char* signature = nullptr;
    host.jvmti->GetClassSignature(klass, &signature, nullptr);
    kind = arrayKind(signature);
    if (signature != nullptr) host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(signature));
    std::lock_guard<std::mutex> hold(host.classesLock);
    host.objectKinds[classTag] = kind;
  }
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_OBJECT_ALLOC, record != nullptr ? nameOf(record) : env);
  auto& a = event.u.obj_alloc;
  a.arena_id = 0;
  a.class_id = idOf(classTag);
  a.is_array = kind;
  // The size is clamped to fit a jint: 3,000,000,000 bytes is reported as 2147483647.
  a.size = size > 0x7fffffff ? 0x7fffffff : static_cast<jint>(size);
  a.obj_id = idOf(tagOf(env, object));
  deliver(&event);
}

// A class's identifier dies with its class object: the class was unloaded.
void JNICALL onObjectFree(jvmtiEnv*, jlong tag) {
  if (host.dead.load()) return;
  bool isClass = false;
  {
    std::lock_guard<std::mutex> hold(host.classesLock);
    // The set lookup and the removal happen in one step under classesLock, so each class tag is
    // reported as unloaded at most once. Its cached kind and reported state are dropped with it.
    isClass = host.classTags.erase(tag) != 0;
    if (isClass) {
      host.reportedClasses.erase(tag);
      host.objectKinds.erase(tag);
    }
  }
  JVMPI_Event event;
  if (isClass) {
    if (!eventOn(JVMPI_EVENT_CLASS_UNLOAD)) return;
    clear(&event, JVMPI_EVENT_CLASS_UNLOAD, nullptr);
    event.u.class_unload.class_id = idOf(tag);
  } else {
    if (!eventOn(JVMPI_EVENT_OBJECT_FREE)) return;
    clear(&event, JVMPI_EVENT_OBJECT_FREE, nullptr);
    event.u.obj_free.obj_id = idOf(tag);
  }
  deliver(&event);
}

// Shared body of the four monitor callbacks. remember stores the WAIT timeout on the thread's
// record, because the VM's MonitorWaited callback carries only a timed-out flag, not the timeout.
void monitorEvent(jint type, JNIEnv* env, jthread thread, jobject object, jlong timeout, bool remember) {
  if (!eventOn(type) || !host.live.load()) return;
  HostThread* record = currentThread(env, thread);
  if (record == nullptr) return;
  if (remember) record->waitTimeout = timeout;
  JVMPI_Event event;
  clear(&event, type, nameOf(record));
  // WAIT and WAITED fill the monitor_wait member with a timeout; contended enter and entered use
  // the plain monitor member.
  if (type == JVMPI_EVENT_MONITOR_WAIT || type == JVMPI_EVENT_MONITOR_WAITED) {
    event.u.monitor_wait.object = idOf(tagOf(env, object));
    event.u.monitor_wait.timeout = timeout;
  } else {
    event.u.monitor.object = idOf(tagOf(env, object));
  }
  deliver(&event);
}

void JNICALL onContendedEnter(jvmtiEnv*, JNIEnv* env, jthread thread, jobject object) {
  monitorEvent(JVMPI_EVENT_MONITOR_CONTENDED_ENTER, env, thread, object, 0, false);
}
void JNICALL onContendedEntered(jvmtiEnv*, JNIEnv* env, jthread thread, jobject object) {
  monitorEvent(JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, env, thread, object, 0, false);
}
void JNICALL onMonitorWait(jvmtiEnv*, JNIEnv* env, jthread thread, jobject object, jlong timeout) {
  monitorEvent(JVMPI_EVENT_MONITOR_WAIT, env, thread, object, timeout, true);
}
void JNICALL onMonitorWaited(jvmtiEnv*, JNIEnv* env, jthread thread, jobject object, jboolean) {
  HostThread* record = currentThread(env, thread);
  // The timeout reported here is the one stored on the record at the matching WAIT, or 0 when the
  // thread has no record.
  monitorEvent(JVMPI_EVENT_MONITOR_WAITED, env, thread, object, record != nullptr ? record->waitTimeout : 0, false);
}

void JNICALL onCompiledLoad(jvmtiEnv*, jmethodID method, jint size, const void* address, jint mapLength,
                            const jvmtiAddrLocationMap* map, const void*) {
  if (!eventOn(JVMPI_EVENT_COMPILED_METHOD_LOAD) || !host.live.load()) return;
  jint lineCount = 0;
  jvmtiLineNumberEntry* lines = nullptr;
  // The result is not checked: on failure lines stays null and lineCount stays 0, and lineAt is
  // handed that empty table.
  host.jvmti->GetLineNumberTable(method, &lineCount, &lines);
  std::vector<JVMPI_Lineno> table;
  for (jint i = 0; map != nullptr && i < mapLength; ++i) {
    // Native code offset of the map entry: an entry starting at address plus 0x40 gives 64. It is
    // paired with the source line of that entry's bytecode location.
    jint offset = static_cast<jint>(static_cast<const char*>(map[i].start_address) - static_cast<const char*>(address));
    table.push_back(JVMPI_Lineno{offset, lineAt(lines, lineCount, map[i].location)});
  }
  if (lines != nullptr) host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(lines));
  // Compile events may come on a thread with no record; the env id is then null.
  HostThread* self = threadNamed(nullptr);
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_COMPILED_METHOD_LOAD, self != nullptr ? nameOf(self) : nullptr);
  auto& c = event.u.compiled_method_load;
  c.method_id = method;
  c.code_addr = const_cast<void*>(address);
  c.code_size = size;
  c.lineno_table_size = static_cast<jint>(table.size());
  // The table lives in this frame, so lineno_table is valid only while deliver runs.
  c.lineno_table = table.empty() ? nullptr : table.data();
  deliver(&event);
}

void JNICALL onCompiledUnload(jvmtiEnv*, jmethodID method, const void*) {
  if (!eventOn(JVMPI_EVENT_COMPILED_METHOD_UNLOAD) || !host.live.load()) return;
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_COMPILED_METHOD_UNLOAD, nullptr);
  event.u.compiled_method_unload.method_id = method;
  deliver(&event);
}

void JNICALL onDataDump(jvmtiEnv*) {
  if (!eventOn(JVMPI_EVENT_DATA_DUMP_REQUEST) || !host.live.load()) return;
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_DATA_DUMP_REQUEST, nullptr);
  deliver(&event);
}

// ---- Which VM events a JVMPI event needs -----------------------------------------------------

struct VmNeed {
  jint type;
  jvmtiEvent vmEvent;
};

// Several JVMPI events share one VM event (ENTRY and ENTRY2, OBJECT_FREE and CLASS_UNLOAD).
// Turning one off therefore checks the others first. JVMPI events absent here have no VM event to
// switch.
const VmNeed kNeeds[] = {
    {JVMPI_EVENT_METHOD_ENTRY, JVMTI_EVENT_METHOD_ENTRY},
    {JVMPI_EVENT_METHOD_ENTRY2, JVMTI_EVENT_METHOD_ENTRY},
    {JVMPI_EVENT_METHOD_EXIT, JVMTI_EVENT_METHOD_EXIT},
    {JVMPI_EVENT_OBJECT_ALLOC, JVMTI_EVENT_VM_OBJECT_ALLOC},
    {JVMPI_EVENT_OBJECT_FREE, JVMTI_EVENT_OBJECT_FREE},
    {JVMPI_EVENT_CLASS_UNLOAD, JVMTI_EVENT_OBJECT_FREE},
    {JVMPI_EVENT_COMPILED_METHOD_LOAD, JVMTI_EVENT_COMPILED_METHOD_LOAD},
    {JVMPI_EVENT_COMPILED_METHOD_UNLOAD, JVMTI_EVENT_COMPILED_METHOD_UNLOAD},
    {JVMPI_EVENT_CLASS_LOAD_HOOK, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK},
    {JVMPI_EVENT_CLASS_LOAD, JVMTI_EVENT_CLASS_PREPARE},
    {JVMPI_EVENT_DATA_DUMP_REQUEST, JVMTI_EVENT_DATA_DUMP_REQUEST},
    {JVMPI_EVENT_MONITOR_CONTENDED_ENTER, JVMTI_EVENT_MONITOR_CONTENDED_ENTER},
    {JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, JVMTI_EVENT_MONITOR_CONTENDED_ENTERED},
    {JVMPI_EVENT_MONITOR_WAIT, JVMTI_EVENT_MONITOR_WAIT},
    {JVMPI_EVENT_MONITOR_WAITED, JVMTI_EVENT_MONITOR_WAITED},
    {JVMPI_EVENT_GC_START, JVMTI_EVENT_GARBAGE_COLLECTION_START},
    {JVMPI_EVENT_GC_FINISH, JVMTI_EVENT_GARBAGE_COLLECTION_FINISH},
};

bool isMethodEvent(jint type) {
  return type == JVMPI_EVENT_METHOD_ENTRY || type == JVMPI_EVENT_METHOD_ENTRY2 || type == JVMPI_EVENT_METHOD_EXIT;
}

// With instrumented bytecode, method events need the class file load events (to instrument
// what loads) and no capability.
jvmtiEvent vmEventOf(const VmNeed& need) {
  return host.methodsByBytecode && isMethodEvent(need.type) ? JVMTI_EVENT_CLASS_FILE_LOAD_HOOK : need.vmEvent;
}

// The capabilities a VM event needs.
void capabilitiesFor(jint type, jvmtiCapabilities* caps) {
  // With bytecode instrumentation, method events need no capability at all, so nothing is set.
  if (host.methodsByBytecode && isMethodEvent(type)) return;
  switch (type) {
    case JVMPI_EVENT_METHOD_ENTRY2:
    case JVMPI_EVENT_METHOD_ENTRY:
      caps->can_generate_method_entry_events = 1;
      break;
    case JVMPI_EVENT_METHOD_EXIT:
      caps->can_generate_method_exit_events = 1;
      break;
    case JVMPI_EVENT_OBJECT_ALLOC:
      caps->can_generate_vm_object_alloc_events = 1;
      break;
    case JVMPI_EVENT_OBJECT_FREE:
    case JVMPI_EVENT_CLASS_UNLOAD:
      caps->can_generate_object_free_events = 1;
      break;
    case JVMPI_EVENT_COMPILED_METHOD_LOAD:
    case JVMPI_EVENT_COMPILED_METHOD_UNLOAD:
      caps->can_generate_compiled_method_load_events = 1;
      break;
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
      caps->can_generate_all_class_hook_events = 1;
      break;
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
    case JVMPI_EVENT_MONITOR_WAIT:
    case JVMPI_EVENT_MONITOR_WAITED:
      caps->can_generate_monitor_events = 1;
      break;
    case JVMPI_EVENT_GC_START:
    case JVMPI_EVENT_GC_FINISH:
      caps->can_generate_garbage_collection_events = 1;
      break;
    // Events with no case here need no capability, and caps stays all zero.
    default:
      break;
  }
}

}  // namespace

void deliverMethodEntry(HostThread* record, jmethodID method, bool withObject, bool plain) {
  // Entries are counted per thread so deliverMethodExit can drop exits of frames whose entry was
  // never reported.
  record->openEntries += 1;
  JVMPI_Event event;
  if (withObject) {
    // The receiver is not reported: JVMTI hands it out (GetLocalInstance) only through a
    // VM operation that stops every thread, hundreds of times the cost of the call itself.
    clear(&event, JVMPI_EVENT_METHOD_ENTRY2, nameOf(record));
    event.u.method_entry2.method_id = method;
    deliver(&event);
  }
  if (plain) {
    clear(&event, JVMPI_EVENT_METHOD_ENTRY, nameOf(record));
    event.u.method.method_id = method;
    deliver(&event);
  }
}

void deliverMethodExit(HostThread* record, jmethodID method) {
  // Example: entries are enabled while a thread is three frames deep. Its next three exits find
  // openEntries at 0 and are dropped, keeping entries and exits paired. With both entry events
  // off, exits pass through.
  if (record->openEntries > 0) {
    record->openEntries -= 1;
  } else if (eventOn(JVMPI_EVENT_METHOD_ENTRY2) || eventOn(JVMPI_EVENT_METHOD_ENTRY)) {
    return;  // a frame entered before entries were reported
  }
  JVMPI_Event event;
  clear(&event, JVMPI_EVENT_METHOD_EXIT, nameOf(record));
  event.u.method.method_id = method;
  deliver(&event);
}

// The capability is added before the flag is set; if the VM refuses it, the flag is left
// untouched. Turning an event off keeps its capabilities. Types not listed in kNeeds only change
// their flag.
jint syncVmEvents(jint type, bool on) {
  if (on) {
    jvmtiCapabilities caps;
    std::memset(&caps, 0, sizeof(caps));
    capabilitiesFor(type, &caps);
    if (host.jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) return JVMPI_NOT_AVAILABLE;
  }
  // The flag is stored before the loop so eventOn inside the loop already sees the new state.
  host.enabled[type].store(on);
  for (const VmNeed& need : kNeeds) {
    if (need.type != type) continue;
    // A VM event stays on while any JVMPI event that needs it is on.
    bool wanted = false;
    jvmtiEvent vmEvent = vmEventOf(need);
    // Example: ENTRY2 is turned off while ENTRY stays on. Both map to the same VM event, so wanted
    // stays true and that VM event stays enabled.
    for (const VmNeed& other : kNeeds) wanted = wanted || (vmEventOf(other) == vmEvent && eventOn(other.type));
    if (vmEvent == JVMTI_EVENT_CLASS_PREPARE) wanted = true;  // the agents' natives need it always
    jvmtiError rc = host.jvmti->SetEventNotificationMode(wanted ? JVMTI_ENABLE : JVMTI_DISABLE, vmEvent, nullptr);
    // A failure while enabling undoes the flag and reports NOT_AVAILABLE. A failure while
    // disabling is ignored, and SUCCESS is still returned.
    if (rc != JVMTI_ERROR_NONE && on) {
      host.enabled[type].store(false);
      return JVMPI_NOT_AVAILABLE;
    }
  }
  return JVMPI_SUCCESS;
}

void installCallbacks() {
  jvmtiEventCallbacks callbacks;
  std::memset(&callbacks, 0, sizeof(callbacks));
  callbacks.VMInit = onVmInit;
  callbacks.VMDeath = onVmDeath;
  callbacks.ThreadStart = onThreadStart;
  callbacks.ThreadEnd = onThreadEnd;
  callbacks.ClassPrepare = onClassPrepare;
  callbacks.ClassFileLoadHook = onClassFileLoad;
  callbacks.MethodEntry = onMethodEntry;
  callbacks.MethodExit = onMethodExit;
  callbacks.GarbageCollectionStart = onGcStart;
  callbacks.GarbageCollectionFinish = onGcFinish;
  callbacks.VMObjectAlloc = onVmObjectAlloc;
  callbacks.ObjectFree = onObjectFree;
  callbacks.MonitorContendedEnter = onContendedEnter;
  callbacks.MonitorContendedEntered = onContendedEntered;
  callbacks.MonitorWait = onMonitorWait;
  callbacks.MonitorWaited = onMonitorWaited;
  callbacks.CompiledMethodLoad = onCompiledLoad;
  callbacks.CompiledMethodUnload = onCompiledUnload;
  callbacks.DataDumpRequest = onDataDump;
  // Callbacks left zeroed by the memset are not installed.
  host.jvmti->SetEventCallbacks(&callbacks, sizeof(callbacks));
  // The host's own bookkeeping needs these whatever the profiler asks for.
  for (jvmtiEvent e : {JVMTI_EVENT_VM_INIT, JVMTI_EVENT_VM_DEATH, JVMTI_EVENT_THREAD_START, JVMTI_EVENT_THREAD_END,
                       JVMTI_EVENT_CLASS_PREPARE}) {
    host.jvmti->SetEventNotificationMode(JVMTI_ENABLE, e, nullptr);
  }
}

// The record is looked up under threadsLock but reported after the lock is released. This fails
// when the id names no known thread or the calling thread has no JNIEnv.
jint requestThreadStart(jobjectID thread) {
  HostThread* record = nullptr;
  {
    std::lock_guard<std::mutex> hold(host.threadsLock);
    auto found = host.threadsByTag.find(tagOfId(thread));
    if (found != host.threadsByTag.end()) record = found->second;
  }
  JNIEnv* env = currentEnv();
  if (record == nullptr || env == nullptr) return JVMPI_FAIL;
  reportThreadStart(env, record, true);
  return JVMPI_SUCCESS;
}

jint requestClassLoad(jobjectID klass) {
  JNIEnv* env = currentEnv();
  // Only ids that carry a class tag are accepted; GetObjectsWithTags then turns that tag back into
  // a class reference.
  if (env == nullptr || !isClassTag(tagOfId(klass))) return JVMPI_FAIL;
  jlong tag = tagOfId(klass);
  jint count = 0;
  jobject* objects = nullptr;
  if (host.jvmti->GetObjectsWithTags(1, &tag, &count, &objects, nullptr) != JVMTI_ERROR_NONE) return JVMPI_FAIL;
  jint result = JVMPI_FAIL;
  // Any count other than exactly one gives JVMPI_FAIL. The returned references and the array are
  // released either way.
  if (count == 1) {
    HostThread* self = threadNamed(nullptr);
    reportClassLoad(env, static_cast<jclass>(objects[0]), self != nullptr ? nameOf(self) : env, true);
    result = JVMPI_SUCCESS;
  }
  for (jint i = 0; i < count; ++i) env->DeleteLocalRef(objects[i]);
  host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(objects));
  return result;
}

}  // namespace jh
