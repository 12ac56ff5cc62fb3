// The agent's entry point: the VM's services and JVMPI interface, then the agent's start.
#include <jni.h>

#include "k5port_services.h"
#include "k5vm.h"
#include "plain_services.h"
#include "xt_agent.h"

namespace xt {
namespace {

// The services of the VM the agent runs in: a K5 VM record carries "K5VM" in its third word
// and its port library in the fourth; any other VM (OpenJDK through the JVMTI host) gets the
// plain Linux services.
AgentServices servicesFor(JavaVM* vm) {
  const uintptr_t* words = reinterpret_cast<const uintptr_t*>(vm);
  if (words[2] == K5VM_IDENTIFIER) return k5PortServices(reinterpret_cast<K5PortLibrary*>(words[3]));
  return plainServices();
}

}  // namespace
}  // namespace xt

extern "C" JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* /*reserved*/) {
  using namespace xt;
  if (vm == nullptr) return -1;
  agent.vm = vm;
  agent.port = servicesFor(vm);
  void* table = nullptr;
  if (vm->GetEnv(&table, JVMPI_VERSION_1) != JNI_OK || table == nullptr) {
    message("k5profile: Failed to get JVMPI Interface\n");
    return -1;
  }
  agent.jvmpi = static_cast<JVMPI_Interface*>(table);
  return agentStart(options);
}
