// The JVMPI interface's functions: enabling, disabling and requesting events, call traces,
// raw monitors, thread suspension and status, system threads, thread-local storage, the
// collector's switches and identifier conversions, and the table the provider hands out.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "dumps.h"
#include "provider.h"

namespace jvmpiprovider {

namespace {

// ---- The interface's functions -------------------------------------------------------------------------

bool acceptedType(jint type) {
  if (type == JVMPI_EVENT_HEAP_DUMP || type == JVMPI_EVENT_OBJECT_DUMP || type == JVMPI_EVENT_MONITOR_DUMP ||
      type == 2021 || type == 2024)
    return false;
  return (type >= 1 && type <= 61) || (type >= 2000 && type <= 2026);
}

// Mirrors a change to an event in the 2000 range into the JIT's report word; types without a case
// here leave the word alone, and the function does nothing when the VM has no JIT configuration.
void applyJitFlags(jint type, bool enable) {
  K5JavaVM* vm = vmOf();
  if (!vm->jitConfig) return;
  volatile uint32_t* flags = &vm->jitConfig->jitReportFlags;
  uint32_t bits = 0;
  switch (type) {
    case 2000:
      // Type 2000 sets the whole word at once rather than single bits: enabling writes 0 and
      // disabling writes 0x27.
      __atomic_store_n(flags, enable ? 0u : 0x27u, __ATOMIC_RELEASE);
      return;
    case 2001: bits = 0x1; break;
    case 2002: bits = 0x4; break;
    case 2003: bits = 0xA; break;
    case 2025: bits = 0x20; break;
    default: return;
  }
  // Other types set or clear just their own bits, so type 2003 touches both 0x2 and 0x8 of 0xA and
  // leaves every other bit as it was.
  if (enable)
    __atomic_fetch_or(flags, bits, __ATOMIC_RELEASE);
  else
    __atomic_fetch_and(flags, ~bits, __ATOMIC_RELEASE);
}

// The VM for a change to the events, or NULL with the answer in `refusal` when the provider has
// no VM (an assertion, from the caller's line) or does not offer the type.
K5JavaVM* vmForEventChange(jint type, int line, jint* refusal) {
  K5JavaVM* vm = vmOf();
  if (!vm) {
    assertion("(0 )", line);
    *refusal = JVMPI_FAIL;
    return nullptr;
  }
  if (!acceptedType(type)) {
    *refusal = JVMPI_NOT_AVAILABLE;
    return nullptr;
  }
  return vm;
}

// Runs the change with every other thread stopped, taking VM access first when the calling
// thread (NULL when it is none of the VM's) does not hold it.
template <typename Change> void withExclusiveVMAccess(K5VMThread* thread, Change change) {
  // Records whether VM access had to be taken here, so that only what this call took is released
  // afterwards; with a NULL thread the change runs without stopping the other threads.
  bool acquired = thread && !(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS);
  if (acquired) k5vm_acquireVMAccess(thread);
  if (thread) k5vm_acquireExclusiveVMAccess(thread);
  change();
  if (thread) k5vm_releaseExclusiveVMAccess(thread);
  if (acquired) k5vm_releaseVMAccess(thread);
}

jint JNICALL enableEvent(jint type, void*) {
  jint refusal;
  K5JavaVM* vm = vmForEventChange(type, __LINE__, &refusal);
  if (!vm) return refusal;
  K5VMThread* thread = k5vm_currentThread(vm);
  JVMPI_ASSERT(thread != nullptr, "((currThread) != NULL)");
  // Setting the bit, syncing the hooks and setting the JIT flags all happen in one stop of the
  // other threads, so no thread sees the event half enabled.
  withExclusiveVMAccess(thread, [type] {
    setBit(type, true);
    syncDynamicHooks();
    applyJitFlags(type, true);
  });
  return JVMPI_SUCCESS;
}

jint JNICALL disableEvent(jint type, void*) {
  jint refusal;
  K5JavaVM* vm = vmForEventChange(type, __LINE__, &refusal);
  if (!vm) return refusal;
  // Only types from 2000 up touch the JIT word, and only those stop the other threads; the event
  // bit itself is cleared under the provider's monitor, and the hooks are synced after that
  // monitor is released.
  if (type >= 2000) withExclusiveVMAccess(k5vm_currentThread(vm), [type] { applyJitFlags(type, false); });
  k5thread_monitor_enter(vm->jvmpiMonitor);
  setBit(type, false);
  k5thread_monitor_exit(vm->jvmpiMonitor);
  syncDynamicHooks();
  return JVMPI_SUCCESS;
}

jint JNICALL requestEvent(jint type, void* arg) {
  K5JavaVM* vm = vmOf();
  if (!vm) return JVMPI_FAIL;
  switch (type) {
    // Reports one object's allocation on demand, using the size and memory segment looked up from
    // the heap, with JVMPI_REQUESTED_EVENT or'ed into the type so the profiler can tell it from a
    // live allocation.
    case JVMPI_EVENT_OBJECT_ALLOC: {
      K5Object* target = static_cast<K5Object*>(arg);
      JVMPI_ASSERT(target != nullptr, "((obj) != NULL)");
      if (!target) return JVMPI_FAIL;
      uintptr_t size = k5gc_objectSize(vm, target);
      K5MemorySegment* segment = k5gc_segmentOfObject(vm, target);
      reportObjectAlloc(target, size, segment, JVMPI_EVENT_OBJECT_ALLOC | JVMPI_REQUESTED_EVENT);
      return JVMPI_SUCCESS;
    }
    case JVMPI_EVENT_THREAD_START: {
      K5Object* threadObject = static_cast<K5Object*>(arg);
      K5VMThread* found = nullptr;
      k5vm_lockThreadList(vm);
      // The VM's threads form a ring through linkNext that starts at mainThread; the walk stops at
      // the first thread whose object matches, or when it comes back round to mainThread, and the
      // list lock is held for the whole search.
      K5VMThread* walk = vm->mainThread;
      if (walk && threadObject) {
        do {
          if (walk->threadObject == threadObject) found = walk;
          walk = walk->linkNext;
        } while (!found && walk != vm->mainThread);
      }
      k5vm_unlockThreadList(vm);
      // An unknown or NULL thread object gives JVMPI_FAIL, and no event is sent.
      if (!found) return JVMPI_FAIL;
      reportThreadStart(found, JVMPI_EVENT_THREAD_START | JVMPI_REQUESTED_EVENT);
      return JVMPI_SUCCESS;
    }
    case JVMPI_EVENT_CLASS_LOAD: {
      K5Class* clazz = k5vm_classFromClassObject(vm, static_cast<K5Object*>(arg));
      JVMPI_ASSERT(clazz != nullptr, "((clazz) != NULL)");
      if (clazz) reportClassLoad(clazz, JVMPI_EVENT_CLASS_LOAD | JVMPI_REQUESTED_EVENT);
      return JVMPI_SUCCESS;
    }
    // The dump types go to the dump code and return whatever it returns.
    case JVMPI_EVENT_HEAP_DUMP:
      return jvmpidump::heapDump(static_cast<JVMPI_HeapDumpArg*>(arg));
    case JVMPI_EVENT_OBJECT_DUMP:
      return jvmpidump::objectDump(static_cast<K5Object*>(arg));
    case JVMPI_EVENT_MONITOR_DUMP:
      return jvmpidump::monitorDump();
    default:
      // 2021 and unknown types are never offered.
      return JVMPI_NOT_AVAILABLE;
  }
}

// Carries the caller's trace and a failure flag through the stack walker's userData1 into
// fillFrame.
struct TraceWalk {
  JVMPI_CallTrace* trace;
  bool failed;
};

// Called once per frame; framesWalked already counts the current frame, so the first frame fills
// frames[0] and num_frames then grows to match the count.
uintptr_t fillFrame(K5VMThread* current, K5StackWalkState* state) {
  auto* walk = static_cast<TraceWalk*>(state->userData1);
  jmethodID mid = k5vm_getMethodID(current, state->method);
  // A frame without a method ID stops the walk and marks it failed, and getCallTrace then reports
  // no frames at all.
  if (!mid) {
    walk->failed = true;
    return K5_STACKWALK_STOP_ITERATING;
  }
  JVMPI_CallFrame& frame = walk->trace->frames[state->framesWalked - 1];
  frame.method_id = mid;
  // JNI frames are looked up at pc 0 instead of their own pc.
  frame.lineno = static_cast<jint>(k5vm_lineNumberForPC(state->method, state->isJNIFrame ? 0 : state->pc));
  walk->trace->num_frames = static_cast<jint>(state->framesWalked);
  return K5_STACKWALK_KEEP_ITERATING;
}

// Fills trace->frames with at most depth frames of the thread named by env_id, for example depth 3
// on a deep stack gives frames[0] to frames[2] and num_frames 3.
void JNICALL getCallTrace(JVMPI_CallTrace* trace, jint depth) {
  K5JavaVM* vm = vmOf();
  JVMPI_ASSERT(trace != nullptr, "((trace) != NULL)");
  if (!vm || !trace) return;
  // num_frames is zeroed first, so every early return leaves an empty trace.
  trace->num_frames = 0;
  K5VMThread* target = reinterpret_cast<K5VMThread*>(trace->env_id);
  JVMPI_ASSERT(target != nullptr, "((traceThread) != NULL)");
  K5VMThread* thread = k5vm_currentThread(vm);
  JVMPI_ASSERT(thread != nullptr, "((currThread) != NULL)");
  if (!target || !thread || depth <= 0 || !trace->frames) return;
  bool acquired = !(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS);
  if (acquired) k5vm_acquireVMAccess(thread);
  TraceWalk walk{trace, false};
  K5StackWalkState state{};
  state.walkThread = target;
  state.maxFrames = static_cast<uintptr_t>(depth);
  state.frameWalkFunction = fillFrame;
  state.userData1 = &walk;
  if (target == thread) {
    // A thread tracing itself is walked in place, but not while it is inside a JIT event; then the
    // trace stays empty.
    if (!(__atomic_load_n(&thread->privateFlags, __ATOMIC_SEQ_CST) & K5_PRIVATE_FLAGS_IN_JIT_EVENT)) k5vm_walkStack(thread, &state);
  } else {
    // Another thread's stack is walked only while every other thread is stopped, so that stack
    // cannot change under the walker.
    k5vm_acquireExclusiveVMAccess(thread);
    k5vm_walkStack(thread, &state);
    k5vm_releaseExclusiveVMAccess(thread);
  }
  if (walk.failed) trace->num_frames = 0;
  if (acquired) k5vm_releaseVMAccess(thread);
}

void JNICALL profilerExit(jint code) { exit(code); }

// The name argument is not used; the monitor is created with a NULL name and handed back as the
// opaque raw monitor ID, with NULL when creation fails.
JVMPI_RawMonitor JNICALL rawMonitorCreate(char*) {
  k5thread_monitor_t monitor = nullptr;
  if (k5thread_monitor_init_with_name(&monitor, 0, nullptr) != K5THREAD_SUCCESS) return nullptr;
  return reinterpret_cast<JVMPI_RawMonitor>(monitor);
}

k5thread_monitor_t monitorOf(JVMPI_RawMonitor id) { return reinterpret_cast<k5thread_monitor_t>(id); }

// Only monitors with a name not starting with an underscore send contention events; for the rest
// enter and exit stay silent.
bool reportsContention(k5thread_monitor_t monitor) {
  const char* name = k5thread_monitor_get_name(monitor);
  return name && name[0] != '_';
}

void rawMonitorEvent(jint type, k5thread_monitor_t monitor) {
  JVMPI_Event event{};
  event.event_type = type;
  event.u.raw_monitor.name = const_cast<char*>(k5thread_monitor_get_name(monitor));
  event.u.raw_monitor.id = reinterpret_cast<JVMPI_RawMonitor>(monitor);
  dispatch(&event, withVmAccess);
}

void JNICALL rawMonitorEnter(JVMPI_RawMonitor id) {
  k5thread_monitor_t monitor = monitorOf(id);
  JVMPI_ASSERT(monitor != nullptr, "((lock_id) != NULL)");
  if (!monitor) return;
  if (!reportsContention(monitor)) {
    k5thread_monitor_enter(monitor);
    return;
  }
  // A try_enter that returns 0 took the monitor without waiting, so nothing is reported; otherwise
  // CONTENDED_ENTER is sent before blocking and CONTENDED_ENTERED after the monitor is held.
  if (k5thread_monitor_try_enter(monitor) == 0) return;
  rawMonitorEvent(JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER, monitor);
  k5thread_monitor_enter(monitor);
  rawMonitorEvent(JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED, monitor);
}

void JNICALL rawMonitorExit(JVMPI_RawMonitor id) {
  k5thread_monitor_t monitor = monitorOf(id);
  JVMPI_ASSERT(monitor != nullptr, "((lock_id) != NULL)");
  if (!monitor) return;
  // The exit event is sent while the monitor is still held.
  if (reportsContention(monitor)) rawMonitorEvent(JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT, monitor);
  k5thread_monitor_exit(monitor);
}

void JNICALL rawMonitorWait(JVMPI_RawMonitor id, jlong ms) {
  k5thread_monitor_t monitor = monitorOf(id);
  JVMPI_ASSERT(monitor != nullptr, "((lock_id) != NULL)");
  if (!monitor) return;
  // Timeouts above 2147483647 milliseconds are cut down to that value before the wait.
  if (ms > 2147483647LL) ms = 2147483647LL;
  k5thread_monitor_wait_timed(monitor, ms, 0);
}

void JNICALL rawMonitorNotifyAll(JVMPI_RawMonitor id) {
  JVMPI_ASSERT(id != nullptr, "((lock_id) != NULL)");
  if (id) k5thread_monitor_notify_all(monitorOf(id));
}

void JNICALL rawMonitorDestroy(JVMPI_RawMonitor id) {
  JVMPI_ASSERT(id != nullptr, "((lock_id) != NULL)");
  if (id) k5thread_monitor_destroy(monitorOf(id));
}

jlong JNICALL getCurrentThreadCpuTime() { return k5thread_get_self_cpu_time(k5thread_self()); }

K5VMThread* threadOf(JNIEnv* env) { return reinterpret_cast<K5VMThread*>(env); }

// Each entry is halted while the caller holds exclusive VM access; NULL entries are skipped, and
// every result slot is set to 0 whatever happened to its thread.
void JNICALL suspendThreadList(jint count, JNIEnv** list, jint* results) {
  if (count <= 0) return;
  JVMPI_ASSERT(list != nullptr, "((*reqList) != NULL)");
  JVMPI_ASSERT(results != nullptr, "((results) != NULL)");
  if (!list || !results) return;
  K5VMThread* thread = currentThread();
  JVMPI_ASSERT(thread && (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS),
               "((currentThread)->publicFlags & K5_PUBLIC_FLAGS_VM_ACCESS)");
  if (thread) k5vm_acquireExclusiveVMAccess(thread);
  for (jint i = 0; i < count; i++) {
    if (list[i]) k5vm_haltThreadForSuspend(threadOf(list[i]));
    results[i] = 0;
  }
  if (thread) k5vm_releaseExclusiveVMAccess(thread);
}

// Suspends one thread by running it through the list form as a list of one.
void JNICALL suspendThread(JNIEnv* env) {
  JVMPI_ASSERT(env != nullptr, "((env) != NULL)");
  if (!env) return;
  jint result = 0;
  suspendThreadList(1, &env, &result);
}

void JNICALL resumeThread(JNIEnv* env) {
  if (!env) return;
  k5vm_resumeThread(threadOf(env));
}

// Resumes each entry in turn; resumeThread skips NULL entries, and each result slot is set to 0.
void JNICALL resumeThreadList(jint count, JNIEnv** list, jint* results) {
  JVMPI_ASSERT(list != nullptr || count <= 0, "((*reqList) != NULL)");
  JVMPI_ASSERT(results != nullptr || count <= 0, "((results) != NULL)");
  if (!list || !results) return;
  for (jint i = 0; i < count; i++) {
    resumeThread(list[i]);
    results[i] = 0;
  }
}

}  // namespace

jint JNICALL getThreadStatus(JNIEnv* env) {
  JVMPI_ASSERT(env != nullptr, "((env) != NULL)");
  if (!env) return JVMPI_FAIL;
  K5VMThread* thread = threadOf(env);
  uintptr_t flags = k5thread_get_flags(thread->osThread, nullptr);
  jint status;
  // Blocking on a monitor takes precedence over waiting, so a thread that is both blocked and
  // sleeping reports MONITOR_WAIT; the suspended and interrupted bits are then or'ed on top of
  // that base state.
  if ((flags & K5THREAD_FLAG_BLOCKED) || k5vm_blockingObject(thread))
    status = JVMPI_THREAD_MONITOR_WAIT;
  else if (flags & (K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT | K5THREAD_FLAG_SLEEPING))
    status = JVMPI_THREAD_CONDVAR_WAIT;
  else
    status = JVMPI_THREAD_RUNNABLE;
  if (flags & K5THREAD_FLAG_SUSPENDED) status |= JVMPI_THREAD_SUSPENDED;
  if (flags & K5THREAD_FLAG_INTERRUPTED) status |= JVMPI_THREAD_INTERRUPTED;
  return status;
}

namespace {

jboolean JNICALL threadHasRun(JNIEnv* env) {
  JVMPI_ASSERT(env != nullptr, "((env) != NULL)");
  if (!env) return JNI_FALSE;
  // Reports JNI_TRUE unless the thread's NOT_RUN_SINCE_RESUMED flag is set.
  return (__atomic_load_n(&threadOf(env)->privateFlags, __ATOMIC_SEQ_CST) & K5_PRIVATE_FLAGS_NOT_RUN_SINCE_RESUMED) ? JNI_FALSE : JNI_TRUE;
}

// Lives on the creator's stack; the new thread puts its attach result in it under the monitor
// while the creator waits.
struct SystemThreadStart {
  k5thread_monitor_t monitor;
  jint result;
  const char* name;
  void (*f)(void*);
  K5JavaVM* vm;
};

int systemThreadMain(void* argument) {
  auto* start = static_cast<SystemThreadStart*>(argument);
  // vm and f are copied out before the creator is signalled, because the creator's stack frame,
  // and start with it, may be gone once it wakes.
  K5JavaVM* vm = start->vm;
  void (*f)(void*) = start->f;
  K5VMThread* self = nullptr;
  jint result = k5vm_attachSystemDaemonThread(vm, &self, start->name);
  k5thread_monitor_enter(start->monitor);
  start->result = result;
  k5thread_monitor_notify_all(start->monitor);
  k5thread_monitor_exit(start->monitor);
  // The creator may return from here on: start is not used again.
  if (result == JNI_OK) {
    // f runs only after a successful attach, and gets the new thread's Java object; after it
    // returns the thread detaches itself.
    f(self->threadObject);
    JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
    javaVM->functions->DetachCurrentThread(javaVM);
  }
  return 0;
}

jint JNICALL createSystemThread(char* name, jint priority, void (*f)(void*)) {
  K5JavaVM* vm = vmOf();
  JVMPI_ASSERT(f != nullptr, "((f) != NULL)");
  if (!vm || !f) return JVMPI_FAIL;
  // result starts at 1, a value no JNI attach result takes, since those are 0 or negative, so the
  // creator keeps waiting until the new thread has stored its attach result.
  SystemThreadStart start{nullptr, 1, name, f, vm};
  if (k5thread_monitor_init_with_name(&start.monitor, 0, nullptr) != K5THREAD_SUCCESS) return JVMPI_FAIL;
  // Any priority other than the minimum or the maximum is turned into the normal priority.
  if (priority != JVMPI_MINIMUM_PRIORITY && priority != JVMPI_MAXIMUM_PRIORITY) priority = JVMPI_NORMAL_PRIORITY;
  k5thread_t thread = nullptr;
  // The monitor is entered before the thread is created, so the new thread's notify cannot come
  // before this thread starts to wait.
  k5thread_monitor_enter(start.monitor);
  if (k5thread_create(&thread, vm->defaultThreadStackSize, static_cast<uintptr_t>(priority), 0, systemThreadMain,
                      &start) != K5THREAD_SUCCESS) {
    k5thread_monitor_exit(start.monitor);
    k5thread_monitor_destroy(start.monitor);
    return JVMPI_FAIL;
  }
  while (start.result > 0) k5thread_monitor_wait(start.monitor);
  k5thread_monitor_exit(start.monitor);
  k5thread_monitor_destroy(start.monitor);
  // Returns the new thread's attach result, JNI_OK when it attached.
  return start.result;
}

void JNICALL setThreadLocalStorage(JNIEnv* env, void* pointer) {
  JVMPI_ASSERT(env != nullptr, "((env_id) != NULL)");
  // Stores one profiler word per thread, in the VM thread that the env pointer stands for.
  if (env) threadOf(env)->profilerTlsWord = pointer;
}

void* JNICALL getThreadLocalStorage(JNIEnv* env) {
  JVMPI_ASSERT(env != nullptr, "((env_id) != NULL)");
  return env ? threadOf(env)->profilerTlsWord : nullptr;
}

void JNICALL disableGC() {
  K5VMThread* thread = currentThread();
  JVMPI_ASSERT(thread != nullptr, "((vmThread) != NULL)");
  if (!thread) return;
  // When the counter is zero and the thread already holds VM access, nothing is counted and the
  // call returns.
  if (thread->gcDisableCount == 0 && (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS)) return;
  // Only the first counted call takes VM access; each further call just raises the counter.
  if (thread->gcDisableCount == 0) k5vm_acquireVMAccess(thread);
  thread->gcDisableCount++;
}

void JNICALL enableGC() {
  K5VMThread* thread = currentThread();
  JVMPI_ASSERT(thread != nullptr, "((vmThread) != NULL)");
  if (!thread || thread->gcDisableCount == 0) return;
  // VM access is released only when the counter drops back to zero, and an extra enableGC with the
  // counter already at zero does nothing.
  if (--thread->gcDisableCount == 0) k5vm_releaseVMAccess(thread);
}

void JNICALL runGC() {
  K5JavaVM* vm = vmOf();
  K5VMThread* thread = currentThread();
  // A full collection runs only from a thread that does not hold VM access yet, and never while
  // the VM suppresses explicit collections; otherwise the call simply returns.
  if (!vm || !thread || (__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS) || vm->suppressExplicitGC) return;
  k5vm_acquireVMAccess(thread);
  k5gc_fullCollect(thread);
  k5vm_releaseVMAccess(thread);
}

jobjectID JNICALL getThreadObject(JNIEnv* env) {
  JVMPI_ASSERT(env != nullptr, "((env) != NULL)");
  return env ? jobjectIdOf(threadOf(env)->threadObject) : nullptr;
}

jobjectID JNICALL getMethodClass(jmethodID mid) {
  K5Method* method = k5vm_methodFromID(mid);
  JVMPI_ASSERT(method != nullptr, "((method) != NULL)");
  if (!method || !method->declaringClass) return nullptr;
  // Returns the ID of the method's declaring class object, or NULL when the method or its class is
  // missing.
  return jobjectIdOf(method->declaringClass->classObject);
}

jobject JNICALL jobjectID2jobject(jobjectID jid) {
  JVMPI_ASSERT(jid != nullptr, "((jid) != NULL)");
  if (!jid) return nullptr;
  K5VMThread* thread = currentThread();
  JVMPI_ASSERT(thread != nullptr, "((currThread) != NULL)");
  // The local reference is made on the calling thread, so it belongs to that thread's current
  // local frame.
  return thread ? k5vm_newLocalRef(thread, objectOfId(jid)) : nullptr;
}

jobjectID JNICALL jobject2jobjectID(jobject reference) {
  JVMPI_ASSERT(reference != nullptr, "((obj) != NULL)");
  return reference ? jobjectIdOf(k5vm_objectFromRef(reference)) : nullptr;
}

}  // namespace

// The initializer is positional, so its order must follow the fields of JVMPI_Interface; the
// second slot is left NULL here.
const JVMPI_Interface kInterfaceTemplate = {
    JVMPI_VERSION_1_2,  nullptr,          enableEvent,         disableEvent,         requestEvent,
    getCallTrace,       profilerExit,     rawMonitorCreate,    rawMonitorEnter,      rawMonitorExit,
    rawMonitorWait,     rawMonitorNotifyAll, rawMonitorDestroy, getCurrentThreadCpuTime, suspendThread,
    resumeThread,       getThreadStatus,  threadHasRun,        createSystemThread,   setThreadLocalStorage,
    getThreadLocalStorage, disableGC,     enableGC,            runGC,                getThreadObject,
    getMethodClass,     jobjectID2jobject, jobject2jobjectID,  suspendThreadList,    resumeThreadList,
};

}  // namespace jvmpiprovider
