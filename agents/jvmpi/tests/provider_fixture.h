// What the provider's event and interface tests share: one VM with the provider loaded for
// the whole program, a test profiler that records what arrives, and the workload that defines
// t/Calls.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jvmpi.h"
#include "k5sim.h"
#include "k5vm.h"
#include "provider_vm.h"

namespace {

// Snapshot of one delivered event. type is the raw event_type, flag included. hadAccess and
// gcDisableCount are read from the delivering thread while the callback runs.
struct Seen {
  jint type = 0;
  K5VMThread* env = nullptr;
  bool hadAccess = false;
  JVMPI_Event event{};
  std::vector<std::string> texts;  // copies of the event's strings
  std::vector<JVMPI_Method> methods;
  std::vector<std::pair<std::string, std::string>> methodTexts, statics, instances;
  uint32_t gcDisableCount = 0;
};

// Guards seen, which record appends to on whichever thread delivers and which events() copies on
// the test thread.
std::mutex seenLock;
std::vector<Seen> seen;
// Optional per-test hook. record runs it before storing the entry and outside seenLock, so it may
// call into the interface.
std::function<void(JVMPI_Event*)> inCallback;

// Null strings become "(null)" so that absent names can be compared as text.
std::string text(const char* value) { return value ? value : "(null)"; }

void record(JVMPI_Event* event) {
  Seen entry;
  // Kept with the requested flag, so requested events are found only by asking for type |
  // JVMPI_REQUESTED_EVENT.
  entry.type = event->event_type;
  entry.env = reinterpret_cast<K5VMThread*>(event->env_id);
  entry.hadAccess = entry.env && (entry.env->publicFlags & K5_PUBLIC_FLAGS_VM_ACCESS);
  entry.gcDisableCount = entry.env ? entry.env->gcDisableCount : 0;
  entry.event = *event;
  jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
  if (type == JVMPI_EVENT_THREAD_START) {
    entry.texts = {text(event->u.thread_start.thread_name), text(event->u.thread_start.group_name),
                   text(event->u.thread_start.parent_name)};
  } else if (type == JVMPI_EVENT_CLASS_LOAD) {
    entry.texts = {text(event->u.class_load.class_name), text(event->u.class_load.source_name)};
    for (jint i = 0; i < event->u.class_load.num_methods; i++) {
      entry.methods.push_back(event->u.class_load.methods[i]);
      entry.methodTexts.push_back(
          {event->u.class_load.methods[i].method_name, event->u.class_load.methods[i].method_signature});
    }
    for (jint i = 0; i < event->u.class_load.num_static_fields; i++)
      entry.statics.push_back({event->u.class_load.statics[i].field_name, event->u.class_load.statics[i].field_signature});
    for (jint i = 0; i < event->u.class_load.num_instance_fields; i++)
      entry.instances.push_back(
          {event->u.class_load.instances[i].field_name, event->u.class_load.instances[i].field_signature});
  } else if (type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTER || type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_ENTERED ||
             type == JVMPI_EVENT_RAW_MONITOR_CONTENDED_EXIT) {
    entry.texts = {text(event->u.raw_monitor.name)};
  }
  // Runs on the delivering thread, before the entry becomes visible to events().
  if (inCallback) inCallback(event);
  std::lock_guard<std::mutex> guard(seenLock);
  seen.push_back(std::move(entry));
}

// Type 0 returns every entry; any other value must match the raw type exactly. The result is a
// copy, so it stays stable while more events arrive.
std::vector<Seen> events(jint type = 0) {
  std::lock_guard<std::mutex> guard(seenLock);
  std::vector<Seen> result;
  for (const Seen& entry : seen)
    if (type == 0 || entry.type == type) result.push_back(entry);
  return result;
}

// A parse or playback failure fails the current test with the simulator's message. Being an
// ASSERT, it returns only from play itself.
void play(const std::string& workload) {
  std::string error;
  ASSERT_EQ(k5sim_playText(vm, workload, &error), 0) << error;
}

class VmEnvironment : public ::testing::Environment {
 public:
  // A single VM with record installed serves every test in the program.
  void SetUp() override { startProviderVm(record); }
  void TearDown() override {
    // Shut-down is enabled first so the event fires inside k5sim_shutdown. seen is cleared so the
    // expected count of one covers only that event.
    jvmpi->EnableEvent(JVMPI_EVENT_JVM_SHUT_DOWN, nullptr);
    {
      std::lock_guard<std::mutex> guard(seenLock);
      seen.clear();
    }
    k5sim_shutdown(vm, 0);
    // Shutdown: the event, then every hook of the provider is gone; unloading cleared the slots.
    EXPECT_EQ(events(JVMPI_EVENT_JVM_SHUT_DOWN).size(), 1u);
    for (uintptr_t event : {K5HOOK_VM_THREAD_STARTED, K5HOOK_VM_CLASS_LOAD, K5HOOK_VM_SHUTTING_DOWN})
      EXPECT_FALSE(k5hook_isHooked(vm->vmHooks, event)) << event;
    EXPECT_FALSE(k5hook_isHooked(vm->gcHooks, K5HOOK_GC_GLOBAL_START));
    EXPECT_EQ(vm->jvmpiInterface, nullptr);
    EXPECT_EQ(vm->jvmpiMonitor, nullptr);
    k5sim_destroyVM(vm);
  }
};

class Provider : public ::testing::Test {
 protected:
  // Each test starts with no stored events and no hook. Enabled types are left to TearDown.
  void SetUp() override {
    std::lock_guard<std::mutex> guard(seenLock);
    seen.clear();
    inCallback = nullptr;
  }
  // Disables every type in both ranges so that no enabling carries into the next test. Refusals
  // for unlisted types are ignored.
  void TearDown() override {
    inCallback = nullptr;
    for (jint type = 1; type <= 61; type++) jvmpi->DisableEvent(type, nullptr);
    for (jint type = 2000; type <= 2026; type++) jvmpi->DisableEvent(type, nullptr);
  }
  // A fatal failure here ends only this helper, not the calling test body.
  static void enable(std::initializer_list<jint> types) {
    for (jint type : types) ASSERT_EQ(jvmpi->EnableEvent(type, nullptr), JVMPI_SUCCESS) << type;
  }
};


// Defines t/Calls with a line-mapped instance method, a static method and a native method, then
// loads it, starts the thread caller, and has that thread allocate the object callee.
const char* kCallClasses = R"(
class t/Calls source=Calls.java
  method run ()V lines=0:10,4:11,9:12
  method helper (I)I static lines=0:20
  method fast ()I native
end
load t/Calls
start caller
caller alloc callee t/Calls
)";

}  // namespace
