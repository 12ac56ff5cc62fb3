// What the sampling profiler's files share: its entries, the profiler's state record and the
// functions one part calls in another.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <atomic>
#include <string>

#include "agent_services.h"
#include "jvmpi.h"
#include "qt_tables.h"

namespace qt {

// ---- Entries -------------------------------------------------------------------------------------

struct CallsiteEntry;
struct MethodEntry;

struct ClassEntry {
  ClassEntry* next;
  const char* name;
  MethodEntry* methods;  // most recently created first
};

struct MethodEntry {
  MethodEntry* next;
  ClassEntry* owner;
  const char* name;
  const char* signature;
  MethodEntry* nextInClass;
  CallsiteEntry* callsites;  // as caller, most recent first
  uint32_t interpretedCount, nativeCount;
  int64_t interpretedCpu, nativeCpu;  // nanoseconds
};

struct MethodIdEntry {
  MethodIdEntry* next;
  jmethodID id;
  MethodEntry* method;
  MethodIdEntry* nextInClass;
  bool compiled;
};

struct LoadedClassEntry {
  LoadedClassEntry* next;
  jobjectID classId;
  ClassEntry* entry;
  MethodIdEntry* methodIds;
};

struct CallsiteEntry {
  CallsiteEntry* next;
  MethodEntry* caller;
  int32_t line;
  MethodEntry* callee;
  CallsiteEntry* nextOfCaller;
  uint32_t count;
};

struct ThreadRecord {
  ThreadRecord* next;  // list of records in use
  ThreadRecord* previous;
  jobjectID threadId;
  JNIEnv* env;
  const char* name;
  void* osThread;  // for its CPU clock; null where the VM's threads cannot be told apart
  int64_t cpuStamp;
  uint32_t stampEpoch;  // the tracing epoch the stamp was taken in
  MethodIdEntry* lastEntered;
};

// One look at a profiled thread by the sampler.
struct ThreadSample {
  bool running;  // runnable: not blocked, waiting or sleeping
  jmethodID method;  // its top frame; null when it has none
  int64_t cpu;  // its CPU clock in nanoseconds; -1 when the VM cannot tell
};

enum Mode { kCpu, kCalls };
enum Format { kXml = 1, kCsv = 2, kBoth = 3 };

struct ProfilerState {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  JVMPI_Interface* jvmpi = nullptr;
  Mode mode = kCpu;
  int format = kXml;
  std::string fileName = "out";
  bool smallTables = false;
  bool verbose = false;
  uint32_t samplePeriod = 1;
  std::atomic<bool> tracingEnabled{true};
  // Raised each time tracing is switched on: a CPU stamp from an earlier epoch covers time in
  // which tracing was off, so it is renewed instead of being charged.
  std::atomic<uint32_t> tracingEpoch{0};
  bool tcp = false;
  uint16_t port = 0;  // network byte order
  bool haveServer = false;
  uint32_t serverAddress = 0;  // network byte order
  intptr_t listenSocket = -1, connection = -1;
  uint64_t startTime = 0;
  int64_t totalCpu = 0;
  uint64_t samples = 0, activeSamples = 0, callsTraced = 0, compiledMethods = 0;
  // What was lost because memory ran short: threads never profiled, samples of threads left
  // out of a round, classes not (fully) profiled, callsites not counted.
  uint64_t lostThreads = 0, lostSamples = 0, lostClasses = 0, lostCallsites = 0;
  // Samples of running threads whose top frame could not be had (the stack walk failed or the
  // thread did not answer): counted here, their CPU time charged to no method.
  uint64_t unattributedSamples = 0;
  volatile bool samplerRunning = false;
  volatile bool samplerDone = false;
  bool samplerStarted = false;
  char* options = nullptr;

  JVMPI_RawMonitor adder = nullptr, remover = nullptr, tables = nullptr, sampler = nullptr;
  Pool threadPool;
  ThreadRecord* threads = nullptr;
  uint32_t threadCount = 0;
  ThreadRecord** sampleList = nullptr;  // the sampler's copy of the list
  ThreadSample* sampleResults = nullptr;  // and its samples
  uint32_t sampleCapacity = 0;

  StringTable strings;
  Table classTable, loadedClassTable, methodTable, methodIdTable, callsiteTable;
};

// How the sampler looks at the profiled threads; the entry chooses it for the VM.
struct SamplingOps {
  // One sample of each listed thread, called with the thread list held.
  void (*sample)(ThreadRecord* const* threads, uint32_t count, ThreadSample* samples);
  // The calling thread's handle for the services' threadCpuTimeOf, taken when a thread's start
  // is reported on the thread itself; null when the VM reports starts elsewhere.
  void* (*threadHandle)();
  // The VM counts as runnable threads that are off the CPU (blocked in native code, waiting for
  // a processor): a thread whose CPU clock stood still since its last charge is not sampled.
  bool idleWhenCpuStill;
};

extern AgentServices services;  // the VM's, bound once by the entry
extern SamplingOps sampling;
extern ProfilerState* state;

// Starts the profiler in the VM (JVM_OnLoad) with the VM's services and way of sampling: 0, or
// the VM ends with a start error. A second load in the same process is ignored.
jint startProfiler(JavaVM* vm, char* options, const AgentServices& vmServices, const SamplingOps& ops);
// The sampling that suspends the threads through JVMPI, reads their status and their top frame
// and resumes them (any JVMPI VM).
void sampleSuspended(ThreadRecord* const* threads, uint32_t count, ThreadSample* samples);
// The same through the JVMTI host's own sampling service.
void sampleThroughHost(ThreadRecord* const* threads, uint32_t count, ThreadSample* samples);

// Appends the formatted text: in the usual 1280-byte buffer, or a larger one for a longer
// text rather than cutting it.
void appendVformatted(std::string* out, const char* format, va_list args);
// Prints on the VM's error output.
void errorf(const char* format, ...);
// Ends the VM with a start error, formatted into a 1024-byte buffer.
[[noreturn]] void fatal(JNIEnv* env, const char* format, ...);

// Options (qt_options.cpp): false when the text is not a valid option list.
bool parseOptions(ProfilerState* s, const char* text);

// Tables, events and the sampler (qt_profile.cpp).
bool createTables(ProfilerState* s);
void releaseTables(ProfilerState* s);
void onClassLoad(JVMPI_Event* event);
void onClassUnload(JVMPI_Event* event);
void onCompiled(jmethodID id, bool loaded);
void onObjectMove(JVMPI_Event* event);
void onThreadStart(JVMPI_Event* event);
void onThreadEnd(JVMPI_Event* event);
void onMethodEntry(JVMPI_Event* event);
void onMethodExit(JVMPI_Event* event);
// With the table monitor held: the method of a method identifier (null when unknown), and the
// count and CPU charged to a method.
MethodIdEntry* findMethodId(jmethodID id);
void countCall(MethodEntry* method, bool compiled);
void chargeCpu(MethodEntry* method, bool compiled, int64_t cpu);
// The CPU growth of a thread since its stamp, or false (with the stamp renewed) when the
// stamp was taken before tracing was last switched on.
bool growthSinceStamp(ThreadRecord* record, int64_t now, int64_t* growth);

// The sampler thread of cpu mode (qt_sampler.cpp).
void samplerMain(void*);
void stopSampler();

// Output and its transport (qt_output.cpp).
uint64_t elapsedMillis();
bool connectTransport();
void closeTransport();
void deliverProfile(const std::string& text, const char* extension);
std::string xmlProfile();
std::string csvProfile();

}  // namespace qt
