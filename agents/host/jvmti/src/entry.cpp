// Agent_OnLoad: the host's JVMTI environment, then the JVMPI agents named in its options,
// each loaded as -Xrun loads one and started through its JVM_OnLoad.
//
//   java -agentpath:<folder>/libk5jvmti.so=<agent>[:<options>][;<agent>[:<options>]...] ...
//
// <agent> is a library name (lib<agent>.so in the host's folder) or a path (with a '/').
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "host.h"

namespace jh {

namespace {

// The invocation functions the agents reach through the host's VM record: GetEnv answers
// JVMPI itself, everything goes on to the real VM.
jint JNICALL hostGetEnv(JavaVM*, void** env, jint version) {
  if (version == JVMPI_VERSION_1 || version == JVMPI_VERSION_1_1 || version == JVMPI_VERSION_1_2) {
    if (host.tableHandedOut) {
      message("k5jvmti: only one JVMPI profiler may run in a VM\n");
      *env = nullptr;
      return JNI_EVERSION;
    }
    host.tableHandedOut = true;
    *env = &host.table;
    return JNI_OK;
  }
  return host.realVm->GetEnv(env, version);
}
jint JNICALL hostDestroy(JavaVM*) { return host.realVm->DestroyJavaVM(); }
jint JNICALL hostAttach(JavaVM*, void** env, void* args) { return host.realVm->AttachCurrentThread(env, args); }
jint JNICALL hostDetach(JavaVM*) { return host.realVm->DetachCurrentThread(); }
jint JNICALL hostAttachDaemon(JavaVM*, void** env, void* args) {
  return host.realVm->AttachCurrentThreadAsDaemon(env, args);
}

std::string libraryPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return hostFolder() + "/lib" + name + ".so";
}

using OnLoad = jint (*)(JavaVM*, char*, void*);

// The library's own name: "K5PRF24" for K5PRF24, libK5PRF24.so or a path to it.
std::string baseNameOf(const std::string& name) {
  std::string base = name.substr(name.rfind('/') + 1);
  if (name.find('/') == std::string::npos) return base;
  if (base.compare(0, 3, "lib") == 0) base.erase(0, 3);
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0) base.erase(base.size() - 3);
  return base;
}

// The remote analyzer looks for its options as the VM argument -Xanalyze:<options>.
void keepAgentArguments(const std::string& name, const std::string* options) {
  if (baseNameOf(name) == "K5PRF24" && options != nullptr) host.vmArguments.push_back("-Xanalyze:" + *options);
}

const char* findArgument(const char* prefix) {
  if (prefix == nullptr) return nullptr;
  for (const std::string& argument : host.vmArguments) {
    if (argument.compare(0, std::strlen(prefix), prefix) == 0) return argument.c_str();
  }
  return nullptr;
}

bool loadAgent(const std::string& name, const std::string* options) {
  std::string path = libraryPath(name);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    message("k5jvmti: cannot load agent library %s: %s\n", path.c_str(), dlerror());
    return false;
  }
  auto onLoad = reinterpret_cast<OnLoad>(dlsym(library, "JVM_OnLoad"));
  if (onLoad == nullptr) {
    message("k5jvmti: the agent library %s has no entry point JVM_OnLoad\n", path.c_str());
    return false;
  }
  keepAgentArguments(name, options);
  // The agent may keep its options text: it lives as long as the process.
  char* text = nullptr;
  if (options != nullptr) text = strdup(options->c_str());
  jint rc = onLoad(reinterpret_cast<JavaVM*>(&host.hostVm), text, nullptr);
  if (rc != 0) {
    message("k5jvmti: JVM_OnLoad of %s failed (%d)\n", path.c_str(), static_cast<int>(rc));
    return false;
  }
  host.agentNames.push_back(name);
  host.agentLibraries.push_back(library);
  return true;
}

}  // namespace

std::string hostFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&hostGetEnv), &info) == 0 || info.dli_fname == nullptr) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Splits "<agent>[:<options>][;...]" and loads each agent in order. False when one fails.
bool loadAgents(const char* agentOptions) {
  std::string all = agentOptions != nullptr ? agentOptions : "";
  if (all.empty()) {
    message("k5jvmti: no agent given: -agentpath:<host library>=<agent>[:<options>][;...]\n");
    return false;
  }
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string piece = all.substr(start, end - start);
    if (!piece.empty()) {
      size_t colon = piece.find(':');
      std::string name = piece.substr(0, colon);
      if (colon == std::string::npos) {
        if (!loadAgent(name, nullptr)) return false;
      } else {
        std::string options = piece.substr(colon + 1);
        if (!loadAgent(name, &options)) return false;
      }
    }
    start = end + 1;
  }
  return true;
}

bool startHost(JavaVM* vm) {
  host.realVm = vm;
  for (auto& flag : host.enabled) flag.store(false);
  void* env = nullptr;
  if (vm->GetEnv(&env, JVMTI_VERSION_1_2) != JNI_OK || env == nullptr) {
    message("k5jvmti: the VM offers no JVMTI 1.2 environment\n");
    return false;
  }
  host.jvmti = static_cast<jvmtiEnv*>(env);
  jvmtiCapabilities caps;
  std::memset(&caps, 0, sizeof(caps));
  caps.can_tag_objects = 1;
  caps.can_get_source_file_name = 1;
  caps.can_get_line_numbers = 1;
  caps.can_suspend = 1;
  caps.can_get_current_thread_cpu_time = 1;
  caps.can_get_thread_cpu_time = 1;
  caps.can_signal_thread = 1;
  if (host.jvmti->AddCapabilities(&caps) != JVMTI_ERROR_NONE) {
    message("k5jvmti: the VM refuses the capabilities the host needs\n");
    return false;
  }
  // What monitor dumps need, when the VM offers it.
  jvmtiCapabilities monitorCaps;
  std::memset(&monitorCaps, 0, sizeof(monitorCaps));
  monitorCaps.can_get_monitor_info = 1;
  monitorCaps.can_get_owned_monitor_info = 1;
  monitorCaps.can_get_current_contended_monitor = 1;
  host.monitorInfo = host.jvmti->AddCapabilities(&monitorCaps) == JVMTI_ERROR_NONE;
  host.methodsByBytecode = prepareInstrumentation();
  installCallbacks();
  fillInterface(&host.table);
  host.invoke = *vm->functions;
  host.invoke.GetEnv = hostGetEnv;
  host.invoke.DestroyJavaVM = hostDestroy;
  host.invoke.AttachCurrentThread = hostAttach;
  host.invoke.DetachCurrentThread = hostDetach;
  host.invoke.AttachCurrentThreadAsDaemon = hostAttachDaemon;
  host.hostVm.functions = &host.invoke;
  host.hostVm.identifier = kHostVmIdentifier;
  host.hostServices.findArgument = findArgument;
  offerSampling(&host.hostServices);
  host.hostVm.services = &host.hostServices;
  return true;
}

}  // namespace jh

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void* /*reserved*/) {
  if (!jh::startHost(vm)) return JNI_ERR;
  return jh::loadAgents(options) ? JNI_OK : JNI_ERR;
}
