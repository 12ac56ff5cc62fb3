// The analyzer's binding to the K5 VM: what its two files share. analyzer_k5vm.cpp installs
// the agent and turns the VM's hooks into records; analyzer_k5vm_facts.cpp answers the
// analyzer's questions about the VM (threads, segments, spaces, packaged images).
#pragma once

#include "analyzer.h"
#include "k5vm.h"

struct K5Binding {
  K5JavaVM* vm;
  // com.zel.pra.vm.MemorySpace, looked up on first use by an agent thread attached to the VM.
  jclass spaceClass;  // a global reference
  jmethodID spaceById;
  jfieldID spaceName;
  bool javaLookupsOff;
};

// The binding of the one K5 VM of the process.
extern K5Binding gK5Binding;

// The table over gK5Binding (without its event functions, which analyzer_k5vm.cpp adds).
AnalyzerVm k5AnalyzerVm();
// The thread a VM event came on: its OS handle and priority (the calling thread without one).
EventThread k5EventThread(K5VMThread* thread);
// A thread's name as UTF-8 ("" without a thread object).
void k5ThreadName(K5JavaVM* vm, K5VMThread* thread, char* out, size_t size);
// Lets go of the memory-space class (shutdown).
void k5ReleaseSpaceClass(K5Binding* binding);
