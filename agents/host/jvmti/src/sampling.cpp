// Thread sampling for sampling profilers, without stopping the world. A round must stay cheap
// at a period of a millisecond, so an idle thread costs one read of its CPU clock: a thread
// seen on itself is read from its own OS clock (no call into the VM), one the host never saw on
// itself (the JVM's threads alive at start) from the OS clock found for it
// (sampling_clocks.cpp), else through JVMTI. Only a thread whose clock moved since the last
// look is asked for its state, and one JVMTI calls runnable is sent a signal and walks its own
// stack in the handler with HotSpot's AsyncGetCallTrace, so only that thread pauses, and only
// for the walk. When the walk fails (in a collection, in code without a frame the walk can
// read) or the thread does not answer in time, the sample carries no frame and the profiler
// counts it as unattributed; JVMTI's GetStackTrace (a handshake with the thread) gives the
// frame only where the JVM has no such walk or the thread was never seen on itself.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host.h"

namespace jh {

namespace {

// The walk's trace and frame records have JVMPI's layout; its frames carry bytecode indices
// where JVMPI's carry lines.
using AsyncWalk = void (*)(JVMPI_CallTrace* trace, jint depth, void* ucontext);

constexpr int kSampleSignal = SIGPROF;
// How long the sampler waits for a thread to answer the signal before asking JVMTI.
constexpr long kAnswerNanos = 2000000;
// Requests in flight, one slot each; a late answer goes to its own slot and is ignored.
constexpr unsigned kSlots = 64;

struct WalkSlot {
  std::atomic<unsigned> request{0};  // the request number the slot serves
  std::atomic<unsigned> answered{0};  // the request number answered
  pthread_t target{};
  JNIEnv* env = nullptr;
  jmethodID method = nullptr;
  jint frames = 0;
  sem_t answer;  // posted by the handler after its answer (async-signal-safe)
  WalkSlot() { sem_init(&answer, 0, 0); }
};

// A Java thread seen on itself: its OS thread and that thread's CPU clock.
struct OsThread {
  pthread_t thread{};
  clockid_t clock{};
  bool hasClock = false;
};

struct SamplingState {
  std::once_flag prepared;
  AsyncWalk walk = nullptr;
  bool handlerInstalled = false;
  std::atomic<unsigned> nextRequest{0};
  WalkSlot slots[kSlots];
  std::mutex threadsLock;
  std::unordered_map<const void*, OsThread> threads;  // Java threads seen on themselves, by env
  std::unordered_map<const void*, jlong> lastCpu;  // per env_id: its CPU clock at the last look
};

SamplingState& sampler = *new SamplingState;

// The signal handler: the slot of the latest request names this thread; the walk fills it.
// Only async-signal-safe work: the walk, atomics and plain stores.
void answerSample(int, siginfo_t* info, void* ucontext) {
  unsigned request = static_cast<unsigned>(info->si_value.sival_int);
  WalkSlot& slot = sampler.slots[request % kSlots];
  if (slot.request.load(std::memory_order_acquire) != request || !pthread_equal(slot.target, pthread_self())) return;
  JVMPI_CallFrame frame{0, nullptr};
  JVMPI_CallTrace trace{slot.env, 0, &frame};
  sampler.walk(&trace, 1, ucontext);
  slot.frames = trace.num_frames;
  slot.method = frame.method_id;
  slot.answered.store(request, std::memory_order_release);
  sem_post(&slot.answer);
}

void JNICALL ignoreClassLoad(jvmtiEnv*, JNIEnv*, jthread, jclass) {}

// HotSpot's walk answers only while some JVMTI environment takes class load events (its
// frames need the methods' identifiers); the sampling takes them in an environment of its own,
// so the host's event settings stay as its profiler asked.
bool takeClassLoads() {
  void* env = nullptr;
  if (host.realVm->GetEnv(&env, JVMTI_VERSION_1_2) != JNI_OK || env == nullptr) return false;
  auto* jvmti = static_cast<jvmtiEnv*>(env);
  jvmtiEventCallbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.ClassLoad = ignoreClassLoad;
  return jvmti->SetEventCallbacks(&callbacks, sizeof callbacks) == JVMTI_ERROR_NONE &&
         jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_LOAD, nullptr) == JVMTI_ERROR_NONE;
}

void prepareWalk() {
  sampler.walk = reinterpret_cast<AsyncWalk>(dlsym(RTLD_DEFAULT, "AsyncGetCallTrace"));
  if (sampler.walk == nullptr || !takeClassLoads()) {
    sampler.walk = nullptr;
    return;
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = answerSample;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sampler.handlerInstalled = sigaction(kSampleSignal, &action, nullptr) == 0;
}

// The OS thread of a thread seen on itself; false for one the host never saw so.
bool osThreadOf(const void* envId, OsThread* thread) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  auto found = sampler.threads.find(envId);
  if (found == sampler.threads.end()) return false;
  *thread = found->second;
  return true;
}

// The moment the given nanoseconds from now, on the clock sem_timedwait reads.
timespec deadlineAfter(long nanos) {
  timespec at;
  clock_gettime(CLOCK_REALTIME, &at);
  at.tv_nsec += nanos;
  at.tv_sec += at.tv_nsec / 1000000000L;
  at.tv_nsec %= 1000000000L;
  return at;
}

// The top frame's method through the signal and the walk; false when it cannot be had so.
bool walkOnThread(JNIEnv* env, pthread_t target, jmethodID* method) {
  unsigned request = sampler.nextRequest.fetch_add(1) + 1;
  WalkSlot& slot = sampler.slots[request % kSlots];
  slot.target = target;
  slot.env = env;
  slot.method = nullptr;
  slot.frames = 0;
  slot.request.store(request, std::memory_order_release);
  while (sem_trywait(&slot.answer) == 0) {
  }  // posts of late answers to earlier requests of the slot
  union sigval value;
  value.sival_int = static_cast<int>(request);
  if (pthread_sigqueue(target, kSampleSignal, value) != 0) return false;
  // The sampler sleeps until the answer comes (a thread waiting for a processor answers late).
  timespec deadline = deadlineAfter(kAnswerNanos);
  while (slot.answered.load(std::memory_order_acquire) != request) {
    if (sem_timedwait(&slot.answer, &deadline) != 0 && errno == ETIMEDOUT) {
      slot.request.store(0, std::memory_order_release);  // a late answer is dropped
      return false;
    }
  }
  if (slot.frames < 1 || slot.method == nullptr) return false;
  *method = slot.method;
  return true;
}

jmethodID topFrameFromVm(jthread thread) {
  jvmtiFrameInfo frame;
  jint count = 0;
  if (host.jvmti->GetStackTrace(thread, 0, 1, &frame, &count) != JVMTI_ERROR_NONE || count < 1) return nullptr;
  return frame.method;
}

// Whether the clock moved since the last look. The first look only notes the clock: a thread
// that started and went to sleep between two rounds would otherwise be walked in its sleep.
bool ranSinceLastLook(const void* envId, jlong cpu) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  auto found = sampler.lastCpu.find(envId);
  if (found == sampler.lastCpu.end()) {
    sampler.lastCpu.emplace(envId, cpu);
    return false;
  }
  bool ran = found->second != cpu;
  found->second = cpu;
  return ran;
}

// The thread's CPU clock in nanoseconds from its OS clock, or for a thread the host never saw
// on itself from the OS clock found for it, else through JVMTI; false when none answers.
bool cpuClockOf(const OsThread* os, const void* envId, jthread thread, jlong* cpu) {
  if (os != nullptr && os->hasClock) {
    timespec now;
    if (clock_gettime(os->clock, &now) != 0) return false;
    *cpu = static_cast<jlong>(now.tv_sec) * 1000000000L + now.tv_nsec;
    return true;
  }
  if (os == nullptr && unseenThreadClock(envId, cpu)) return true;
  if (host.jvmti->GetThreadCpuTime(thread, cpu) != JVMTI_ERROR_NONE) return false;
  if (os == nullptr) noteUnseenThreadCpu(envId, *cpu);
  return true;
}

bool runnableAsJvmtiSays(jthread thread) {
  jint state = 0;
  if (host.jvmti->GetThreadState(thread, &state) != JVMTI_ERROR_NONE) return false;
  return (state & JVMTI_THREAD_STATE_RUNNABLE) != 0 && (state & JVMTI_THREAD_STATE_SUSPENDED) == 0;
}

void sampleOne(const void* envId, HostThreadSample* sample) {
  *sample = HostThreadSample{0, nullptr, -1};
  HostThread* record = threadNamed(envId);
  if (record == nullptr || record->thread == nullptr) return;
  OsThread os;
  bool seen = record->env != nullptr && osThreadOf(record->env, &os);
  jlong cpu = 0;
  bool haveClock = cpuClockOf(seen ? &os : nullptr, envId, record->thread, &cpu);
  // A clock that stood still since the last look: off the CPU (sleeping, waiting, blocked in
  // native code, waiting for a processor), whatever JVMTI calls it; not looked at further.
  if (haveClock && !ranSinceLastLook(envId, cpu)) return;
  if (!runnableAsJvmtiSays(record->thread)) return;
  sample->running = 1;
  if (haveClock) sample->cpuTime = cpu;
  jmethodID method = nullptr;
  if (seen && sampler.walk != nullptr && sampler.handlerInstalled) {
    if (walkOnThread(record->env, os.thread, &method)) sample->method = method;
    return;  // a failed walk leaves the sample without a frame
  }
  sample->method = topFrameFromVm(record->thread);
}

void JNICALL sampleThreads(void* const* envIds, int32_t count, HostThreadSample* samples) {
  std::call_once(sampler.prepared, prepareWalk);
  for (int32_t i = 0; i < count; ++i) sampleOne(envIds[i], &samples[i]);
  timespec now;  // the profiler's one sampling thread calls: rounds never overlap
  clock_gettime(CLOCK_MONOTONIC, &now);
  matchUnseenThreadClocks(static_cast<int64_t>(now.tv_sec) * 1000000000L + now.tv_nsec);
}

}  // namespace

void samplingThreadSeen(JNIEnv* env) {
  OsThread os;
  os.thread = pthread_self();
  os.hasClock = pthread_getcpuclockid(os.thread, &os.clock) == 0;
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  sampler.threads[env] = os;
}

void samplingThreadGone(JNIEnv* env) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  sampler.threads.erase(env);
  sampler.lastCpu.erase(env);
}

void offerSampling(HostVmServices* services) { services->sampleThreads = sampleThreads; }

}  // namespace jh
