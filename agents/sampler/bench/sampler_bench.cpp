// Sampler overhead: the same CPU-bound workload run by k5sim without a profiler and with
// QTPROF in cpu mode at a 10 ms sample period, in the same run. Each iteration is one k5sim
// process, timed by its wall time (its CPU time is reported too). The worker does a fixed amount of CPU work (spin), so the wall-time
// difference is what suspending, walking and resuming it costs. The profiler also has a fixed
// cost per run (start, and at shut-down the wait for the sampler and the 100 ms after it):
// the runs with no work measure it, so that
//   overhead = (sampled - sampled without work) / (baseline - baseline without work) - 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

namespace {

std::string build() { return getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build"; }

const char* const kWorkload = R"(class b/Busy
  method run ()V lines=0:1
  method work (I)I static lines=0:2
end
load b/Busy
start t1 name=Busy
t1 call b/Busy.run()V
t1 call b/Busy.work(I)I
t1 spin %WORK%
t1 return
t1 return
t1 end
shutdown
)";

struct Run {
  double wall = 0;
  double cpu = 0;  // user and system time of the process
  bool ok = false;
};

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Run runK5sim(const std::string& dir, const std::string& agent, int workMillis) {
  std::string workload = dir + "/busy" + std::to_string(workMillis) + ".k5w";
  std::string text = kWorkload;
  text.replace(text.find("%WORK%"), 6, std::to_string(workMillis));
  std::ofstream(workload) << text;
  std::string command = "cd '" + dir + "' && '" + build() + "/bin/k5sim' " + agent + " '" + workload + "' > /dev/null 2>&1";
  double cpuBefore = childCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  int status = std::system(command.c_str());
  auto end = std::chrono::steady_clock::now();
  Run run;
  run.cpu = childCpuSeconds() - cpuBefore;
  run.wall = std::chrono::duration<double>(end - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The machine is shared: the runs with and without the profiler alternate inside each
// iteration, and the fastest run of each kind counts.
void compare(benchmark::State& state, const std::string& agent) {
  char dir[] = "/tmp/qtprof-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  constexpr int kWork = 1000;
  double best[4] = {1e9, 1e9, 1e9, 1e9};  // baseline, baseline without work, profiled, profiled without work
  double bestCpu[4] = {1e9, 1e9, 1e9, 1e9};
  for (auto _ : state) {
    Run runs[4] = {runK5sim(dir, "", kWork), runK5sim(dir, "", 0), runK5sim(dir, agent, kWork), runK5sim(dir, agent, 0)};
    for (int i = 0; i < 4; i++) {
      if (!runs[i].ok) state.SkipWithError("k5sim failed");
      best[i] = std::min(best[i], runs[i].wall);
      bestCpu[i] = std::min(bestCpu[i], runs[i].cpu);
    }
    state.SetIterationTime(runs[2].wall);
  }
  double work = best[0] - best[1], profiledWork = best[2] - best[3];
  state.counters["baseline_ms"] = best[0] * 1000;
  state.counters["profiled_ms"] = best[2] * 1000;
  state.counters["fixed_ms"] = (best[3] - best[1]) * 1000;
  state.counters["overhead_pct"] = (profiledWork / work - 1) * 100;
  // CPU time is less disturbed by other work on the machine than wall time.
  state.counters["cpu_overhead_pct"] = ((bestCpu[2] - bestCpu[3]) / (bestCpu[0] - bestCpu[1]) - 1) * 100;
  std::string cleanup = "rm -rf '" + std::string(dir) + "'";
  (void)std::system(cleanup.c_str());
}

void BM_SampledEvery10ms(benchmark::State& state) { compare(state, "-Xrunqtprof:sp=10"); }
void BM_SampledEvery1ms(benchmark::State& state) { compare(state, "-Xrunqtprof:sp=1"); }
void BM_CallsMode(benchmark::State& state) { compare(state, "-Xrunqtprof:pm=calls"); }

BENCHMARK(BM_SampledEvery10ms)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampledEvery1ms)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsMode)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
