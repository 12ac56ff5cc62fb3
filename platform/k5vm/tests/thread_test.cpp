// The VM's thread library as the agents use it: monitors, waits, sleeping and CPU time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "k5thread.h"
#include "k5vm.h"

#include "vork/control.h"

namespace {

// Exit, wait and notify from a thread that does not own the monitor give ILLEGAL_MONITOR_STATE;
// try_enter returns 0 on success, and a second entry by the owner raises the count to 2 instead of
// blocking.
TEST(ThreadLibrary, MonitorsAreRecursiveAndOwned) {
  k5thread_monitor_t monitor = nullptr;
  ASSERT_EQ(k5thread_monitor_init_with_name(&monitor, 0, "m"), K5THREAD_SUCCESS);
  EXPECT_STREQ(k5thread_monitor_get_name(monitor), "m");
  EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_ILLEGAL_MONITOR_STATE);
  EXPECT_EQ(k5thread_monitor_wait_timed(monitor, 1, 0), K5THREAD_ILLEGAL_MONITOR_STATE);
  EXPECT_EQ(k5thread_monitor_notify(monitor), K5THREAD_ILLEGAL_MONITOR_STATE);
  k5thread_monitor_enter(monitor);
  EXPECT_EQ(k5thread_monitor_try_enter(monitor), 0);
  EXPECT_EQ(k5thread_monitor_get_count(monitor), 2u);
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), k5thread_self());
  int otherTry = 0;
  // The join orders the other thread's write before the check, and its failed try shows another
  // thread is kept out while this one holds the monitor.
  std::thread([&] { otherTry = k5thread_monitor_try_enter(monitor); }).join();
  EXPECT_NE(otherTry, 0);
  k5thread_monitor_exit(monitor);
  k5thread_monitor_exit(monitor);
  // Two exits match the two entries; only then does the owner become null and another thread can
  // take the monitor.
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), nullptr);
  std::thread([&] {
    otherTry = k5thread_monitor_try_enter(monitor);
    k5thread_monitor_exit(monitor);
  }).join();
  EXPECT_EQ(otherTry, 0);
  k5thread_monitor_destroy(monitor);
}

// Threads contending for a monitor (nested entries, and waits that give it up for a while)
// lose no update made under it and are never left blocked on a free monitor.
TEST(ThreadLibrary, ContendedMonitorsHandOverWithoutLosses) {
  k5thread_monitor_t monitor = nullptr;
  ASSERT_EQ(k5thread_monitor_init_with_name(&monitor, 0, "contended"), K5THREAD_SUCCESS);
  constexpr int kThreads = 4, kRounds = 20000;
  // Each round reads the counter, yields, then stores the value plus one, so any break in
  // exclusion loses an increment and the total falls below 4 × 20000 = 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Every seventh round (i = 0, 7, 14, …) holds the monitor twice, so the timed waits also
        // release and restore a nested entry count; the two exits that follow must still succeed.
        bool nested = i % 7 == 0;
        EXPECT_EQ(k5thread_monitor_enter(monitor), K5THREAD_SUCCESS);
        if (nested) {
          EXPECT_EQ(k5thread_monitor_enter(monitor), K5THREAD_SUCCESS);
        }
        // Each thread waits in the 20 rounds where i % 1000 equals its index, giving the monitor
        // up entirely; the notify_all every 500 rounds can end such a wait early.
        if (i % 1000 == t) k5thread_monitor_wait_timed(monitor, 0, 1000);  // gives it up, takes it back
        if (i % 500 == 0) k5thread_monitor_notify_all(monitor);
        long seen = counter;
        std::this_thread::yield();  // others try meanwhile
        counter = seen + 1;
        if (nested) {
          EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_SUCCESS);
        }
        EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_SUCCESS);
      }
      // Each thread detaches its own library handle before it ends.
      k5thread_detach(k5thread_self());
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  // With every thread joined the monitor must be free, with no owner and a count of 0.
  EXPECT_EQ(k5thread_monitor_get_owner(monitor), nullptr);
  EXPECT_EQ(k5thread_monitor_get_count(monitor), 0u);
  k5thread_monitor_destroy(monitor);
}

// A thread that signals through a monitor and leaves it: the thread that takes the monitor
// next may destroy it at once, while the signaller is still returning from its exit (on
// every other round the destroyer was blocked entering, so the exit hands the monitor on).
TEST(ThreadLibrary, TheNextOwnerMayDestroyAMonitorAsSoonAsItHasIt) {
  for (int round = 0; round < 300; ++round) {
    k5thread_monitor_t monitor = nullptr;
    ASSERT_EQ(k5thread_monitor_init_with_name(&monitor, 0, "handshake"), K5THREAD_SUCCESS);
    // On odd rounds the main thread waits until the signaller holds the monitor, and the
    // 200-microsecond sleep makes it block in enter, so the exit hands the monitor straight to it;
    // on even rounds either thread may enter first.
    bool contended = round % 2 == 1;
    std::atomic<bool> entered{false};
    bool done = false;
    std::thread signaller([&] {
      k5thread_monitor_enter(monitor);
      entered = true;
      if (contended) std::this_thread::sleep_for(std::chrono::microseconds(200));
      // done is a plain bool, written and read only while the monitor is held.
      done = true;
      k5thread_monitor_notify_all(monitor);
      k5thread_monitor_exit(monitor);
      k5thread_detach(k5thread_self());
    });
    if (contended)
      while (!entered) std::this_thread::yield();
    // The first wait argument is in milliseconds, so the loop rechecks done every 10 ms at most
    // until the signaller has set it.
    ASSERT_EQ(k5thread_monitor_enter(monitor), K5THREAD_SUCCESS);
    while (!done) k5thread_monitor_wait_timed(monitor, 10, 0);
    EXPECT_EQ(k5thread_monitor_exit(monitor), K5THREAD_SUCCESS);
    // The monitor is destroyed before the signaller is joined, so the signaller may still be
    // inside its exit; this is the case being exercised.
    EXPECT_EQ(k5thread_monitor_destroy(monitor), K5THREAD_SUCCESS);
    signaller.join();
  }
}

TEST(ThreadLibrary, WaitNotifyAndTheFastClock) {
  k5thread_monitor_t monitor = nullptr;
  // A null name is accepted.
  k5thread_monitor_init_with_name(&monitor, 0, nullptr);
  // A 60-second limit passes in moments with the clock 10000 times faster.
  VorkControl_SetClockScale(10000);
  k5thread_monitor_enter(monitor);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(k5thread_monitor_wait_timed(monitor, 60000, 0), K5THREAD_TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // The wait gave the monitor up and took it back with its count of 1 restored.
  EXPECT_EQ(k5thread_monitor_get_count(monitor), 1u);  // re-entered after the wait
  k5thread_monitor_exit(monitor);
  // The scale is reset so the waits below and later tests run at normal speed.
  VorkControl_SetClockScale(1);

  // notify wakes one waiter, notify_all the rest; states show while they wait.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // Each waiter publishes its handle before entering the monitor, so a slot may still be null
  // while polled and must be checked before its flags are read.
  std::atomic<k5thread_t> handles[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; i++)
    waiters.emplace_back([&, i] {
      handles[i] = k5thread_self();
      k5thread_monitor_enter(monitor);
      k5thread_monitor_wait(monitor);
      woken++;
      k5thread_monitor_exit(monitor);
    });
  auto waiting = [&] {
    int count = 0;
    for (auto& slot : handles)
      if (k5thread_t handle = slot.load(); handle && (k5thread_get_flags(handle, nullptr) & K5THREAD_FLAG_WAITING)) count++;
    return count;
  };
  while (waiting() < 2) std::this_thread::yield();
  k5thread_monitor_t blocker = nullptr;
  // The second argument of get_flags receives the monitor the thread is blocked on.
  k5thread_get_flags(handles[0], &blocker);
  EXPECT_EQ(blocker, monitor);
  EXPECT_EQ(k5thread_get_state(handles[0]), static_cast<uintptr_t>(K5THREAD_STATE_WAITING));
  k5thread_monitor_enter(monitor);
  k5thread_monitor_notify(monitor);
  k5thread_monitor_exit(monitor);
  while (woken < 1) std::this_thread::yield();
  // After the first waiter wakes, the pause gives a wrongly woken second waiter time to show up
  // before exactly one is expected.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, 1);
  k5thread_monitor_enter(monitor);
  k5thread_monitor_notify_all(monitor);
  k5thread_monitor_exit(monitor);
  // notify_all freed the remaining waiter, so the joins finish and both have woken.
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 2);
  k5thread_monitor_destroy(monitor);
}

// Both sleeps mark the thread sleeping for their whole length and clear the mark afterwards.
TEST(ThreadLibrary, SleepingThreadsShowAsSleeping) {
  for (bool interruptable : {false, true}) {
    std::atomic<k5thread_t> handle{nullptr};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
      handle = k5thread_self();
      if (interruptable)
        k5thread_sleep_interruptable(300, 0);
      else
        k5thread_sleep(300);
      done = true;
    });
    while (!handle.load()) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    // Polls for at most 5 seconds until the sleeping flag shows or the 300-unit sleep has ended;
    // finishing first counts as a failure, since the flag was never seen.
    while (!(k5thread_get_flags(handle, nullptr) & K5THREAD_FLAG_SLEEPING) && !done &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::yield();
    if (!done) {
      EXPECT_EQ(k5thread_get_state(handle), static_cast<uintptr_t>(K5THREAD_STATE_SLEEPING)) << interruptable;
    }
    EXPECT_FALSE(done.load()) << "the sleep ended before it was seen, interruptable=" << interruptable;
    sleeper.join();
    // After the sleep the flag is cleared and the state is back to running.
    EXPECT_EQ(k5thread_get_flags(handle, nullptr) & K5THREAD_FLAG_SLEEPING, 0u);
    EXPECT_EQ(k5thread_get_state(handle), static_cast<uintptr_t>(K5THREAD_STATE_RUNNING));
  }
}

// Spins until the thread's own CPU time has grown by 5000000, then stores its total CPU time,
// which must be at least that span; the volatile sum keeps the loop from being optimised away.
int countCpu(void* argument) {
  auto* result = static_cast<std::atomic<int64_t>*>(argument);
  volatile uint64_t sum = 0;
  int64_t start = k5thread_get_self_cpu_time(k5thread_self());
  while (k5thread_get_self_cpu_time(k5thread_self()) - start < 5000000) sum = sum + 1;
  *result = k5thread_get_cpu_time(k5thread_self());
  return 0;
}

TEST(ThreadLibrary, ThreadsPrioritiesCpuTimeAndMonitorWalk) {
  // -2 marks that no result has arrived yet; the test polls until countCpu replaces it.
  std::atomic<int64_t> cpu{-2};
  k5thread_t thread = nullptr;
  // The thread is created with a 128 KiB stack, priority 9 and no start flags; the stack reported
  // must be at least the size asked for.
  ASSERT_EQ(k5thread_create(&thread, 128 * 1024, 9, 0, countCpu, &cpu), K5THREAD_SUCCESS);
  EXPECT_EQ(k5thread_get_priority(thread), 9u);
  while (cpu == -2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(cpu.load(), 5000000);
  EXPECT_GE(k5thread_get_stack_size(thread), 128u * 1024);
  EXPECT_EQ(k5thread_set_priority(thread, 11), K5THREAD_ERR);
  // Passing 1 as the start flag is refused.
  EXPECT_EQ(k5thread_create(&thread, 0, 5, 1, countCpu, &cpu), K5THREAD_ERR);  // no suspended start
  EXPECT_NE(k5thread_get_handle(k5thread_self()), 0u);

  k5thread_monitor_t first = nullptr, second = nullptr;
  k5thread_monitor_init_with_name(&first, K5THREAD_MONITOR_OBJECT, "walk-1");
  k5thread_monitor_init_with_name(&second, 0, "walk-2");
  // The first monitor is destroyed before the walk, so it must no longer be listed, while the live
  // second one must be.
  k5thread_monitor_destroy(first);
  bool sawFirst = false, sawSecond = false;
  // The walk starts from null and returns each next monitor until null, while the library lock is
  // held.
  k5thread_lib_lock();
  for (k5thread_monitor_t m = k5thread_monitor_walk(nullptr); m; m = k5thread_monitor_walk(m)) {
    sawFirst = sawFirst || m == first;
    sawSecond = sawSecond || m == second;
  }
  k5thread_lib_unlock();
  EXPECT_FALSE(sawFirst);
  EXPECT_TRUE(sawSecond);
  k5thread_monitor_destroy(second);
}

}  // namespace
