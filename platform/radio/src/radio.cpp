// What happens in the air over time: inquiries and discoveries on threads of their own, stack
// status changes on the status thread, and counters for tests.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "radio_internal.h"
#include "vork/core_internal.h"
#include "vork/faults.h"
#include "vork/radio.h"
#include "vork/radio_control.h"

namespace vork::radio {

// ---- Counters --------------------------------------------------------------------------------

namespace {
// The lock is heap-allocated and never deleted, so it is never destroyed at exit.
std::mutex& counterLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::string, long>& counters() {
  static auto* table = new std::map<std::string, long>;
  return *table;
}
}  // namespace

void count(const char* what) {
  std::lock_guard<std::mutex> guard(counterLock());
  // operator[] inserts a zero entry the first time a name is counted.
  ++counters()[what];
}

long counter(const char* what) {
  std::lock_guard<std::mutex> guard(counterLock());
  auto found = counters().find(what);
  // Uses find rather than operator[], so reading an unknown name returns 0 without adding it.
  return found == counters().end() ? 0 : found->second;
}

// ---- Activities ------------------------------------------------------------------------------
// A timed list of steps run on the activity's thread. Steps are called without the lock; stop()
// waits for the thread, so no step runs after it returns.

struct Activity {
  struct Step {
    // The offset from the moment the activity's thread begins.
    std::chrono::nanoseconds at;
    std::function<void()> run;
  };
  std::vector<Step> steps;  // by time
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  bool selfStopped = false;  // stop() was called from a step: the thread frees the activity
  std::thread thread;
};

namespace {

void runActivity(Activity* activity) {
  // Step times count from the thread's start, not from the launch call.
  auto start = std::chrono::steady_clock::now();
  for (Activity::Step& step : activity->steps) {
    {
      std::unique_lock<std::mutex> lock(activity->lock);
      // Returns true only when stopping is set, which skips this and all later steps. A step whose
      // time has already passed runs at once.
      if (activity->wake.wait_until(lock, start + step.at, [activity] { return activity->stopping; })) break;
    }
    // Runs without the lock, so a step may call stop() on its own activity, which takes that lock.
    step.run();
    std::lock_guard<std::mutex> guard(activity->lock);
    // Checks again because the step itself may have stopped the activity.
    if (activity->stopping) break;
  }
  // Stay until stopped, so an activity that never completes keeps its thread like a stack would.
  std::unique_lock<std::mutex> lock(activity->lock);
  activity->wake.wait(lock, [activity] { return activity->stopping; });
  // Nobody joins a self-stopped activity, so its thread frees it. It releases the lock first,
  // because the mutex is part of the object being deleted.
  if (activity->selfStopped) {
    lock.unlock();
    delete activity;
  }
}

Activity* launch(Activity* activity) {
  // A stable sort keeps equal times in the order they were added. Two responses at the same
  // millisecond keep their device order.
  std::stable_sort(activity->steps.begin(), activity->steps.end(),
                   [](const Activity::Step& a, const Activity::Step& b) { return a.at < b.at; });
  try {
    activity->thread = std::thread(runActivity, activity);
  } catch (const std::system_error&) {
    // If the thread cannot be created, the activity is freed and callers get nullptr, as for a
    // failed start.
    delete activity;
    return nullptr;
  }
  return activity;
}

}  // namespace

void stop(Activity* activity) {
  if (!activity) return;
  // When called from one of its own steps, joining would wait on the current thread. Instead it
  // detaches, and runActivity deletes the activity.
  bool self = std::this_thread::get_id() == activity->thread.get_id();
  {
    std::lock_guard<std::mutex> guard(activity->lock);
    activity->stopping = true;
    activity->selfStopped = self;
  }
  activity->wake.notify_all();
  if (self) {
    activity->thread.detach();
    return;
  }
  // Joining before deleting guarantees that no step runs after stop returns.
  activity->thread.join();
  delete activity;
}

Activity* runLater(unsigned deviceMs, std::function<void()> step) {
  auto* activity = new Activity;
  activity->steps.push_back({hostDuration(deviceMs), std::move(step)});
  return launch(activity);
}

Activity* startInquiry(InquiryCallbacks callbacks) {
  auto air = currentAir();
  count("inquiries");
  // The inquiry is counted even when it fails. A failed outcome or a fired radio fault returns
  // nullptr without starting a thread.
  if (air->inquiry == Outcome::Fail || VorkFault_Fires(VORK_FAULT_RADIO)) return nullptr;
  auto* activity = new Activity;
  auto shared = std::make_shared<InquiryCallbacks>(std::move(callbacks));
  auto responded = std::make_shared<std::vector<Address>>();
  for (const Device& device : air->devices) {
    for (unsigned k = 0; k < device.responses; ++k) {
      // Response k comes at firstResponseMs + k*intervalMs. With 100, 500 and three responses that
      // is 100, 600 and 1100. If inquiryMs is 1000 on a Complete inquiry, 1100 and everything
      // after it are dropped.
      uint64_t ms = device.firstResponseMs + uint64_t(k) * device.intervalMs;
      if (air->inquiry == Outcome::Complete && ms >= air->inquiryMs) break;
      // Clamps the time to 0x7FFFFFFF before narrowing it to DWORD.
      activity->steps.push_back({hostDuration(static_cast<DWORD>(std::min<uint64_t>(ms, 0x7FFFFFFF))),
                                 [shared, responded, air, &device] {
                                   // Collects distinct addresses, so repeated responses from one
                                   // device count once in the completed total.
                                   if (std::find(responded->begin(), responded->end(), device.address) ==
                                       responded->end())
                                     responded->push_back(device.address);
                                   if (shared->responded) shared->responded(device);
                                 }});
    }
  }
  // Only a Complete inquiry gets a completion step. Otherwise the thread waits after its responses
  // until stop().
  if (air->inquiry == Outcome::Complete) {
    activity->steps.push_back({hostDuration(air->inquiryMs), [shared, responded] {
                                 if (shared->completed) shared->completed(true, static_cast<int>(responded->size()));
                               }});
  }
  return launch(activity);
}

Activity* startDiscovery(const Address& address, std::function<void(const Records&)> completed) {
  auto air = currentAir();
  count("discoveries");
  if (air->discovery == Outcome::Fail || VorkFault_Fires(VORK_FAULT_RADIO)) return nullptr;
  auto* activity = new Activity;
  // Any outcome other than Complete launches with no steps, so the activity just waits to be
  // stopped.
  if (air->discovery == Outcome::Complete) {
    Records records;
    // An unknown address completes with empty records.
    if (const Device* device = air->find(address)) records = device->records;
    activity->steps.push_back({hostDuration(air->discoveryMs), [completed, records] { completed(records); }});
  }
  return launch(activity);
}

// ---- Stack status ----------------------------------------------------------------------------
// One status thread delivers changes in order; while stacks listen it also watches the air file,
// so a status line written there by another process reaches them.

namespace {

struct StatusHub {
  // Recursive so that a callback on the status thread may call unsubscribeStatus, which takes this
  // lock too.
  std::recursive_mutex calling;  // held while callbacks run
  std::mutex lock;
  std::condition_variable wake;
  std::map<int, std::function<void(int)>> subscribers;
  std::deque<int> queue;
  long queued = 0, delivered = 0;
  int nextId = 1;
  bool running = false;
};

StatusHub& hub() {
  static StatusHub* instance = new StatusHub;  // the status thread outlives static destruction
  return *instance;
}

void statusThread() {
  StatusHub& h = hub();
  while (true) {
    int status;
    {
      std::unique_lock<std::mutex> lock(h.lock);
      // Wakes at least every 50 ms. With an empty queue and any subscribers, it calls currentAir
      // after dropping h.lock, since that call may queue a status, which takes h.lock.
      h.wake.wait_for(lock, std::chrono::milliseconds(50), [&h] { return !h.queue.empty(); });
      if (h.queue.empty()) {
        bool listening = !h.subscribers.empty();
        lock.unlock();
        if (listening) currentAir();  // notices a changed file and queues its status
        continue;
      }
      status = h.queue.front();
      h.queue.pop_front();
    }
    {
      std::lock_guard<std::recursive_mutex> calling(h.calling);
      // Subscribers are copied under h.lock and called without it, so callbacks may queue or
      // subscribe. Holding calling makes unsubscribeStatus wait until the delivery finishes.
      std::vector<std::function<void(int)>> targets;
      {
        std::lock_guard<std::mutex> guard(h.lock);
        for (auto& entry : h.subscribers) targets.push_back(entry.second);
      }
      for (auto& target : targets) target(status);
      count("status");
    }
    {
      std::lock_guard<std::mutex> guard(h.lock);
      // Counted only after every subscriber has run; VorkRadio_StackStatus waits on this number.
      ++h.delivered;
    }
    h.wake.notify_all();
  }
}

// Under h.lock.
void ensureThread(StatusHub& h) {
  // Starts the thread once; running is never cleared, and the thread never exits.
  if (h.running) return;
  h.running = true;
  std::thread(statusThread).detach();
}

}  // namespace

void queueStatus(int status) {
  StatusHub& h = hub();
  {
    std::lock_guard<std::mutex> guard(h.lock);
    h.queue.push_back(status);
    // queueStatus returns without waiting for delivery.
    ++h.queued;
    ensureThread(h);
  }
  h.wake.notify_all();
}

int subscribeStatus(std::function<void(int)> changed) {
  StatusHub& h = hub();
  std::lock_guard<std::mutex> guard(h.lock);
  // Ids start at 1 and are never reused.
  int id = h.nextId++;
  h.subscribers[id] = std::move(changed);
  ensureThread(h);
  return id;
}

void unsubscribeStatus(int subscription) {
  StatusHub& h = hub();
  // Takes calling before h.lock, the same order the status thread uses. Once it returns, the
  // removed callback is not running and will not be called again.
  std::lock_guard<std::recursive_mutex> calling(h.calling);
  std::lock_guard<std::mutex> guard(h.lock);
  h.subscribers.erase(subscription);
}

}  // namespace vork::radio

using namespace vork::radio;

extern "C" void VorkRadio_StackStatus(int status) {
  StatusHub& h = hub();
  long ticket;
  {
    std::lock_guard<std::mutex> guard(h.lock);
    h.queue.push_back(status);
    // The ticket is this status's position among all ever queued. Delivery is first in, first out,
    // so delivered reaching the ticket means this status has reached subscribers. With 4 already
    // queued, the ticket is 5.
    ticket = ++h.queued;
    ensureThread(h);
  }
  h.wake.notify_all();
  std::unique_lock<std::mutex> lock(h.lock);
  h.wake.wait(lock, [&h, ticket] { return h.delivered >= ticket; });
}

// A null name reads the counter named by the empty string.
extern "C" long VorkRadio_Counter(const char* what) { return counter(what ? what : ""); }

extern "C" void VorkRadio_ResetCounters() {
  std::lock_guard<std::mutex> guard(counterLock());
  // Drops every name, so each counter reads 0 until it is counted again.
  counters().clear();
}
