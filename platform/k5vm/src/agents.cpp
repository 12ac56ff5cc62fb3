// Agent libraries: loading them through their entry points, the VM's initialization and
// shut-down as agents see them.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "internal.h"

namespace {

// Returns the VM's interned copy of the text through vmIntern, so the options pointer given to
// JVM_OnLoad comes from the VM's string table rather than from the caller's std::string.
const char* keepText(K5JavaVM* vm, const std::string& text) { return vmIntern(vm, text); }

}  // namespace

namespace {

// Loads an agent library: an analyzer starts through K5VMDllMain (stage 2), any other agent
// through JVM_OnLoad with its options.
int loadLibrary(K5JavaVM* vm, const std::string& library, const std::string& options, bool analyzer,
                std::string* error) {
  K5VMPrivate* p = vmPrivate(vm);
  // A name containing a slash is used as a path unchanged; any other name is expanded inside
  // libraryPath, so "foo" with libraryPath "/opt/agents" becomes "/opt/agents/libfoo.so".
  std::string path = library.find('/') != std::string::npos ? library : p->libraryPath + "/lib" + library + ".so";
  // RTLD_NOW resolves every symbol at once, so an unresolved symbol fails here with dlerror's
  // text; RTLD_GLOBAL exposes the library's symbols to libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    if (error) *error = "Could not load the agent library " + path + ": " + dlerror();
    return -1;
  }
  K5SimAgent agent;
  agent.library = library;
  agent.options = options;
  agent.handle = handle;
  agent.analyzer = analyzer;
  {
    // The agent is recorded before its entry point is looked up or run, so it stays in the list
    // even when that step fails, and shutdown still finds its handle.
    std::lock_guard<std::recursive_mutex> guard(p->classLock);
    p->agents.push_back(agent);
  }
  if (analyzer) {
    auto main = reinterpret_cast<K5VMDllMainFunction>(dlsym(handle, "K5VMDllMain"));
    if (!main) {
      if (error) *error = "The agent library " + path + " has no entry point K5VMDllMain";
      return -1;
    }
    // Analyzers are called at stage K5VM_STAGE_AGENTS_STARTED with no extra argument; a nonzero
    // result is returned unchanged.
    jint result = main(reinterpret_cast<JavaVM*>(vm), K5VM_STAGE_AGENTS_STARTED, nullptr);
    if (result != 0 && error) *error = "K5VMDllMain of " + path + " failed (" + std::to_string(result) + ")";
    return result;
  }
  auto onLoad = reinterpret_cast<K5AgentOnLoad>(dlsym(handle, "JVM_OnLoad"));
  if (!onLoad) {
    if (error) *error = "The agent library " + path + " has no entry point JVM_OnLoad";
    return -1;
  }
  jint result = onLoad(reinterpret_cast<JavaVM*>(vm), const_cast<char*>(keepText(vm, options)), nullptr);
  if (result != 0 && error) *error = "JVM_OnLoad of " + path + " failed (" + std::to_string(result) + ")";
  return result;
}

}  // namespace

int k5sim_loadAgent(K5JavaVM* vm, const std::string& library, const std::string& options, std::string* error) {
  return loadLibrary(vm, library, options, false, error);
}

// Takes the whole request list out of the VM (the swap leaves it empty), and each loadLibrary call
// appends its agent again, so the list is rebuilt in load order; loading stops at the first
// nonzero result, and requests after it are neither loaded nor put back.
int k5sim_loadAgents(K5JavaVM* vm, std::string* error) {
  K5VMPrivate* p = vmPrivate(vm);
  std::vector<K5SimAgent> requested;
  {
    std::lock_guard<std::recursive_mutex> guard(p->classLock);
    requested.swap(p->agents);
  }
  // Moves non-analyzer requests for K5JPI24 to the front while keeping the relative order within
  // both groups, so those load first.
  std::stable_partition(requested.begin(), requested.end(),
                        [](const K5SimAgent& agent) { return agent.library == "K5JPI24" && !agent.analyzer; });
  for (const K5SimAgent& agent : requested) {
    int result = loadLibrary(vm, agent.library, agent.options, agent.analyzer, error);
    if (result != 0) return result;
  }
  return 0;
}

// Dispatches VM_INITIALIZED and then VM_HEAP_READY to the VM hooks on the calling thread, holding
// VM access around both.
void k5sim_initialized(K5JavaVM* vm) {
  K5VMThread* thread = k5vm_currentThread(vm);
  k5vm_acquireVMAccess(thread);
  K5VMThreadEvent event{thread};
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_INITIALIZED, &event);
  K5VMThreadEvent ready{thread};
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_HEAP_READY, &ready);
  k5vm_releaseVMAccess(thread);
}


// Ends the threads first, sends VM_SHUTTING_DOWN only when the caller has a VM thread, then calls
// JVM_OnUnload of each recorded agent in list order.
void k5sim_shutdown(K5JavaVM* vm, int exitCode) {
  k5sim_endThreads(vm);
  K5VMThread* thread = k5vm_currentThread(vm);
  if (thread) {
    k5vm_acquireVMAccess(thread);
    K5VMShutdownEvent event{thread, exitCode};
    k5hook_dispatch(vm->vmHooks, K5HOOK_VM_SHUTTING_DOWN, &event);
    k5vm_releaseVMAccess(thread);
  }
  std::vector<K5SimAgent> agents;
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
    // The list is copied so the unload callbacks run without holding classLock.
    agents = vmPrivate(vm)->agents;
  }
  for (const K5SimAgent& agent : agents) {
    if (!agent.handle) continue;
    // JVM_OnUnload is optional: libraries without it are skipped, and no library is closed here.
    auto onUnload = reinterpret_cast<K5AgentOnUnload>(dlsym(agent.handle, "JVM_OnUnload"));
    if (onUnload) onUnload(reinterpret_cast<JavaVM*>(vm));
  }
}
