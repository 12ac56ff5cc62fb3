// Installation of the analyzer in the VM, its VM and collector hooks, the user-event native
// and the shutdown.
#include <string.h>

#include <string>

#include "analyzer.h"

AnalyzerState* gAnalyzer = nullptr;

namespace {

const uintptr_t kVMEvents[] = {
    K5HOOK_VM_INITIALIZED,        K5HOOK_VM_SHUTTING_DOWN,         K5HOOK_VM_THREAD_STARTED,
    K5HOOK_VM_THREAD_END,         K5HOOK_VM_CLASS_LOAD,            K5HOOK_VM_MONITOR_CONTENDED_ENTER,
    K5HOOK_VM_MONITOR_CONTENDED_ENTERED, K5HOOK_VM_NATIVE_METHOD_ENTER, K5HOOK_VM_NATIVE_METHOD_RETURN,
    K5HOOK_VM_MONITOR_CONTENDED_EXIT, K5HOOK_VM_MONITOR_WAIT,      K5HOOK_VM_MONITOR_WAITED,
    K5HOOK_VM_PACKAGED_IMAGE_LOADED, K5HOOK_VM_CLASS_UNLOAD, K5HOOK_VM_THREAD_SWITCH,
};
const uintptr_t kGCEvents[] = {K5HOOK_GC_GLOBAL_START, K5HOOK_GC_GLOBAL_END, K5HOOK_GC_LOCAL_START,
                               K5HOOK_GC_LOCAL_END};

AnalyzerState* liveState() {
  AnalyzerState* state = __atomic_load_n(&gAnalyzer, __ATOMIC_SEQ_CST);
  if (!state || !__atomic_load_n(&state->installed, __ATOMIC_SEQ_CST)) return nullptr;
  return state;
}

uintptr_t topFramePC(K5VMThread*, K5StackWalkState* walk) {
  walk->userData1 = reinterpret_cast<void*>(walk->pc);
  return K5_STACKWALK_STOP_ITERATING;
}

// The thread's current program position: the bytecode position of its top frame.
uint32_t programPosition(K5VMThread* thread) {
  if (!thread) return 0;
  K5StackWalkState walk{};
  walk.walkThread = thread;
  walk.maxFrames = 1;
  walk.frameWalkFunction = topFramePC;
  k5vm_walkStack(thread, &walk);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(walk.userData1));
}

// The element code of a primitive class, 0 for any other class.
uint32_t primitiveCode(const K5Class* clazz) {
  static const struct {
    const char* name;
    uint32_t code;
  } codes[] = {{"void", 1}, {"boolean", 2}, {"byte", 3}, {"char", 4}, {"short", 5},
               {"int", 6},  {"long", 7},    {"double", 8}, {"float", 9}};
  if (!clazz || !(clazz->flags & K5_CLASS_PRIMITIVE) || !clazz->name) return 0;
  for (const auto& entry : codes)
    if (strcmp(clazz->name, entry.name) == 0) return entry.code;
  return 0;
}

void classLoaded(AnalyzerState* state, K5VMClassEvent* event) {
  if (!isTracing(state) || !(loadMasks(state).record2 & 1)) return;
  K5Class* clazz = event->clazz;
  uint8_t dimensions = 0;
  K5Class* leaf = clazz;
  if (clazz && (clazz->flags & K5_CLASS_ARRAY)) {
    dimensions = static_cast<uint8_t>(clazz->arity);
    leaf = clazz->leafComponentType ? clazz->leafComponentType : clazz;
  }
  uint32_t code = primitiveCode(leaf);
  uint32_t datum = code ? code : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(leaf));
  writeEventRecord(state, kRecordClassLoad, event->currentThread, dimensions, datum, true);
}

void threadEnded(AnalyzerState* state, K5VMThread* thread) {
  bool afterStop = !isTracing(state) && modeOf(state) == kMemoryMode && ringOf(state);
  if (!isTracing(state) && !afterStop) return;
  if (thread == state->vm->mainThread) return;
  char name[256];
  threadName(state->vm, thread, name, sizeof name);
  writeThreadNameRecords(state, name, threadHandle(thread), threadPriority(thread), afterStop);
  writeEventRecord(state, kRecordThreadEnd, thread, 0, programPosition(thread), false);
}

void onVMEvent(K5HookInterface*, uintptr_t event, void* data, void*) {
  AnalyzerState* state = liveState();
  if (!state) return;
  K5VMThread* thread = *static_cast<K5VMThread**>(data);
  auto simple = [&](uint16_t type, uint32_t datum) {
    if (inEventFilter(loadMasks(state), type)) writeEventRecord(state, type, thread, 0, datum, false);
  };
  switch (event) {
    case K5HOOK_VM_INITIALIZED:
      if (inEventFilter(loadMasks(state), kRecordInitialized))
        state->port->tty_printf(state->port, "Unexpected Event Reported: %i\n", kRecordInitialized);
      break;
    case K5HOOK_VM_SHUTTING_DOWN:
      analyzerShutdown(state);
      break;
    case K5HOOK_VM_THREAD_STARTED:
      if (thread != state->vm->mainThread) simple(kRecordThreadStart, programPosition(thread));
      break;
    case K5HOOK_VM_THREAD_END:
      if (inEventFilter(loadMasks(state), kRecordThreadEnd)) threadEnded(state, thread);
      break;
    case K5HOOK_VM_CLASS_LOAD:
      if (inEventFilter(loadMasks(state), kRecordClassLoad)) classLoaded(state, static_cast<K5VMClassEvent*>(data));
      break;
    case K5HOOK_VM_CLASS_UNLOAD:
      if (inEventFilter(loadMasks(state), kRecordClassUnload) && isTracing(state) && (loadMasks(state).record2 & 4)) {
        auto* classEvent = static_cast<K5VMClassEvent*>(data);
        writeEventRecord(state, kRecordClassUnload, thread, 0,
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(classEvent->clazz)), true);
      }
      break;
    case K5HOOK_VM_MONITOR_CONTENDED_ENTER:
      simple(kRecordContendedEnter, programPosition(thread));
      break;
    case K5HOOK_VM_MONITOR_CONTENDED_ENTERED:
      simple(kRecordContendedEntered, programPosition(thread));
      break;
    case K5HOOK_VM_MONITOR_CONTENDED_EXIT:
      simple(kRecordContendedExit, programPosition(thread));
      break;
    case K5HOOK_VM_MONITOR_WAIT:
      simple(kRecordMonitorWait, programPosition(thread));
      break;
    case K5HOOK_VM_MONITOR_WAITED:
      simple(kRecordMonitorWaited, programPosition(thread));
      break;
    case K5HOOK_VM_NATIVE_METHOD_ENTER:
    case K5HOOK_VM_NATIVE_METHOD_RETURN: {
      auto* methodEvent = static_cast<K5VMMethodEvent*>(data);
      simple(event == K5HOOK_VM_NATIVE_METHOD_ENTER ? kRecordNativeEnter : kRecordNativeReturn,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(methodEvent->method)));
      break;
    }
    case K5HOOK_VM_THREAD_SWITCH:
      // Thread switches are asked for by their bit in the control mask (et=threadswitch).
      writeEventRecord(state, kRecordThreadSwitch, thread, 0, programPosition(thread), false);
      break;
    case K5HOOK_VM_PACKAGED_IMAGE_LOADED:
      recordImageLoad(state, static_cast<K5VMImageEvent*>(data));
      break;
    default:
      break;
  }
}

void onGCEvent(K5HookInterface*, uintptr_t event, void* data, void*) {
  AnalyzerState* state = liveState();
  if (!state) return;
  K5VMThread* thread = static_cast<K5VMThreadEvent*>(data)->currentThread;
  uint16_t type;
  switch (event) {
    case K5HOOK_GC_GLOBAL_START: type = kRecordGlobalGCStart; break;
    case K5HOOK_GC_GLOBAL_END: type = kRecordGlobalGCEnd; break;
    case K5HOOK_GC_LOCAL_START: type = kRecordLocalGCStart; break;
    case K5HOOK_GC_LOCAL_END: type = kRecordLocalGCEnd; break;
    default: return;
  }
  if (!inEventFilter(loadMasks(state), type)) return;
  int kind = type <= kRecordGlobalGCEnd ? 0 : 1;
  bool start = type == kRecordGlobalGCStart || type == kRecordLocalGCStart;
  if (start)
    gcStarted(state, kind);
  else
    gcEnded(state, kind);
  uint32_t datum = kind == 0 ? programPosition(thread) : 0;
  writeEventRecord(state, type, thread, 0, datum, false);
}

void* stateAllocate(void* context, size_t bytes) {
  auto* port = static_cast<K5PortLibrary*>(context);
  return port->mem_allocate_memory(port, bytes, "analyzer pool");
}
void stateRelease(void* context, void* memory) {
  auto* port = static_cast<K5PortLibrary*>(context);
  port->mem_free_memory(port, memory);
}

uint32_t lookUpDeviceAddress(K5PortLibrary* port) {
  char name[256] = {};
  if (port->sock_gethostname(port, name, sizeof name - 1) != 0) return 0;
  K5HostEnt host{};
  if (port->sock_gethostbyname(port, name, &host) != 0) return 0;
  uint32_t address = host.addressCount > 0 ? host.addresses[0] : 0;
  port->sock_freehostent(port, &host);
  return address;
}

void freeState(AnalyzerState* state) {
  K5PortLibrary* port = state->port;
  if (state->recordLock) k5thread_monitor_destroy(state->recordLock);
  if (state->swapMonitor) k5thread_monitor_destroy(state->swapMonitor);
  if (state->sendLock) k5thread_monitor_destroy(state->sendLock);
  if (state->threadMonitor) k5thread_monitor_destroy(state->threadMonitor);
  poolFree(&state->images);
  for (PacketBuffer& buffer : state->buffers)
    if (buffer.data) port->mem_free_memory(port, buffer.data);
  if (state->ring) port->mem_free_memory(port, state->ring);
  port->mem_free_memory(port, state);
}

void unregisterHooks(K5JavaVM* vm) {
  for (uintptr_t event : kVMEvents) k5hook_unregister(vm->vmHooks, event, onVMEvent, nullptr);
  for (uintptr_t event : kGCEvents) k5hook_unregister(vm->gcHooks, event, onGCEvent, nullptr);
}

}  // namespace

void analyzerInstall(K5JavaVM* vm) {
  K5PortLibrary* port = vm->portLibrary;
  k5vm_setAgentLibraryName(vm, "k5prf24");
  if (vm->analyzerOptions) return;
  const char* argument = k5vm_findArgument(vm, "-Xanalyze:", 1);
  const char* colon = argument ? strchr(argument, ':') : nullptr;
  const char* optionText = colon ? colon + 1 : "NULL";
  for (uintptr_t event : kVMEvents) k5hook_register(vm->vmHooks, event, onVMEvent, nullptr);
  for (uintptr_t event : kGCEvents) k5hook_register(vm->gcHooks, event, onGCEvent, nullptr);
  // The option text stays with the VM; the agent keeps the copy (one VM per process).
  static std::string keptOptions;
  keptOptions = optionText;
  vm->extendedRuntimeFlags |= K5_VM_FLAG_ANALYZER_INSTALLED;
  vm->analyzerOptions = &keptOptions[0];

  auto* state = static_cast<AnalyzerState*>(port->mem_allocate_memory(port, sizeof(AnalyzerState), "analyzer state"));
  bool ok = state != nullptr;
  if (ok) {
    memset(state, 0, sizeof *state);
    state->vm = vm;
    state->port = port;
    state->settings = defaultAnalyzerSettings();
    state->settings.priority = static_cast<uint32_t>(k5thread_get_priority(k5thread_self()));
    ok = k5thread_monitor_init_with_name(&state->recordLock, 0, "Analyzer record lock") == 0 &&
         k5thread_monitor_init_with_name(&state->swapMonitor, 0, "Analyzer buffer swap") == 0 &&
         k5thread_monitor_init_with_name(&state->sendLock, 0, "Analyzer send lock") == 0 &&
         k5thread_monitor_init_with_name(&state->threadMonitor, 0, "Analyzer threads") == 0 &&
         poolInit(&state->images, sizeof(ImageEntry), 16, AgentAllocator{stateAllocate, stateRelease, port});
  }
  if (!ok) {
    port->tty_printf(port, "Error allocating memory for profiler variables.\n");
    if (state) freeState(state);
    return;
  }
  storeMasks(state, defaultEventMasks());
  MessageSink sink{port, nullptr};
  bool parsed = parseAnalyzerOptions(optionText, &state->settings, sink);
  if (parsed && state->settings.bufferMode == kMemoryMode && state->settings.traceAtStartup)
    parsed = allocateRing(state, state->settings.memorySize);
  if (!parsed) {
    port->tty_printf(port, "Invalid analyzer command line arguments.\n");
    freeState(state);
    return;
  }
  setMode(state, state->settings.bufferMode);
  state->deviceAddress = lookUpDeviceAddress(port);
  k5thread_enable_stack_usage(1);
  if (!openControlConnection(state)) {
    freeState(state);
    return;
  }
  if (!allocatePacketBuffers(state)) {
    port->tty_printf(port, "Error allocating memory for trace buffers, try a smaller buffer size.\n");
    closeListenAndDatagramSockets(state);
    freeState(state);
    return;
  }
  __atomic_store_n(&gAnalyzer, state, __ATOMIC_SEQ_CST);
  if (!startAgentThreads(state)) {
    port->tty_printf(port, "Error creating polling thread.\n");
  }
  if (state->settings.traceAtStartup) {
    EventMasks masks = state->settings.eventTypesGiven ? state->settings.masks : defaultEventMasks();
    if (!state->settings.eventTypesGiven) {
      for (const char* type : {"realtime", "jni", "class", "threadswitch"}) addEventType(&masks, type);
    }
    k5thread_monitor_enter(state->recordLock);
    storeMasks(state, masks);
    state->triggerMode = 1;
    setTracing(state, true);
    k5thread_monitor_exit(state->recordLock);
  } else {
    storeMasks(state, state->settings.masks);
  }
  if (state->settings.connectAtStartup && state->connection.state == 2) {
    __atomic_store_n(&state->connected, 1, __ATOMIC_SEQ_CST);
    sendConnectionInformation(state);
  }
  __atomic_store_n(&state->installed, 1, __ATOMIC_SEQ_CST);
  port->tty_printf(port, "Kaltview %d.%d Installed.\n", 2, 0);
}

void analyzerShutdown(AnalyzerState* state) {
  K5PortLibrary* port = state->port;
  int expected = 1;
  if (!__atomic_compare_exchange_n(&state->installed, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return;
  while (__atomic_load_n(&state->ringSending, __ATOMIC_SEQ_CST)) k5thread_sleep(200);
  if (isConnected(state)) {
    if (isTracing(state)) {
      bool memory = modeOf(state) == kMemoryMode;
      stopTracing(state, false);
      if (memory) sendMemoryBuffer(state);
    }
    k5thread_monitor_enter(state->sendLock);
    k5socket_t socket = state->connection.socket;
    K5SockAddr remote = state->connection.remote;
    k5thread_monitor_exit(state->sendLock);
    uint32_t own = state->deviceAddress ? state->deviceAddress : hostAddressOf(state);
    sendRedirect(state, socket, state->connection.protocol == kTransportUDP ? &remote : nullptr, own);
    k5thread_sleep(400);
  }
  __atomic_store_n(&state->shuttingDown, 1, __ATOMIC_SEQ_CST);
  wakeConnectedSocket(state);
  k5thread_monitor_enter(state->threadMonitor);
  while (__atomic_load_n(&state->pollRunning, __ATOMIC_SEQ_CST) ||
         __atomic_load_n(&state->serverRunning, __ATOMIC_SEQ_CST))
    k5thread_monitor_wait_timed(state->threadMonitor, 100, 0);
  k5thread_monitor_exit(state->threadMonitor);
  closeListenAndDatagramSockets(state);
  unregisterHooks(state->vm);
  releaseSpaceClass(state);
  __atomic_store_n(&gAnalyzer, static_cast<AnalyzerState*>(nullptr), __ATOMIC_SEQ_CST);
  (void)port;
  freeState(state);
}

extern "C" {

__attribute__((visibility("default"))) jint JNICALL K5VMDllMain(JavaVM* javaVM, jint stage, void*) {
  if (stage == K5VM_STAGE_AGENTS_STARTED && javaVM) analyzerInstall(reinterpret_cast<K5JavaVM*>(javaVM));
  return 0;
}

__attribute__((visibility("default"))) void JNICALL
Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent(JNIEnv* env, jclass, jint type) {
  // Only a K5 VM with the agent installed records user events; in any other VM (the library
  // loaded by plain Java code) the call does nothing.
  AnalyzerState* state = liveState();
  if (!state || !env) return;
  JavaVM* javaVM = nullptr;
  if (env->GetJavaVM(&javaVM) != JNI_OK || javaVM != reinterpret_cast<JavaVM*>(state->vm)) return;
  auto* thread = reinterpret_cast<K5VMThread*>(env);
  if (!thread->javaVM || !thread->javaVM->analyzerOptions) return;
  writeEventRecord(state, static_cast<uint16_t>(type & 0xFFFF), thread, 0, 0, false);
}

}  // extern "C"
