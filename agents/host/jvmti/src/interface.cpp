// The JVMPI interface table's functions, answered through JVMTI.
#include <algorithm>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace jh {

namespace {

// JVMPI events the host can deliver; any other is not available.
bool offered(jint type) {
  switch (type) {
    case JVMPI_EVENT_METHOD_ENTRY:
    case JVMPI_EVENT_METHOD_ENTRY2:
    case JVMPI_EVENT_METHOD_EXIT:
    case JVMPI_EVENT_OBJECT_ALLOC:
    case JVMPI_EVENT_OBJECT_FREE:
    case JVMPI_EVENT_OBJECT_MOVE:  // objects never move as the profiler sees them: never sent
    case JVMPI_EVENT_COMPILED_METHOD_LOAD:
    case JVMPI_EVENT_COMPILED_METHOD_UNLOAD:
    case JVMPI_EVENT_THREAD_START:
    case JVMPI_EVENT_THREAD_END:
    case JVMPI_EVENT_CLASS_LOAD_HOOK:
    case JVMPI_EVENT_CLASS_LOAD:
    case JVMPI_EVENT_CLASS_UNLOAD:
    case JVMPI_EVENT_DATA_DUMP_REQUEST:
    case JVMPI_EVENT_JVM_INIT_DONE:
    case JVMPI_EVENT_JVM_SHUT_DOWN:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTER:
    case JVMPI_EVENT_MONITOR_CONTENDED_ENTERED:
    case JVMPI_EVENT_MONITOR_WAIT:
    case JVMPI_EVENT_MONITOR_WAITED:
    case JVMPI_EVENT_GC_START:
    case JVMPI_EVENT_GC_FINISH:
      return true;
    default:
      return false;
  }
}

// The second argument is ignored; the answer is whatever syncVmEvents returns for switching the
// type on. Types outside offered get JVMPI_NOT_AVAILABLE without reaching it.
jint JNICALL enableEvent(jint type, void*) {
  if (!offered(type)) return JVMPI_NOT_AVAILABLE;
  return syncVmEvents(type, true);
}

// Mirrors enableEvent, with syncVmEvents told to switch the type off.
jint JNICALL disableEvent(jint type, void*) {
  if (!offered(type)) return JVMPI_NOT_AVAILABLE;
  return syncVmEvents(type, false);
}

// Works only while the host is live; otherwise it returns JVMPI_FAIL for any type. The dump types
// are answered here although offered does not list them, because they are requested once rather
// than switched on. Each case casts arg to what its type carries: an object id for thread start,
// class load and object dump, a heap dump argument for heap dump, and nothing for monitor dump.
jint JNICALL requestEvent(jint type, void* arg) {
  if (!host.live.load()) return JVMPI_FAIL;
  switch (type) {
    case JVMPI_EVENT_THREAD_START:
      return requestThreadStart(static_cast<jobjectID>(arg));
    case JVMPI_EVENT_CLASS_LOAD:
      return requestClassLoad(static_cast<jobjectID>(arg));
    case JVMPI_EVENT_HEAP_DUMP:
      return requestHeapDump(static_cast<const JVMPI_HeapDumpArg*>(arg));
    case JVMPI_EVENT_OBJECT_DUMP:
      return requestObjectDump(static_cast<jobjectID>(arg));
    case JVMPI_EVENT_MONITOR_DUMP:
      return requestMonitorDump();
    default:
      return JVMPI_NOT_AVAILABLE;
  }
}

}  // namespace

// Returns -3 for a native method and -1 when JVMTI gives no line table. Otherwise it returns
// lineAt's result, which is also -1 when the location lies before every entry. If IsMethodNative
// fails, native stays JNI_FALSE and the line table is tried.
jint frameLine(jmethodID method, jlocation location) {
  jboolean native = JNI_FALSE;
  host.jvmti->IsMethodNative(method, &native);
  if (native) return -3;
  jint count = 0;
  jvmtiLineNumberEntry* lines = nullptr;
  if (host.jvmti->GetLineNumberTable(method, &count, &lines) != JVMTI_ERROR_NONE) return -1;
  jint line = lineAt(lines, count, location);
  // The table is allocated by JVMTI, so it is handed back once the line has been read from it.
  host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(lines));
  return line;
}

namespace {

void JNICALL getCallTrace(JVMPI_CallTrace* trace, jint depth) {
  if (trace == nullptr) return;
  // Cleared first so that every early return below leaves an empty trace rather than a stale
  // count.
  trace->num_frames = 0;
  HostThread* record = threadNamed(trace->env_id);
  if (record == nullptr || record->thread == nullptr || depth <= 0 || trace->frames == nullptr) return;
  // One frame more: inside an entry or exit reported by instrumented code the hook it called is
  // on top, and the trace starts below it as it does in a JVMTI method event.
  std::vector<jvmtiFrameInfo> frames(static_cast<size_t>(depth) + 1);
  jint count = 0;
  if (host.jvmti->GetStackTrace(record->thread, 0, depth + 1, frames.data(), &count) != JVMTI_ERROR_NONE) return;
  // Worked example with depth 3. If four frames come back with a hook on top, first is 1 and taken
  // is min(3, 3) = 3, so frames 1 to 3 are copied. Without a hook, taken is min(4, 3) = 3 and
  // frames 0 to 2 are copied. With no frames, taken is 0.
  jint first = count > 0 && isHookMethod(frames[0].method) ? 1 : 0;
  jint taken = std::min(count - first, depth);
  for (jint i = 0; i < taken; ++i) {
    const jvmtiFrameInfo& frame = frames[static_cast<size_t>(first + i)];
    trace->frames[i].method_id = frame.method;
    trace->frames[i].lineno = frameLine(frame.method, frame.location);
  }
  trace->num_frames = taken;
}

// Ends the process with the code, as the profiler asks (its help text, a fatal error).
void JNICALL profilerExit(jint code) {
  std::fflush(nullptr);
  std::exit(code);
}

// These six forward to the host's own raw monitors, so the same reentrancy and owner rules apply
// to the profiler's calls.
JVMPI_RawMonitor JNICALL createMonitor(char* name) { return rawMonitorCreate(name); }
void JNICALL enterMonitor(JVMPI_RawMonitor id) { rawMonitorEnter(id); }
void JNICALL exitMonitor(JVMPI_RawMonitor id) { rawMonitorExit(id); }
void JNICALL waitMonitor(JVMPI_RawMonitor id, jlong ms) { rawMonitorWait(id, ms); }
void JNICALL notifyAllMonitor(JVMPI_RawMonitor id) { rawMonitorNotifyAll(id); }
void JNICALL destroyMonitor(JVMPI_RawMonitor id) { rawMonitorDestroy(id); }

// The calling thread's CPU time, read from the clock JVMTI's own answer comes from on Linux
// without entering the VM, so a profiler may ask while it holds its locks during a collection.
jlong JNICALL getCurrentThreadCpuTime() {
  struct timespec now;
  // A failing clock reads as 0 nanoseconds.
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  // Seconds and nanoseconds are combined into nanoseconds: 2 s and 500 ns give 2000000500.
  return static_cast<jlong>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// JVMPI names a thread by its JNIEnv pointer. The result is null when the host keeps no record for
// that pointer or the record holds no thread.
jthread threadOf(JNIEnv* name) {
  HostThread* record = threadNamed(name);
  return record != nullptr ? record->thread : nullptr;
}

void JNICALL suspendThread(JNIEnv* name) {
  jthread thread = threadOf(name);
  // Any JVMTI error is dropped; JVMPI's SuspendThread returns nothing.
  if (thread != nullptr) host.jvmti->SuspendThread(thread);
}

void JNICALL resumeThread(JNIEnv* name) {
  jthread thread = threadOf(name);
  if (thread != nullptr) host.jvmti->ResumeThread(thread);
}

jint JNICALL getThreadStatus(JNIEnv* name) {
  jthread thread = threadOf(name);
  jint state = 0;
  // JVMPI_FAIL covers both an unknown thread and a failed query; otherwise the JVMTI state bits
  // are mapped by threadStatusOf.
  if (thread == nullptr || host.jvmti->GetThreadState(thread, &state) != JVMTI_ERROR_NONE) return JVMPI_FAIL;
  return threadStatusOf(state);
}

// JVMTI cannot tell whether a thread ran since it was last suspended: every thread is said to
// have run, so a sampler never skips a thread that did.
jboolean JNICALL threadHasRun(JNIEnv*) { return JNI_TRUE; }

// Carries the profiler's function and the new Thread object's tag into the started thread. It
// lives on the heap and is deleted exactly once: by systemThreadMain after reading it, or by
// createSystemThread when the start fails.
struct SystemThreadStart {
  void (*f)(void*);
  jlong tag;
};

void JNICALL systemThreadMain(jvmtiEnv*, JNIEnv*, void* argument) {
  auto* start = static_cast<SystemThreadStart*>(argument);
  void (*f)(void*) = start->f;
  // The id is derived before start is deleted, so f receives the object id of its own Thread
  // object.
  jobjectID id = idOf(start->tag);
  delete start;
  f(id);
}

jint JNICALL createSystemThread(char* name, jint priority, void (*f)(void*)) {
  JNIEnv* env = currentEnv();
  if (env == nullptr || f == nullptr || !host.live.load()) return JVMPI_FAIL;
  jclass threadClass = env->FindClass("java/lang/Thread");
  jmethodID make = threadClass != nullptr ? env->GetMethodID(threadClass, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jstring text = make != nullptr ? env->NewStringUTF(name != nullptr ? name : "JVMPI system thread") : nullptr;
  jobject thread = text != nullptr ? env->NewObject(threadClass, make, text) : nullptr;
  // Any failed step above leaves thread null; the pending Java exception is cleared before
  // failing.
  if (thread == nullptr) {
    env->ExceptionClear();
    return JVMPI_FAIL;
  }
  // Any value other than the two extremes becomes normal; for example, a priority of 7 maps to
  // JVMTI_THREAD_NORM_PRIORITY.
  if (priority != JVMPI_MINIMUM_PRIORITY && priority != JVMPI_MAXIMUM_PRIORITY) priority = JVMPI_NORMAL_PRIORITY;
  jint vmPriority = priority == JVMPI_MINIMUM_PRIORITY   ? JVMTI_THREAD_MIN_PRIORITY
                    : priority == JVMPI_MAXIMUM_PRIORITY ? JVMTI_THREAD_MAX_PRIORITY
                                                         : JVMTI_THREAD_NORM_PRIORITY;
  // The tag is taken here, on the creating thread, because the new thread only gets a jobjectID
  // through it.
  auto* start = new SystemThreadStart{f, tagOf(env, thread)};
  // On success, start belongs to the new thread. The local references below can be dropped because
  // the running thread no longer needs them.
  jvmtiError rc = host.jvmti->RunAgentThread(static_cast<jthread>(thread), systemThreadMain, start, vmPriority);
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(thread);
  env->DeleteLocalRef(threadClass);
  if (rc != JVMTI_ERROR_NONE) {
    delete start;
    return JVMPI_FAIL;
  }
  return JVMPI_SUCCESS;
}

// Words of threads the host has no record for (VM threads that are no Java threads).
thread_local void* unnamedThreadStorage = nullptr;

// A known thread keeps the word in its record. A null name stores it for the calling thread in
// unnamedThreadStorage. A non-null name with no record loses the word.
void JNICALL setThreadLocalStorage(JNIEnv* name, void* word) {
  HostThread* record = threadNamed(name);
  if (record != nullptr) {
    record->localStorage = word;
  } else if (name == nullptr) {
    unnamedThreadStorage = word;
  }
}

void* JNICALL getThreadLocalStorage(JNIEnv* name) {
  HostThread* record = threadNamed(name);
  if (record != nullptr) return record->localStorage;
  // A non-null name without a record reads as null, matching where setThreadLocalStorage drops
  // such a word.
  return name == nullptr ? unnamedThreadStorage : nullptr;
}

// JVMTI has no way to hold the collector off: these do nothing.
void JNICALL disableGC() {}
void JNICALL enableGC() {}

// JVMTI's result is ignored; JVMPI's RunGC returns nothing.
void JNICALL runGC() { host.jvmti->ForceGarbageCollection(); }

jobjectID JNICALL getThreadObject(JNIEnv* name) {
  HostThread* record = threadNamed(name);
  return record != nullptr ? idOf(record->tag) : nullptr;
}

jobjectID JNICALL getMethodClass(jmethodID method) {
  // methodInfo fills classTag. A null method, or one methodInfo cannot resolve, yields a null
  // class id.
  MethodInfo info{0, false};
  if (method == nullptr || !methodInfo(method, &info)) return nullptr;
  return idOf(info.classTag);
}

jobject JNICALL jobjectID2jobject(jobjectID id) {
  JNIEnv* env = currentEnv();
  // Null on a thread where currentEnv finds no JNI environment; otherwise it returns the object
  // that objectOfTag finds for the id's tag.
  return env != nullptr ? objectOfTag(env, tagOfId(id)) : nullptr;
}

jobjectID JNICALL jobject2jobjectID(jobject object) {
  JNIEnv* env = currentEnv();
  if (env == nullptr) return nullptr;
  return idOf(tagOf(env, object));
}

// Each entry is handled on its own, so one failure does not stop the rest. An unknown thread keeps
// the INVALID_THREAD default and reports JVMPI_FAIL. The results array is optional.
void threadList(jint count, JNIEnv** names, jint* results, bool suspend) {
  for (jint i = 0; i < count; ++i) {
    jthread thread = threadOf(names[i]);
    jvmtiError rc = JVMTI_ERROR_INVALID_THREAD;
    if (thread != nullptr) rc = suspend ? host.jvmti->SuspendThread(thread) : host.jvmti->ResumeThread(thread);
    if (results != nullptr) results[i] = rc == JVMTI_ERROR_NONE ? JVMPI_SUCCESS : JVMPI_FAIL;
  }
}

void JNICALL suspendThreadList(jint count, JNIEnv** names, jint* results) { threadList(count, names, results, true); }
void JNICALL resumeThreadList(jint count, JNIEnv** names, jint* results) { threadList(count, names, results, false); }

}  // namespace

void fillInterface(JVMPI_Interface* t) {
  // Zeroed first, so every table entry not assigned below stays null.
  std::memset(t, 0, sizeof(*t));
  t->version = JVMPI_VERSION_1_2;
  t->EnableEvent = enableEvent;
  t->DisableEvent = disableEvent;
  t->RequestEvent = requestEvent;
  t->GetCallTrace = getCallTrace;
  t->ProfilerExit = profilerExit;
  t->RawMonitorCreate = createMonitor;
  t->RawMonitorEnter = enterMonitor;
  t->RawMonitorExit = exitMonitor;
  t->RawMonitorWait = waitMonitor;
  t->RawMonitorNotifyAll = notifyAllMonitor;
  t->RawMonitorDestroy = destroyMonitor;
  t->GetCurrentThreadCpuTime = getCurrentThreadCpuTime;
  t->SuspendThread = suspendThread;
  t->ResumeThread = resumeThread;
  t->GetThreadStatus = getThreadStatus;
  t->ThreadHasRun = threadHasRun;
  t->CreateSystemThread = createSystemThread;
  t->SetThreadLocalStorage = setThreadLocalStorage;
  t->GetThreadLocalStorage = getThreadLocalStorage;
  t->DisableGC = disableGC;
  t->EnableGC = enableGC;
  t->RunGC = runGC;
  t->GetThreadObject = getThreadObject;
  t->GetMethodClass = getMethodClass;
  t->jobjectID2jobject = jobjectID2jobject;
  t->jobject2jobjectID = jobject2jobjectID;
  t->SuspendThreadList = suspendThreadList;
  t->ResumeThreadList = resumeThreadList;
}

}  // namespace jh
