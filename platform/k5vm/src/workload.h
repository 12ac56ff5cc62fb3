// What the workload player, its threads and the direct operations share.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace k5workload {

// A thread the workload started, and the task it runs for the current step.
struct Worker {
  std::string name, group, parent;
  bool withObject = true;
  bool daemon = false;
  K5JavaVM* vm = nullptr;
  K5VMThread* thread = nullptr;
  k5thread_t os = nullptr;
  std::mutex mutex;
  std::condition_variable cond;
  std::function<void(K5VMThread*)> task;
  bool busy = false;
  bool ready = false;
  bool finished = false;
  bool quit = false;
  std::string error;
};

using Workers = std::map<std::string, std::unique_ptr<Worker>>;
// The threads a workload started live on across workloads played on the same VM.
extern std::mutex workersLock;
std::map<K5JavaVM*, Workers>& allWorkers();
Workers& workersOf(K5JavaVM* vm);
int workerMain(void* argument);
// A thread that ends (or a VM that shuts down) lets go of the object monitors the calling
// thread still holds.
void releaseOwnedMonitors(K5JavaVM* vm);

// A step's task may still run after the step returned (its thread blocked or was suspended),
// so tasks capture by value and report through these, not through the player.
void stepFail(K5JavaVM* vm, const std::string& message);
std::string takeStepError(K5JavaVM* vm);
void nameObject(K5JavaVM* vm, const std::string& key, K5Object* value);
K5Object* lookupObject(K5JavaVM* vm, const std::string& key);

// An object or array from new memory, with the allocation event (the small-object event when
// `small`).
K5Object* allocateWithEvent(K5VMThread* thread, K5Class* clazz, uint32_t size, uint32_t flags, uint32_t length,
                            bool small);

// Workload text: separated parts, whitespace-separated words, numbers (C syntax, no sign),
// \xHH escapes of a bytes= text, and bytes shown as text with escapes.
std::vector<std::string> splitText(const std::string& text, char separator);
std::vector<std::string> lineWords(const std::string& line);
bool parseNumber(const std::string& text, uint64_t* value);
std::string decodeBytes(const std::string& text);
std::string printableBytes(const uint8_t* data, uintptr_t length);

}  // namespace k5workload
