// Finding the OS CPU clock of a thread known only by a CPU time read elsewhere: a thread that
// stands still is matched to its own OS thread; one whose reading is stale (it ran since) or
// unknown stays unmatched; and no search runs again before its interval is over.
#include <pthread.h>
#include <time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host.h"

namespace {

jlong clockNanos(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return static_cast<jlong>(now.tv_sec) * 1000000000L + now.tv_nsec;
}

// A thread that burns a little CPU, then waits (its clock standing still) until released, or
// spins all the time.
struct TestThread {
  explicit TestThread(bool spin) : spin_(spin), thread_([this] { run(); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [this] { return ready_; });
  }
  ~TestThread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      released_ = true;
      stop_ = true;
    }
    release_.notify_all();
    thread_.join();
  }
  jlong cpu() const { return clockNanos(clock_); }
  clockid_t clock() const { return clock_; }

 private:
  void run() {
    pthread_getcpuclockid(pthread_self(), &clock_);
    for (volatile int i = 0; i < 200000; i = i + 1) {
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ready_ = true;
    }
    started_.notify_all();
    if (spin_) {
      while (!stop_.load()) {
      }
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    release_.wait(lock, [this] { return released_; });
  }

  bool spin_;
  clockid_t clock_{};
  std::mutex mutex_;
  std::condition_variable started_, release_;
  bool ready_ = false, released_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int64_t at = 0;  // the searches' clock: each test starts a second after the last one's search

TEST(SamplingClocks, AThreadStandingStillIsMatchedToItsOwnClockOthersAreNot) {
  TestThread idle(false), spinning(true);
  int idleName = 0, spinningName = 0, unknownName = 0;
  jlong unknown = 0;
  ASSERT_FALSE(jh::unseenThreadClock(&idleName, &unknown));
  jh::noteUnseenThreadCpu(&idleName, idle.cpu());
  jlong spun = spinning.cpu();
  jh::noteUnseenThreadCpu(&spinningName, spun);
  while (spinning.cpu() == spun) std::this_thread::yield();  // the reading goes stale
  jh::noteUnseenThreadCpu(&unknownName, 123);
  at += 2000000000;
  jh::matchUnseenThreadClocks(at);

  jlong cpu = 0;
  ASSERT_TRUE(jh::unseenThreadClock(&idleName, &cpu));
  EXPECT_EQ(cpu, idle.cpu());
  EXPECT_FALSE(jh::unseenThreadClock(&spinningName, &cpu));
  EXPECT_FALSE(jh::unseenThreadClock(&unknownName, &cpu));
}

TEST(SamplingClocks, SearchesWaitForTheirInterval) {
  TestThread first(false), second(false);
  int firstName = 0, secondName = 0;
  jlong cpu = 0;
  at += 2000000000;
  jh::noteUnseenThreadCpu(&firstName, first.cpu());
  jh::matchUnseenThreadClocks(at);
  ASSERT_TRUE(jh::unseenThreadClock(&firstName, &cpu));

  jh::noteUnseenThreadCpu(&secondName, second.cpu());
  jh::matchUnseenThreadClocks(at + 1000);  // too soon: the reading is forgotten
  EXPECT_FALSE(jh::unseenThreadClock(&secondName, &cpu));
  jh::matchUnseenThreadClocks(at + 2000000000);
  EXPECT_FALSE(jh::unseenThreadClock(&secondName, &cpu));
  jh::noteUnseenThreadCpu(&secondName, second.cpu());
  jh::matchUnseenThreadClocks(at + 2000000000);
  ASSERT_TRUE(jh::unseenThreadClock(&secondName, &cpu));
  EXPECT_EQ(cpu, second.cpu());
  at += 2000000000;
}

}  // namespace
