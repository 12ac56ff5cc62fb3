// Thread sampling for sampling profilers, without stopping the world: a thread that JVMTI
// does not call runnable, or whose CPU clock stood still since the last look, is not looked
// at; one that runs is sent a signal and walks its own
// stack in the handler with HotSpot's AsyncGetCallTrace, so only that thread pauses, and only
// for the walk. Where the JVM has no such walk, the thread is not known to the host on itself
// yet, or the walk fails (in a collection, in code without a frame the walk can read), its top
// frame comes from JVMTI's GetStackTrace instead, which HotSpot answers by a handshake with
// that thread alone.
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

struct SamplingState {
  std::once_flag prepared;
  AsyncWalk walk = nullptr;
  bool handlerInstalled = false;
  std::atomic<unsigned> nextRequest{0};
  WalkSlot slots[kSlots];
  std::mutex threadsLock;
  std::unordered_map<JNIEnv*, pthread_t> threads;  // Java threads seen on themselves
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

bool pthreadOf(JNIEnv* env, pthread_t* thread) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  auto found = sampler.threads.find(env);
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
bool walkOnThread(JNIEnv* env, jmethodID* method) {
  pthread_t target;
  if (sampler.walk == nullptr || !sampler.handlerInstalled || env == nullptr || !pthreadOf(env, &target)) return false;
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

bool ranSinceLastLook(const void* envId, jlong cpu) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  auto found = sampler.lastCpu.find(envId);
  bool ran = found == sampler.lastCpu.end() || found->second != cpu;
  sampler.lastCpu[envId] = cpu;
  return ran;
}

void sampleOne(const void* envId, HostThreadSample* sample) {
  *sample = HostThreadSample{0, nullptr, -1};
  HostThread* record = threadNamed(envId);
  if (record == nullptr || record->thread == nullptr) return;
  jint state = 0;
  if (host.jvmti->GetThreadState(record->thread, &state) != JVMTI_ERROR_NONE) return;
  if ((state & JVMTI_THREAD_STATE_RUNNABLE) == 0 || (state & JVMTI_THREAD_STATE_SUSPENDED) != 0) return;
  jlong cpu = 0;
  if (host.jvmti->GetThreadCpuTime(record->thread, &cpu) == JVMTI_ERROR_NONE) {
    // Runnable as JVMTI says, but off the CPU since the last look (blocked in native code,
    // waiting for a processor): not running, and its stack is not walked.
    if (!ranSinceLastLook(envId, cpu)) return;
    sample->cpuTime = cpu;
  }
  sample->running = 1;
  jmethodID method = nullptr;
  if (!walkOnThread(record->env, &method)) method = topFrameFromVm(record->thread);
  sample->method = method;
}

void JNICALL sampleThreads(void* const* envIds, int32_t count, HostThreadSample* samples) {
  std::call_once(sampler.prepared, prepareWalk);
  for (int32_t i = 0; i < count; ++i) sampleOne(envIds[i], &samples[i]);
}

}  // namespace

void samplingThreadSeen(JNIEnv* env) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  sampler.threads[env] = pthread_self();
}

void samplingThreadGone(JNIEnv* env) {
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  sampler.threads.erase(env);
  sampler.lastCpu.erase(env);
}

void offerSampling(HostVmServices* services) { services->sampleThreads = sampleThreads; }

}  // namespace jh
