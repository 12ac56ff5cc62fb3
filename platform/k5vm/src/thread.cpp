// The VM's thread library over host threads: thread records with flags, priorities and
// thread-local storage; recursive monitors with wait and notify; a walk over live monitors.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "k5thread.h"
#include "vork/core_internal.h"

namespace {

// Size of each thread's TLS array. Key 0 is never handed out, so the usable keys are 1 to 63.
constexpr int kTlsSlots = 64;

}  // namespace

// One record per thread, made either by k5thread_create or by adoptSelf on a thread's first
// k5thread_self call. Records go into lib().threads and no shown code frees them. Other threads
// read flags, priority and blocker without locks, which is why those fields are atomic.
struct K5Thread {
  pthread_t pthread;
  pid_t tid = 0;
  std::atomic<uintptr_t> flags{0};
  std::atomic<uintptr_t> priority{K5THREAD_PRIORITY_NORMAL};
  // The monitor this thread is blocked entering or waiting on. k5thread_interrupt uses it to wake
  // a monitor waiter.
  std::atomic<K5ThreadMonitor*> blocker{nullptr};
  void* tls[kTlsSlots] = {};
  uintptr_t stackSize = 0;
  // Address of a local in threadMain, taken as the top of the stack for depth measurements. It
  // stays 0 for adopted threads.
  uintptr_t stackBase = 0;
  bool recordStackUsage = false;
  k5thread_entrypoint_t entry = nullptr;
  void* arg = nullptr;
  // CPU time snapshot taken when the thread ends or is detached. Once DEAD is set,
  // k5thread_get_cpu_time returns this value instead of asking the host.
  std::atomic<int64_t> lastCpuTime{0};
  // Sleep and interrupt.
  std::mutex sleepMutex;
  // sleepMutex makes the INTERRUPTED check in k5thread_sleep_interruptable atomic with its wait.
  // An interrupt sets the flag under the same mutex, so its notify cannot fall between the check
  // and the wait.
  std::condition_variable sleepCond;
};

struct K5ThreadMonitor {
  std::mutex mutex;
  // enterCond wakes threads blocked in acquireOwnership. notifyCond wakes threads in
  // k5thread_monitor_wait_timed.
  std::condition_variable enterCond;
  std::condition_variable notifyCond;
  // The owner word: the owning thread's address, with kContended set once a thread waits to
  // enter. An uncontended enter and exit are one compare and swap each and touch nothing
  // after it, so the last user may destroy the monitor as soon as it owns it. Threads that
  // find it taken mark it contended (under the mutex) and wait; an exit that finds the mark
  // gives the monitor back under the mutex and wakes one of them. The count is the owner's own.
  std::atomic<uintptr_t> owner{0};
  // Recursion depth of the owner. Only the owning thread writes it, and ownership changes through
  // seq_cst operations on owner, so relaxed access is enough for the owner.
  std::atomic<uintptr_t> count{0};
  uintptr_t flags = 0;
  char* name = nullptr;
  void* userData = nullptr;
  // Threads currently inside wait_timed, and notifies not yet consumed by one of them. Both are
  // read and written only under mutex.
  int waiters = 0;
  int pendingNotifies = 0;
  // Limits of the most recent wait call as passed, recorded before any check, so negative limits
  // are recorded too.
  int64_t lastWaitMillis = 0;
  intptr_t lastWaitNanos = 0;
  // Links of the live-monitor list headed by lib().monitors, changed only under lib().lock.
  K5ThreadMonitor* next = nullptr;
  K5ThreadMonitor* previous = nullptr;
};

namespace {

struct Library {
  std::recursive_mutex lock;
  K5ThreadMonitor* monitors = nullptr;
  std::vector<K5Thread*> threads;  // every record ever made; kept for late queries
  // Default copied into each thread's recordStackUsage at create time. Changing it later does not
  // affect threads that already exist.
  std::atomic<bool> stackUsage{false};
  // Starts at 1 so that key 0 is never issued.
  std::atomic<uintptr_t> nextTlsKey{1};
};

// Allocated once and never deleted, so the library is not torn down by static destruction while
// threads may still use it.
Library& lib() {
  static Library* library = new Library;
  return *library;
}

// Read on every monitor operation: the initial-exec model makes it one load instead of a call.
__attribute__((tls_model("initial-exec"))) thread_local K5Thread* currentThread = nullptr;

// Kernel thread id of the calling thread. It is reported by k5thread_get_handle.
pid_t hostTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Records a thread that k5thread_create did not start. Priority stays NORMAL. stackSize and
// stackBase stay 0, so stack size comes from the host and stack usage reads 0.
K5Thread* adoptSelf() {
  auto* thread = new K5Thread;
  thread->pthread = pthread_self();
  thread->tid = hostTid();
  thread->flags = K5THREAD_FLAG_STARTED;
  {
    std::lock_guard<std::recursive_mutex> guard(lib().lock);
    lib().threads.push_back(thread);
  }
  currentThread = thread;
  return thread;
}

// Converts a limit to nanoseconds divided by the VM clock scale; a scale of 0 counts as 1.
// Example: millis 1500, nanos 0, scale 2 gives 1.5e9 / 2 = 750,000,000 ns. Totals are capped at
// 9e18 so the cast to int64_t cannot overflow.
std::chrono::nanoseconds scaled(int64_t millis, intptr_t nanos) {
  unsigned scale = vork::clockScale();
  if (scale == 0) scale = 1;
  // Long limits stay representable: 2^63 ns is about 292 years.
  long double total = (static_cast<long double>(millis) * 1000000.0L + nanos) / scale;
  if (total > 9.0e18L) total = 9.0e18L;
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// currentThread is set before the entry runs, so k5thread_self inside the entry returns this
// record. CPU time is sampled before DEAD is set, because after that get_cpu_time answers from the
// snapshot.
void* threadMain(void* argument) {
  auto* thread = static_cast<K5Thread*>(argument);
  currentThread = thread;
  thread->tid = hostTid();
  int marker = 0;
  thread->stackBase = reinterpret_cast<uintptr_t>(&marker);
  thread->entry(thread->arg);
  thread->lastCpuTime = k5thread_get_cpu_time(thread);
  thread->flags |= K5THREAD_FLAG_DEAD;
  currentThread = nullptr;
  return nullptr;
}

}  // namespace

extern "C" {

// The first call on a foreign thread adopts it. Later calls return the cached record.
k5thread_t k5thread_self(void) { return currentThread ? currentThread : adoptSelf(); }

// A nonzero suspend is refused. A priority outside MIN..MAX falls back to NORMAL. The record joins
// lib().threads before the thread starts, so on failure it stays listed, marked DEAD.
int k5thread_create(k5thread_t* handle, uintptr_t stacksize, uintptr_t priority, uintptr_t suspend,
                    k5thread_entrypoint_t entrypoint, void* entryarg) {
  if (!entrypoint || suspend) return K5THREAD_ERR;
  auto* thread = new K5Thread;
  thread->entry = entrypoint;
  thread->arg = entryarg;
  thread->priority = (priority >= K5THREAD_PRIORITY_MIN && priority <= K5THREAD_PRIORITY_MAX)
                         ? priority
                         : K5THREAD_PRIORITY_NORMAL;
  thread->flags = K5THREAD_FLAG_STARTED;
  thread->recordStackUsage = lib().stackUsage.load();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stacksize) {
    // Example: a 16 KiB request is raised to 64 KiB. A request of 0 leaves the host default.
    if (stacksize < 64 * 1024) stacksize = 64 * 1024;
    pthread_attr_setstacksize(&attributes, stacksize);
  }
  size_t actual = 0;
  // Reads back the size the attributes actually carry, which is the host default when stacksize
  // was 0.
  pthread_attr_getstacksize(&attributes, &actual);
  thread->stackSize = actual;
  {
    std::lock_guard<std::recursive_mutex> guard(lib().lock);
    lib().threads.push_back(thread);
  }
  // The handle is written before pthread_create, so it is already in place when the entry starts
  // running. It is cleared again if creation fails.
  if (handle) *handle = thread;
  int result = pthread_create(&thread->pthread, &attributes, threadMain, thread);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    thread->flags |= K5THREAD_FLAG_DEAD;
    if (handle) *handle = nullptr;
    return K5THREAD_ERR;
  }
  return K5THREAD_SUCCESS;
}

// Marks the record dead and snapshots its CPU time; the record itself is kept. When a thread
// detaches itself, its next k5thread_self call adopts a fresh record.
void k5thread_detach(k5thread_t thread) {
  if (!thread) return;
  thread->lastCpuTime = k5thread_get_cpu_time(thread);
  thread->flags |= K5THREAD_FLAG_DEAD;
  if (currentThread == thread) currentThread = nullptr;
}

// A pending interrupt ends the sleep at once and is consumed. Spurious wakeups loop back to the
// same deadline. A zero limit times out immediately unless an interrupt is pending.
int k5thread_sleep_interruptable(int64_t millis, intptr_t nanos) {
  K5Thread* self = k5thread_self();
  std::unique_lock<std::mutex> lock(self->sleepMutex);
  self->flags |= K5THREAD_FLAG_SLEEPING;
  auto deadline = std::chrono::steady_clock::now() + scaled(millis, nanos);
  int result = K5THREAD_SUCCESS;
  while (true) {
    if (self->flags & K5THREAD_FLAG_INTERRUPTED) {
      self->flags &= ~static_cast<uintptr_t>(K5THREAD_FLAG_INTERRUPTED);
      result = K5THREAD_INTERRUPTED;
      break;
    }
    if (self->sleepCond.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  self->flags &= ~static_cast<uintptr_t>(K5THREAD_FLAG_SLEEPING);
  return result;
}

// Not interruptible, but the thread shows as sleeping while it sleeps (a profiler must not
// take it for a running thread).
int k5thread_sleep(int64_t millis) {
  // Non-positive limits return at once without ever setting SLEEPING.
  if (millis <= 0) return K5THREAD_SUCCESS;
  K5Thread* self = k5thread_self();
  self->flags |= K5THREAD_FLAG_SLEEPING;
  std::this_thread::sleep_for(scaled(millis, 0));
  self->flags &= ~static_cast<uintptr_t>(K5THREAD_FLAG_SLEEPING);
  return K5THREAD_SUCCESS;
}

void k5thread_yield(void) { sched_yield(); }

// The flag persists until a sleep, a wait or k5thread_clear_interrupted consumes it. Only
// notifyCond is signalled here, taken under the monitor mutex so the waiter's flag check cannot
// miss it. A thread blocked in enter keeps waiting on enterCond.
void k5thread_interrupt(k5thread_t thread) {
  if (!thread) return;
  {
    std::lock_guard<std::mutex> guard(thread->sleepMutex);
    thread->flags |= K5THREAD_FLAG_INTERRUPTED;
  }
  thread->sleepCond.notify_all();
  K5ThreadMonitor* monitor = thread->blocker.load();
  if (monitor) {
    std::lock_guard<std::mutex> guard(monitor->mutex);
    monitor->notifyCond.notify_all();
  }
}

int k5thread_clear_interrupted(void) {
  K5Thread* self = k5thread_self();
  // Clears the flag and reads its old value in one atomic step, so an interrupt arriving
  // concurrently is either reported here or kept.
  uintptr_t before = self->flags.fetch_and(~static_cast<uintptr_t>(K5THREAD_FLAG_INTERRUPTED));
  return (before & K5THREAD_FLAG_INTERRUPTED) ? 1 : 0;
}

uintptr_t k5thread_get_priority(k5thread_t thread) { return thread ? thread->priority.load() : 0; }

// Only the recorded value changes. Host scheduling is read by k5thread_get_os_priority but not set
// here.
int k5thread_set_priority(k5thread_t thread, uintptr_t priority) {
  if (!thread || priority < K5THREAD_PRIORITY_MIN || priority > K5THREAD_PRIORITY_MAX) return K5THREAD_ERR;
  thread->priority = priority;
  return K5THREAD_SUCCESS;
}

int k5thread_get_os_priority(k5thread_t thread, int32_t* policy, int32_t* priority) {
  if (!thread || (thread->flags & K5THREAD_FLAG_DEAD)) return K5THREAD_ERR;
  int hostPolicy = 0;
  sched_param parameters{};
  if (pthread_getschedparam(thread->pthread, &hostPolicy, &parameters) != 0) return K5THREAD_ERR;
  if (policy) *policy = hostPolicy;
  if (priority) *priority = parameters.sched_priority;
  return K5THREAD_SUCCESS;
}

// The kernel tid, which stays 0 for a created thread until threadMain stores it.
uintptr_t k5thread_get_handle(k5thread_t thread) { return thread ? static_cast<uintptr_t>(thread->tid) : 0; }

uintptr_t k5thread_get_flags(k5thread_t thread, k5thread_monitor_t* blocker) {
  if (!thread) return 0;
  if (blocker) *blocker = thread->blocker.load();
  return thread->flags.load();
}

// The first matching flag wins. Example: a suspended thread that is also sleeping reports
// SUSPENDED.
uintptr_t k5thread_get_state(k5thread_t thread) {
  if (!thread) return K5THREAD_STATE_DEAD;
  uintptr_t flags = thread->flags.load();
  if (flags & K5THREAD_FLAG_DEAD) return K5THREAD_STATE_DEAD;
  if (flags & K5THREAD_FLAG_SUSPENDED) return K5THREAD_STATE_SUSPENDED;
  if (flags & K5THREAD_FLAG_BLOCKED) return K5THREAD_STATE_BLOCKED;
  if (flags & K5THREAD_FLAG_WAITING) return K5THREAD_STATE_WAITING;
  if (flags & K5THREAD_FLAG_TIMED_WAIT) return K5THREAD_STATE_WAITING_TIMED;
  if (flags & K5THREAD_FLAG_SLEEPING) return K5THREAD_STATE_SLEEPING;
  return K5THREAD_STATE_RUNNING;
}

void k5thread_set_suspended(k5thread_t thread, int suspended) {
  if (!thread) return;
  if (suspended)
    thread->flags |= K5THREAD_FLAG_SUSPENDED;
  else
    thread->flags &= ~static_cast<uintptr_t>(K5THREAD_FLAG_SUSPENDED);
}

// Created threads report the size stored at creation. Adopted threads ask the host, and get 0 if
// dead or if the query fails.
uintptr_t k5thread_get_stack_size(k5thread_t thread) {
  if (!thread) return 0;
  if (thread->stackSize) return thread->stackSize;
  pthread_attr_t attributes;
  size_t size = 0;
  if (!(thread->flags & K5THREAD_FLAG_DEAD) && pthread_getattr_np(thread->pthread, &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

void k5thread_enable_stack_usage(uintptr_t enable) { lib().stackUsage = enable != 0; }

int k5thread_get_stack_usage(k5thread_t thread, uintptr_t* usage) {
  if (!thread || !usage || !thread->recordStackUsage) return K5THREAD_ERR;
  // The host does not tell the deepest use; answer the current depth of a running thread.
  int marker = 0;
  uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
  *usage = (thread == currentThread && thread->stackBase > here) ? thread->stackBase - here : 0;
  return K5THREAD_SUCCESS;
}

// Returns -1 on a null thread or a host failure. Example: 2 s and 5 ns gives 2,000,000,005.
int64_t k5thread_get_cpu_time(k5thread_t thread) {
  if (!thread) return -1;
  if (thread->flags & K5THREAD_FLAG_DEAD) return thread->lastCpuTime.load();
  clockid_t clock;
  if (pthread_getcpuclockid(thread->pthread, &clock) != 0) return -1;
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return -1;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The argument is ignored; this always measures the calling thread.
int64_t k5thread_get_self_cpu_time(k5thread_t) {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return -1;
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int k5thread_tls_alloc(k5thread_tls_key_t* key) {
  // Every call advances the counter, so keys are never reused. Once it reaches 64, every later
  // call fails.
  uintptr_t next = lib().nextTlsKey.fetch_add(1);
  if (next >= kTlsSlots || !key) return K5THREAD_ERR;
  *key = next;
  return K5THREAD_SUCCESS;
}

int k5thread_tls_free(k5thread_tls_key_t key) {
  if (key == 0 || key >= kTlsSlots) return K5THREAD_ERR;
  std::lock_guard<std::recursive_mutex> guard(lib().lock);
  // Clears the slot in every record ever made, dead ones included. The key is not returned for
  // reuse.
  for (K5Thread* thread : lib().threads) thread->tls[key] = nullptr;
  return K5THREAD_SUCCESS;
}

int k5thread_tls_set(k5thread_t thread, k5thread_tls_key_t key, void* value) {
  if (!thread || key == 0 || key >= kTlsSlots) return K5THREAD_ERR;
  // The slot is written without locking, and any thread may set another thread's slot.
  thread->tls[key] = value;
  return K5THREAD_SUCCESS;
}

void* k5thread_tls_get(k5thread_t thread, k5thread_tls_key_t key) {
  if (!thread || key == 0 || key >= kTlsSlots) return nullptr;
  return thread->tls[key];
}

// ---- Monitors --------------------------------------------------------------------------

int k5thread_monitor_init_with_name(k5thread_monitor_t* handle, uintptr_t flags, const char* name) {
  if (!handle) return K5THREAD_ERR;
  // Allocation failure is reported as K5THREAD_ERR instead of throwing. The name is copied, and
  // the monitor is pushed at the head of the live list.
  auto* monitor = new (std::nothrow) K5ThreadMonitor;
  if (!monitor) return K5THREAD_ERR;
  monitor->flags = flags;
  if (name) monitor->name = strdup(name);
  std::lock_guard<std::recursive_mutex> guard(lib().lock);
  monitor->next = lib().monitors;
  if (lib().monitors) lib().monitors->previous = monitor;
  lib().monitors = monitor;
  *handle = monitor;
  return K5THREAD_SUCCESS;
}

int k5thread_monitor_destroy(k5thread_monitor_t monitor) {
  if (!monitor) return K5THREAD_ERR;
  {
    std::lock_guard<std::recursive_mutex> guard(lib().lock);
    // Unlinked first, so k5thread_monitor_walk stops returning it before it is freed.
    if (monitor->previous) monitor->previous->next = monitor->next;
    if (monitor->next) monitor->next->previous = monitor->previous;
    if (lib().monitors == monitor) lib().monitors = monitor->next;
  }
  // An exit that handed the monitor on may still be leaving the mutex: wait for it.
  { std::lock_guard<std::mutex> settle(monitor->mutex); }
  // The name came from strdup, so free matches it; it may be null.
  free(monitor->name);
  delete monitor;
  return K5THREAD_SUCCESS;
}

namespace {

const uintptr_t kContended = 1;  // thread records are aligned, so the low bit is free

// Masks off the contended mark, leaving just the owning record.
K5Thread* ownerOf(const K5ThreadMonitor* monitor, std::memory_order order = std::memory_order_seq_cst) {
  return reinterpret_cast<K5Thread*>(monitor->owner.load(order) & ~kContended);
}

// Takes a free monitor without waiting.
bool tryOwn(K5ThreadMonitor* monitor, K5Thread* self) {
  uintptr_t expected = 0;
  // Succeeds only on a word of 0. A contended release stores 0 too, so a newcomer can take the
  // monitor here ahead of the threads waiting on enterCond.
  return monitor->owner.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(self), std::memory_order_seq_cst);
}

// Takes ownership once the monitor is free; the caller holds monitor->mutex and does not own it.
void acquireOwnership(K5ThreadMonitor* monitor, std::unique_lock<std::mutex>& lock, K5Thread* self) {
  for (;;) {
    uintptr_t word = monitor->owner.load(std::memory_order_seq_cst);
    if (word == 0) {
      // Taken with the mark kept: other threads may still wait, so our exit wakes one.
      if (monitor->owner.compare_exchange_strong(word, reinterpret_cast<uintptr_t>(self) | kContended,
                                                 std::memory_order_seq_cst))
        return;
      // Another thread took the word between the load and the swap, so the loop reads it again.
      continue;
    }
    // Marked first, then waited for: the owner's exit either sees the mark (and wakes us
    // through the mutex, which we hold until we wait) or gave the monitor back before, and
    // the mark fails.
    if (!(word & kContended) &&
        !monitor->owner.compare_exchange_strong(word, word | kContended, std::memory_order_seq_cst))
      continue;
    // Wakeups, spurious or not, lead back to the top, where the word is read again under the
    // mutex.
    self->blocker = monitor;
    self->flags |= K5THREAD_FLAG_BLOCKED;
    monitor->enterCond.wait(lock);
    self->flags &= ~static_cast<uintptr_t>(K5THREAD_FLAG_BLOCKED);
    self->blocker = nullptr;
  }
}

// Gives the monitor back and wakes a waiting entrant; with `locked` the caller holds the mutex.
// Nothing is touched after an uncontended give-back; a contended one happens under the mutex,
// which the destroyer takes before freeing the monitor.
void releaseOwnership(K5ThreadMonitor* monitor, bool locked) {
  // A relaxed load suffices because the swap checks the word again. If a mark appears meanwhile,
  // the swap fails and the contended path runs.
  uintptr_t word = monitor->owner.load(std::memory_order_relaxed);
  if (!(word & kContended) && monitor->owner.compare_exchange_strong(word, 0, std::memory_order_seq_cst)) return;
  // Marks are only set under the mutex, so once we hold it the word cannot change.
  if (locked) {
    monitor->owner.store(0, std::memory_order_seq_cst);
    monitor->enterCond.notify_one();
  } else {
    std::lock_guard<std::mutex> guard(monitor->mutex);
    monitor->owner.store(0, std::memory_order_seq_cst);
    monitor->enterCond.notify_one();
  }
}

uintptr_t ownCount(K5ThreadMonitor* monitor) { return monitor->count.load(std::memory_order_relaxed); }
void setOwnCount(K5ThreadMonitor* monitor, uintptr_t count) { monitor->count.store(count, std::memory_order_relaxed); }

}  // namespace

// The fast path is one swap from 0. A relaxed owner check is enough for re-entry, because only
// this thread ever stores its own address. Everything else takes the mutex and waits.
int k5thread_monitor_enter(k5thread_monitor_t monitor) {
  if (!monitor) return K5THREAD_ERR;
  K5Thread* self = k5thread_self();
  if (!tryOwn(monitor, self) && ownerOf(monitor, std::memory_order_relaxed) != self) {
    std::unique_lock<std::mutex> lock(monitor->mutex);
    acquireOwnership(monitor, lock, self);
  }
  // Example: a third nested enter by the owner makes the count 3.
  setOwnCount(monitor, ownCount(monitor) + 1);
  return K5THREAD_SUCCESS;
}

int k5thread_monitor_try_enter(k5thread_monitor_t monitor) {
  if (!monitor) return K5THREAD_ERR;
  K5Thread* self = k5thread_self();
  // Never waits; returns WOULD_BLOCK if another thread owns the monitor.
  if (!tryOwn(monitor, self) && ownerOf(monitor, std::memory_order_relaxed) != self) return K5THREAD_WOULD_BLOCK;
  setOwnCount(monitor, ownCount(monitor) + 1);
  return K5THREAD_SUCCESS;
}

int k5thread_monitor_exit(k5thread_monitor_t monitor) {
  if (!monitor) return K5THREAD_ERR;
  K5Thread* self = k5thread_self();
  if (ownerOf(monitor, std::memory_order_relaxed) != self) return K5THREAD_ILLEGAL_MONITOR_STATE;
  // Example: a count of 2 drops to 1 and the monitor stays owned. Only reaching 0 gives it back.
  uintptr_t count = ownCount(monitor) - 1;
  setOwnCount(monitor, count);
  if (count == 0) releaseOwnership(monitor, false);
  return K5THREAD_SUCCESS;
}

int k5thread_monitor_wait_timed(k5thread_monitor_t monitor, int64_t millis, intptr_t nanos) {
  if (!monitor) return K5THREAD_ERR;
  K5Thread* self = k5thread_self();
  std::unique_lock<std::mutex> lock(monitor->mutex);
  // The owner check, the release and the wait all happen under the mutex. A notifier needs both
  // ownership and the mutex, so no notify can slip in before waiters is raised.
  if (ownerOf(monitor) != self) return K5THREAD_ILLEGAL_MONITOR_STATE;
  // Both limits 0 means an untimed wait.
  bool timed = millis > 0 || nanos > 0;
  monitor->lastWaitMillis = millis;
  monitor->lastWaitNanos = nanos;
  // The thread returns still owning the monitor, with its count unchanged.
  if (millis < 0 || nanos < 0) {
    // A negative limit is no wait at all.
    return K5THREAD_TIMED_OUT;
  }
  // Every recursion level is given up for the wait. The saved count is restored after ownership is
  // taken back.
  uintptr_t savedCount = ownCount(monitor);
  setOwnCount(monitor, 0);
  releaseOwnership(monitor, true);
  monitor->waiters++;
  self->blocker = monitor;
  uintptr_t waitFlag = timed ? K5THREAD_FLAG_TIMED_WAIT : K5THREAD_FLAG_WAITING;
  self->flags |= waitFlag;
  int result = K5THREAD_SUCCESS;
  auto deadline = std::chrono::steady_clock::now() + scaled(millis, nanos);
  while (true) {
    // Any waiter may consume a pending notify. A notify is checked before an interrupt, so it wins
    // when both are present.
    if (monitor->pendingNotifies > 0) {
      monitor->pendingNotifies--;
      break;
    }
    if (self->flags & K5THREAD_FLAG_INTERRUPTED) {
      self->flags &= ~static_cast<uintptr_t>(K5THREAD_FLAG_INTERRUPTED);
      result = K5THREAD_INTERRUPTED;
      break;
    }
    if (timed) {
      // A timeout with a notify pending loops once more to consume that notify instead of
      // reporting TIMED_OUT.
      if (monitor->notifyCond.wait_until(lock, deadline) == std::cv_status::timeout &&
          monitor->pendingNotifies == 0) {
        result = K5THREAD_TIMED_OUT;
        break;
      }
    } else {
      monitor->notifyCond.wait(lock);
    }
  }
  monitor->waiters--;
  self->flags &= ~waitFlag;
  self->blocker = nullptr;
  // Retaking ownership may block on enterCond, still holding the mutex it waits with.
  acquireOwnership(monitor, lock, self);
  setOwnCount(monitor, savedCount);
  return result;
}

int k5thread_monitor_wait(k5thread_monitor_t monitor) { return k5thread_monitor_wait_timed(monitor, 0, 0); }

int k5thread_monitor_notify(k5thread_monitor_t monitor) {
  if (!monitor) return K5THREAD_ERR;
  std::lock_guard<std::mutex> guard(monitor->mutex);
  if (ownerOf(monitor) != k5thread_self()) return K5THREAD_ILLEGAL_MONITOR_STATE;
  // Notifies are capped at the number of waiters, so a notify with nobody waiting is dropped. All
  // waiters wake, but only one consumes the count.
  if (monitor->pendingNotifies < monitor->waiters) {
    monitor->pendingNotifies++;
    monitor->notifyCond.notify_all();
  }
  return K5THREAD_SUCCESS;
}

int k5thread_monitor_notify_all(k5thread_monitor_t monitor) {
  if (!monitor) return K5THREAD_ERR;
  std::lock_guard<std::mutex> guard(monitor->mutex);
  if (ownerOf(monitor) != k5thread_self()) return K5THREAD_ILLEGAL_MONITOR_STATE;
  // Gives every current waiter a notify to consume.
  monitor->pendingNotifies = monitor->waiters;
  monitor->notifyCond.notify_all();
  return K5THREAD_SUCCESS;
}

const char* k5thread_monitor_get_name(k5thread_monitor_t monitor) { return monitor ? monitor->name : nullptr; }
uintptr_t k5thread_monitor_get_flags(k5thread_monitor_t monitor) { return monitor ? monitor->flags : 0; }

k5thread_t k5thread_monitor_get_owner(k5thread_monitor_t monitor) {
  if (!monitor) return nullptr;
  // Without a lock this can be stale by the time the caller looks at it.
  return ownerOf(monitor);
}

uintptr_t k5thread_monitor_get_count(k5thread_monitor_t monitor) {
  if (!monitor) return 0;
  // Relaxed, so another thread may see a stale depth.
  return monitor->count.load(std::memory_order_relaxed);
}

void k5thread_monitor_set_user_data(k5thread_monitor_t monitor, void* data) {
  if (monitor) monitor->userData = data;
}
void* k5thread_monitor_get_user_data(k5thread_monitor_t monitor) { return monitor ? monitor->userData : nullptr; }

void k5thread_monitor_get_last_wait(k5thread_monitor_t monitor, int64_t* millis, intptr_t* nanos) {
  if (!monitor) return;
  std::lock_guard<std::mutex> guard(monitor->mutex);
  if (millis) *millis = monitor->lastWaitMillis;
  if (nanos) *nanos = monitor->lastWaitNanos;
}

// Returns the head for null, and null at the end; order is newest first. The lock is held only for
// one step, so a stable walk needs k5thread_lib_lock around it, which the recursive mutex allows.
k5thread_monitor_t k5thread_monitor_walk(k5thread_monitor_t previous) {
  std::lock_guard<std::recursive_mutex> guard(lib().lock);
  return previous ? previous->next : lib().monitors;
}

// Exposes the library lock that guards the thread and monitor lists.
void k5thread_lib_lock(void) { lib().lock.lock(); }
void k5thread_lib_unlock(void) { lib().lock.unlock(); }

}  // extern "C"
