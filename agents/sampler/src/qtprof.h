// What the sampling profiler's files share: its entries, the profiler's state record and the
// functions one part calls in another.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "jvmpi.h"
#include "k5port.h"
#include "k5vm.h"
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
  k5thread_t vmThread;  // only with the VM's port library
  int64_t cpuStamp;
  uint32_t stampEpoch;  // the tracing epoch the stamp was taken in
  MethodIdEntry* lastEntered;
};

enum Mode { kCpu, kCalls };
enum Format { kXml = 1, kCsv = 2, kBoth = 3 };

struct ProfilerState {
  JNIEnv* env = nullptr;
  bool vmPort = false;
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
  k5socket_t listenSocket = nullptr, connection = nullptr;
  uint64_t startTime = 0;
  int64_t totalCpu = 0;
  uint64_t samples = 0, activeSamples = 0, callsTraced = 0, compiledMethods = 0;
  volatile bool samplerRunning = false;
  volatile bool samplerDone = false;
  bool samplerStarted = false;
  char* options = nullptr;

  JVMPI_RawMonitor adder = nullptr, remover = nullptr, tables = nullptr, sampler = nullptr;
  Pool threadPool;
  ThreadRecord* threads = nullptr;
  uint32_t threadCount = 0;
  ThreadRecord** sampleList = nullptr;  // the sampler's copy of the list
  uint32_t sampleCapacity = 0;

  StringTable strings;
  Table classTable, loadedClassTable, methodTable, methodIdTable, callsiteTable;
};

extern K5PortLibrary* portLibrary;
extern ProfilerState* state;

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
