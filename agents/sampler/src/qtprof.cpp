// QTPROF, the sampling profiler for the Quillet size-reduction tool. The VM loads it with
// -Xrunqtprof:<options> (vm_entry.cpp binds the VM's services); it takes the JVMPI interface
// from the VM and either samples every
// profiled thread's top method (cpu mode) or counts every method entry per method and per
// callsite (calls mode). At VM shut-down it writes the profile as XML (".fdo") and/or CSV,
// to files or over TCP, and prints a summary.
#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include "qtprof.h"

// C linkage and default visibility let the VM find the native method by its JNI name.
#define QTPROF_EXPORT extern "C" __attribute__((visibility("default")))

namespace qt {

// Shared by every file of the agent; services and sampling are copied in on the first load and
// state lives until VM shut-down.
AgentServices services{};
SamplingOps sampling{};
ProfilerState* state = nullptr;

void appendVformatted(std::string* out, const char* format, va_list args) {
  char buffer[1280];
  va_list copy;
  va_copy(copy, args);
  // vsnprintf uses up args, so the copy is kept for a second pass: a 2000-character result gets a
  // 2001-byte string, then is cut to 2000 to drop the NUL; a negative result appends nothing.
  int needed = vsnprintf(buffer, sizeof buffer, format, args);
  if (needed >= static_cast<int>(sizeof buffer)) {
    std::string big(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, copy);
    big.resize(static_cast<size_t>(needed));
    out->append(big);
  } else if (needed >= 0) {
    out->append(buffer);
  }
  va_end(copy);
}

void errorf(const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  appendVformatted(&text, format, args);
  va_end(args);
  services.errWrite(services.context, text.c_str());
}

// Ends the VM with a start error, formatted into a 1024-byte buffer.
[[noreturn]] void fatal(JNIEnv* env, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (env) env->functions->FatalError(env, message);
  // A VM that offers no JNIEnv while it loads agents (a JVM through the JVMTI host): the
  // message, then the process ends as FatalError would end it.
  errorf("QTPROF: fatal error: %s\n", message);
  exit(1);
}

namespace {

// ---- Start and shut-down ------------------------------------------------------------------------------

const jint kLoadEvents[] = {JVMPI_EVENT_JVM_INIT_DONE,         JVMPI_EVENT_JVM_SHUT_DOWN,
                            JVMPI_EVENT_CLASS_LOAD,            JVMPI_EVENT_CLASS_UNLOAD,
                            JVMPI_EVENT_COMPILED_METHOD_LOAD,  JVMPI_EVENT_COMPILED_METHOD_UNLOAD,
                            JVMPI_EVENT_OBJECT_MOVE,           JVMPI_EVENT_THREAD_START,
                            JVMPI_EVENT_THREAD_END};
const jint kCallEvents[] = {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_EXIT};

void onInitDone() {
  // The clock restarts here, so elapsed time counts from the end of VM initialisation rather than
  // from agent load.
  state->startTime = services.hiresClock(services.context);
  if (state->mode != kCpu) return;
  // Both flags must be set before the thread starts: samplerMain loops only while samplerRunning,
  // and stopSampler waits for samplerDone only when samplerStarted is set.
  state->samplerRunning = true;
  state->samplerStarted = true;
  if (state->jvmpi->CreateSystemThread(const_cast<char*>("QTPROF-Sampler"), JVMPI_MAXIMUM_PRIORITY, samplerMain) !=
      JNI_OK) {
    state->samplerRunning = false;
    state->samplerStarted = false;
    fatal(state->env, "Profiler could not create sampler thread\n");
  }
}

void summary() {
  ProfilerState* s = state;
  long elapsed = static_cast<long>(elapsedMillis());
  // Total CPU is kept in nanoseconds, so 2,500,000 ns shows as 2 ms.
  long cpu = static_cast<long>(s->totalCpu / 1000000);
  if (s->mode == kCalls)
    errorf("QTPROF: Elapsed=%ld(ms), cpu=%ld(ms), calls traced=%ld\n", elapsed, cpu, static_cast<long>(s->callsTraced));
  else
    errorf("QTPROF: Elapsed=%ld(ms), cpu=%ld(ms), samples taken=%ld (%ld active)\n", elapsed, cpu,
           static_cast<long>(s->samples), static_cast<long>(s->activeSamples));
  if (s->mode == kCpu && s->unattributedSamples)
    errorf("QTPROF: %ld samples of running threads had no frame to charge\n", static_cast<long>(s->unattributedSamples));
  if (!s->verbose) return;
  // The callsite table counts only when its bucket array exists.
  long bytes = static_cast<long>(s->strings.allocatedBytes + tableBytes(&s->classTable) +
                                 tableBytes(&s->loadedClassTable) + tableBytes(&s->methodTable) +
                                 tableBytes(&s->methodIdTable) + s->threadPool.allocatedBytes +
                                 (s->callsiteTable.buckets ? tableBytes(&s->callsiteTable) : 0));
  if (s->mode == kCalls)
    errorf("QTPROF: %ld classes, %ld methods(%ld compiled), %ld callsites and %ld strings using %ld bytes of profiling "
           "RAM\n",
           static_cast<long>(s->classTable.count), static_cast<long>(s->methodTable.count),
           static_cast<long>(s->compiledMethods), static_cast<long>(s->callsiteTable.count),
           static_cast<long>(s->strings.count), bytes);
  else
    errorf("QTPROF: %ld classes, %ld methods(%ld compiled) and %ld strings using %ld bytes of profiling RAM\n",
           static_cast<long>(s->classTable.count), static_cast<long>(s->methodTable.count),
           static_cast<long>(s->compiledMethods), static_cast<long>(s->strings.count), bytes);
}

// Memory that ran short thins the profile: say so, with what was lost.
void reportLosses() {
  ProfilerState* s = state;
  if (!s->lostThreads && !s->lostSamples && !s->lostClasses && !s->lostCallsites) return;
  errorf("QTPROF Error: profiler memory ran short, the profile is incomplete: %ld threads not profiled, %ld thread "
         "samples lost, %ld classes and %ld callsites not (fully) profiled\n",
         static_cast<long>(s->lostThreads), static_cast<long>(s->lostSamples), static_cast<long>(s->lostClasses),
         static_cast<long>(s->lostCallsites));
}

void onShutdown() {
  JVMPI_Interface* jvmpi = state->jvmpi;
  // Disables the same events startProfiler enabled; a failure is only reported, and shut-down goes
  // on.
  for (jint type : kLoadEvents)
    if (jvmpi->DisableEvent(type, nullptr) != JVMPI_SUCCESS) errorf("Could not disable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCalls)
    for (jint type : kCallEvents)
      if (jvmpi->DisableEvent(type, nullptr) != JVMPI_SUCCESS) errorf("Could not disable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCpu && state->sampler) stopSampler();
  // With TCP output, nothing is delivered unless the connection succeeds; file output is always
  // attempted.
  if (!state->tcp || connectTransport()) {
    if (state->format & kXml) deliverProfile(xmlProfile(), ".fdo");
    if (state->format & kCsv) deliverProfile(csvProfile(), ".csv");
    if (state->tcp) closeTransport();
  }
  summary();
  reportLosses();
  ProfilerState* s = state;
  // Events are cut off before the tables and monitors go away.
  jvmpi->NotifyEvent = nullptr;
  releaseTables(s);
  if (s->sampleList) services.memFree(services.context, s->sampleList);
  if (s->sampleResults) services.memFree(services.context, s->sampleResults);
  jvmpi->RawMonitorDestroy(s->adder);
  jvmpi->RawMonitorDestroy(s->remover);
  jvmpi->RawMonitorDestroy(s->tables);
  if (s->options) services.memFree(services.context, s->options);
  // state is cleared before the object is destroyed, so a late notifyEvent or profUserEvent
  // returns at once instead of touching freed memory.
  state = nullptr;
  s->~ProfilerState();
  services.memFree(services.context, s);
}

void JNICALL notifyEvent(JVMPI_Event* event) {
  if (!state) return;
  // The requested-event bit is stripped so that an event the agent asked for is handled the same
  // as one the VM sent on its own.
  switch (event->event_type & ~JVMPI_REQUESTED_EVENT) {
    case JVMPI_EVENT_CLASS_LOAD: onClassLoad(event); break;
    case JVMPI_EVENT_CLASS_UNLOAD: onClassUnload(event); break;
    case JVMPI_EVENT_COMPILED_METHOD_LOAD: onCompiled(event->u.compiled_method_load.method_id, true); break;
    case JVMPI_EVENT_COMPILED_METHOD_UNLOAD: onCompiled(event->u.compiled_method_unload.method_id, false); break;
    case JVMPI_EVENT_OBJECT_MOVE: onObjectMove(event); break;
    case JVMPI_EVENT_THREAD_START: onThreadStart(event); break;
    case JVMPI_EVENT_THREAD_END: onThreadEnd(event); break;
    case JVMPI_EVENT_METHOD_ENTRY: onMethodEntry(event); break;
    case JVMPI_EVENT_METHOD_EXIT: onMethodExit(event); break;
    case JVMPI_EVENT_JVM_INIT_DONE: onInitDone(); break;
    case JVMPI_EVENT_JVM_SHUT_DOWN: onShutdown(); break;
    default: break;
  }
}

// Also stops a second VM from replacing services that the first one bound.
bool bound = false;  // the first load binds the services; a later one is ignored

}  // namespace

jint startProfiler(JavaVM* vm, char* options, const AgentServices& vmServices, const SamplingOps& ops) {
  JNIEnv* env = nullptr;
  // The K5 VM hands the loading thread's JNIEnv to its agents; a JVM has none yet.
  if (vm->functions->GetEnv(vm, reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) env = nullptr;
  if (bound) return 0;
  bound = true;
  services = vmServices;
  sampling = ops;
  if (state) fatal(env, "Cannot profile multiple VMs");
  void* memory = services.memAlloc(services.context, sizeof(ProfilerState));
  if (!memory) fatal(env, "Out of memory in profiler intialization");
  state = new (memory) ProfilerState;
  state->vm = vm;
  state->env = env;
  void* table = nullptr;
  if (vm->functions->GetEnv(vm, &table, JVMPI_VERSION_1) != JNI_OK || !table)
    fatal(env, "Profiler could not get JVMPI Interface");
  JVMPI_Interface* jvmpi = static_cast<JVMPI_Interface*>(table);
  state->jvmpi = jvmpi;
  // The default port, stored in network byte order for the socket calls.
  state->port = htons(6000);
  state->startTime = services.hiresClock(services.context);
  // Without options, the text "NULL" is what gets parsed and echoed in the start message.
  const char* optionText = options ? options : "NULL";
  size_t length = strlen(optionText);
  // The copy lives in state, so later code can point into the option text; it is freed at
  // shut-down.
  state->options = static_cast<char*>(services.memAlloc(services.context, length + 1));
  if (!state->options) fatal(env, "Out of memory in profiler intialization");
  memcpy(state->options, optionText, length + 1);
  if (!parseOptions(state, state->options)) fatal(env, "Unknown profiling option in \"%s\"", optionText);
  static const char* kMonitors[] = {"QTPROF Thread List Adder", "QTPROF Thread List Remover",
                                    "QTPROF Table Data Structures"};
  JVMPI_RawMonitor* slots[] = {&state->adder, &state->remover, &state->tables};
  // Failure to create any of the three monitors ends the VM; shut-down destroys all three.
  for (int i = 0; i < 3; i++) {
    *slots[i] = jvmpi->RawMonitorCreate(const_cast<char*>(kMonitors[i]));
    if (!*slots[i]) fatal(env, "Error creating raw monitor %s", kMonitors[i]);
  }
  if (!createTables(state)) fatal(env, "Out of memory in profiler intialization");
  // The handler is installed before any event is enabled, so no enabled event reaches the VM
  // without somewhere to go.
  jvmpi->NotifyEvent = notifyEvent;
  for (jint type : kLoadEvents)
    if (jvmpi->EnableEvent(type, nullptr) != JVMPI_SUCCESS) fatal(env, "Could not enable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCalls)
    for (jint type : kCallEvents)
      if (jvmpi->EnableEvent(type, nullptr) != JVMPI_SUCCESS) fatal(env, "Could not enable required JVMPI event %ld", static_cast<long>(type));
  // Only cpu mode has a sampler monitor, and onShutdown stops the sampler only when this monitor
  // exists.
  if (state->mode == kCpu) {
    state->sampler = jvmpi->RawMonitorCreate(const_cast<char*>("QTPROF Sampler Monitor"));
    if (!state->sampler) fatal(env, "Error creating raw monitor %s", "QTPROF Sampler Monitor");
  }
  errorf("Quillet Profiler started - options: \"%s\"\n", optionText);
  return 0;
}

}  // namespace qt

QTPROF_EXPORT jint JNICALL Java_com_zel_uxa_qtprofiler_runtime_TargetProfiling_profUserEvent(JNIEnv*, jclass,
                                                                                            jint event) {
  if (!qt::state) return 0;
  // Only the low 16 bits select the action, so 0x10064 acts as 100; 100 turns tracing on and moves
  // to a new epoch, 101 turns it off, and any other value is ignored.
  switch (event & 0xFFFF) {
    case 100:
      qt::state->tracingEpoch++;
      qt::state->tracingEnabled = true;
      break;
    case 101: qt::state->tracingEnabled = false; break;
    default: break;
  }
  return 0;
}
