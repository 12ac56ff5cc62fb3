// Sampling under the JVMTI host: the host looks at the threads without stopping the world
// (host_vm.h); a thread it finds runnable carries its top method and its CPU clock.
#include "host_vm.h"
#include "qtprof.h"

namespace qt {

namespace {

constexpr uint32_t kBatch = 64;

}  // namespace

void sampleThroughHost(ThreadRecord* const* threads, uint32_t count, ThreadSample* samples) {
  const HostVmServices* host = hostVmServices(state->vm);
  void* envIds[kBatch];
  HostThreadSample looks[kBatch];
  for (uint32_t i = 0; i < count; i += kBatch) {
    uint32_t n = count - i < kBatch ? count - i : kBatch;
    for (uint32_t k = 0; k < n; k++) envIds[k] = threads[i + k]->env;
    host->sampleThreads(envIds, static_cast<int32_t>(n), looks);
    for (uint32_t k = 0; k < n; k++)
      samples[i + k] = ThreadSample{looks[k].running != 0, static_cast<jmethodID>(looks[k].method), looks[k].cpuTime};
  }
}

}  // namespace qt
