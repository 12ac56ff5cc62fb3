// The profiler's entry point: binds the services and the way of sampling of the VM it runs in,
// then starts it. A K5 VM record carries "K5VM" in its third word and its port library in the
// fourth: its threads are sampled suspended, each charged from its own CPU clock. Under the
// JVMTI host the host samples the threads without stopping them; in any other VM the threads
// are sampled suspended and charged a fixed time per sample.
#include <jni.h>

#include "host_vm.h"
#include "k5port_services.h"
#include "k5vm.h"
#include "plain_services.h"
#include "qtprof.h"

namespace qt {
namespace {

void* k5ThreadHandle() { return services.threadSelf(services.context); }

}  // namespace
}  // namespace qt

extern "C" JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* /*reserved*/) {
  using namespace qt;
  if (!vm) return -1;
  const auto* words = reinterpret_cast<const uintptr_t*>(vm);
  if (words[2] == K5VM_IDENTIFIER && words[3])
    return startProfiler(vm, options, k5PortServices(reinterpret_cast<K5PortLibrary*>(words[3])),
                         SamplingOps{sampleSuspended, k5ThreadHandle, false});
  if (hostVmServices(vm) && hostVmServices(vm)->sampleThreads)
    return startProfiler(vm, options, plainServices(), SamplingOps{sampleThroughHost, nullptr, true});
  return startProfiler(vm, options, plainServices(), SamplingOps{sampleSuspended, nullptr, false});
}
