// QTPROF, the sampling profiler for the Quillet size-reduction tool. The VM loads it with
// -Xrunqtprof:<options>; it takes the JVMPI interface from the VM and either samples every
// profiled thread's top method (cpu mode) or counts every method entry per method and per
// callsite (calls mode). At VM shut-down it writes the profile as XML (".fdo") and/or CSV,
// to files or over TCP, and prints a summary.
#include <ctype.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include "k5jvmpi.h"
#include "k5port.h"
#include "k5vm.h"
#include "qt_tables.h"

#define QTPROF_EXPORT extern "C" __attribute__((visibility("default")))

namespace qt {
namespace {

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

K5PortLibrary* portLibrary = nullptr;
ProfilerState* state = nullptr;

void errorf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  portLibrary->tty_err_vprintf(portLibrary, format, args);
  va_end(args);
}

// Ends the VM with a start error, formatted into a 1024-byte buffer.
[[noreturn]] void fatal(JNIEnv* env, const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  portLibrary->str_vprintf(portLibrary, message, sizeof message, format, args);
  va_end(args);
  env->functions->FatalError(env, message);
  exit(1);  // FatalError does not come back
}

// ---- Options ------------------------------------------------------------------------------------------

void printArguments() {
  errorf("\nThe Quillet Profiler arguments are:\n\n"
         "fn=[File name for output, without extension - default is \"out\"]\n"
         "ia=[InternetAddress - host to send results to - default to listen mode if unspecified]\n"
         "of=[Output Format - either \"xml\", \"csv\" or \"both\" - default is xml]\n"
         "pm=[Profiling mode- either \"cpu\" or \"calls\" - default is cpu]\n");
  errorf("sp=[Sample Period for cpu mode - in milliseconds, default is 1 ms.]\n"
         "st=[Startup Tracing - either \"true\" or \"false\" - default is true]\n"
         "tp=[Target Port - The tcp port to connect to or listen on - default is 6000]\n"
         "tt=[Transport Type - either \"file\" or \"tcp\" - default is file]\n"
         "vb [Enable verbose output to console]\n"
         "xt [Xtreme, allocate small profiler hashtables (decreases performance)]\n"
         "\nThese arguments should be separated with commas (ie. -Xrunqtprof:pm=cpu,fn=myapp.xml)\n");
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

bool decimal(const std::string& text, uint32_t max, uint32_t* value) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A dotted quad as the profiler recognises one: at most 15 characters, digits and exactly
// three dots, not ending with a dot.
bool looksNumeric(const std::string& text) {
  if (text.empty() || text.size() > 15 || text.back() == '.') return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.')
      dots++;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

bool resolveServer(ProfilerState* s, const std::string& host) {
  if (looksNumeric(host)) {
    uint32_t address = 0;
    int32_t rc = portLibrary->sock_inetaddr(portLibrary, host.c_str(), &address);
    if (rc != 0) {
      errorf("QTPROF Error: socket addresss creation failed for host \"%s\": %d\n", host.c_str(), rc);
      return false;
    }
    s->serverAddress = address;
  } else {
    K5HostEnt entry;
    memset(&entry, 0, sizeof entry);
    int32_t rc = portLibrary->sock_gethostbyname(portLibrary, host.c_str(), &entry);
    bool found = rc == 0 && entry.addresses && entry.addressCount > 0;
    if (found) s->serverAddress = entry.addresses[0];
    if (rc == 0) portLibrary->sock_freehostent(portLibrary, &entry);
    if (!found) {
      errorf("QTPROF Error: socket initialization failed.\n");
      return false;
    }
  }
  s->haveServer = true;
  return true;
}

// Longest base name: the file name with its extension is built in 256 characters.
constexpr size_t kMaxBaseName = 251;

bool parseOptions(ProfilerState* s, const char* text) {
  if (!text || !*text || strcmp(text, "NULL") == 0) return true;
  std::string all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    std::string piece = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? all.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    size_t equals = piece.find('=');
    std::string key = lower(piece.substr(0, equals));
    bool hasValue = equals != std::string::npos;
    std::string value = hasValue ? piece.substr(equals + 1) : std::string();
    if (key == "vb" && !hasValue) {
      s->verbose = true;
    } else if (key == "xt" && !hasValue) {
      s->smallTables = true;
    } else if (!hasValue) {
      // A key that needs a value given without one: shown the arguments like any unknown key.
      printArguments();
      return false;
    } else if (key == "pm") {
      std::string v = lower(value);
      if (v == "cpu")
        s->mode = kCpu;
      else if (v == "calls")
        s->mode = kCalls;
      else {
        errorf("QTPROF Error: unrecognized profiling mode: %s\n", v.c_str());
        return false;
      }
    } else if (key == "of") {
      std::string v = lower(value);
      if (v == "xml")
        s->format = kXml;
      else if (v == "csv")
        s->format = kCsv;
      else if (v == "both")
        s->format = kBoth;
      else {
        errorf("QTPROF Error: unrecognized output format: %s\n", v.c_str());
        return false;
      }
    } else if (key == "tt") {
      std::string v = lower(value);
      if (v == "file")
        s->tcp = false;
      else if (v == "tcp")
        s->tcp = true;
      else {
        errorf("QTPROF Error: unrecognized transport type: %s\n", v.c_str());
        return false;
      }
    } else if (key == "st") {
      if (value == "true")
        s->tracingEnabled = true;
      else if (value == "false")
        s->tracingEnabled = false;
      else {
        errorf("Error - unrecognized startup tracing value: %s\n", value.c_str());
        return false;
      }
    } else if (key == "fn") {
      if (value.empty() || value.size() > kMaxBaseName) {
        errorf("QTPROF Error: output file name must have 1 to %d characters: %s\n", static_cast<int>(kMaxBaseName),
               value.c_str());
        return false;
      }
      s->fileName = value;
    } else if (key == "tp") {
      uint32_t port = 0;
      if (!decimal(value, 65535, &port)) {
        printArguments();
        return false;
      }
      s->port = portLibrary->sock_htons(portLibrary, static_cast<uint16_t>(port));
    } else if (key == "sp") {
      uint32_t period = 0;
      // A period of 0 would make the sampler's timed wait wait for good.
      if (!decimal(value, 3600000, &period) || period == 0) {
        printArguments();
        return false;
      }
      s->samplePeriod = period;
    } else if (key == "ia") {
      if (!resolveServer(s, value)) return false;
    } else {
      printArguments();
      return false;
    }
  }
  return true;
}

// ---- Tables ---------------------------------------------------------------------------------------------

uint32_t bucketsFor(uint32_t normal, uint32_t small) { return state->smallTables ? small : normal; }

bool createTables(ProfilerState* s) {
  bool ok = stringsInit(&s->strings, portLibrary, bucketsFor(5003, 1021));
  ok = ok && tableInit(&s->classTable, portLibrary, bucketsFor(1021, 311), sizeof(ClassEntry), 90);
  ok = ok && tableInit(&s->loadedClassTable, portLibrary, bucketsFor(1021, 311), sizeof(LoadedClassEntry), 90);
  ok = ok && tableInit(&s->methodTable, portLibrary, bucketsFor(5003, 1021), sizeof(MethodEntry), 900);
  ok = ok && tableInit(&s->methodIdTable, portLibrary, bucketsFor(5003, 1021), sizeof(MethodIdEntry), 900);
  if (ok && s->mode == kCalls)
    ok = tableInit(&s->callsiteTable, portLibrary, bucketsFor(9973, 5003), sizeof(CallsiteEntry), 900);
  poolInit(&s->threadPool, portLibrary, sizeof(ThreadRecord), 30);
  return ok;
}

void releaseTables(ProfilerState* s) {
  stringsRelease(&s->strings);
  tableRelease(&s->classTable);
  tableRelease(&s->loadedClassTable);
  tableRelease(&s->methodTable);
  tableRelease(&s->methodIdTable);
  if (s->callsiteTable.buckets) tableRelease(&s->callsiteTable);
  poolRelease(&s->threadPool);
}

// The class table is keyed by the interned name; its buckets follow the name's text, so the
// profile lists classes in the same order from run to run.
ClassEntry* classFor(const char* name) {
  Table* t = &state->classTable;
  uint32_t bucket = hashText(name, strlen(name), t->bucketCount);
  uint32_t length = 0;
  for (Element* e = t->buckets[bucket]; e; e = e->next) {
    length++;
    auto* entry = reinterpret_cast<ClassEntry*>(e);
    if (entry->name == name) {
      tableSearched(t, length);
      return entry;
    }
  }
  tableSearched(t, length);
  auto* entry = static_cast<ClassEntry*>(poolTake(&t->pool));
  if (!entry) return nullptr;
  entry->name = name;
  tableInsert(t, bucket, reinterpret_cast<Element*>(entry));
  return entry;
}

LoadedClassEntry* findLoaded(jobjectID id, uint32_t* bucketOut) {
  Table* t = &state->loadedClassTable;
  uint32_t bucket = hashPointer(reinterpret_cast<uintptr_t>(id), t->bucketCount);
  if (bucketOut) *bucketOut = bucket;
  uint32_t length = 0;
  for (Element* e = t->buckets[bucket]; e; e = e->next) {
    length++;
    auto* entry = reinterpret_cast<LoadedClassEntry*>(e);
    if (entry->classId == id) {
      tableSearched(t, length);
      return entry;
    }
  }
  tableSearched(t, length);
  return nullptr;
}

MethodEntry* methodFor(ClassEntry* owner, const char* name, const char* signature) {
  Table* t = &state->methodTable;
  uint32_t bucket = hashTriple(reinterpret_cast<uintptr_t>(owner), reinterpret_cast<uintptr_t>(name),
                               reinterpret_cast<uintptr_t>(signature), t->bucketCount);
  uint32_t length = 0;
  for (Element* e = t->buckets[bucket]; e; e = e->next) {
    length++;
    auto* entry = reinterpret_cast<MethodEntry*>(e);
    if (entry->owner == owner && entry->name == name && entry->signature == signature) {
      tableSearched(t, length);
      return entry;
    }
  }
  tableSearched(t, length);
  auto* entry = static_cast<MethodEntry*>(poolTake(&t->pool));
  if (!entry) return nullptr;
  entry->owner = owner;
  entry->name = name;
  entry->signature = signature;
  entry->nextInClass = owner->methods;
  owner->methods = entry;
  tableInsert(t, bucket, reinterpret_cast<Element*>(entry));
  return entry;
}

MethodIdEntry* findMethodId(jmethodID id) {
  Table* t = &state->methodIdTable;
  uint32_t bucket = hashPointer(reinterpret_cast<uintptr_t>(id), t->bucketCount);
  uint32_t length = 0;
  for (Element* e = t->buckets[bucket]; e; e = e->next) {
    length++;
    auto* entry = reinterpret_cast<MethodIdEntry*>(e);
    if (entry->id == id) {
      tableSearched(t, length);
      return entry;
    }
  }
  tableSearched(t, length);
  return nullptr;
}

CallsiteEntry* callsiteFor(MethodEntry* caller, int32_t line, MethodEntry* callee) {
  Table* t = &state->callsiteTable;
  uint32_t bucket = hashTriple(reinterpret_cast<uintptr_t>(caller), static_cast<uintptr_t>(static_cast<uint32_t>(line)),
                               reinterpret_cast<uintptr_t>(callee), t->bucketCount);
  uint32_t length = 0;
  for (Element* e = t->buckets[bucket]; e; e = e->next) {
    length++;
    auto* entry = reinterpret_cast<CallsiteEntry*>(e);
    if (entry->caller == caller && entry->line == line && entry->callee == callee) {
      tableSearched(t, length);
      return entry;
    }
  }
  tableSearched(t, length);
  auto* entry = static_cast<CallsiteEntry*>(poolTake(&t->pool));
  if (!entry) return nullptr;
  entry->caller = caller;
  entry->line = line;
  entry->callee = callee;
  entry->nextOfCaller = caller->callsites;
  caller->callsites = entry;
  tableInsert(t, bucket, reinterpret_cast<Element*>(entry));
  return entry;
}

void charge(MethodEntry* method, bool compiled, int64_t cpu) {
  if (compiled)
    method->nativeCpu += cpu;
  else
    method->interpretedCpu += cpu;
  state->totalCpu += cpu;
}

void count(MethodEntry* method, bool compiled) {
  if (compiled)
    method->nativeCount++;
  else
    method->interpretedCount++;
}

// The CPU growth of a thread since its stamp, or false (with the stamp renewed) when the
// stamp was taken before tracing was last switched on.
bool growthSinceStamp(ThreadRecord* record, int64_t now, int64_t* growth) {
  uint32_t epoch = state->tracingEpoch.load();
  if (record->stampEpoch != epoch) {
    record->stampEpoch = epoch;
    record->cpuStamp = now;
    return false;
  }
  *growth = now - record->cpuStamp;
  return true;
}

// ---- Events -----------------------------------------------------------------------------------------

void onClassLoad(JVMPI_Event* event) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->tables);
  const char* className = event->u.class_load.class_name ? event->u.class_load.class_name : "";
  const char* name = intern(&state->strings, className);
  ClassEntry* entry = name ? classFor(name) : nullptr;
  LoadedClassEntry* loaded = entry ? static_cast<LoadedClassEntry*>(poolTake(&state->loadedClassTable.pool)) : nullptr;
  bool failed = !loaded;
  if (loaded) {
    loaded->classId = event->u.class_load.class_id;
    loaded->entry = entry;
    uint32_t bucket = hashPointer(reinterpret_cast<uintptr_t>(loaded->classId), state->loadedClassTable.bucketCount);
    tableInsert(&state->loadedClassTable, bucket, reinterpret_cast<Element*>(loaded));
    for (jint i = 0; i < event->u.class_load.num_methods && event->u.class_load.methods; i++) {
      const JVMPI_Method& m = event->u.class_load.methods[i];
      const char* methodName = intern(&state->strings, m.method_name ? m.method_name : "");
      const char* signature = methodName ? intern(&state->strings, m.method_signature ? m.method_signature : "") : nullptr;
      MethodEntry* method = signature ? methodFor(entry, methodName, signature) : nullptr;
      auto* mid = method ? static_cast<MethodIdEntry*>(poolTake(&state->methodIdTable.pool)) : nullptr;
      if (!mid) {
        failed = true;
        break;
      }
      mid->id = m.method_id;
      mid->method = method;
      mid->nextInClass = loaded->methodIds;
      loaded->methodIds = mid;
      tableInsert(&state->methodIdTable, hashPointer(reinterpret_cast<uintptr_t>(mid->id), state->methodIdTable.bucketCount),
                  reinterpret_cast<Element*>(mid));
    }
  }
  if (failed) errorf("QTPROF Error: Insufficient memory, class %s cannot be (fully) profiled\n", className);
  jvmpi->RawMonitorExit(state->tables);
}

void onClassUnload(JVMPI_Event* event) {
  state->jvmpi->RawMonitorEnter(state->tables);
  uint32_t bucket = 0;
  LoadedClassEntry* loaded = findLoaded(event->u.class_unload.class_id, &bucket);
  if (!loaded) {
    errorf("QTPROF: Unloaded class %p not loaded\n", static_cast<void*>(event->u.class_unload.class_id));
  } else {
    for (MethodIdEntry* mid = loaded->methodIds; mid;) {
      MethodIdEntry* next = mid->nextInClass;
      tableUnlink(&state->methodIdTable, hashPointer(reinterpret_cast<uintptr_t>(mid->id), state->methodIdTable.bucketCount),
                  reinterpret_cast<Element*>(mid));
      poolGive(&state->methodIdTable.pool, mid);
      mid = next;
    }
    tableUnlink(&state->loadedClassTable, bucket, reinterpret_cast<Element*>(loaded));
    poolGive(&state->loadedClassTable.pool, loaded);
  }
  state->jvmpi->RawMonitorExit(state->tables);
}

void onCompiled(jmethodID id, bool loaded) {
  state->jvmpi->RawMonitorEnter(state->tables);
  MethodIdEntry* mid = findMethodId(id);
  if (mid) mid->compiled = loaded;
  if (loaded) state->compiledMethods++;
  state->jvmpi->RawMonitorExit(state->tables);
}

void onObjectMove(JVMPI_Event* event) {
  state->jvmpi->RawMonitorEnter(state->tables);
  uint32_t bucket = 0;
  LoadedClassEntry* loaded = findLoaded(event->u.obj_move.obj_id, &bucket);
  if (loaded) {
    tableUnlink(&state->loadedClassTable, bucket, reinterpret_cast<Element*>(loaded));
    loaded->classId = event->u.obj_move.new_obj_id;
    tableInsert(&state->loadedClassTable,
                hashPointer(reinterpret_cast<uintptr_t>(loaded->classId), state->loadedClassTable.bucketCount),
                reinterpret_cast<Element*>(loaded));
  }
  state->jvmpi->RawMonitorExit(state->tables);
}

bool excludedThread(const char* name) {
  return strncmp(name, "SymcJIT-", 8) == 0 || strcmp(name, "Gc Thread") == 0 || strcmp(name, "QTPROF-Sampler") == 0;
}

void onThreadStart(JVMPI_Event* event) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  const char* name = event->u.thread_start.thread_name ? event->u.thread_start.thread_name : "";
  if (excludedThread(name)) {
    if (state->verbose) errorf("QTPROF: Excluded thread %s from profiling\n", name);
    return;
  }
  jvmpi->RawMonitorEnter(state->adder);
  auto* record = static_cast<ThreadRecord*>(poolTake(&state->threadPool));
  if (record) {
    record->threadId = event->u.thread_start.thread_id;
    record->env = event->u.thread_start.thread_env_id;
    jvmpi->RawMonitorEnter(state->tables);
    record->name = intern(&state->strings, name);
    jvmpi->RawMonitorExit(state->tables);
    record->vmThread = state->vmPort ? k5thread_self() : nullptr;
    record->cpuStamp = jvmpi->GetCurrentThreadCpuTime();
    record->stampEpoch = state->tracingEpoch.load();
    record->next = state->threads;
    if (state->threads) state->threads->previous = record;
    state->threads = record;
    state->threadCount++;
    jvmpi->SetThreadLocalStorage(record->env, record);
  }
  jvmpi->RawMonitorExit(state->adder);
  if (record && state->verbose) errorf("QTPROF: Profiling thread %s\n", name);
}

void onThreadEnd(JVMPI_Event* event) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  auto* record = static_cast<ThreadRecord*>(jvmpi->GetThreadLocalStorage(event->env_id));
  if (!record) return;
  jvmpi->RawMonitorEnter(state->remover);
  jvmpi->RawMonitorEnter(state->adder);
  if (record->previous)
    record->previous->next = record->next;
  else
    state->threads = record->next;
  if (record->next) record->next->previous = record->previous;
  state->threadCount--;
  jvmpi->SetThreadLocalStorage(event->env_id, nullptr);
  poolGive(&state->threadPool, record);
  jvmpi->RawMonitorExit(state->adder);
  jvmpi->RawMonitorExit(state->remover);
}

void onMethodEntry(JVMPI_Event* event) {
  if (!state->tracingEnabled) return;
  JVMPI_Interface* jvmpi = state->jvmpi;
  auto* record = static_cast<ThreadRecord*>(jvmpi->GetThreadLocalStorage(event->env_id));
  if (!record) return;
  int64_t now = jvmpi->GetCurrentThreadCpuTime();
  MethodIdEntry* callerId = record->lastEntered;
  jmethodID callerMethod = nullptr;
  int32_t line = 0;
  if (!callerId) {
    JVMPI_CallFrame frames[2];
    JVMPI_CallTrace trace{event->env_id, 0, frames};
    jvmpi->GetCallTrace(&trace, 2);
    if (trace.num_frames == 2) {
      callerMethod = frames[1].method_id;
      line = frames[1].lineno;
    }
  }
  jvmpi->RawMonitorEnter(state->tables);
  if (!callerId && callerMethod) callerId = findMethodId(callerMethod);
  MethodIdEntry* callee = findMethodId(event->u.method.method_id);
  if (callee) {
    record->lastEntered = callee;
    count(callee->method, callee->compiled);
    state->callsTraced++;
    if (callerId) {
      CallsiteEntry* site = callsiteFor(callerId->method, line, callee->method);
      if (site)
        site->count++;
      else
        errorf("QTPROF Error: Insufficient memory, callsite %s.%s%s cannot be profiled\n", callee->method->owner->name,
               callee->method->name, callee->method->signature);
    }
  }
  int64_t growth = 0;
  if (growthSinceStamp(record, now, &growth) && callerId && growth > 0) {
    charge(callerId->method, callerId->compiled, growth);
    record->cpuStamp = now;
  }
  jvmpi->RawMonitorExit(state->tables);
}

void onMethodExit(JVMPI_Event* event) {
  if (!state->tracingEnabled) return;
  JVMPI_Interface* jvmpi = state->jvmpi;
  auto* record = static_cast<ThreadRecord*>(jvmpi->GetThreadLocalStorage(event->env_id));
  if (!record) return;
  int64_t now = jvmpi->GetCurrentThreadCpuTime();
  jvmpi->RawMonitorEnter(state->tables);
  MethodIdEntry* running = record->lastEntered;
  record->lastEntered = nullptr;
  if (!running) running = findMethodId(event->u.method.method_id);
  int64_t growth = 0;
  if (growthSinceStamp(record, now, &growth) && running && growth > 0) {
    charge(running->method, running->compiled, growth);
    record->cpuStamp = now;
  }
  jvmpi->RawMonitorExit(state->tables);
}

// ---- Sampler ------------------------------------------------------------------------------------------

constexpr int64_t kFixedSampleCpu = 1000000;

void sampleOnce() {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->remover);
  jvmpi->RawMonitorEnter(state->adder);
  if (state->threadCount > state->sampleCapacity) {
    uint32_t capacity = state->threadCount + 16;
    auto* list = static_cast<ThreadRecord**>(
        portLibrary->mem_allocate_memory(portLibrary, sizeof(ThreadRecord*) * capacity, "qtprof"));
    if (list) {
      if (state->sampleList) portLibrary->mem_free_memory(portLibrary, state->sampleList);
      state->sampleList = list;
      state->sampleCapacity = capacity;
    }
  }
  uint32_t n = 0;
  for (ThreadRecord* r = state->threads; r && n < state->sampleCapacity; r = r->next) state->sampleList[n++] = r;
  jvmpi->RawMonitorExit(state->adder);
  bool active = false;
  if (n > 0) {
    JNIEnv* envs[64];
    jint results[64];
    jvmpi->DisableGC();
    // Suspend in groups that fit the stack arrays; every listed thread stays suspended until all
    // are charged.
    for (uint32_t i = 0; i < n; i += 64) {
      jint c = static_cast<jint>(n - i < 64 ? n - i : 64);
      for (jint k = 0; k < c; k++) envs[k] = state->sampleList[i + static_cast<uint32_t>(k)]->env;
      jvmpi->SuspendThreadList(c, envs, results);
    }
    for (uint32_t i = 0; i < n; i++) {
      ThreadRecord* r = state->sampleList[i];
      jint status = jvmpi->GetThreadStatus(r->env) & ~(JVMPI_THREAD_SUSPENDED | JVMPI_THREAD_INTERRUPTED);
      if (status != JVMPI_THREAD_RUNNABLE) continue;
      int64_t now = 0;
      int64_t growth = kFixedSampleCpu;
      if (state->vmPort && r->vmThread) {
        now = k5thread_get_cpu_time(r->vmThread);
        if (now == -1)
          now = 0;
        else if (!growthSinceStamp(r, now, &growth))
          growth = 0;  // the first sample since tracing came on: counted, not charged
      }
      JVMPI_CallFrame frame;
      JVMPI_CallTrace trace{r->env, 0, &frame};
      jvmpi->GetCallTrace(&trace, 1);
      if (trace.num_frames != 1) continue;
      // Threads outside the list (the main thread, class loaders) may change the tables: look
      // up under the table monitor, but never hold it while stopping threads.
      jvmpi->RawMonitorEnter(state->tables);
      MethodIdEntry* mid = findMethodId(frame.method_id);
      if (mid) {
        count(mid->method, mid->compiled);
        charge(mid->method, mid->compiled, growth);
        if (now) r->cpuStamp = now;
        active = true;
      }
      jvmpi->RawMonitorExit(state->tables);
    }
    for (uint32_t i = 0; i < n; i += 64) {
      jint c = static_cast<jint>(n - i < 64 ? n - i : 64);
      for (jint k = 0; k < c; k++) envs[k] = state->sampleList[i + static_cast<uint32_t>(k)]->env;
      jvmpi->ResumeThreadList(c, envs, results);
    }
    jvmpi->EnableGC();
  }
  jvmpi->RawMonitorExit(state->remover);
  if (active) state->activeSamples++;
}

void samplerMain(void*) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->sampler);
  while (state->samplerRunning) {
    jvmpi->RawMonitorWait(state->sampler, static_cast<jlong>(state->samplePeriod));
    if (state->samplerRunning && state->tracingEnabled) sampleOnce();
    state->samples++;  // every wake-up counts
  }
  state->samplerDone = true;
  jvmpi->RawMonitorNotifyAll(state->sampler);
  jvmpi->RawMonitorExit(state->sampler);
}

void stopSampler() {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->sampler);
  state->samplerRunning = false;
  jvmpi->RawMonitorNotifyAll(state->sampler);
  // The sampler's last notification says it is out of its loop.
  while (state->samplerStarted && !state->samplerDone) jvmpi->RawMonitorWait(state->sampler, 100);
  jvmpi->RawMonitorWait(state->sampler, 100);
  jvmpi->RawMonitorExit(state->sampler);
  jvmpi->RawMonitorDestroy(state->sampler);
  state->sampler = nullptr;
}

// ---- Output ---------------------------------------------------------------------------------------------

// One formatted piece of the profile; pieces longer than the usual 1280-byte buffer get a
// larger one rather than being cut.
void piece(std::string* out, const char* format, ...) {
  char buffer[1280];
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  uintptr_t needed = portLibrary->str_vprintf(portLibrary, nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= sizeof buffer) {
    portLibrary->str_vprintf(portLibrary, buffer, sizeof buffer, format, args);
    out->append(buffer);
  } else {
    std::string big(needed, '\0');
    portLibrary->str_vprintf(portLibrary, &big[0], needed, format, args);
    big.resize(needed - 1);
    out->append(big);
  }
  va_end(args);
}

// Constructor and class-initialiser names: the leading '<' and the last character become
// entities.
std::string xmlName(const char* name) {
  size_t length = strlen(name);
  if (length == 0 || name[0] != '<') return name;
  std::string result = "&lt;";
  result.append(name + 1, length > 1 ? length - 2 : 0);
  if (length > 1) result += "&gt;";
  return result;
}

uint64_t elapsedMillis() {
  uint64_t now = portLibrary->time_hires_clock(portLibrary);
  return portLibrary->time_hires_delta(portLibrary, state->startTime, now, 1000);
}

template <typename F>
void forEachClass(F f) {
  Table* t = &state->classTable;
  for (uint32_t b = 0; b < t->bucketCount; b++)
    for (Element* e = t->buckets[b]; e; e = e->next) f(reinterpret_cast<ClassEntry*>(e));
}

std::string xmlProfile() {
  std::string out;
  piece(&out, "<?xml version=\"1.0\" standalone=\"yes\"?>\n");
  unsigned long elapsed = static_cast<unsigned long>(elapsedMillis());
  unsigned long cpu = static_cast<unsigned long>(state->totalCpu / 1000000);
  if (state->mode == kCalls)
    piece(&out, "<fdoProfile elapsed=\"%lu\" cpu=\"%lu\" calls=\"%lu\">\n", elapsed, cpu,
          static_cast<unsigned long>(state->callsTraced));
  else
    piece(&out, "<fdoProfile elapsed=\"%lu\" cpu=\"%lu\" samples=\"%lu\" activeSamples=\"%lu\">\n", elapsed, cpu,
          static_cast<unsigned long>(state->samples), static_cast<unsigned long>(state->activeSamples));
  forEachClass([&](ClassEntry* c) {
    piece(&out, "<class name=\"%s\">\n", c->name);
    for (MethodEntry* m = c->methods; m; m = m->nextInClass) {
      std::string tag = "<method name=\"" + xmlName(m->name) + "\" sig=\"" + m->signature + "\"";
      piece(&out, "%s", tag.c_str());
      if (m->interpretedCount) piece(&out, " icount=\"%lu\"", static_cast<unsigned long>(m->interpretedCount));
      if (m->nativeCount) piece(&out, " ncount=\"%lu\"", static_cast<unsigned long>(m->nativeCount));
      if (m->interpretedCpu / 1000) piece(&out, " icpu=\"%" PRId64 "\"", m->interpretedCpu / 1000);
      if (m->nativeCpu / 1000) piece(&out, " ncpu=\"%" PRId64 "\"", m->nativeCpu / 1000);
      piece(&out, ">\n");
      for (CallsiteEntry* site = m->callsites; site; site = site->nextOfCaller) {
        if (!site->count) continue;
        std::string callee = xmlName(site->callee->name);
        if (site->line >= 1)
          piece(&out, "<callsite class=\"%s\" name=\"%s\" sig=\"%s\" count=\"%lu\" lineno=\"%ld\" />\n",
                site->callee->owner->name, callee.c_str(), site->callee->signature,
                static_cast<unsigned long>(site->count), static_cast<long>(site->line));
        else
          piece(&out, "<callsite class=\"%s\" name=\"%s\" sig=\"%s\" count=\"%lu\"/>\n", site->callee->owner->name,
                callee.c_str(), site->callee->signature, static_cast<unsigned long>(site->count));
      }
      piece(&out, "</method>\n");
    }
    piece(&out, "</class>\n");
  });
  piece(&out, "</fdoProfile>\n");
  return out;
}

std::string csvProfile() {
  std::string out;
  piece(&out, "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu");
  if (state->mode == kCalls)
    piece(&out, ",Called class name,Called method name,Called method signature,Callsite count,Callsite lineno");
  piece(&out, "\n");
  forEachClass([&](ClassEntry* c) {
    for (MethodEntry* m = c->methods; m; m = m->nextInClass) {
      piece(&out, "%s,%s,%s,%lu,%lu,%" PRId64 ",%" PRId64 "\n", c->name, m->name, m->signature,
            static_cast<unsigned long>(m->interpretedCount), static_cast<unsigned long>(m->nativeCount),
            m->interpretedCpu / 1000, m->nativeCpu / 1000);
      for (CallsiteEntry* site = m->callsites; site; site = site->nextOfCaller)
        piece(&out, "%s,%s,%s,,,,,%s,%s,%s,%lu,%lu\n", c->name, m->name, m->signature, site->callee->owner->name,
              site->callee->name, site->callee->signature, static_cast<unsigned long>(site->count),
              static_cast<unsigned long>(static_cast<uint32_t>(site->line)));
    }
  });
  return out;
}

// ---- Transport --------------------------------------------------------------------------------------------

bool sendAll(k5socket_t socket, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    int32_t chunk = static_cast<int32_t>(length - done > 65536 ? 65536 : length - done);
    int32_t n = portLibrary->sock_write(portLibrary, socket, reinterpret_cast<const uint8_t*>(data + done), chunk, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const char kHandshake[] = "QTPF-Handshake";
constexpr int32_t kHandshakeLength = 14;

bool handshake(k5socket_t socket) {
  int32_t on = 1;
  portLibrary->sock_setopt_int(portLibrary, socket, K5_IPPROTO_TCP, K5_TCP_NODELAY, &on);
  uint8_t got[kHandshakeLength];
  int32_t have = 0;
  while (have < kHandshakeLength) {
    int32_t n = portLibrary->sock_read(portLibrary, socket, got + have, kHandshakeLength - have, 0);
    if (n <= 0) return false;
    have += n;
  }
  if (memcmp(got, kHandshake, kHandshakeLength) != 0) return false;
  return sendAll(socket, kHandshake, kHandshakeLength);
}

void closeSocket(k5socket_t* socket) {
  if (*socket) portLibrary->sock_close(portLibrary, socket);
  *socket = nullptr;
}

bool connectTransport() {
  ProfilerState* s = state;
  int hostPort = portLibrary->sock_ntohs(portLibrary, s->port);
  K5SockAddr address;
  if (s->haveServer) {
    if (portLibrary->sock_socket(portLibrary, &s->connection, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL) != 0) {
      errorf("\nQTPROF Error: failed to create socket with port %d", hostPort);
      s->connection = nullptr;
      return false;
    }
    if (portLibrary->sock_sockaddr_init(portLibrary, &address, K5SOCK_AFINET, s->serverAddress, s->port) != 0) {
      errorf("\nQTPROF Error: failed to create socket with port %d", hostPort);
      closeSocket(&s->connection);
      return false;
    }
    errorf("QTPROF: connecting to server on port %d\n", hostPort);
    if (portLibrary->sock_connect(portLibrary, s->connection, &address) != 0) {
      errorf("\nQTPROF Error: failed to connect\n");
      closeSocket(&s->connection);
      return false;
    }
    if (!handshake(s->connection)) {
      closeSocket(&s->connection);
      return false;
    }
    return true;
  }
  if (portLibrary->sock_socket(portLibrary, &s->listenSocket, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL) != 0) {
    errorf("\nQTPROF Error: failed to create socket");
    s->listenSocket = nullptr;
    return false;
  }
  uint8_t reuse = 1;
  portLibrary->sock_setopt_bool(portLibrary, s->listenSocket, K5_SOL_SOCKET, K5_SO_REUSEADDR, &reuse);
  if (portLibrary->sock_sockaddr_init(portLibrary, &address, K5SOCK_AFINET, K5SOCK_INADDR_ANY, s->port) != 0 ||
      portLibrary->sock_bind(portLibrary, s->listenSocket, &address) != 0) {
    errorf("\nQTPROF Error: failed to bind socket");
    closeSocket(&s->listenSocket);
    return false;
  }
  if (portLibrary->sock_listen(portLibrary, s->listenSocket, 100) != 0) {
    errorf("\nQTPROF Error: failed to connect");
    closeSocket(&s->listenSocket);
    return false;
  }
  errorf("QTPROF: waiting for client on port=%d\n", hostPort);
  while (true) {
    K5SockAddr peer;
    k5socket_t client = nullptr;
    if (portLibrary->sock_accept(portLibrary, s->listenSocket, &peer, &client) != 0) {
      errorf("QTPROF Error: socket accept failed");
      closeSocket(&s->listenSocket);
      return false;
    }
    if (handshake(client)) {
      s->connection = client;
      return true;
    }
    closeSocket(&client);
  }
}

void closeTransport() {
  if (state->connection) {
    static const char kClose[] = "QTPF-Close";
    sendAll(state->connection, kClose, sizeof kClose);  // with its NUL: 11 bytes
  }
  closeSocket(&state->connection);
  closeSocket(&state->listenSocket);
}

void deliver(const std::string& text, const char* extension) {
  std::string name = state->fileName + extension;
  if (state->tcp) {
    if (!state->connection) return;
    std::string head = "QTPF-FILE-BEGIN\n" + name + "\n";
    if (!sendAll(state->connection, head.data(), head.size()) || !sendAll(state->connection, text.data(), text.size()))
      closeSocket(&state->connection);
    return;
  }
  errorf("QTPROF: Writing profile to file \"%s\"\n", name.c_str());
  intptr_t fd = portLibrary->file_open(portLibrary, name.c_str(), K5_OPEN_WRITE | K5_OPEN_CREATE | K5_OPEN_TRUNCATE, 0666);
  if (fd < 0) {
    errorf("QTPROF Error: opening profiler data output file \"%s\" for writing\n", name.c_str());
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    intptr_t n = portLibrary->file_write(portLibrary, fd, text.data() + done, static_cast<intptr_t>(text.size() - done));
    if (n <= 0) {
      errorf("QTPROF Error: writing profiler data output file \"%s\" failed\n", name.c_str());
      break;
    }
    done += static_cast<size_t>(n);
  }
  portLibrary->file_close(portLibrary, fd);
}

// ---- Start and shut-down ------------------------------------------------------------------------------

const jint kLoadEvents[] = {JVMPI_EVENT_JVM_INIT_DONE,         JVMPI_EVENT_JVM_SHUT_DOWN,
                            JVMPI_EVENT_CLASS_LOAD,            JVMPI_EVENT_CLASS_UNLOAD,
                            JVMPI_EVENT_COMPILED_METHOD_LOAD,  JVMPI_EVENT_COMPILED_METHOD_UNLOAD,
                            JVMPI_EVENT_OBJECT_MOVE,           JVMPI_EVENT_THREAD_START,
                            JVMPI_EVENT_THREAD_END};
const jint kCallEvents[] = {JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_EXIT};

void onInitDone() {
  state->startTime = portLibrary->time_hires_clock(portLibrary);
  if (state->mode != kCpu) return;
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
  long cpu = static_cast<long>(s->totalCpu / 1000000);
  if (s->mode == kCalls)
    errorf("QTPROF: Elapsed=%ld(ms), cpu=%ld(ms), calls traced=%ld\n", elapsed, cpu, static_cast<long>(s->callsTraced));
  else
    errorf("QTPROF: Elapsed=%ld(ms), cpu=%ld(ms), samples taken=%ld (%ld active)\n", elapsed, cpu,
           static_cast<long>(s->samples), static_cast<long>(s->activeSamples));
  if (!s->verbose) return;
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

void onShutdown() {
  JVMPI_Interface* jvmpi = state->jvmpi;
  for (jint type : kLoadEvents)
    if (jvmpi->DisableEvent(type, nullptr) != JVMPI_SUCCESS) errorf("Could not disable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCalls)
    for (jint type : kCallEvents)
      if (jvmpi->DisableEvent(type, nullptr) != JVMPI_SUCCESS) errorf("Could not disable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCpu && state->sampler) stopSampler();
  if (!state->tcp || connectTransport()) {
    if (state->format & kXml) deliver(xmlProfile(), ".fdo");
    if (state->format & kCsv) deliver(csvProfile(), ".csv");
    if (state->tcp) closeTransport();
  }
  summary();
  ProfilerState* s = state;
  jvmpi->NotifyEvent = nullptr;
  releaseTables(s);
  if (s->sampleList) portLibrary->mem_free_memory(portLibrary, s->sampleList);
  jvmpi->RawMonitorDestroy(s->adder);
  jvmpi->RawMonitorDestroy(s->remover);
  jvmpi->RawMonitorDestroy(s->tables);
  if (s->options) portLibrary->mem_free_memory(portLibrary, s->options);
  state = nullptr;
  s->~ProfilerState();
  portLibrary->mem_free_memory(portLibrary, s);
}

void JNICALL notifyEvent(JVMPI_Event* event) {
  if (!state) return;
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

jint start(JavaVM* vm, char* options) {
  JNIEnv* env = nullptr;
  if (vm->functions->GetEnv(vm, reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK || !env) exit(1);
  if (portLibrary) return 0;
  auto* k5 = reinterpret_cast<K5JavaVM*>(vm);
  bool vmPort = k5->identifier == K5VM_IDENTIFIER && k5->portLibrary;
  if (vmPort) {
    portLibrary = k5->portLibrary;
  } else {
    K5PortLibraryVersion version{};
    version.majorVersionNumber = 14;
    version.capabilities = 7;
    K5PortLibrary* made = nullptr;
    if (k5port_allocate_library(&version, &made) != 0 || !made) {
      env->functions->FatalError(env, "Profiler could not get K5 port library");
      return -1;
    }
    if (k5port_startup_library(made) != 0) return -1;
    portLibrary = made;
  }
  if (state) fatal(env, "Cannot profile multiple VMs");
  void* memory = portLibrary->mem_allocate_memory(portLibrary, sizeof(ProfilerState), "qtprof");
  if (!memory) fatal(env, "Out of memory in profiler intialization");
  state = new (memory) ProfilerState;
  state->env = env;
  state->vmPort = vmPort;
  void* table = nullptr;
  if (vm->functions->GetEnv(vm, &table, JVMPI_VERSION_1) != JNI_OK || !table)
    fatal(env, "Profiler could not get JVMPI Interface");
  JVMPI_Interface* jvmpi = static_cast<JVMPI_Interface*>(table);
  state->jvmpi = jvmpi;
  state->port = portLibrary->sock_htons(portLibrary, 6000);
  state->startTime = portLibrary->time_hires_clock(portLibrary);
  const char* optionText = options ? options : "NULL";
  size_t length = strlen(optionText);
  state->options = static_cast<char*>(portLibrary->mem_allocate_memory(portLibrary, length + 1, "qtprof"));
  if (!state->options) fatal(env, "Out of memory in profiler intialization");
  memcpy(state->options, optionText, length + 1);
  if (!parseOptions(state, state->options)) fatal(env, "Unknown profiling option in \"%s\"", optionText);
  static const char* kMonitors[] = {"QTPROF Thread List Adder", "QTPROF Thread List Remover",
                                    "QTPROF Table Data Structures"};
  JVMPI_RawMonitor* slots[] = {&state->adder, &state->remover, &state->tables};
  for (int i = 0; i < 3; i++) {
    *slots[i] = jvmpi->RawMonitorCreate(const_cast<char*>(kMonitors[i]));
    if (!*slots[i]) fatal(env, "Error creating raw monitor %s", kMonitors[i]);
  }
  if (!createTables(state)) fatal(env, "Out of memory in profiler intialization");
  jvmpi->NotifyEvent = notifyEvent;
  for (jint type : kLoadEvents)
    if (jvmpi->EnableEvent(type, nullptr) != JVMPI_SUCCESS) fatal(env, "Could not enable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCalls)
    for (jint type : kCallEvents)
      if (jvmpi->EnableEvent(type, nullptr) != JVMPI_SUCCESS) fatal(env, "Could not enable required JVMPI event %ld", static_cast<long>(type));
  if (state->mode == kCpu) {
    state->sampler = jvmpi->RawMonitorCreate(const_cast<char*>("QTPROF Sampler Monitor"));
    if (!state->sampler) fatal(env, "Error creating raw monitor %s", "QTPROF Sampler Monitor");
  }
  errorf("Quillet Profiler started - options: \"%s\"\n", optionText);
  return 0;
}

}  // namespace
}  // namespace qt

QTPROF_EXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void*) {
  if (!vm) return -1;
  return qt::start(vm, options);
}

QTPROF_EXPORT jint JNICALL Java_com_zel_uxa_qtprofiler_runtime_TargetProfiling_profUserEvent(JNIEnv*, jclass,
                                                                                            jint event) {
  if (!qt::state) return 0;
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
