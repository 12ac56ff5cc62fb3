// The XML trace profiler's printer (standard error, a file or a socket, buffered and flushed
// by a flusher thread) and the records' time.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "xt_agent.h"

namespace xt {

// ---- Printer -------------------------------------------------------------------------------

// The flusher: armed by the first record into an empty buffer, it waits one flush period and
// writes out what the buffer holds then (records that came meanwhile go with it). It disarms
// before it flushes, so a record that comes after the flush arms it again; while the buffer
// stays empty it sleeps without a limit.
static void runFlusher(Flusher* flusher) {
  std::unique_lock<std::mutex> lock(flusher->mutex);
  while (!flusher->stop) {
    if (!flusher->armed.load(std::memory_order_relaxed) && !flusher->finalFlushAsked) {
      flusher->wake.wait(lock);
      continue;
    }
    flusher->wake.wait_for(lock, std::chrono::milliseconds(flusher->periodMillis),
                           [flusher] { return flusher->stop || flusher->finalFlushAsked; });
    if (flusher->stop) break;
    flusher->armed.store(false, std::memory_order_relaxed);
    bool final = flusher->finalFlushAsked;
    lock.unlock();
    flushPrinter();
    lock.lock();
    if (final) {
      // The process is exiting: nothing is written after this.
      flusher->finalFlushDone = true;
      flusher->stop = true;
      flusher->wake.notify_all();
    }
  }
}

static void exitHandler() { flushForExit(1000); }

static void startFlusher(Printer* printer, int periodMillis) {
  if (printer->buffer == nullptr) return;  // records are written one by one
  static bool exitHandlerSet = false;
  if (!exitHandlerSet) exitHandlerSet = std::atexit(exitHandler) == 0;
  auto* flusher = new Flusher;
  flusher->periodMillis = periodMillis;
  flusher->thread = std::thread(runFlusher, flusher);
  printer->flusher = flusher;
}

// The caller does not hold the filter monitor.
static void stopFlusher(Printer* printer) {
  bool guarded = haveMonitor();
  if (guarded) enterMonitor();
  Flusher* flusher = printer->flusher;
  printer->flusher = nullptr;  // records written from now on arm nothing
  if (guarded) exitMonitor();
  if (flusher == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(flusher->mutex);
    flusher->stop = true;
  }
  flusher->wake.notify_all();
  if (flusher->thread.joinable()) flusher->thread.join();  // not when an exit handler ended it
  delete flusher;
}

// Called by a record writer under the filter monitor once the buffer holds bytes.
void noteBuffered(Printer& printer) {
  Flusher* flusher = printer.flusher;
  if (flusher == nullptr || flusher->armed.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> guard(flusher->mutex);
    flusher->armed.store(true, std::memory_order_relaxed);
  }
  flusher->wake.notify_one();
}

static bool openSocketPrinter(const ProfileOptions& options, Printer* printer) {
  const PortOps& port = agent.port;
  uint32_t address = 0;
  if (parseDottedQuad(options.serverHost, &address)) {
    address = __builtin_bswap32(address);  // network byte order (the host is little-endian)
  } else {
    int32_t found = port.lookupHost(port.context, options.serverHost, &address);
    if (found < 0) {
      message("Invalid hostname: %s\n", options.serverHost);
      return false;
    }
    if (found > 0) {
      message("Hostname: '%s' has no aliases.\n", options.serverHost);
      return false;
    }
  }
  intptr_t socket = -1;
  if (port.socketOpen(port.context, &socket) != 0) {
    message("Failed to allocate socket\n");
    if (socket != -1) port.socketClose(port.context, socket);
    return false;
  }
  uint16_t portNumber = 0;
  void* remote = nullptr;
  int32_t rc;
  if (!parsePort(options.serverPort, &portNumber)) {
    rc = -1;  // no port number: the address cannot be built
  } else {
    rc = port.socketAddress(port.context, address, __builtin_bswap16(portNumber), &remote);
  }
  if (rc != 0) {
    message("Failed to allocate remote Address/Port: %d\n", rc);
    port.socketClose(port.context, socket);
    return false;
  }
  rc = port.socketConnect(port.context, socket, remote);
  port.socketAddressFree(port.context, remote);
  if (rc != 0) {
    message("Failed to connect to server: %d\n", rc);
    port.socketClose(port.context, socket);
    return false;
  }
  printer->handle = socket;
  printer->buffer = static_cast<char*>(port.memAlloc(port.context, kOutputBufferSize));
  printer->used = 0;
  printer->kind.store(PrinterKind::Socket);
  startFlusher(printer, kSocketFlushMillis);
  return true;
}

bool createPrinter(const ProfileOptions& options, Printer* printer) {
  if (options.quiet) {
    printer->kind.store(PrinterKind::Quiet);
    return true;
  }
  if (options.toStderr) {
    printer->kind.store(PrinterKind::Stderr);
    return true;
  }
  if (options.fileName != nullptr) {
    intptr_t fd = agent.port.fileOpen(agent.port.context, options.fileName, kOpenWriteCreateTruncate, kOpenMode);
    if (fd == -1) return false;
    printer->handle = fd;
    printer->buffer = static_cast<char*>(agent.port.memAlloc(agent.port.context, kOutputBufferSize));
    printer->used = 0;
    printer->writeFailed.store(false);
    printer->kind.store(PrinterKind::File);
    startFlusher(printer, kFileFlushMillis);
    return true;
  }
  if (options.serverHost != nullptr && options.serverPort != nullptr) return openSocketPrinter(options, printer);
  return false;
}

// Writes the bytes to the file or socket (the port services continue short writes). A failed
// write loses those records, as an unbuffered one would; tracing goes on. The first failed file
// write is reported, so that a trace with records missing is not taken for a whole one.
static void writeOut(PrinterKind kind, const char* data, size_t length) {
  const PortOps& port = agent.port;
  if (kind == PrinterKind::File &&
      port.fileWrite(port.context, agent.printer.handle, data, static_cast<intptr_t>(length)) < 0 &&
      !agent.printer.writeFailed.exchange(true)) {
    message("k5profile: Failed to write the trace file; records are missing from it\n");
  }
  if (kind == PrinterKind::Socket) port.socketWrite(port.context, agent.printer.handle, data, static_cast<intptr_t>(length));
}

// The caller holds the filter monitor.
static void flushLocked() {
  Printer& printer = agent.printer;
  if (printer.used == 0) return;
  writeOut(printer.kind.load(std::memory_order_relaxed), printer.buffer, printer.used);
  printer.used = 0;
}

// The caller holds the filter monitor when the printer has a buffer.
void printLocked(const Record& record) {
  if (record.failed) {
    message("ERROR: out of memory\n");
    return;
  }
  Printer& printer = agent.printer;
  PrinterKind kind = printer.kind.load(std::memory_order_acquire);
  switch (kind) {
    case PrinterKind::Stderr:
      agent.port.errWrite(agent.port.context, record.data);
      break;
    case PrinterKind::File:
    case PrinterKind::Socket:
      if (printer.buffer == nullptr) {
        writeOut(kind, record.data, record.length);
        break;
      }
      if (printer.used + record.length > kOutputBufferSize) {
        flushLocked();
        if (record.length > kOutputBufferSize) {
          writeOut(kind, record.data, record.length);
          break;
        }
      }
      std::memcpy(printer.buffer + printer.used, record.data, record.length);
      printer.used += record.length;
      noteBuffered(printer);
      break;
    case PrinterKind::Quiet:
    case PrinterKind::None:
      break;
  }
}

void printRecord(const Record& record) {
  PrinterKind kind = agent.printer.kind.load(std::memory_order_acquire);
  bool buffered = (kind == PrinterKind::File || kind == PrinterKind::Socket) && haveMonitor();
  if (buffered) enterMonitor();
  printLocked(record);
  if (buffered) exitMonitor();
}

void flushPrinter() {
  bool guarded = haveMonitor();
  if (guarded) enterMonitor();
  flushLocked();
  if (guarded) exitMonitor();
}

void flushForExit(int waitMillis) {
  Printer& printer = agent.printer;
  PrinterKind kind = printer.kind.load(std::memory_order_acquire);
  if (kind != PrinterKind::File && kind != PrinterKind::Socket) return;
  if (!haveMonitor() || monitorHeldHere()) {
    // This thread holds the monitor (the agent ends the process from a record writer), or
    // there is no other thread: nobody else is using the buffer.
    flushLocked();
    return;
  }
  // Another thread may hold the monitor for a while (a collection), and this one must not
  // wait for it without a limit: the flusher takes it, and the exit goes on after a while.
  Flusher* flusher = printer.flusher;
  if (flusher == nullptr) return;
  std::unique_lock<std::mutex> lock(flusher->mutex);
  if (flusher->stop) return;
  flusher->finalFlushAsked = true;
  flusher->wake.notify_all();
  bool done =
      flusher->wake.wait_for(lock, std::chrono::milliseconds(waitMillis), [flusher] { return flusher->finalFlushDone; });
  lock.unlock();
  // The flusher has left its loop: let it end, so no thread of the agent runs on when the
  // library is unloaded.
  if (done && flusher->thread.joinable()) flusher->thread.join();
}

void closePrinter() {
  stopFlusher(&agent.printer);
  bool guarded = haveMonitor();
  if (guarded) enterMonitor();
  flushLocked();
  PrinterKind kind = agent.printer.kind.exchange(PrinterKind::None);
  if (kind == PrinterKind::File) agent.port.fileClose(agent.port.context, agent.printer.handle);
  if (kind == PrinterKind::Socket) agent.port.socketClose(agent.port.context, agent.printer.handle);
  agent.printer.handle = -1;
  if (agent.printer.buffer != nullptr) agent.port.memFree(agent.port.context, agent.printer.buffer);
  agent.printer.buffer = nullptr;
  agent.printer.used = 0;
  if (guarded) exitMonitor();
}

// ---- Time ----------------------------------------------------------------------------------

size_t eventTime(char out[kTimeTextSize]) {
  const PortOps& port = agent.port;
  uint64_t now = port.hiresClock(port.context);
  uint64_t elapsed = port.hiresDelta(port.context, agent.startHires, now, 1000000000ull);
  if (elapsed == 0) {
    message("%s\n", "k5time_hires_delta failed... RuntimeError (k5profile.c)");
    flushPrinter();
    agent.jvmpi->ProfilerExit(-3);
  }
  return formatTimeText(agent.startMillis, elapsed, out);
}

}  // namespace xt
