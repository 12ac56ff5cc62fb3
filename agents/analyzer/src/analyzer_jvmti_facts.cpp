// What the analyzer learns of a VM through the JVMTI host: its Java threads (as their start
// events named them, with CPU times from /proc), the heap as one memory space whose figures
// come from java.lang.Runtime, and the heap limit from the command line. The VM keeps no
// segment list and no packaged images: those replies have no records.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "analyzer_jvmti.h"

namespace {

const char kHeapSpace[] = "Java Heap";

JvmtiBinding* bindingOf(void* context) { return static_cast<JvmtiBinding*>(context); }

// Object usage is not known cheaply on the collector's threads: every record says 0 change.
uintptr_t noObjectUsage(void*) { return 0; }

// The CPU time a live thread of this process has had, from the scheduler's figures.
int64_t linuxThreadCpu(int32_t linuxId) {
  if (linuxId <= 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(linuxId));
  FILE* file = fopen(path, "r");
  if (!file) return -1;
  unsigned long long nanos = 0;
  int read = fscanf(file, "%llu", &nanos);
  fclose(file);
  return read == 1 ? static_cast<int64_t>(nanos) : -1;
}

AnalyzerThreadInfo* jvmtiListThreads(void* context, bool details, uint32_t* count) {
  JvmtiBinding* binding = bindingOf(context);
  const AgentServices& services = binding->services;
  *count = 0;
  std::vector<int32_t> linuxIds;
  AnalyzerThreadInfo* threads;
  uint32_t total;
  {
    std::lock_guard<std::mutex> hold(binding->lock);
    total = static_cast<uint32_t>(binding->threads.size());
    threads = static_cast<AnalyzerThreadInfo*>(
        services.memAlloc(services.context, sizeof(AnalyzerThreadInfo) * (total ? total : 1)));
    if (!threads) return nullptr;
    memset(threads, 0, sizeof(AnalyzerThreadInfo) * (total ? total : 1));
    for (uint32_t i = 0; i < total; i++) {
      const JavaThreadEntry* entry = binding->threads[i];
      memcpy(threads[i].name, entry->name, sizeof threads[i].name);
      memcpy(threads[i].group, entry->group, sizeof threads[i].group);
      threads[i].handle = entry->handle;
      linuxIds.push_back(__atomic_load_n(&entry->linuxId, __ATOMIC_RELAXED));
    }
  }
  for (uint32_t i = 0; i < total; i++) {
    threads[i].cpuNanos = details ? linuxThreadCpu(linuxIds[i]) : -1;
    if (details) memcpy(threads[i].space, kHeapSpace, sizeof kHeapSpace);
  }
  *count = total;
  return threads;
}

// A size option of the command line (-Xmx64m) in bytes, 0xFFFFFFFF when not given (the
// last one counts, as for the VM).
uint32_t commandLineSize(const char* prefix) {
  FILE* file = fopen("/proc/self/cmdline", "rb");
  if (!file) return 0xFFFFFFFFu;
  uint32_t value = 0xFFFFFFFFu;
  char argument[256];
  size_t length = 0;
  size_t prefixLength = strlen(prefix);
  for (int c; (c = fgetc(file)) != EOF;) {
    if (c != 0) {
      if (length + 1 < sizeof argument) argument[length++] = static_cast<char>(c);
      continue;
    }
    argument[length] = 0;
    length = 0;
    if (strncmp(argument, prefix, prefixLength) != 0) continue;
    char* end = nullptr;
    unsigned long long size = strtoull(argument + prefixLength, &end, 10);
    switch (end ? *end : 0) {
      case 'k': case 'K': size <<= 10; break;
      case 'm': case 'M': size <<= 20; break;
      case 'g': case 'G': size <<= 30; break;
      default: break;
    }
    value = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  }
  fclose(file);
  return value;
}

uint8_t jvmtiConnectionFacts(void*, uint8_t* r) {
  // Only the heap's limit has a counterpart here; the K5 VM's other memory options are not given.
  for (int at = 60; at < 88; at += 4) putBE32(r + at, 0xFFFFFFFFu);
  putBE32(r + 72, 0);
  putBE32(r + 84, commandLineSize("-Xmx"));
  putBE32(r + 88, 0);
  putBE32(r + 92, 1000000);
  putBE32(r + 104, 0xFFFFFFFFu);
  putBE32(r + 108, 0xFFFFFFFFu);
  return 0;
}

// ---- The heap's figures through JNI, on the agent thread that asks ----

thread_local JNIEnv* tAttached = nullptr;

JNIEnv* attachedEnv(JvmtiBinding* binding) {
  if (tAttached) return tAttached;
  JNIEnv* env = nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("Analyzer Polling"), nullptr};
  if (binding->vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args) != JNI_OK) return nullptr;
  tAttached = env;
  return env;
}

void detachAgentThread(void* context) {
  if (!tAttached) return;
  bindingOf(context)->vm->DetachCurrentThread();
  tAttached = nullptr;
}

// Runtime's total and free memory; false when Java could not answer.
bool heapFigures(JvmtiBinding* binding, jlong* total, jlong* free) {
  JNIEnv* env = attachedEnv(binding);
  if (!env || env->PushLocalFrame(8) != JNI_OK) return false;
  bool ok = false;
  jclass runtimeClass = env->FindClass("java/lang/Runtime");
  jmethodID getRuntime =
      runtimeClass ? env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;") : nullptr;
  jmethodID totalMemory = getRuntime ? env->GetMethodID(runtimeClass, "totalMemory", "()J") : nullptr;
  jmethodID freeMemory = totalMemory ? env->GetMethodID(runtimeClass, "freeMemory", "()J") : nullptr;
  jobject runtime = freeMemory ? env->CallStaticObjectMethod(runtimeClass, getRuntime) : nullptr;
  if (runtime && !env->ExceptionCheck()) {
    *total = env->CallLongMethod(runtime, totalMemory);
    if (!env->ExceptionCheck()) {
      *free = env->CallLongMethod(runtime, freeMemory);
      ok = !env->ExceptionCheck();
    }
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  env->PopLocalFrame(nullptr);
  return ok;
}

uint32_t capped(jlong value) { return value < 0 ? 0 : value > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

uint8_t* newRecords(JvmtiBinding* binding, uint32_t size) {
  auto* records = static_cast<uint8_t*>(binding->services.memAlloc(binding->services.context, size));
  if (records) memset(records, 0, size);
  return records;
}

// No segments; the heap is one subspace (kind 73) of the one space: committed and free bytes.
uint8_t* jvmtiSegmentRecords(void* context, uint32_t* count) {
  JvmtiBinding* binding = bindingOf(context);
  *count = 0;
  jlong total = 0, free = 0;
  if (!heapFigures(binding, &total, &free)) return nullptr;
  uint8_t* r = newRecords(binding, kSegmentRecordSize);
  if (!r) {
    binding->services.outWrite(binding->services.context, "Error - Could not allocate memory to send memory segment info.\n");
    return nullptr;
  }
  putBE32(r, capped(total));
  putBE32(r + 4, 1);
  putBE32(r + 8, 73);
  putBE32(r + 12, capped(free));
  putBE32(r + 16, 1);
  *count = 1;
  return r;
}

uint8_t* jvmtiSpaceRecords(void* context, uint32_t* count) {
  JvmtiBinding* binding = bindingOf(context);
  *count = 0;
  uint8_t* r = newRecords(binding, kSpaceRecordSize);
  if (!r) {
    binding->services.outWrite(binding->services.context, "Error - Could not allocate memory to send memory space info.\n");
    return nullptr;
  }
  putBE32(r, 1);
  memcpy(r + 4, kHeapSpace, sizeof kHeapSpace);
  *count = 1;
  return r;
}

uint8_t* noImageRecords(void*, uint32_t* count) {
  *count = 0;
  return nullptr;
}

}  // namespace

AnalyzerVm jvmtiAnalyzerVm(JvmtiBinding* binding) {
  // The user-event thread and the shutdown belong to the events' side (analyzer_jvmti.cpp).
  return AnalyzerVm{binding,           noObjectUsage,  jvmtiListThreads, jvmtiConnectionFacts, jvmtiSegmentRecords,
                    jvmtiSpaceRecords, noImageRecords, nullptr,          detachAgentThread,    nullptr};
}
