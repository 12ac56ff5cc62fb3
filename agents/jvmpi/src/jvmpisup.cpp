// The JVMPI profiling-interface provider: loaded into the K5 VM through JVM_OnLoad, it stores a
// JVMPI 1.2 interface table in the VM record, turns the VM's, the collector's and the JIT's
// hook events into JVMPI events and answers the interface's utility functions.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <utility>
#include <mutex>
#include <string>

#include "dumps.h"
#include "provider.h"

// Gives the entry points C linkage and default visibility, so the library exports them under their
// plain, unmangled names.
#define PROVIDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace jvmpiprovider {

// The one state record all files of the provider read; its vm field is set by the first JVM_OnLoad
// that claims it.
Provider provider;

// Does nothing until registerTrace has stored a trace interface that offers Assertion, so checks
// made before or without tracing go unreported.
void assertion(const char* text, int line) {
  if (provider.trace && provider.trace->Assertion)
    provider.trace->Assertion(currentThread(), &provider.module, kTraceAssertion, text, "jvmpi/jvmpisup", line);
}

}  // namespace jvmpiprovider

using namespace jvmpiprovider;

namespace {

// provider.trace is set only after RegisterModule succeeds, so a refused registration leaves every
// trace call in the provider skipped.
void registerTrace(JavaVM* javaVM) {
  K5TraceInterface* trace = nullptr;
  if (javaVM->functions->GetEnv(javaVM, reinterpret_cast<void**>(&trace), K5_TRACE_VERSION_1_1) != JNI_OK || !trace)
    return;
  if (provider.trace) return;  // registered by the first load
  provider.module.name = "k5jvmpi";
  provider.module.formatFile = "K5TraceFormat.dat";
  provider.module.pointCount = kTracePointCount;
  provider.module.active = provider.active;
  if (trace->RegisterModule(javaVM, &provider.module) == JNI_OK) provider.trace = trace;
}

}  // namespace

// What the dump writers (dumps.cpp) use of the provider.
namespace jvmpidump {
K5JavaVM* providerVM() { return vmOf(); }
bool heapWalkable() { return provider.heapWalkable.load() != 0; }
bool eventEnabled(jint type) { return enabled(type); }
void deliverEvent(JVMPI_Event* event) { dispatch(event, asIs); }
void traceAssertion(const char* text, const char* file, int line) {
  if (provider.trace && provider.trace->Assertion)
    provider.trace->Assertion(currentThread(), &provider.module, kTraceAssertion, text, file, line);
}
jint threadStatus(JNIEnv* env) { return getThreadStatus(env); }
}  // namespace jvmpidump

PROVIDER_EXPORT jint JNICALL JVM_OnLoad(JavaVM* javaVM, char*, void*) {
  if (!javaVM) return -1;
  registerTrace(javaVM);
  K5JavaVM* expected = nullptr;
  auto* vm = reinterpret_cast<K5JavaVM*>(javaVM);
  // The compare-exchange lets only the first load claim the provider; any later call, for the same
  // VM or another, gets -1.
  if (!provider.vm.compare_exchange_strong(expected, vm)) return -1;
  // A VM that already has a monitor keeps its existing table and hooks.
  if (vm->jvmpiMonitor) return 0;
  auto* table = static_cast<JVMPI_Interface*>(
      vm->portLibrary->mem_allocate_memory(vm->portLibrary, sizeof(JVMPI_Interface), "jvmpisup"));
  k5thread_monitor_t monitor = nullptr;
  // On either failure, whatever was obtained is released and the VM is left without a monitor, so
  // nothing half-built stays attached.
  if (!table || k5thread_monitor_init_with_name(&monitor, 0, nullptr) != K5THREAD_SUCCESS) {
    if (monitor) k5thread_monitor_destroy(monitor);
    if (table) vm->portLibrary->mem_free_memory(vm->portLibrary, table);
    vm->jvmpiMonitor = nullptr;
    return -1;
  }
  // Each VM gets its own writable copy of the template, which a profiler then edits, for example
  // by storing its NotifyEvent.
  memcpy(table, &kInterfaceTemplate, sizeof kInterfaceTemplate);
  vm->jvmpiInterface = table;
  vm->jvmpiMonitor = monitor;
  // The numbers are hook events of the VM's hook interface, reserved here before the permanent
  // hooks are registered.
  for (uintptr_t event : {20, 22, 23, 24, 31, 32}) k5hook_reserve(vm->vmHooks, event);
  registerPermanentHooks(vm);
  if (vm->jitConfig) vm->jitConfig->jitReportFlags = 0x27;
  return 0;
}

// Each resource is freed and its field nulled, so a repeated unload finds nothing left to release.
PROVIDER_EXPORT jint JNICALL JVM_OnUnload(JavaVM* javaVM) {
  auto* vm = reinterpret_cast<K5JavaVM*>(javaVM);
  if (!vm) return 0;
  if (vm->jvmpiMonitor) {
    k5thread_monitor_destroy(vm->jvmpiMonitor);
    vm->jvmpiMonitor = nullptr;
  }
  if (vm->jvmpiInterface) {
    vm->portLibrary->mem_free_memory(vm->portLibrary, vm->jvmpiInterface);
    vm->jvmpiInterface = nullptr;
  }
  if (provider.trace) {
    provider.trace->DeregisterModule(javaVM, &provider.module);
    provider.trace = nullptr;
  }
  return 0;
}
