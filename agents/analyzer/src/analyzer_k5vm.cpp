// The analyzer in the K5 VM: K5VMDllMain installs it at stage 2, and the VM's and the
// collector's hooks become trace records.
#include <string.h>

#include <string>

#include "analyzer_k5vm.h"
#include "k5port_services.h"

namespace {

// The VM hooks that installInVm registers and unregisterHooks removes, all with onVMEvent. Both
// loops walk this same array, so a hook added here is both registered and removed.
const uintptr_t kVMEvents[] = {
    K5HOOK_VM_INITIALIZED,        K5HOOK_VM_SHUTTING_DOWN,         K5HOOK_VM_THREAD_STARTED,
    K5HOOK_VM_THREAD_END,         K5HOOK_VM_CLASS_LOAD,            K5HOOK_VM_MONITOR_CONTENDED_ENTER,
    K5HOOK_VM_MONITOR_CONTENDED_ENTERED, K5HOOK_VM_NATIVE_METHOD_ENTER, K5HOOK_VM_NATIVE_METHOD_RETURN,
    K5HOOK_VM_MONITOR_CONTENDED_EXIT, K5HOOK_VM_MONITOR_WAIT,      K5HOOK_VM_MONITOR_WAITED,
    K5HOOK_VM_PACKAGED_IMAGE_LOADED, K5HOOK_VM_CLASS_UNLOAD, K5HOOK_VM_THREAD_SWITCH,
};
// The collector's hooks. They are registered on gcHooks with onGCEvent and removed the same way.
const uintptr_t kGCEvents[] = {K5HOOK_GC_GLOBAL_START, K5HOOK_GC_GLOBAL_END, K5HOOK_GC_LOCAL_START,
                               K5HOOK_GC_LOCAL_END};

// Frame callback for programPosition. It keeps the first frame's pc in userData1 and stops the
// walk at once.
uintptr_t topFramePC(K5VMThread*, K5StackWalkState* walk) {
  walk->userData1 = reinterpret_cast<void*>(walk->pc);
  return K5_STACKWALK_STOP_ITERATING;
}

// The thread's current program position: the bytecode position of its top frame.
uint32_t programPosition(K5VMThread* thread) {
  // A null thread has no stack, so its position is 0.
  if (!thread) return 0;
  // Value-initialised, so userData1 stays null and the result is 0 if the walk visits no frame.
  K5StackWalkState walk{};
  walk.walkThread = thread;
  walk.maxFrames = 1;
  walk.frameWalkFunction = topFramePC;
  k5vm_walkStack(thread, &walk);
  // Only the low 32 bits of the pc are kept.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(walk.userData1));
}

// The element code of a primitive class, 0 for any other class.
uint32_t primitiveCode(const K5Class* clazz) {
  static const struct {
    const char* name;
    uint32_t code;
  } codes[] = {{"void", 1}, {"boolean", 2}, {"byte", 3}, {"char", 4}, {"short", 5},
               {"int", 6},  {"long", 7},    {"double", 8}, {"float", 9}};
  // Only a class flagged primitive that has a name is looked up. Arrays, ordinary classes and null
  // give 0.
  if (!clazz || !(clazz->flags & K5_CLASS_PRIMITIVE) || !clazz->name) return 0;
  // The name is matched in turn against the nine names. A primitive with any other name also gives
  // 0.
  for (const auto& entry : codes)
    if (strcmp(clazz->name, entry.name) == 0) return entry.code;
  return 0;
}

// A load record carries the array dimensions (0 for a non-array) and a datum. The datum is the
// leaf type's primitive code, or else the low 32 bits of the leaf class pointer. An array class of
// arity 2 whose leaf is int gives dimensions 2 and datum 6.
void classLoaded(AnalyzerState* state, K5VMClassEvent* event) {
  K5Class* clazz = event->clazz;
  uint8_t dimensions = 0;
  K5Class* leaf = clazz;
  // A null class takes neither branch: dimensions stay 0 and, since primitiveCode gives 0, the
  // datum is the null pointer's 0.
  if (clazz && (clazz->flags & K5_CLASS_ARRAY)) {
    // The arity is cut to 8 bits.
    dimensions = static_cast<uint8_t>(clazz->arity);
    // An array without a leaf component type stands as its own leaf.
    leaf = clazz->leafComponentType ? clazz->leafComponentType : clazz;
  }
  uint32_t code = primitiveCode(leaf);
  uint32_t datum = code ? code : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(leaf));
  recordClassEvent(state, kRecordClassLoad, k5EventThread(event->currentThread), dimensions, datum);
}

void threadEnded(AnalyzerState* state, K5VMThread* thread) {
  // The main thread makes no end record, just as the start hook makes no start record for it.
  if (thread == gK5Binding.vm->mainThread) return;
  char name[256];
  // The name goes into a 256-byte buffer and is empty when the thread has no thread object.
  k5ThreadName(gK5Binding.vm, thread, name, sizeof name);
  recordThreadEnd(state, name, k5EventThread(thread), programPosition(thread));
}

// A packaged image joins the pool with the uuid of its packaged executable ("Unknown" without).
void imageLoaded(AnalyzerState* state, K5VMImageEvent* event) {
  // Zeroed, so bytes past a shorter uuid, and the fallback below, stay 0.
  ImageEntry entry{};
  entry.eventWord = static_cast<uint32_t>(event->eventWord);
  entry.recordWord = event->image ? event->image->recordWord : 0;
  K5JavaVM* vm = gK5Binding.vm;
  // Without an image, or without a packaged executable behind its ROM image, the "Unknown"
  // fallback is used.
  void* qxe = event->image ? uxaQxePointerFromRomImagePointer(vm, event->image->romImage) : nullptr;
  K5JarInfoValue* values = nullptr;
  uint32_t count = 0;
  bool found = false;
  if (qxe && uxaGetJarInfoValues(vm, qxe, &values, &count) == 0) {
    for (uint32_t i = 0; i < count; i++) {
      if (values[i].name && values[i].value && strcmp(values[i].name, "uuid") == 0) {
        // At most sizeof entry.uuid bytes are copied, and no terminator is added.
        memcpy(entry.uuid, values[i].value, strnlen(values[i].value, sizeof entry.uuid));
        found = true;
      }
    }
    // The values are freed only when they were obtained.
    uxaFreeJarInfoValues(vm, values);
  }
  // Only the seven letters are copied; the zeroed entry supplies what follows.
  if (!found) memcpy(entry.uuid, "Unknown", 7);
  recordImageLoad(state, entry, k5EventThread(event->currentThread));
}

// The record a monitor hook makes; 0 for any other hook.
static uint16_t monitorRecordType(uintptr_t event) {
  switch (event) {
    case K5HOOK_VM_MONITOR_CONTENDED_ENTER: return kRecordContendedEnter;
    case K5HOOK_VM_MONITOR_CONTENDED_ENTERED: return kRecordContendedEntered;
    case K5HOOK_VM_MONITOR_CONTENDED_EXIT: return kRecordContendedExit;
    case K5HOOK_VM_MONITOR_WAIT: return kRecordMonitorWait;
    case K5HOOK_VM_MONITOR_WAITED: return kRecordMonitorWaited;
    // Not reached from onVMEvent, which calls this only for the five monitor hooks.
    default: return 0;
  }
}

// Every VM hook lands here. Hooks that arrive while no analyzer is live are dropped. The first
// word of each hook's data is read as its current thread before the hook is told apart.
void onVMEvent(K5HookInterface*, uintptr_t event, void* data, void*) {
  AnalyzerState* state = liveAnalyzer();
  if (!state) return;
  K5VMThread* thread = *static_cast<K5VMThread**>(data);
  // Records a one-datum event on the thread the hook came on.
  auto simple = [&](uint16_t type, uint32_t datum) { recordSimpleEvent(state, type, k5EventThread(thread), datum); };
  switch (event) {
    case K5HOOK_VM_INITIALIZED:
      // Initialisation makes no record. It only prints a console line when its type is in the
      // loaded event filter.
      if (inEventFilter(loadMasks(state), kRecordInitialized))
        consolePrintf(state, "Unexpected Event Reported: %i\n", kRecordInitialized);
      break;
    case K5HOOK_VM_SHUTTING_DOWN:
      analyzerShutdown(state);
      break;
    case K5HOOK_VM_THREAD_STARTED:
      // The main thread gets no start record.
      if (thread != gK5Binding.vm->mainThread) simple(kRecordThreadStart, programPosition(thread));
      break;
    case K5HOOK_VM_THREAD_END:
      threadEnded(state, thread);
      break;
    case K5HOOK_VM_CLASS_LOAD:
      classLoaded(state, static_cast<K5VMClassEvent*>(data));
      break;
    case K5HOOK_VM_CLASS_UNLOAD:
      // An unload record has dimension 0 and the class pointer's low 32 bits, never a primitive
      // code.
      recordClassEvent(state, kRecordClassUnload, k5EventThread(thread), 0,
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(static_cast<K5VMClassEvent*>(data)->clazz)));
      break;
    case K5HOOK_VM_MONITOR_CONTENDED_ENTER:
    case K5HOOK_VM_MONITOR_CONTENDED_ENTERED:
    case K5HOOK_VM_MONITOR_CONTENDED_EXIT:
    case K5HOOK_VM_MONITOR_WAIT:
    case K5HOOK_VM_MONITOR_WAITED:
      // All five monitor hooks record the thread's bytecode position as their datum.
      simple(monitorRecordType(event), programPosition(thread));
      break;
    case K5HOOK_VM_NATIVE_METHOD_ENTER:
    case K5HOOK_VM_NATIVE_METHOD_RETURN: {
      auto* methodEvent = static_cast<K5VMMethodEvent*>(data);
      // The datum is the low 32 bits of the method pointer.
      simple(event == K5HOOK_VM_NATIVE_METHOD_ENTER ? kRecordNativeEnter : kRecordNativeReturn,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(methodEvent->method)));
      break;
    }
    case K5HOOK_VM_THREAD_SWITCH:
      // Thread switches are asked for by their bit in the control mask (et=threadswitch).
      writeEventRecord(state, kRecordThreadSwitch, k5EventThread(thread), 0, programPosition(thread), false);
      break;
    case K5HOOK_VM_PACKAGED_IMAGE_LOADED:
      imageLoaded(state, static_cast<K5VMImageEvent*>(data));
      break;
    // Hooks not listed here are ignored.
    default:
      break;
  }
}

void onGCEvent(K5HookInterface*, uintptr_t event, void* data, void*) {
  AnalyzerState* state = liveAnalyzer();
  if (!state) return;
  // The GC hooks' data is read as a thread event naming the thread that collects.
  K5VMThread* thread = static_cast<K5VMThreadEvent*>(data)->currentThread;
  uint16_t type;
  switch (event) {
    case K5HOOK_GC_GLOBAL_START: type = kRecordGlobalGCStart; break;
    case K5HOOK_GC_GLOBAL_END: type = kRecordGlobalGCEnd; break;
    case K5HOOK_GC_LOCAL_START: type = kRecordLocalGCStart; break;
    case K5HOOK_GC_LOCAL_END: type = kRecordLocalGCEnd; break;
    // Any other GC event returns before a record is made.
    default: return;
  }
  // Only global collections carry the thread's bytecode position; local ones record 0.
  recordCollection(state, type, k5EventThread(thread), type == kRecordGlobalGCStart || type == kRecordGlobalGCEnd
                                                           ? programPosition(thread)
                                                           : 0);
}

void unregisterHooks(K5JavaVM* vm) {
  // Uses the same arrays, callbacks and null user data as the registration in installInVm.
  for (uintptr_t event : kVMEvents) k5hook_unregister(vm->vmHooks, event, onVMEvent, nullptr);
  for (uintptr_t event : kGCEvents) k5hook_unregister(vm->gcHooks, event, onGCEvent, nullptr);
}

bool k5UserEventThread(void* context, JNIEnv* env, EventThread* thread) {
  JavaVM* javaVM = nullptr;
  auto* binding = static_cast<K5Binding*>(context);
  // An environment is accepted only when it belongs to this binding's VM and that VM has analyzer
  // options set.
  if (env->GetJavaVM(&javaVM) != JNI_OK || javaVM != reinterpret_cast<JavaVM*>(binding->vm)) return false;
  // The JNIEnv pointer is used as the VM thread itself, as memorySpaceName and k5ReleaseSpaceClass
  // also do.
  auto* vmThread = reinterpret_cast<K5VMThread*>(env);
  if (!vmThread->javaVM || !vmThread->javaVM->analyzerOptions) return false;
  *thread = k5EventThread(vmThread);
  return true;
}

void k5Shutdown(void* context) {
  auto* binding = static_cast<K5Binding*>(context);
  // The hooks are removed first, so no further event reaches the analyzer, and then the
  // MemorySpace global reference is dropped.
  unregisterHooks(binding->vm);
  k5ReleaseSpaceClass(binding);
}

void installInVm(K5JavaVM* vm) {
  k5vm_setAgentLibraryName(vm, "k5prf24");
  // A VM that already has analyzer options only gets its library name set, so a repeated call does
  // not register the hooks twice.
  if (vm->analyzerOptions) return;
  // The option string is the text after the first colon. For -Xanalyze:et=threadswitch it is
  // et=threadswitch. Without the argument, or without a colon, the literal NULL is passed.
  const char* argument = k5vm_findArgument(vm, "-Xanalyze:", 1);
  const char* colon = argument ? strchr(argument, ':') : nullptr;
  const char* optionText = colon ? colon + 1 : "NULL";
  for (uintptr_t event : kVMEvents) k5hook_register(vm->vmHooks, event, onVMEvent, nullptr);
  for (uintptr_t event : kGCEvents) k5hook_register(vm->gcHooks, event, onGCEvent, nullptr);
  // The option text stays with the VM; the agent keeps the copy (one VM per process).
  static std::string keptOptions;
  keptOptions = optionText;
  vm->extendedRuntimeFlags |= K5_VM_FLAG_ANALYZER_INSTALLED;
  // analyzerOptions now points into the static copy. Its non-null value is what installInVm and
  // k5UserEventThread test.
  vm->analyzerOptions = &keptOptions[0];
  // The binding is reset before the table is built over it, so the MemorySpace lookups start unset
  // and enabled.
  gK5Binding = K5Binding{};
  gK5Binding.vm = vm;
  AnalyzerVm binding = k5AnalyzerVm();
  binding.userEventThread = k5UserEventThread;
  binding.shutdown = k5Shutdown;
  // Turns on the stack-usage accounting that describeThread later reads.
  k5thread_enable_stack_usage(1);
  // The core starts with the VM's port services and the installing thread's priority.
  analyzerInstall(k5PortServices(vm->portLibrary), binding, optionText,
                  static_cast<uint32_t>(k5thread_get_priority(k5thread_self())));
}

}  // namespace

EventThread k5EventThread(K5VMThread* thread) {
  // A null thread, or one without an OS thread, reports the calling thread's handle with priority
  // 0.
  if (!thread || !thread->osThread) return EventThread{static_cast<uint32_t>(k5thread_get_handle(k5thread_self())), 0};
  return EventThread{static_cast<uint32_t>(k5thread_get_handle(thread->osThread)),
                     static_cast<uint8_t>(k5thread_get_priority(thread->osThread))};
}

extern "C" __attribute__((visibility("default"))) jint JNICALL K5VMDllMain(JavaVM* javaVM, jint stage, void*) {
  // Only the agents-started stage with a non-null VM installs the analyzer. Every stage returns 0.
  if (stage == K5VM_STAGE_AGENTS_STARTED && javaVM) installInVm(reinterpret_cast<K5JavaVM*>(javaVM));
  return 0;
}
