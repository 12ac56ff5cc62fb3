// The threads a workload starts: each runs the steps handed to it as a VM thread, and the
// errors of steps that finish after their step returned.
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
#include "workload.h"

namespace k5workload {

// thread still holds, so threads blocked on them can go on and end too.
void releaseOwnedMonitors(K5JavaVM* vm) {
  std::vector<k5thread_monitor_t> owned;
  {
    std::lock_guard<std::mutex> guard(vmPrivate(vm)->monitorLock);
    for (auto& entry : vmPrivate(vm)->objectMonitors)
      if (k5thread_monitor_get_owner(entry.second->monitor) == k5thread_self()) owned.push_back(entry.second->monitor);
  }
  for (k5thread_monitor_t monitor : owned)
    while (k5thread_monitor_get_owner(monitor) == k5thread_self()) k5thread_monitor_exit(monitor);
}

int workerMain(void* argument) {
  auto* worker = static_cast<Worker*>(argument);
  K5VMThread* thread = vmNewThread(worker->vm, worker->name, worker->group, worker->parent, worker->withObject,
                                   worker->daemon);
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(worker->vm)->threadListLock);
    vmPrivate(worker->vm)->namedThreads[worker->name] = thread;
  }
  vmStartedThread(thread);
  {
    std::lock_guard<std::mutex> guard(worker->mutex);
    worker->thread = thread;
    worker->ready = true;
  }
  worker->cond.notify_all();
  while (true) {
    std::function<void(K5VMThread*)> task;
    bool quit;
    {
      std::unique_lock<std::mutex> lock(worker->mutex);
      worker->cond.wait(lock, [&] { return worker->busy || worker->quit; });
      task = worker->task;
      quit = worker->quit && !worker->busy;
    }
    if (quit) break;
    k5vm_acquireVMAccess(thread);
    task(thread);
    k5vm_releaseVMAccess(thread);
    {
      std::lock_guard<std::mutex> guard(worker->mutex);
      worker->busy = false;
    }
    worker->cond.notify_all();
  }
  releaseOwnedMonitors(worker->vm);
  vmEndThread(thread);
  // Notify under the lock: the player frees the worker as soon as it sees it finished.
  std::lock_guard<std::mutex> guard(worker->mutex);
  worker->finished = true;
  worker->cond.notify_all();
  return 0;
}

// A step's task may still run after the step returned (its thread blocked or was suspended),
// so tasks capture by value and report through these, not through the player.
std::mutex stepErrorLock;
std::map<K5JavaVM*, std::string>& stepErrors() {
  static auto* errors = new std::map<K5JavaVM*, std::string>;
  return *errors;
}
void stepFail(K5JavaVM* vm, const std::string& message) {
  std::lock_guard<std::mutex> guard(stepErrorLock);
  std::string& error = stepErrors()[vm];
  if (error.empty()) error = message;
}
std::string takeStepError(K5JavaVM* vm) {
  std::lock_guard<std::mutex> guard(stepErrorLock);
  auto found = stepErrors().find(vm);
  if (found == stepErrors().end()) return std::string();
  std::string error = found->second;
  stepErrors().erase(found);
  return error;
}
void nameObject(K5JavaVM* vm, const std::string& key, K5Object* value) {
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
  vmPrivate(vm)->namedObjects[key] = value;
}
K5Object* lookupObject(K5JavaVM* vm, const std::string& key) {
  if (key == "null" || key == "-") return nullptr;
  return k5sim_namedObject(vm, key);
}

using Workers = std::map<std::string, std::unique_ptr<Worker>>;
// The threads a workload started live on across workloads played on the same VM.
std::mutex workersLock;
std::map<K5JavaVM*, Workers>& allWorkers() {
  static auto* all = new std::map<K5JavaVM*, Workers>;
  return *all;
}
Workers& workersOf(K5JavaVM* vm) {
  std::lock_guard<std::mutex> guard(workersLock);
  return allWorkers()[vm];
}

}  // namespace k5workload
