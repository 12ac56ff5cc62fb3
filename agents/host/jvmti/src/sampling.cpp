// Thread sampling for sampling profilers, without stopping the world. A round must stay cheap
// at a period of a millisecond, so an idle thread costs one read of its CPU clock: a thread
// seen on itself is read from its own OS clock (no call into the VM), one the host never saw on
// itself (the JVM's threads alive at start) from the OS clock found for it
// (sampling_clocks.cpp), else through JVMTI. Only a thread whose clock moved since
// the last look is asked for its state, and one JVMTI calls runnable is sent a signal and walks
// its own stack in the handler with HotSpot's AsyncGetCallTrace, so only that thread pauses,
// and only for the walk. The sampler does not wait for the answer: the walk's frame, with the
// CPU clock read when the signal went out, is handed over at the thread's next look, so a
// round costs the sampler one wake-up, not two. When the walk fails (in a collection, in code
// without a frame the walk can read) or the thread does not answer in time, the sample carries
// no frame and the profiler counts it as unattributed; JVMTI's GetStackTrace (a handshake with
// the thread) gives the frame only where the JVM has no such walk or the thread was never seen
// on itself.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "host.h"

namespace jh {

namespace {

// The walk's trace and frame records have JVMPI's layout; its frames carry bytecode indices
// where JVMPI's carry lines.
using AsyncWalk = void (*)(JVMPI_CallTrace* trace, jint depth, void* ucontext);

constexpr int kSampleSignal = SIGPROF;
// How long an unanswered signal waits for its thread before the sample is given up.
constexpr int64_t kAnswerNanos = 2000000;
// Requests in flight, one slot each, reused in turn: a request whose slot was taken by a later
// one, or a late answer to a request given up, is ignored.
constexpr unsigned kSlots = 1024;

struct WalkSlot {
  std::atomic<unsigned> request{0};  // the request number the slot serves
  std::atomic<unsigned> answered{0};  // the request number answered
  pthread_t target{};
  JNIEnv* env = nullptr;
  jmethodID method = nullptr;
  jint frames = 0;
};

// A Java thread seen on itself: its OS thread and that thread's CPU clock.
struct OsThread {
  pthread_t thread{};
  clockid_t clock{};
  bool hasClock = false;
};

// What the sampler keeps of a sampled thread between rounds (by env_id).
struct ThreadLook {
  jlong lastCpu = 0;  // its CPU clock at the last look
  unsigned request = 0;  // the signal in flight to it; 0 when none
  jlong requestCpu = 0;  // its CPU clock when that signal went out
  int64_t requestedAt = 0;  // and the monotonic time then
};

struct SamplingState {
  std::once_flag prepared;
  AsyncWalk walk = nullptr;
  bool handlerInstalled = false;
  std::atomic<unsigned> nextRequest{0};
  WalkSlot slots[kSlots];
  // Held for a whole round, so a thread's start or end waits for the round in progress.
  std::mutex threadsLock;
  std::unordered_map<const void*, OsThread> threads;  // Java threads seen on themselves, by env
  std::unordered_map<const void*, ThreadLook> looks;  // sampled threads, by env_id
};

SamplingState& sampler = *new SamplingState;

// The signal handler: the slot of the request names this thread; the walk fills it.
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

int64_t monotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000L + now.tv_nsec;
}

// Sends the thread a request for its top frame; 0 when the signal cannot be sent.
unsigned requestWalk(JNIEnv* env, pthread_t target) {
  unsigned request = sampler.nextRequest.fetch_add(1) + 1;
  if (request == 0) request = sampler.nextRequest.fetch_add(1) + 1;  // 0 means none
  WalkSlot& slot = sampler.slots[request % kSlots];
  slot.target = target;
  slot.env = env;
  slot.method = nullptr;
  slot.frames = 0;
  slot.request.store(request, std::memory_order_release);
  union sigval value;
  value.sival_int = static_cast<int>(request);
  if (pthread_sigqueue(target, kSampleSignal, value) == 0) return request;
  slot.request.store(0, std::memory_order_release);
  return 0;
}

enum class Answer { kPending, kFrame, kNone };

// The answer to the request in flight to a thread: its frame, none (the walk failed, or the
// thread did not answer in time or its slot went to a later request), or still pending.
Answer answerTo(const ThreadLook& look, int64_t now, jmethodID* method) {
  WalkSlot& slot = sampler.slots[look.request % kSlots];
  if (slot.request.load(std::memory_order_acquire) != look.request) return Answer::kNone;
  if (slot.answered.load(std::memory_order_acquire) == look.request) {
    slot.request.store(0, std::memory_order_release);
    if (slot.frames < 1 || slot.method == nullptr) return Answer::kNone;
    *method = slot.method;
    return Answer::kFrame;
  }
  if (now - look.requestedAt < kAnswerNanos) return Answer::kPending;
  slot.request.store(0, std::memory_order_release);  // a late answer is dropped
  return Answer::kNone;
}

jmethodID topFrameFromVm(jthread thread) {
  jvmtiFrameInfo frame;
  jint count = 0;
  if (host.jvmti->GetStackTrace(thread, 0, 1, &frame, &count) != JVMTI_ERROR_NONE || count < 1) return nullptr;
  return frame.method;
}

// Whether the clock moved since the last look. The first look only notes the clock: a thread
// that started and went to sleep between two rounds would otherwise be walked in its sleep.
bool ranSinceLastLook(ThreadLook& look, bool firstLook, jlong cpu) {
  bool ran = !firstLook && look.lastCpu != cpu;
  look.lastCpu = cpu;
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

// One look at a thread, with the sampler's lock held. Its sample is the answer to the signal
// of an earlier look, if one came; a thread running now is sent the next signal.
void sampleOne(const void* envId, int64_t now, HostThreadSample* sample) {
  *sample = HostThreadSample{0, nullptr, -1};
  HostThread* record = threadNamed(envId);
  if (record == nullptr || record->thread == nullptr) return;
  auto found = sampler.looks.find(envId);
  bool firstLook = found == sampler.looks.end();
  ThreadLook& look = firstLook ? sampler.looks[envId] : found->second;
  if (look.request != 0) {
    jmethodID method = nullptr;
    Answer answer = answerTo(look, now, &method);
    if (answer == Answer::kPending) return;  // no new signal before this one is answered
    *sample = HostThreadSample{1, answer == Answer::kFrame ? method : nullptr, look.requestCpu};
    look.request = 0;
  }
  const OsThread* os = nullptr;
  if (record->env != nullptr) {
    auto seen = sampler.threads.find(record->env);
    if (seen != sampler.threads.end()) os = &seen->second;
  }
  jlong cpu = 0;
  bool haveClock = cpuClockOf(os, envId, record->thread, &cpu);
  // A clock that stood still since the last look: off the CPU (sleeping, waiting, blocked in
  // native code, waiting for a processor), whatever JVMTI calls it; not looked at further.
  if (haveClock && !ranSinceLastLook(look, firstLook, cpu)) return;
  if (!runnableAsJvmtiSays(record->thread)) return;
  if (os != nullptr && sampler.walk != nullptr && sampler.handlerInstalled) {
    look.request = requestWalk(record->env, os->thread);
    look.requestCpu = haveClock ? cpu : -1;
    look.requestedAt = now;
    // A signal that cannot be sent (the thread is ending): a sample without a frame, unless
    // this look already hands over an earlier answer.
    if (look.request == 0 && !sample->running) *sample = HostThreadSample{1, nullptr, look.requestCpu};
    return;
  }
  *sample = HostThreadSample{1, topFrameFromVm(record->thread), haveClock ? cpu : -1};
}

void JNICALL sampleThreads(void* const* envIds, int32_t count, HostThreadSample* samples) {
  std::call_once(sampler.prepared, prepareWalk);
  int64_t now = monotonicNanos();
  std::lock_guard<std::mutex> hold(sampler.threadsLock);
  for (int32_t i = 0; i < count; ++i) sampleOne(envIds[i], now, &samples[i]);
  matchUnseenThreadClocks(now);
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
  sampler.looks.erase(env);
}

void offerSampling(HostVmServices* services) { services->sampleThreads = sampleThreads; }

}  // namespace jh
