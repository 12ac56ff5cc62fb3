// A substitute VM for one test: created with the given options, shut down and destroyed when
// the test ends.
#pragma once

#include <string>
#include <vector>

#include "k5sim.h"
#include "k5vm.h"

struct ScopedVm {
  explicit ScopedVm(const std::vector<std::string>& options = {}) : vm(k5sim_createVM(options, &error)) {}
  ~ScopedVm() {
    if (!vm) return;
    k5sim_shutdown(vm, 0);
    k5sim_destroyVM(vm);
  }
  ScopedVm(const ScopedVm&) = delete;
  ScopedVm& operator=(const ScopedVm&) = delete;

  std::string error;
  K5JavaVM* vm;
};
