// Cost of taking and giving back a k5thread monitor nobody else wants, and of a monitor
// handed back and forth between two threads. Beside them, the baselines: an uncontended
// std::mutex lock and unlock, and the same mutex shared by two threads.
#include <benchmark/benchmark.h>

#include <mutex>

#include "k5thread.h"

namespace {

k5thread_monitor_t sharedMonitor = nullptr;
std::mutex sharedMutex;

void BM_MonitorEnterExit(benchmark::State& state) {
  k5thread_monitor_t monitor = nullptr;
  k5thread_monitor_init_with_name(&monitor, 0, "bench");
  for (auto _ : state) {
    k5thread_monitor_enter(monitor);
    k5thread_monitor_exit(monitor);
  }
  k5thread_monitor_destroy(monitor);
}
BENCHMARK(BM_MonitorEnterExit);

void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_MonitorEnterExitTwoThreads(benchmark::State& state) {
  if (state.thread_index() == 0) k5thread_monitor_init_with_name(&sharedMonitor, 0, "shared");
  for (auto _ : state) {
    k5thread_monitor_enter(sharedMonitor);
    k5thread_monitor_exit(sharedMonitor);
  }
  if (state.thread_index() == 0) k5thread_monitor_destroy(sharedMonitor);
}
BENCHMARK(BM_MonitorEnterExitTwoThreads)->Threads(2);

void BM_MutexLockUnlockTwoThreads(benchmark::State& state) {
  for (auto _ : state) {
    sharedMutex.lock();
    sharedMutex.unlock();
  }
}
BENCHMARK(BM_MutexLockUnlockTwoThreads)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
