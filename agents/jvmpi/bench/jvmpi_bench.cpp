// Cost of a method entry as the provider reports it: delivered to a profiler that does
// nothing, not delivered because the type is disabled (no hook registered), and not delivered
// although the hook runs (the thread's events are suppressed). Beside them, the baselines:
// the same entry and return in a VM that has no agent loaded (the VM's own frame push and
// pop, so a disabled event's cost is the difference), and an empty loop.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "jvmpi.h"
#include "k5sim.h"
#include "provider_bench_vm.h"

namespace {

using Fixture = BenchVm;

Fixture* makeFixture(bool withProvider) {
  auto* f = new Fixture(startBenchVm(withProvider));
  if (withProvider) f->jvmpi->NotifyEvent = ignoreBenchEvent;
  loadBenchWorker(f);
  return f;
}

// The VM with the provider loaded, made first (on the benchmark thread).
Fixture& fixture() {
  static Fixture* made = makeFixture(true);
  return *made;
}

// A second VM in the process, without any agent.
Fixture& bareFixture() {
  fixture();
  static Fixture* made = makeFixture(false);
  return *made;
}

void loop(benchmark::State& state, Fixture& f) {
  K5VMThread* thread = f.vm->mainThread;
  k5vm_acquireVMAccess(thread);
  for (auto _ : state) {
    k5sim_enterMethod(thread, f.method, f.receiver, 0, false);
    k5sim_returnMethod(thread);
  }
  k5vm_releaseVMAccess(thread);
  state.SetItemsProcessed(state.iterations());
}

void BM_MethodEntryDelivered(benchmark::State& state) {
  Fixture& f = fixture();
  f.jvmpi->EnableEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr);
  loop(state, f);
  f.jvmpi->DisableEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr);
}

void BM_MethodEntryDisabled(benchmark::State& state) { loop(state, fixture()); }

void BM_MethodEntrySuppressed(benchmark::State& state) {
  Fixture& f = fixture();
  f.jvmpi->EnableEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr);
  f.vm->mainThread->privateFlags |= K5_PRIVATE_FLAGS_EVENT_SUPPRESSED;
  loop(state, f);
  f.vm->mainThread->privateFlags &= ~static_cast<uint32_t>(K5_PRIVATE_FLAGS_EVENT_SUPPRESSED);
  f.jvmpi->DisableEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr);
}

void BM_MethodEntryBareVm(benchmark::State& state) { loop(state, bareFixture()); }

void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++i);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MethodEntryDelivered);
BENCHMARK(BM_MethodEntryDisabled);
BENCHMARK(BM_MethodEntrySuppressed);
BENCHMARK(BM_MethodEntryBareVm);
BENCHMARK(BM_EmptyLoop);

}  // namespace

BENCHMARK_MAIN();
