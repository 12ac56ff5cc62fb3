// The VM of a benchmark program that measures the JVMPI provider or a profiler on it: the
// substitute VM (agents from the build's library folder when VORK_BUILD_DIR names the build),
// with or without the provider, and the provider's interface table. A VM that does not start
// ends the program with its error: there is nothing to measure without it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jvmpi.h"
#include "k5sim.h"

struct BenchVm {
  K5JavaVM* vm = nullptr;
  JVMPI_Interface* jvmpi = nullptr;  // NULL without the provider
  K5Method* method = nullptr;        // the workload's method, once its class is loaded
  K5Object* receiver = nullptr;      // an object to call it on
};

// A profiler's handler that takes each event and does nothing with it.
inline void ignoreBenchEvent(JVMPI_Event*) {}

inline void exitWithBenchError(const char* what, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.c_str());
  std::exit(1);
}

inline BenchVm startBenchVm(bool withProvider) {
  BenchVm made;
  std::vector<std::string> options;
  if (const char* build = std::getenv("VORK_BUILD_DIR")) options.push_back(std::string("-Xlibpath:") + build + "/lib");
  std::string error;
  made.vm = k5sim_createVM(options, &error);
  if (!made.vm || (withProvider && k5sim_loadAgent(made.vm, "K5JPI24", "", &error) != 0))
    exitWithBenchError("no VM", error);
  if (withProvider) {
    JavaVM* javaVM = reinterpret_cast<JavaVM*>(made.vm);
    javaVM->functions->GetEnv(javaVM, reinterpret_cast<void**>(&made.jvmpi), JVMPI_VERSION_1);
  }
  return made;
}

// Plays a script of the substitute VM (classes, threads, objects) into the VM.
inline void playBenchScript(K5JavaVM* vm, const std::string& text) {
  std::string error;
  if (k5sim_playText(vm, text, &error) != 0) exitWithBenchError("script", error);
}

// Loads the workload's class, bench/Worker, whose run()V the benchmarks call, and makes an
// object of it.
inline void loadBenchWorker(BenchVm* v) {
  playBenchScript(v->vm, "class bench/Worker source=Worker.java\n  method run ()V lines=0:1\nend\n"
                         "load bench/Worker\nmain alloc self bench/Worker\n");
  v->method = k5sim_findMethod(k5vm_findClass(v->vm, "bench/Worker", nullptr), "run", "()V");
  v->receiver = k5sim_namedObject(v->vm, "self");
}
