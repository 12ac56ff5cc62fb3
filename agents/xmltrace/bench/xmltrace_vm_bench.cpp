// The XML trace profiler in the substitute VM: cost per event of method entries and exits
// with the records going to a file, to the quiet printer, and (for comparison) the provider
// alone delivering the same events to a handler that does nothing, one write(2) per record of
// a record's bytes (what a tracer that writes each record pays at least), the same bytes in
// 64 KiB writes (what the agent's buffer pays), the thread CPU
// time clock that every method record reads (a system call), and an empty loop.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "k5sim.h"
#include "provider_bench_vm.h"
#include "write_baseline.h"
#include "xt_agent.h"
#include "k5port_services.h"

namespace {

struct Vm : BenchVm {
  K5VMThread* thread = nullptr;
  std::string file = "/tmp/xmltrace-vm-bench.xml";
};

// One VM per process, made on the benchmark thread (which becomes its main thread), with
// the provider loaded and a class whose method the workload calls.
Vm* theVm() {
  static Vm* made = [] {
    auto* v = new Vm;
    static_cast<BenchVm&>(*v) = startBenchVm(true);
    k5sim_initialized(v->vm);
    loadBenchWorker(v);
    v->thread = v->vm->mainThread;
    return v;
  }();
  return made;
}

void startAgent(Vm* v, const std::string& options) {
  xt::agentReset();
  xt::agent.vm = reinterpret_cast<JavaVM*>(v->vm);
  xt::agent.port = k5PortServices(v->vm->portLibrary);
  xt::agent.jvmpi = v->jvmpi;
  if (xt::agentStart(options.c_str()) != 0) std::abort();
}

void entryExit(benchmark::State& state, Vm* v) {
  k5vm_acquireVMAccess(v->thread);
  for (auto _ : state) {
    k5sim_enterMethod(v->thread, v->method, v->receiver, 0, false);
    k5sim_returnMethod(v->thread);
  }
  k5vm_releaseVMAccess(v->thread);
  state.SetItemsProcessed(state.iterations() * 2);  // events, one record each when traced
}

void BM_VmEntryExitToFile(benchmark::State& state) {
  Vm* v = theVm();
  startAgent(v, "file=" + v->file + ",filters=/nonexistent");
  entryExit(state, v);
  xt::closePrinter();
  std::remove(v->file.c_str());
}
BENCHMARK(BM_VmEntryExitToFile);

void BM_VmEntryExitQuiet(benchmark::State& state) {
  Vm* v = theVm();
  startAgent(v, "quiet,filters=/nonexistent");
  entryExit(state, v);
}
BENCHMARK(BM_VmEntryExitQuiet);

void BM_VmEntryExitProviderOnly(benchmark::State& state) {
  Vm* v = theVm();
  startAgent(v, "quiet,filters=/nonexistent");  // the same events enabled
  v->jvmpi->NotifyEvent = ignoreBenchEvent;
  entryExit(state, v);
}
BENCHMARK(BM_VmEntryExitProviderOnly);

// One write(2) of a method entry record's bytes per item.
void BM_WriteSyscallPerRecord(benchmark::State& state) { measureWritePerRecord(state, kVmEntryRecord); }
BENCHMARK(BM_WriteSyscallPerRecord);

// The same bytes leaving in 64 KiB writes (as the agent's buffer writes them); per record.
void BM_WriteSyscallBuffered(benchmark::State& state) { measureBufferedWrites(state, kVmEntryRecord); }
BENCHMARK(BM_WriteSyscallBuffered);

void BM_ThreadCpuTimeClock(benchmark::State& state) {
  timespec now;
  for (auto _ : state) {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    benchmark::DoNotOptimize(now);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadCpuTimeClock);

void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmptyLoop);

}  // namespace

BENCHMARK_MAIN();
