// JVMPI raw monitors, kept by the host itself: reentrant locks with a condition, usable from
// any thread of the process. A profiler's own threads (a flusher, a listener) need not be
// Java threads, and JVMTI's raw monitors may only be entered from threads the VM knows.
// The VM's threads call them from event callbacks, where they run outside the VM, so a thread
// blocked on one never holds up a safepoint.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host.h"

namespace jh {

namespace {

struct RawMonitor {
  std::string name;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<pthread_t> owner{0};  // 0 while nobody holds it
  long depth = 0;  // how often the owner entered it; changed only by the owner
};

bool ownedByCaller(const RawMonitor* monitor) {
  return pthread_equal(monitor->owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

}  // namespace

JVMPI_RawMonitor rawMonitorCreate(const char* name) {
  auto* monitor = new (std::nothrow) RawMonitor();
  if (monitor == nullptr) return nullptr;
  monitor->name = name != nullptr ? name : "JVMPI raw monitor";
  return reinterpret_cast<JVMPI_RawMonitor>(monitor);
}

void rawMonitorEnter(JVMPI_RawMonitor id) {
  auto* monitor = reinterpret_cast<RawMonitor*>(id);
  if (monitor == nullptr) return;
  if (ownedByCaller(monitor)) {
    monitor->depth += 1;
    return;
  }
  monitor->lock.lock();
  monitor->owner.store(pthread_self(), std::memory_order_relaxed);
  monitor->depth = 1;
}

// An exit by a thread that does not hold the monitor is ignored.
void rawMonitorExit(JVMPI_RawMonitor id) {
  auto* monitor = reinterpret_cast<RawMonitor*>(id);
  if (monitor == nullptr || !ownedByCaller(monitor)) return;
  if (--monitor->depth > 0) return;
  monitor->owner.store(0, std::memory_order_relaxed);
  monitor->lock.unlock();
}

// Gives the monitor up for the wait (however often it was entered) and takes it back the
// same number of times. Zero or less waits until notified.
void rawMonitorWait(JVMPI_RawMonitor id, jlong millis) {
  auto* monitor = reinterpret_cast<RawMonitor*>(id);
  if (monitor == nullptr || !ownedByCaller(monitor)) return;
  long depth = monitor->depth;
  monitor->depth = 0;
  monitor->owner.store(0, std::memory_order_relaxed);
  std::unique_lock<std::mutex> held(monitor->lock, std::adopt_lock);
  if (millis > 0) {
    monitor->changed.wait_for(held, std::chrono::milliseconds(millis));
  } else {
    monitor->changed.wait(held);
  }
  held.release();
  monitor->owner.store(pthread_self(), std::memory_order_relaxed);
  monitor->depth = depth;
}

void rawMonitorNotifyAll(JVMPI_RawMonitor id) {
  auto* monitor = reinterpret_cast<RawMonitor*>(id);
  if (monitor == nullptr || !ownedByCaller(monitor)) return;
  monitor->changed.notify_all();
}

// The profiler destroys a monitor nobody holds or waits on any more.
void rawMonitorDestroy(JVMPI_RawMonitor id) { delete reinterpret_cast<RawMonitor*>(id); }

}  // namespace jh
