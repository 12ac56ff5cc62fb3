// The XML trace profiler agent: its state, the port-library services it uses and its JVMPI
// event handler. JVM_OnLoad (vm_entry.cpp) binds the VM's services and calls agentStart.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "agent_services.h"
#include "jvmpi.h"
#include "xt_core.h"

namespace xt {

// The services the agent takes from its VM (agents/host): the VM's port library in the K5
// VM, the plain Linux process in any other; host or failing stand-ins in tests.
using PortOps = AgentServices;

// The file-open flags the agent passes (write|create|truncate, and read).
constexpr int32_t kOpenWriteCreateTruncate = kServiceOpenWrite | kServiceOpenCreate | kServiceOpenTruncate;
constexpr int32_t kOpenRead = kServiceOpenRead | kServiceOpenText;
constexpr int32_t kOpenMode = 0777;

enum class PrinterKind { None, Stderr, File, Socket, Quiet };

// File and socket records collect in one buffer of the agent and leave in big writes: when
// the next record does not fit, when the buffer has held records for a flush period, when a
// thread ends, at shut-down and when the process exits. The buffer is used under the filter
// monitor, which the record writers hold anyway, so records keep the order in which they were
// made and are never split.
constexpr size_t kOutputBufferSize = 64 * 1024;
// How long the first record put into an empty buffer may wait for its write. A reader of a
// server connection follows the trace live, so a burst goes out as soon as it is over.
constexpr int kFileFlushMillis = 20;
constexpr int kSocketFlushMillis = 2;

// The thread that writes out what the buffer holds once it has waited a flush period. It
// sleeps without a limit while the buffer is empty; the first record into an empty buffer
// arms it.
struct Flusher {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  int periodMillis = kFileFlushMillis;
  std::atomic<bool> armed{false};  // read by the record writers under the filter monitor
  bool stop = false;
  bool finalFlushAsked = false;
  bool finalFlushDone = false;
};

struct Printer {
  std::atomic<PrinterKind> kind{PrinterKind::None};
  intptr_t handle = -1;  // file descriptor or socket
  char* buffer = nullptr;  // null: records are written one by one
  size_t used = 0;
  // Made with the buffer, ended and freed when the printer closes; never freed while the
  // process exits (its thread may still run then).
  Flusher* flusher = nullptr;
  std::atomic<bool> writeFailed{false};  // a file write failed (reported once)
};

// A Java thread's method stack, kept in its JVMPI thread-local storage.
constexpr int kMethodStackSlots = 1024;
struct MethodStack {
  int32_t depth;
  jmethodID slots[kMethodStackSlots];
};

struct AgentState {
  JavaVM* vm = nullptr;
  JVMPI_Interface* jvmpi = nullptr;
  PortOps port{};
  ProfileOptions options;
  char* optionsCopy = nullptr;
  Printer printer;
  int64_t startMillis = 0;
  uint64_t startHires = 0;
  FilterList filters;
  IdSet excludedClasses;
  IdSet excludedMethods;
  IdSet excludedObjects;
  JVMPI_RawMonitor filterMonitor = nullptr;
  NumberTexts numberTexts;  // used under the filter monitor
};

extern AgentState agent;

// The rest of the agent's start once the VM, its JVMPI table and port library are known:
// options, filters, printer, time base, handler and events. 0 when active, -1 when it cannot
// start; a help request or a bad option string ends the process through ProfilerExit.
jint agentStart(const char* options);
void agentNotifyEvent(JVMPI_Event* event);
// Releases what the agent holds (for tests that start it more than once in one process).
void agentReset();

// Printer pieces, reachable for tests.
bool createPrinter(const ProfileOptions& options, Printer* printer);
void printRecord(const Record& record);
// Writes out what the printer's buffer holds.
void flushPrinter();
// Flushes and closes; the caller must not hold the filter monitor (the flusher may wait for it).
void closePrinter();
// What the process-exit handler does: writes out what the buffer holds, waiting at most
// `waitMillis` for a filter monitor that another thread holds.
void flushForExit(int waitMillis);
// Called by a record writer under the filter monitor once the buffer holds bytes.
void noteBuffered(Printer& printer);
// The caller holds the filter monitor when the printer has a buffer.
void printLocked(const Record& record);
size_t eventTime(char out[kTimeTextSize]);  // answers the text's length

// The filter monitor (reentrant). Before the filters are set up (and after a reset) there is
// none, and no other thread.
void enterMonitor();
void exitMonitor();
bool haveMonitor();
bool monitorHeldHere();
void message(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace xt
