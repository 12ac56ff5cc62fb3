// The analyzer's binding to a VM reached through the JVMTI host: what its two files share.
// analyzer_jvmti.cpp installs the agent and turns the host's JVMPI events into records;
// analyzer_jvmti_facts.cpp answers the analyzer's questions about the VM.
#pragma once

#include <mutex>
#include <vector>

#include "analyzer.h"
#include "jvmpi.h"

// Java threads' handles start above every Linux thread id, so the two never meet.
constexpr uint32_t kJavaThreadHandles = 0x40000000u;

struct JavaThreadEntry {
  uint32_t handle;
  int32_t linuxId;  // 0 until an event came on the thread itself
  char name[64];    // under the binding's lock
  char group[64];
};

struct JvmtiBinding {
  JavaVM* vm;  // the host's record: JNI invocation goes to the real VM
  JVMPI_Interface* jvmpi;
  AgentServices services;  // the process's own, shared with the analyzer's core
  std::mutex lock;
  std::vector<JavaThreadEntry*> threads;  // alive, in the order they were first seen
  uint32_t threadsSeen;
};

extern JvmtiBinding gJvmtiBinding;

// The table over a binding (without its event functions, which analyzer_jvmti.cpp adds).
AnalyzerVm jvmtiAnalyzerVm(JvmtiBinding* binding);
