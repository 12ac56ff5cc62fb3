// Installation of the analyzer (its state, options, connection and threads), the user-event
// native and the shutdown; the VM it watches is behind its binding (analyzer_vm.h).
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "analyzer.h"

// Published at install only once the packet buffers exist, and cleared just before the state is
// freed at shutdown.
AnalyzerState* gAnalyzer = nullptr;

// Returns the state only after installation set the installed flag, so events raised during
// installation or after shutdown began are dropped.
AnalyzerState* liveAnalyzer() {
  AnalyzerState* state = __atomic_load_n(&gAnalyzer, __ATOMIC_SEQ_CST);
  if (!state || !__atomic_load_n(&state->installed, __ATOMIC_SEQ_CST)) return nullptr;
  return state;
}

namespace {

// Adapters so the image pool takes its memory from the VM's services; the context is the state
// handed over in the pool's allocator.
void* poolAllocate(void* context, size_t bytes) { return allocateMemory(static_cast<AnalyzerState*>(context), bytes); }
void poolRelease(void* context, void* memory) { freeMemory(static_cast<AnalyzerState*>(context), memory); }

// Frees only what installation got to: each monitor, buffer and ring is released only when
// non-null, relying on the zeroing done at install.
void freeState(AnalyzerState* state) {
  for (void* monitor : {state->recordLock, state->swapMonitor, state->sendLock, state->threadMonitor})
    if (monitor) state->services.monitorDestroy(state->services.context, monitor);
  poolFree(&state->images);
  for (PacketBuffer& buffer : state->buffers)
    if (buffer.data) freeMemory(state, buffer.data);
  if (state->ring) freeMemory(state, state->ring);
  // Copied out first because the state being freed holds the services its own release needs.
  AgentServices services = state->services;
  services.memFree(services.context, state);
}

}  // namespace

// Text beyond 1023 bytes is cut off by vsnprintf.
void consolePrintf(AnalyzerState* state, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  state->services.outWrite(state->services.context, text);
}

bool analyzerInstall(const AgentServices& services, const AnalyzerVm& vm, const char* optionText,
                     uint32_t priority) {
  // Each failing step below frees the state and answers false; the process-wide pointer and the
  // installed flag are set only after all of them pass.
  auto* state = static_cast<AnalyzerState*>(services.memAlloc(services.context, sizeof(AnalyzerState)));
  bool ok = state != nullptr;
  if (ok) {
    memset(state, 0, sizeof *state);
    state->vm = vm;
    // Zero is a valid descriptor, so both sockets are marked empty explicitly after the memset.
    state->connection.socket = kNoSocket;
    state->connection.listenSocket = kNoSocket;
    state->settings = defaultAnalyzerSettings();
    state->settings.priority = priority;
    state->services = services;
    auto create = [&](const char* name) { return services.monitorCreate(services.context, name); };
    // The chain stops at the first failure; monitors not yet created stay null for freeState to
    // skip.
    ok = (state->recordLock = create("Analyzer record lock")) != nullptr &&
         (state->swapMonitor = create("Analyzer buffer swap")) != nullptr &&
         (state->sendLock = create("Analyzer send lock")) != nullptr &&
         (state->threadMonitor = create("Analyzer threads")) != nullptr &&
         poolInit(&state->images, sizeof(ImageEntry), 16, AgentAllocator{poolAllocate, poolRelease, state});
  }
  if (!ok) {
    const char* text = "Error allocating memory for profiler variables.\n";
    services.outWrite(services.context, text);
    if (state) freeState(state);
    return false;
  }
  storeMasks(state, defaultEventMasks());
  MessageSink sink{&state->services, nullptr};
  bool parsed = parseAnalyzerOptions(optionText, &state->settings, sink);
  // A ring that cannot be allocated is reported as invalid arguments.
  if (parsed && state->settings.bufferMode == kMemoryMode && state->settings.traceAtStartup)
    parsed = allocateRing(state, state->settings.memorySize);
  if (!parsed) {
    consolePrintf(state, "Invalid analyzer command line arguments.\n");
    freeState(state);
    return false;
  }
  setMode(state, state->settings.bufferMode);
  state->deviceAddress = services.ownAddress(services.context);
  if (!openControlConnection(state)) {
    freeState(state);
    return false;
  }
  if (!allocatePacketBuffers(state)) {
    consolePrintf(state, "Error allocating memory for trace buffers, try a smaller buffer size.\n");
    // freeState closes no sockets, so those opened by openControlConnection are closed here.
    closeListenAndDatagramSockets(state);
    freeState(state);
    return false;
  }
  __atomic_store_n(&gAnalyzer, state, __ATOMIC_SEQ_CST);
  // A thread that fails to start is only reported; installation goes on.
  if (!startAgentThreads(state)) {
    consolePrintf(state, "Error creating polling thread.\n");
  }
  // Masks, trigger mode and the tracing flag change together under the record lock, so the event
  // path never sees tracing on with stale masks.
  if (state->settings.traceAtStartup) {
    EventMasks masks = state->settings.eventTypesGiven ? state->settings.masks : defaultEventMasks();
    if (!state->settings.eventTypesGiven) {
      // With no event types in the options, tracing starts with the defaults plus these four
      // types.
      for (const char* type : {"realtime", "jni", "class", "threadswitch"}) addEventType(&masks, type);
    }
    enterMonitor(state, state->recordLock);
    storeMasks(state, masks);
    state->triggerMode = 1;
    setTracing(state, true);
    exitMonitor(state, state->recordLock);
  } else {
    storeMasks(state, state->settings.masks);
  }
  // The host counts as connected only when the connection was made at startup (state 2).
  if (state->settings.connectAtStartup && state->connection.state == 2) {
    __atomic_store_n(&state->connected, 1, __ATOMIC_SEQ_CST);
    sendConnectionInformation(state);
  }
  __atomic_store_n(&state->installed, 1, __ATOMIC_SEQ_CST);
  consolePrintf(state, "Kaltview %d.%d Installed.\n", 2, 0);
  return true;
}

void analyzerShutdown(AnalyzerState* state) {
  int expected = 1;
  // Only the caller that turns installed from 1 to 0 proceeds; from then on liveAnalyzer returns
  // null, so no further user events are recorded.
  if (!__atomic_compare_exchange_n(&state->installed, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return;
  while (__atomic_load_n(&state->ringSending, __ATOMIC_SEQ_CST)) pause(state, 200);
  if (isConnected(state)) {
    if (isTracing(state)) {
      bool memory = modeOf(state) == kMemoryMode;
      stopTracing(state, false);
      if (memory) sendMemoryBuffer(state);
    }
    // Socket and remote address are read together under the send lock.
    enterMonitor(state, state->sendLock);
    intptr_t socket = state->connection.socket;
    HostAddress remote = state->connection.remote;
    exitMonitor(state, state->sendLock);
    // The redirect carries the device's address, or the host address when that is zero; over UDP
    // it goes to the remote address.
    uint32_t own = state->deviceAddress ? state->deviceAddress : hostAddressOf(state);
    sendRedirect(state, socket, state->connection.protocol == kTransportUDP ? &remote : nullptr, own);
    // Gives the goodbye time to leave before the socket is shut down.
    pause(state, 400);
  }
  __atomic_store_n(&state->shuttingDown, 1, __ATOMIC_SEQ_CST);
  // Wakes a thread blocked reading the socket so it sees shuttingDown and ends; the loop then
  // waits in 100 ms slices until both thread counts are zero.
  wakeConnectedSocket(state);
  enterMonitor(state, state->threadMonitor);
  while (__atomic_load_n(&state->pollRunning, __ATOMIC_SEQ_CST) ||
         __atomic_load_n(&state->serverRunning, __ATOMIC_SEQ_CST))
    waitMonitor(state, state->threadMonitor, 100);
  exitMonitor(state, state->threadMonitor);
  closeListenAndDatagramSockets(state);
  state->vm.shutdown(state->vm.context);
  __atomic_store_n(&gAnalyzer, static_cast<AnalyzerState*>(nullptr), __ATOMIC_SEQ_CST);
  freeState(state);
}

extern "C" __attribute__((visibility("default"))) void JNICALL
Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent(JNIEnv* env, jclass, jint type) {
  // Only a VM with the agent installed records user events; in any other VM (the library
  // loaded by plain Java code) the call does nothing.
  AnalyzerState* state = liveAnalyzer();
  EventThread thread{};
  if (!state || !env || !state->vm.userEventThread(state->vm.context, env, &thread)) return;
  // Only the low 16 bits give the type: 0x10064 is recorded as type 100.
  writeEventRecord(state, static_cast<uint16_t>(type & 0xFFFF), thread, 0, 0, false);
}
