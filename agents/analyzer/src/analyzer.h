// The remote analyzer agent (libK5PRF24.so): its process-wide state, the packets it sends and
// the trace records it writes. The VM it watches is behind the table in analyzer_vm.h; the
// entry points are in analyzer_k5vm.cpp (the K5 VM) and analyzer_jvmti.cpp (the JVMTI host).
#pragma once

#include <stdint.h>

#include "agent_pool.h"
#include "agent_services.h"
#include "analyzer_options.h"
#include "analyzer_vm.h"

// Packet types the agent sends.
enum : uint16_t {
  kPacketStatistics = 2,
  kPacketThreads = 3,
  kPacketSegments = 4,
  kPacketTraceData = 5,
  kPacketTriggerStop = 6,
  kPacketSpaces = 7,
  kPacketConnection = 8,
  kPacketRedirect = 9,
  kPacketImages = 12,
};
// Requests the host sends (the first byte of 32).
enum : uint8_t {
  kRequestStatistics = 2,
  kRequestThreads = 3,
  kRequestSegments = 4,
  kRequestStartTrace = 5,
  kRequestStopTrace = 6,
  kRequestSendBuffer = 7,
  kRequestSpaces = 13,
  kRequestConnect = 14,
  kRequestOverride = 15,
  kRequestDisconnect = 16,
  kRequestMemoryBuffer = 18,
  kRequestImages = 19,
};
const uint32_t kHeaderSize = 12;
const uint32_t kRequestSize = 32;
const uint32_t kRecordSize = 24;
const uint32_t kConnectionRecordSize = 120;
const uint32_t kStatisticsRecordSize = 56;
const uint32_t kThreadRecordSize = 228;
const uint32_t kSegmentRecordSize = 24;
const uint32_t kSpaceRecordSize = 68;
const uint32_t kImageRecordSize = 128;
const uint32_t kProtocolVersion = 0x00020000;

// Record types.
enum : uint16_t {
  kRecordNativeEnter = 4,
  kRecordNativeReturn = 5,
  kRecordGlobalGCStart = 9,
  kRecordGlobalGCEnd = 10,
  kRecordLocalGCStart = 11,
  kRecordLocalGCEnd = 12,
  kRecordContendedEnter = 17,
  kRecordContendedEntered = 18,
  kRecordContendedExit = 19,
  kRecordMonitorWait = 20,
  kRecordMonitorWaited = 21,
  kRecordThreadStart = 22,
  kRecordThreadEnd = 23,
  kRecordImageLoad = 24,
  kRecordInitialized = 30,
  kRecordShutdown = 31,
  kRecordClassLoad = 33,
  kRecordClassUnload = 35,
  kRecordTraceStop = 51,
  kRecordBeforeSend = 52,
  kRecordAfterSend = 53,
  kRecordRequestStart = 54,
  kRecordRequestEnd = 55,
  kRecordThreadName = 56,
  kRecordThreadNameMore = 57,
  kRecordThreadSwitch = 60,
  kRecordImageUUID = 61,
  kRecordUserFirst = 100,
};

// One of the two network packet buffers: a 12-byte trace-data header, then records.
struct PacketBuffer {
  uint8_t* data;
  uint32_t length;   // header included
  uint32_t count;    // records
  int32_t pending;   // writers filling a slot
  bool awaitingSend; // full: sent as soon as no writer is pending (atomic: read under the swap monitor)
  bool sending;      // a thread is sending it
};

// An entry of the image pool.
struct ImageEntry {
  uint8_t index;         // from 1
  uint32_t eventWord;    // from the load event
  uint32_t recordWord;   // byte 8 of the VM's image record
  char uuid[36];
};

struct GCStatistics {
  uint32_t words[14];
};

// An IPv4 address and a port, both in network byte order.
struct HostAddress {
  uint32_t address;
  uint16_t port;
};

constexpr intptr_t kNoSocket = -1;

struct ControlConnection {
  int protocol;  // kTransportUDP or kTransportTCP
  int state;     // 0 none, 1 TCP server waiting, 2 connected
  intptr_t socket;        // datagram socket, or the connected stream socket; kNoSocket when none
  intptr_t listenSocket;  // TCP
  HostAddress remote;
};

struct AnalyzerState {
  AnalyzerVm vm;
  AnalyzerSettings settings;

  AgentServices services;  // the VM's: the monitors below are its
  void* recordLock;     // record slots, buffer roles, ring position, masks, trigger
  void* swapMonitor;    // writers wait here for a buffer to come back
  void* sendLock;       // whole packets leave the socket one at a time
  void* threadMonitor;  // the agent threads signal their end here

  volatile int tracing;
  volatile int connected;
  volatile int installed;
  volatile int shuttingDown;
  int bufferMode;
  EventMasks masks;  // through loadMasks and storeMasks

  PacketBuffer buffers[2];
  int current;

  uint8_t* ring;
  uint32_t ringCapacity;  // records
  uint32_t ringIndex;
  bool ringWrapped;
  int32_t ringPending;
  volatile int ringSending;

  uint8_t triggerMode;
  uint32_t preTriggerCount;
  uint32_t startCondition, stopCondition;
  bool triggerStarted;  // start condition met
  bool triggerArmed;    // pre-trigger capture: stop at stopIndex
  uint32_t triggerStopIndex;

  GCStatistics statistics;
  uint64_t gcStart[2];  // microseconds at the last start of each kind, 0 when none
  uintptr_t lastUsage;

  uint32_t sequence;
  ElementPool images;
  uint8_t imageCounter;

  // Agent threads.
  volatile int pollRunning, serverRunning;  // how many of each run (a polling thread may be ending)
  uint32_t pollHandle, serverHandle;  // OS handles while they run
  ControlConnection connection;
  uint32_t deviceAddress;  // the device's own address, network order
};

// The one state of the process; NULL before installation and after shutdown.
extern AnalyzerState* gAnalyzer;
// gAnalyzer while it is installed (events are recorded), else NULL.
AnalyzerState* liveAnalyzer();

// ---- Fields shared between the VM's threads and the agent's ----
// Flags, the masks, the buffer mode, the ring pointer, the host's address and the agent
// threads' handles are read on the event path without the record lock; they are always
// read and written whole, through these.
inline bool isTracing(const AnalyzerState* s) { return __atomic_load_n(&s->tracing, __ATOMIC_ACQUIRE) != 0; }
inline void setTracing(AnalyzerState* s, bool on) { __atomic_store_n(&s->tracing, on ? 1 : 0, __ATOMIC_RELEASE); }
inline bool isConnected(const AnalyzerState* s) { return __atomic_load_n(&s->connected, __ATOMIC_ACQUIRE) != 0; }
inline int modeOf(const AnalyzerState* s) { return __atomic_load_n(&s->bufferMode, __ATOMIC_ACQUIRE); }
inline void setMode(AnalyzerState* s, int mode) { __atomic_store_n(&s->bufferMode, mode, __ATOMIC_RELEASE); }
inline uint8_t* ringOf(const AnalyzerState* s) { return __atomic_load_n(&s->ring, __ATOMIC_ACQUIRE); }
inline void setRing(AnalyzerState* s, uint8_t* ring) { __atomic_store_n(&s->ring, ring, __ATOMIC_RELEASE); }
inline EventMasks loadMasks(const AnalyzerState* s) {
  EventMasks m;
  m.filterA = __atomic_load_n(&s->masks.filterA, __ATOMIC_RELAXED);
  m.filterB = __atomic_load_n(&s->masks.filterB, __ATOMIC_RELAXED);
  m.record1 = __atomic_load_n(&s->masks.record1, __ATOMIC_RELAXED);
  m.record2 = __atomic_load_n(&s->masks.record2, __ATOMIC_RELAXED);
  m.control = __atomic_load_n(&s->masks.control, __ATOMIC_RELAXED);
  return m;
}
inline void storeMasks(AnalyzerState* s, const EventMasks& m) {
  __atomic_store_n(&s->masks.filterA, m.filterA, __ATOMIC_RELAXED);
  __atomic_store_n(&s->masks.filterB, m.filterB, __ATOMIC_RELAXED);
  __atomic_store_n(&s->masks.record1, m.record1, __ATOMIC_RELAXED);
  __atomic_store_n(&s->masks.record2, m.record2, __ATOMIC_RELAXED);
  __atomic_store_n(&s->masks.control, m.control, __ATOMIC_RELAXED);
}
inline uint32_t hostAddressOf(const AnalyzerState* s) { return __atomic_load_n(&s->settings.hostAddress, __ATOMIC_ACQUIRE); }
inline void setHost(AnalyzerState* s, uint32_t address, uint16_t port) {
  __atomic_store_n(&s->settings.hostAddress, address, __ATOMIC_RELEASE);
  __atomic_store_n(&s->settings.hostPort, port, __ATOMIC_RELEASE);
}
inline uint32_t loadWord(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
inline void storeWord(uint32_t* word, uint32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// ---- Monitors (the VM's services) ----
inline void enterMonitor(AnalyzerState* s, void* monitor) { s->services.monitorEnter(s->services.context, monitor); }
inline void exitMonitor(AnalyzerState* s, void* monitor) { s->services.monitorExit(s->services.context, monitor); }
// 0 when notified or after millis, else the error.
inline int32_t waitMonitor(AnalyzerState* s, void* monitor, int64_t millis) {
  return s->services.monitorWait(s->services.context, monitor, millis);
}
inline void notifyMonitor(AnalyzerState* s, void* monitor) { s->services.monitorNotifyAll(s->services.context, monitor); }
inline void pause(AnalyzerState* s, int64_t millis) { s->services.sleepMillis(s->services.context, millis); }

// ---- Memory, console text and clocks (the VM's services) ----
inline void* allocateMemory(AnalyzerState* s, size_t size) { return s->services.memAlloc(s->services.context, size); }
inline void freeMemory(AnalyzerState* s, void* block) { s->services.memFree(s->services.context, block); }
// Monotonic clocks in microseconds and milliseconds.
inline uint64_t microsNow(AnalyzerState* s) {
  return s->services.hiresDelta(s->services.context, 0, s->services.hiresClock(s->services.context), 1000000);
}
inline uint64_t millisNow(AnalyzerState* s) {
  return s->services.hiresDelta(s->services.context, 0, s->services.hiresClock(s->services.context), 1000);
}
// A message on the VM's console.
void consolePrintf(AnalyzerState* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Byte order ----
inline void putBE32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}
inline void putBE16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
inline uint32_t getBE32(const uint8_t* at) {
  return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

// ---- Installation and shutdown (analyzer_agent.cpp) ----
// Installs the agent: reads the option text ("NULL" for none), opens the connection and starts
// the agent threads. priority: the installing thread's. False (with the reason printed) when
// it stays out.
bool analyzerInstall(const AgentServices& services, const AnalyzerVm& vm, const char* optionText,
                     uint32_t priority);
// VM shutdown: stops tracing, says goodbye to the host, ends the threads, frees everything.
void analyzerShutdown(AnalyzerState* state);

// ---- VM events (analyzer_events.cpp) ----
// A record of the type when the event filter lets it through.
void recordSimpleEvent(AnalyzerState* state, uint16_t type, const EventThread& thread, uint32_t datum);
// A thread ends: its name records, then its end record.
void recordThreadEnd(AnalyzerState* state, const char* name, const EventThread& thread, uint32_t datum);
// A class load (33) or unload (35).
void recordClassEvent(AnalyzerState* state, uint16_t type, const EventThread& thread, uint8_t dimensions,
                      uint32_t datum);
// A collection's start or end (9 to 12), counted in the statistics.
void recordCollection(AnalyzerState* state, uint16_t type, const EventThread& thread, uint32_t datum);

// ---- Sending (analyzer_comm.cpp) ----
bool openControlConnection(AnalyzerState* state);
// Connects the TCP client socket to the host (connect at startup); starts the polling thread.
bool connectToHost(AnalyzerState* state);
// Sends a packet to the host over the control connection; false when it could not go out.
bool sendPacket(AnalyzerState* state, const uint8_t* data, uint32_t length);
// Sends a redirect carrying address (network order) to a socket, or to an address over UDP.
void sendRedirect(AnalyzerState* state, intptr_t socket, const HostAddress* to, uint32_t address);
bool startAgentThreads(AnalyzerState* state);
bool startPollingThread(AnalyzerState* state);
// Shuts the connected socket down so its reader wakes (under the send lock).
void wakeConnectedSocket(AnalyzerState* state);
void closeListenAndDatagramSockets(AnalyzerState* state);

// ---- Information replies (analyzer_replies.cpp) ----
void sendConnectionInformation(AnalyzerState* state);
void sendStatistics(AnalyzerState* state);
void sendThreadInformation(AnalyzerState* state);
void sendSegmentInformation(AnalyzerState* state);
void sendSpaceInformation(AnalyzerState* state);
void sendImageInformation(AnalyzerState* state);
// Handles a request other than the connection requests.
void processRequest(AnalyzerState* state, const uint8_t* request);

// ---- Records (analyzer_records.cpp) ----
void resetEventMasks(AnalyzerState* state);
// The record writer of VM and user events: tracing, masks and trigger decide. Answers whether
// the record was kept. lastWord replaces the usage change in bytes 20-23.
bool writeEventRecord(AnalyzerState* state, uint16_t type, const EventThread& thread, uint8_t extra, uint32_t datum,
                      bool skipMaskTest, const uint32_t* lastWord = nullptr);
// A record the agent writes itself (timestamp 0 unless given). Kept when tracing and the
// record masks allow it, or always when forced.
void writeAgentRecord(AnalyzerState* state, uint16_t type, uint8_t priority, uint8_t extra, uint32_t handle,
                      const uint8_t* body16, bool forced);
// The name records of one thread (56, then 57 for every further 16 bytes).
void writeThreadNameRecords(AnalyzerState* state, const char* name, uint32_t handle, uint8_t priority, bool forced);
// Name records of the agent threads and of every VM thread.
void writeAllThreadNames(AnalyzerState* state, bool forced);
// Image record groups (24 and two 61) for every known image, priority 255, handle all ones.
void writeImageRecords(AnalyzerState* state);
// A packaged image was loaded on the thread: it joins the pool and its records are written.
void recordImageLoad(AnalyzerState* state, ImageEntry entry, const EventThread& thread);
bool meetsCondition(uint32_t condition, uint16_t type);
bool keptByMasks(const EventMasks& masks, uint16_t type);
bool inEventFilter(const EventMasks& masks, uint16_t type);

void startTracing(AnalyzerState* state, const uint8_t* request);
// Tracing off: masks back to their defaults; networkMode sends names, the stop record and the
// current buffer. triggerStop sends the trigger-stop packet in memoryMode.
void stopTracing(AnalyzerState* state, bool triggerStop);
// Tracing off without sending anything (the host went away).
void dropTracing(AnalyzerState* state);
// Sends the current packet buffer now (request 7, tracing stop).
void flushCurrentBuffer(AnalyzerState* state);
// Sends the memory ring, oldest record first, and frees it.
void sendMemoryBuffer(AnalyzerState* state);
bool allocatePacketBuffers(AnalyzerState* state);
bool allocateRing(AnalyzerState* state, uint32_t bytes);
void gcStarted(AnalyzerState* state, int kind);
void gcEnded(AnalyzerState* state, int kind);

// The calling thread's OS handle, and the thread an agent record is written for.
uint32_t selfHandle(AnalyzerState* state);
EventThread selfEventThread(AnalyzerState* state);
// A UTF-16 text as UTF-8, cut at a whole character so that it fits in size bytes with its NUL.
void utf16ToUtf8(const uint16_t* chars, uint32_t count, char* out, size_t size);
