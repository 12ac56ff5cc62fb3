// The sampler thread of cpu mode: every sample period it looks at each profiled thread and
// charges a running one's CPU time since its last charge to the method on top of its stack.
// How the threads are looked at is the VM binding's (SamplingOps); the suspending way through
// JVMPI is here.
#include <string.h>

#include "qtprof.h"

namespace qt {

namespace {

// Charged per sample when the VM cannot tell a thread's CPU clock: one millisecond.
constexpr int64_t kFixedSampleCpu = 1000000;
// Threads suspended or resumed at once (JVMPI's list calls take arrays).
constexpr uint32_t kThreadGroup = 64;

// Makes room for every listed thread in the sampler's copy of the list and its samples; keeps
// the old room when memory is short.
void growSampleList() {
  if (state->threadCount <= state->sampleCapacity) return;
  uint32_t capacity = state->threadCount + 16;
  auto* list = static_cast<ThreadRecord**>(services.memAlloc(services.context, sizeof(ThreadRecord*) * capacity));
  auto* results = static_cast<ThreadSample*>(services.memAlloc(services.context, sizeof(ThreadSample) * capacity));
  if (!list || !results) {
    if (list) services.memFree(services.context, list);
    if (results) services.memFree(services.context, results);
    return;
  }
  if (state->sampleList) services.memFree(services.context, state->sampleList);
  if (state->sampleResults) services.memFree(services.context, state->sampleResults);
  state->sampleList = list;
  state->sampleResults = results;
  state->sampleCapacity = capacity;
}

// A running thread without a frame: the sample is counted as unattributed and the thread's CPU
// time up to now goes to no method, rather than to whatever method its next sample finds.
void dropUnattributedTime(ThreadRecord* r, const ThreadSample& sample) {
  state->unattributedSamples++;
  int64_t growth = 0;
  if (sample.cpu != -1 && growthSinceStamp(r, sample.cpu, &growth)) r->cpuStamp = sample.cpu;
}

// Charges one thread's sample; true when it counted for a method.
bool chargeSample(ThreadRecord* r, const ThreadSample& sample) {
  if (!sample.running) return false;
  if (!sample.method) {
    dropUnattributedTime(r, sample);
    return false;
  }
  int64_t now = sample.cpu;
  int64_t growth = kFixedSampleCpu;
  if (now == -1) {
    now = 0;
  } else if (!growthSinceStamp(r, now, &growth)) {
    growth = 0;  // the first sample since tracing came on: counted, not charged
  } else if (growth < 0) {
    r->cpuStamp = now;  // a stamp from another clock (taken off the thread): renewed
    return false;
  } else if (growth == 0 && sampling.idleWhenCpuStill) {
    return false;
  }
  // Threads outside the list (the main thread, class loaders) may change the tables: look up
  // under the table monitor, but never hold it while stopping threads.
  state->jvmpi->RawMonitorEnter(state->tables);
  MethodIdEntry* mid = findMethodId(sample.method);
  if (mid) {
    countCall(mid->method, mid->compiled);
    chargeCpu(mid->method, mid->compiled, growth);
    if (now) r->cpuStamp = now;
  }
  state->jvmpi->RawMonitorExit(state->tables);
  return mid != nullptr;
}

void sampleOnce() {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->remover);
  jvmpi->RawMonitorEnter(state->adder);
  growSampleList();
  uint32_t n = 0;
  for (ThreadRecord* r = state->threads; r && n < state->sampleCapacity; r = r->next) state->sampleList[n++] = r;
  if (state->threadCount > n) state->lostSamples += state->threadCount - n;
  jvmpi->RawMonitorExit(state->adder);
  bool active = false;
  if (n > 0) {
    jvmpi->DisableGC();
    sampling.sample(state->sampleList, n, state->sampleResults);
    jvmpi->EnableGC();
    for (uint32_t i = 0; i < n; i++)
      if (chargeSample(state->sampleList[i], state->sampleResults[i])) active = true;
  }
  jvmpi->RawMonitorExit(state->remover);
  if (active) state->activeSamples++;
}

// Suspends or resumes the listed threads, in groups that fit the list calls' arrays.
void forEachThreadGroup(ThreadRecord* const* threads, uint32_t count, bool suspend) {
  JNIEnv* envs[kThreadGroup];
  jint results[kThreadGroup];
  for (uint32_t i = 0; i < count; i += kThreadGroup) {
    jint c = static_cast<jint>(count - i < kThreadGroup ? count - i : kThreadGroup);
    for (jint k = 0; k < c; k++) envs[k] = threads[i + static_cast<uint32_t>(k)]->env;
    if (suspend)
      state->jvmpi->SuspendThreadList(c, envs, results);
    else
      state->jvmpi->ResumeThreadList(c, envs, results);
  }
}

}  // namespace

void sampleSuspended(ThreadRecord* const* threads, uint32_t count, ThreadSample* samples) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  // Every listed thread stays suspended until all are looked at.
  forEachThreadGroup(threads, count, true);
  for (uint32_t i = 0; i < count; i++) {
    ThreadRecord* r = threads[i];
    ThreadSample& sample = samples[i];
    sample = ThreadSample{false, nullptr, -1};
    jint status = jvmpi->GetThreadStatus(r->env) & ~(JVMPI_THREAD_SUSPENDED | JVMPI_THREAD_INTERRUPTED);
    if (status != JVMPI_THREAD_RUNNABLE) continue;
    sample.running = true;
    if (r->osThread) sample.cpu = services.threadCpuTimeOf(services.context, r->osThread);
    JVMPI_CallFrame frame;
    JVMPI_CallTrace trace{r->env, 0, &frame};
    jvmpi->GetCallTrace(&trace, 1);
    if (trace.num_frames == 1) sample.method = frame.method_id;
  }
  forEachThreadGroup(threads, count, false);
}

void samplerMain(void*) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->sampler);
  while (state->samplerRunning) {
    jvmpi->RawMonitorWait(state->sampler, static_cast<jlong>(state->samplePeriod));
    if (state->samplerRunning && state->tracingEnabled) sampleOnce();
    state->samples++;  // every wake-up counts
  }
  state->samplerDone = true;
  jvmpi->RawMonitorNotifyAll(state->sampler);
  jvmpi->RawMonitorExit(state->sampler);
}

void stopSampler() {
  JVMPI_Interface* jvmpi = state->jvmpi;
  jvmpi->RawMonitorEnter(state->sampler);
  state->samplerRunning = false;
  jvmpi->RawMonitorNotifyAll(state->sampler);
  // The sampler's last notification says it is out of its loop.
  while (state->samplerStarted && !state->samplerDone) jvmpi->RawMonitorWait(state->sampler, 100);
  jvmpi->RawMonitorWait(state->sampler, 100);
  jvmpi->RawMonitorExit(state->sampler);
  jvmpi->RawMonitorDestroy(state->sampler);
  state->sampler = nullptr;
}

}  // namespace qt
