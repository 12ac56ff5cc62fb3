// The analyzer in a VM reached through the JVMTI host (OpenJDK): JVM_OnLoad reads the
// -Xanalyze: options the host answers, installs the agent with the process's own services, and the
// host's JVMPI events become trace records. Java threads are named by the order they were
// first seen (handles from kJavaThreadHandles), every other thread by its Linux thread id.
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "analyzer_jvmti.h"
#include "host_vm.h"
#include "jvmpi.h"
#include "plain_services.h"

JvmtiBinding gJvmtiBinding = {};

namespace {

// The JVMPI events the analyzer takes, and the record each becomes (0: handled apart).
const struct {
  jint event;
  uint16_t record;
} kEvents[] = {
    {JVMPI_EVENT_THREAD_START, kRecordThreadStart},
    {JVMPI_EVENT_THREAD_END, kRecordThreadEnd},
    {JVMPI_EVENT_CLASS_LOAD, kRecordClassLoad},
    {JVMPI_EVENT_CLASS_UNLOAD, kRecordClassUnload},
    {JVMPI_EVENT_GC_START, kRecordGlobalGCStart},
    {JVMPI_EVENT_GC_FINISH, kRecordGlobalGCEnd},
    {JVMPI_EVENT_MONITOR_CONTENDED_ENTER, kRecordContendedEnter},
    {JVMPI_EVENT_MONITOR_CONTENDED_ENTERED, kRecordContendedEntered},
    {JVMPI_EVENT_MONITOR_WAIT, kRecordMonitorWait},
    {JVMPI_EVENT_MONITOR_WAITED, kRecordMonitorWaited},
    {JVMPI_EVENT_JVM_SHUT_DOWN, 0},
};

int32_t linuxThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

void copyText(char* to, size_t size, const char* text) {
  size_t length = text ? strnlen(text, size - 1) : 0;
  if (length) memcpy(to, text, length);
  to[length] = 0;
}

// The entry of a Java thread (by its JVMPI name), made and listed the first time it is named.
JavaThreadEntry* entryOf(JvmtiBinding* binding, JNIEnv* env) {
  auto* entry = static_cast<JavaThreadEntry*>(binding->jvmpi->GetThreadLocalStorage(env));
  if (entry) return entry;
  std::lock_guard<std::mutex> hold(binding->lock);
  // The main thread may name a thread at VM start while the thread names itself.
  entry = static_cast<JavaThreadEntry*>(binding->jvmpi->GetThreadLocalStorage(env));
  if (entry) return entry;
  // Entries live as long as the process: a thread's word may still be read as it ends.
  entry = new JavaThreadEntry{};
  entry->handle = kJavaThreadHandles + ++binding->threadsSeen;
  binding->threads.push_back(entry);
  binding->jvmpi->SetThreadLocalStorage(env, entry);
  return entry;
}

// The thread an event came on; a Java thread's Linux id is learnt on its first own event.
EventThread eventThreadOf(JvmtiBinding* binding, JNIEnv* env) {
  if (!env) return EventThread{static_cast<uint32_t>(linuxThreadId()), 0};
  JavaThreadEntry* entry = entryOf(binding, env);
  if (__atomic_load_n(&entry->linuxId, __ATOMIC_RELAXED) == 0)
    __atomic_store_n(&entry->linuxId, linuxThreadId(), __ATOMIC_RELAXED);
  return EventThread{entry->handle, 0};
}

void threadStarted(AnalyzerState* state, JvmtiBinding* binding, const JVMPI_Event* event) {
  const auto& start = event->u.thread_start;
  JavaThreadEntry* entry = entryOf(binding, start.thread_env_id);
  char name[sizeof entry->name];
  {
    std::lock_guard<std::mutex> hold(binding->lock);
    copyText(entry->name, sizeof entry->name, start.thread_name);
    copyText(entry->group, sizeof entry->group, start.group_name);
    memcpy(name, entry->name, sizeof name);
  }
  // A thread that starts now is reported on itself (its Linux id is learnt now); the threads
  // alive at VM start are reported on the main thread.
  JNIEnv* current = nullptr;
  if (binding->vm->GetEnv(reinterpret_cast<void**>(&current), JNI_VERSION_1_6) == JNI_OK &&
      current == start.thread_env_id)
    eventThreadOf(binding, current);
  // The name is known now (not so in every VM): the timeline names the thread from its start.
  if (isTracing(state) && inEventFilter(loadMasks(state), kRecordThreadStart))
    writeThreadNameRecords(state, name, entry->handle, 0, false);
  recordSimpleEvent(state, kRecordThreadStart, EventThread{entry->handle, 0}, 0);
}

void threadEnded(AnalyzerState* state, JvmtiBinding* binding, JNIEnv* env) {
  JavaThreadEntry* entry = entryOf(binding, env);
  char name[sizeof entry->name];
  {
    std::lock_guard<std::mutex> hold(binding->lock);
    memcpy(name, entry->name, sizeof name);
    for (size_t i = 0; i < binding->threads.size(); i++) {
      if (binding->threads[i] == entry) {
        binding->threads.erase(binding->threads.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
  }
  recordThreadEnd(state, name, EventThread{entry->handle, 0}, 0);
}

// Record datums are 32 bits: an identifier's low word names a class.
uint32_t low32(const void* id) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(id)); }

void onEvent(JVMPI_Event* event) {
  AnalyzerState* state = liveAnalyzer();
  JvmtiBinding* binding = &gJvmtiBinding;
  if (!state || state->vm.context != binding) return;
  jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
  switch (type) {
    case JVMPI_EVENT_THREAD_START:
      threadStarted(state, binding, event);
      break;
    case JVMPI_EVENT_THREAD_END:
      threadEnded(state, binding, event->env_id);
      break;
    case JVMPI_EVENT_CLASS_LOAD:
      recordClassEvent(state, kRecordClassLoad, eventThreadOf(binding, event->env_id), 0,
                       low32(event->u.class_load.class_id));
      break;
    case JVMPI_EVENT_CLASS_UNLOAD:
      recordClassEvent(state, kRecordClassUnload, eventThreadOf(binding, event->env_id), 0,
                       low32(event->u.class_unload.class_id));
      break;
    case JVMPI_EVENT_GC_START:
    case JVMPI_EVENT_GC_FINISH:
      // On a collector thread, which is no Java thread: its Linux id names it.
      recordCollection(state, type == JVMPI_EVENT_GC_START ? kRecordGlobalGCStart : kRecordGlobalGCEnd,
                       eventThreadOf(binding, event->env_id), 0);
      break;
    case JVMPI_EVENT_JVM_SHUT_DOWN:
      analyzerShutdown(state);
      break;
    default:
      for (const auto& e : kEvents)
        if (e.event == type && e.record) recordSimpleEvent(state, e.record, eventThreadOf(binding, event->env_id), 0);
      break;
  }
}

bool jvmtiUserEventThread(void* context, JNIEnv* env, EventThread* thread) {
  auto* binding = static_cast<JvmtiBinding*>(context);
  if (!binding->jvmpi) return false;
  *thread = eventThreadOf(binding, env);
  return true;
}

void jvmtiShutdown(void* context) {
  auto* binding = static_cast<JvmtiBinding*>(context);
  for (const auto& e : kEvents) binding->jvmpi->DisableEvent(e.event, nullptr);
}

}  // namespace

// The analyzer's entry point as an agent of the JVMTI host. The K5 VM installs the analyzer
// through K5VMDllMain and calls this entry with its own record, where there is nothing to do.
extern "C" __attribute__((visibility("default"))) jint JNICALL JVM_OnLoad(JavaVM* vm, char*, void*) {
  const HostVmServices* services = hostVmServices(vm);
  if (services == nullptr) return 0;
  const char* argument = services->findArgument != nullptr ? services->findArgument("-Xanalyze:") : nullptr;
  const char* colon = argument != nullptr ? strchr(argument, ':') : nullptr;
  const char* optionText = colon != nullptr ? colon + 1 : "NULL";
  JVMPI_Interface* jvmpi = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmpi), JVMPI_VERSION_1_2) != JNI_OK || !jvmpi) {
    fputs("Kaltview cannot reach the VM's profiling interface: not installed.\n", stdout);
    fflush(stdout);
    return 0;
  }
  JvmtiBinding* binding = &gJvmtiBinding;
  binding->vm = vm;
  binding->jvmpi = jvmpi;
  binding->services = plainServices();
  AnalyzerVm table = jvmtiAnalyzerVm(binding);
  table.userEventThread = jvmtiUserEventThread;
  table.shutdown = jvmtiShutdown;
  jvmpi->NotifyEvent = onEvent;
  // Java's normal priority for the agent's threads.
  if (!analyzerInstall(binding->services, table, optionText, 5)) return 0;
  for (const auto& e : kEvents) jvmpi->EnableEvent(e.event, nullptr);
  return 0;
}
