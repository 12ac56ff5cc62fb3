// The record a VM host other than the K5 VM hands its agents as their JavaVM: the invocation
// table's word, a reserved word, then kHostVmIdentifier and the host's services. (A K5 VM
// record has its own identifier in the same word and its port library after it.)
#pragma once

#include <cstdint>

// The characters K5JT: the third word of the JVMTI host's VM record.
constexpr uintptr_t kHostVmIdentifier = 0x4B354A54;

// One look at a Java thread by a sampling profiler.
struct HostThreadSample {
  int32_t running;  // runnable: not sleeping, waiting, blocked or suspended
  void* method;  // the jmethodID on top of its stack; null when it has no Java frame
  int64_t cpuTime;  // its CPU clock in nanoseconds; -1 when it cannot be read
};

struct HostVmServices {
  // The VM argument that starts with the prefix, as the K5 VM keeps its command line
  // ("-Xanalyze:st=true"); null when there is none. The text lives as long as the process.
  const char* (*findArgument)(const char* prefix);
  // Samples the Java threads named by their JVMPI env_ids without stopping the others; called
  // from a Java thread (a profiler's system thread) that keeps the named threads from ending
  // meanwhile (a profiler holds their THREAD_END back).
  void (*sampleThreads)(void* const* envIds, int32_t count, HostThreadSample* samples);
};

struct HostVmRecord {
  const void* functions;  // the JNI invocation table
  uintptr_t reserved;
  uintptr_t identifier;  // kHostVmIdentifier
  const HostVmServices* services;
};

// The host's services when the VM record is the host's, else null.
inline const HostVmServices* hostVmServices(const void* vm) {
  const auto* record = static_cast<const HostVmRecord*>(vm);
  return record != nullptr && record->identifier == kHostVmIdentifier ? record->services : nullptr;
}
