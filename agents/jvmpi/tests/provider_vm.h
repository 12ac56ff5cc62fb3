// The one VM of a provider test program (the provider loads once per process): created with
// the provider and its trace points, the interface obtained through GetEnv as a profiler does,
// and the program's own recorder taking the events.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "jvmpi.h"
#include "k5sim.h"
#include "k5vm.h"

namespace {

K5JavaVM* vm = nullptr;
JVMPI_Interface* jvmpi = nullptr;

// Starts the VM with the provider, hands its events to notify and ends the VM's start-up.
inline void startProviderVm(void (*notify)(JVMPI_Event*)) {
  std::string build = std::getenv("VORK_BUILD_DIR") ? std::getenv("VORK_BUILD_DIR") : "build";
  std::string error;
  vm = k5sim_createVM({"-Xlibpath:" + build + "/lib", "-Xtrace:k5jvmpi"}, &error);
  ASSERT_NE(vm, nullptr) << error;
  ASSERT_EQ(k5sim_loadAgent(vm, "K5JPI24", "", &error), 0) << error;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
  ASSERT_EQ(javaVM->functions->GetEnv(javaVM, reinterpret_cast<void**>(&jvmpi), JVMPI_VERSION_1), JNI_OK);
  jvmpi->NotifyEvent = notify;
  k5sim_initialized(vm);
}

}  // namespace
