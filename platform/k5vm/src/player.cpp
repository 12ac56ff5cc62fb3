// The workload player: plays a workload text that makes the VM do what a Java program would
// (threads, classes, calls, allocations, collections, monitors, references, compiled code,
// dumps, shutdown), one step a line.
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

using namespace k5workload;

// ---- Workload player ---------------------------------------------------------------------------------

namespace {

// One player plays one workload text. line counts the current line for messages, error keeps the
// failure, and a shutdown step sets stop and exitCode to end the loop. workers refers to the VM's
// table of started threads, which outlives the player.
struct Player {
  K5JavaVM* vm;
  Workers& workers;
  std::string error;
  int line = 0;
  bool stop = false;
  int exitCode = 0;

  bool fail(const std::string& message) {
    error = "line " + std::to_string(line) + ": " + message;
    return false;
  }

  static bool blockedOrDone(Worker* worker) {
    // An idle worker counts as done. A busy one counts only while its host thread is blocked,
    // waiting, in a timed wait, suspended or sleeping.
    if (!worker->busy) return true;
    uintptr_t flags = k5thread_get_flags(worker->os, nullptr);
    return flags & (K5THREAD_FLAG_BLOCKED | K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT |
                    K5THREAD_FLAG_SUSPENDED | K5THREAD_FLAG_SLEEPING);
  }

  // Waits until the worker finished its step, or is blocked in it (then the step goes on
  // while the workload continues).
  bool settle(Worker* worker, bool untilDone) {
    // With untilDone set, this waits for the step to finish; otherwise it is enough that the
    // worker blocks in it. Either way the wait gives up after 20 seconds with a failure.
    std::unique_lock<std::mutex> lock(worker->mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (untilDone ? worker->busy : !blockedOrDone(worker)) {
      if (std::chrono::steady_clock::now() >= deadline)
        return fail("thread " + worker->name + " did not finish its step");
      // A worker that blocks in its step does not signal: look again shortly.
      worker->cond.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

  bool run(const std::string& threadName, const std::function<void(K5VMThread*)>& task) {
    // Steps on main run right here on the player's own thread, holding VM access only for the
    // task.
    if (threadName == "main") {
      K5VMThread* thread = vm->mainThread;
      k5vm_acquireVMAccess(thread);
      task(thread);
      k5vm_releaseVMAccess(thread);
      return checkSteps();
    }
    auto found = workers.find(threadName);
    if (found == workers.end()) return fail("no thread " + threadName);
    Worker* worker = found->second.get();
    // The previous step must be over before a new task is posted, and any failure it reported is
    // taken first.
    if (!settle(worker, true) || !checkSteps()) return false;
    {
      std::lock_guard<std::mutex> guard(worker->mutex);
      worker->task = task;
      worker->busy = true;
    }
    worker->cond.notify_all();
    // Returns once the step is done or blocked, so a worker can stay blocked on a monitor while
    // later lines run other threads.
    return settle(worker, false) && checkSteps();
  }

  // A failure a task reported (possibly one that finished after its step returned).
  bool checkSteps() {
    // takeStepError hands over a failure a task reported and clears it; a failure already kept in
    // error also makes this return false.
    std::string failure = takeStepError(vm);
    if (!failure.empty()) return fail(failure);
    return error.empty();
  }

  bool endWorker(const std::string& name) {
    auto found = workers.find(name);
    if (found == workers.end()) return fail("no thread " + name);
    Worker* worker = found->second.get();
    // The worker must finish its current step before it is told to quit.
    bool ended = settle(worker, true);
    if (ended) {
      {
        std::lock_guard<std::mutex> guard(worker->mutex);
        worker->quit = true;
      }
      worker->cond.notify_all();
      std::unique_lock<std::mutex> lock(worker->mutex);
      // The predicate form rechecks finished after each wake-up and gives up after 20 seconds.
      ended = worker->cond.wait_for(lock, std::chrono::seconds(20), [&] { return worker->finished; });
      if (!ended) fail("thread " + name + " did not end");
    }
    if (!ended) {
      // The host thread still uses its record: it is given up, never freed under it.
      found->second.release();
      workers.erase(found);
      return false;
    }
    workers.erase(found);
    return true;
  }

  K5Object* object(const std::string& name) {
    // "null" and "-" both mean a null object. Any other name is looked up among named objects and
    // gives null when unknown.
    if (name == "null" || name == "-") return nullptr;
    return k5sim_namedObject(vm, name);
  }
  // Replaces any object already under that key.
  void name(const std::string& key, K5Object* value) {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
    vmPrivate(vm)->namedObjects[key] = value;
  }

  // "Class.method(sig)" or "Class.method"
  K5Method* method(const std::string& text) {
    // Example: "java/lang/String.length()I" gives class "java/lang/String", method "length" and
    // signature "()I"; without parentheses the signature is empty and matches any. The last dot
    // before the parenthesis separates the method, so class names are written with slashes.
    size_t paren = text.find('(');
    std::string head = text.substr(0, paren);
    std::string signature = paren == std::string::npos ? "" : text.substr(paren);
    size_t dot = head.rfind('.');
    if (dot == std::string::npos) return nullptr;
    K5Class* clazz = k5vm_findClass(vm, head.substr(0, dot).c_str(), nullptr);
    return clazz ? k5sim_findMethod(clazz, head.substr(dot + 1), signature) : nullptr;
  }

  K5Class* typeClass(const std::string& type) {
    // A single letter, such as I, names a primitive type; anything else names a loaded class.
    if (type.size() == 1) return k5vm_primitiveClass(vm, type[0]);
    return k5vm_findClass(vm, type.c_str(), nullptr);
  }

  bool step(std::vector<std::string> words, std::map<std::string, std::string>& options,
            std::vector<std::string>& flags);
  bool play(const std::string& text);
};

// Word 0 is never an option. Any later word with '=' after at least one character becomes
// key=value, and a repeated key keeps its last value. All other words stay in order in both words
// and flags. Example: "alloc o1 Foo small x=3" leaves words and flags as alloc, o1, Foo, small and
// options x=3.
void parseOptions(std::vector<std::string>& words, std::map<std::string, std::string>& options,
                  std::vector<std::string>& flags) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < words.size(); i++) {
    size_t equals = words[i].find('=');
    if (i > 0 && equals != std::string::npos && equals > 0) {
      options[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    } else {
      rest.push_back(words[i]);
    }
  }
  words = rest;
  flags = rest;
}

// Matches any remaining word exactly, positional arguments included.
bool hasFlag(const std::vector<std::string>& flags, const char* flag) {
  for (const std::string& word : flags)
    if (word == flag) return true;
  return false;
}

bool Player::step(std::vector<std::string> words, std::map<std::string, std::string>& options,
                  std::vector<std::string>& flags) {
  // The first word names a thread (main or one started by the workload) or a VM-wide step.
  std::string threadName = "main";
  // A first word that names no known thread is taken as the step itself, run on main. A worker's
  // key is recognised only after its start step.
  if (words[0] == "main" || workers.count(words[0])) {
    threadName = words[0];
    words.erase(words.begin());
    if (words.empty()) return fail("a step is missing after the thread name");
  }
  const std::string command = words[0];
  // arg returns empty text for a missing word, so absent arguments show up as empty names and
  // failed parses rather than out-of-range reads.
  auto arg = [&](size_t i) -> std::string { return i < words.size() ? words[i] : std::string(); };

  if (command == "start") {
    std::string threadKey = arg(1);
    // The key must be new, non-empty and not main.
    if (threadKey.empty() || threadKey == "main" || workers.count(threadKey)) return fail("bad thread name");
    auto worker = std::make_unique<Worker>();
    worker->vm = vm;
    worker->name = options.count("name") ? options["name"] : threadKey;
    worker->group = options.count("group") ? options["group"] : "main";
    // The parent defaults to system, except for a thread in the system group, which has none.
    worker->parent = options.count("parent") ? options["parent"] : (worker->group == "system" ? "" : "system");
    // group=- clears the group after the parent was chosen, so such a thread still has system as
    // its parent.
    if (options.count("group") && options["group"] == "-") worker->group.clear();
    worker->withObject = !hasFlag(flags, "noobject");
    worker->daemon = hasFlag(flags, "daemon");
    Worker* raw = worker.get();
    // Runs workerMain on a new host thread with the worker record as its argument. The record
    // stays owned by the unique_ptr until it moves into workers.
    if (k5thread_create(&raw->os, 0, K5THREAD_PRIORITY_NORMAL, 0, workerMain, raw) != K5THREAD_SUCCESS)
      return fail("could not start thread " + threadKey);
    std::unique_lock<std::mutex> lock(raw->mutex);
    // Waits until the worker reports ready, so raw->thread is set before it is published under the
    // key.
    raw->cond.wait(lock, [&] { return raw->ready; });
    lock.unlock();
    {
      std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->threadListLock);
      // Registered so k5sim_namedThread finds it by key.
      vmPrivate(vm)->namedThreads[threadKey] = raw->thread;
    }
    workers[threadKey] = std::move(worker);
    return true;
  }
  if (command == "end") {
    // The main thread cannot be ended here; it ends with shutdown.
    if (threadName == "main") return fail("the main thread ends with shutdown");
    return endWorker(threadName);
  }
  if (command == "load") {
    std::string className = arg(1);
    return run(threadName, [=](K5VMThread* thread) {
      // Load failures go through stepFail and surface in checkSteps, since the task may run on
      // another thread.
      std::string failure;
      if (!k5sim_loadClass(thread, className, &failure)) stepFail(thread->javaVM, failure);
    });
  }
  if (command == "unload") {
    // The class is looked up on the player's thread. The unload event and then the unloaded flag
    // are applied on the chosen thread, hook first.
    K5Class* clazz = k5vm_findClass(vm, arg(1).c_str(), nullptr);
    if (!clazz) return fail("class " + arg(1) + " is not loaded");
    return run(threadName, [=](K5VMThread* thread) {
      K5VMClassEvent event{thread, clazz};
      k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_CLASS_UNLOAD, &event);
      clazz->flags |= K5_CLASS_UNLOADED;
    });
  }
  if (command == "call") {
    // Method and receiver are resolved before the step runs. this= names the receiver and pc=
    // gives the entry pc, default 0.
    K5Method* target = method(arg(1));
    if (!target) return fail("no method " + arg(1));
    K5Object* receiver = nullptr;
    if (options.count("this")) {
      receiver = object(options["this"]);
      // Only the literal name null may give a null receiver; an unknown name fails.
      if (!receiver && options["this"] != "null") return fail("no object " + options["this"]);
    }
    uint64_t pc = 0;
    if (options.count("pc") && !parseNumber(options["pc"], &pc)) return fail("bad pc");
    bool second = hasFlag(flags, "second");
    // second is passed through to the entry hooks unchanged.
    return run(threadName, [=](K5VMThread* thread) { k5sim_enterMethod(thread, target, receiver, pc, second); });
  }
  if (command == "at") {
    uint64_t pc = 0;
    if (!parseNumber(arg(1), &pc)) return fail("bad pc");
    return run(threadName, [=](K5VMThread* thread) {
      K5VMThreadPrivate* t = thread->privateData;
      // With no frame the pc is dropped without failing.
      if (t->depth) t->stack[t->depth - 1].pc = pc;
    });
  }
  if (command == "slot" || command == "localref") {
    // slot: an object in a local variable of the top frame; localref: a JNI local reference
    // of the thread (it belongs to the top frame when that is a native method's).
    K5Object* target = object(arg(1));
    if (!target) return fail("no object " + arg(1));
    bool slot = command == "slot";
    return run(threadName, [=](K5VMThread* thread) {
      K5VMThreadPrivate* t = thread->privateData;
      if (slot) {
        if (t->depth == 0) {
          stepFail(thread->javaVM, "the thread has no frame");
          return;
        }
        Frame& frame = t->stack[t->depth - 1];
        // The top frame's slot vector grows when all its slots are in use; otherwise the next
        // unused slot is overwritten.
        if (frame.slotCount == frame.slots.size()) frame.slots.push_back(target);
        else frame.slots[frame.slotCount] = target;
        frame.slotCount++;
      } else {
        k5vm_newLocalRef(thread, target);
      }
    });
  }
  if (command == "return") {
    return run(threadName, [=](K5VMThread* thread) { k5sim_returnMethod(thread); });
  }
  if (command == "alloc") {
    // The class is resolved on the player's thread, while the allocation and its event happen on
    // the chosen thread; small selects the within-threshold allocation event.
    K5Class* clazz = k5vm_findClass(vm, arg(2).c_str(), nullptr);
    if (!clazz) return fail("class " + arg(2) + " is not loaded");
    std::string key = arg(1);
    bool small = hasFlag(flags, "small");
    return run(threadName, [=](K5VMThread* thread) {
      K5Object* made = allocateWithEvent(thread, clazz, K5_OBJECT_HEADER_SIZE + clazz->instanceSize, 0, 0, small);
      if (!made) stepFail(thread->javaVM, "the heap is full");
      nameObject(thread->javaVM, key, made);
    });
  }
  if (command == "newarray") {
    K5Class* element = typeClass(arg(2));
    uint64_t length = 0, dims = 1;
    if (!element) return fail("no element type " + arg(2));
    // The length is capped at 1000000, and dims must be 1 to 255.
    if (!parseNumber(arg(3), &length) || length > 1000000) return fail("bad array length");
    if (options.count("dims") && (!parseNumber(options["dims"], &dims) || dims == 0 || dims > 255))
      return fail("bad dims");
    // The array class is made on the player's thread before the step runs.
    K5Class* arrayClass = k5sim_arrayClassOf(vm, element, static_cast<uint32_t>(dims));
    std::string key = arg(1);
    return run(threadName, [=](K5VMThread* thread) {
      K5Object* made = k5sim_allocateArray(thread, arrayClass, static_cast<uint32_t>(length));
      if (!made) stepFail(thread->javaVM, "the heap is full");
      nameObject(thread->javaVM, key, made);
    });
  }
  if (command == "gc") {
    // move= and free= take comma-separated object names, all checked before the collection starts.
    std::vector<std::string> moves = options.count("move") ? splitText(options["move"], ',') : std::vector<std::string>();
    std::vector<std::string> frees = options.count("free") ? splitText(options["free"], ',') : std::vector<std::string>();
    for (const std::vector<std::string>* list : {&moves, &frees})
      for (const std::string& key : *list)
        if (!object(key)) return fail("no object " + key);
    bool local = hasFlag(flags, "local");
    bool ok = run(threadName, [=](K5VMThread* thread) {
      // The collection runs under exclusive VM access, with the local or global start and end
      // events around the moves and frees.
      k5vm_acquireExclusiveVMAccess(thread);
      K5VMThreadEvent start{thread};
      k5hook_dispatch(thread->javaVM->gcHooks, local ? K5HOOK_GC_LOCAL_START : K5HOOK_GC_GLOBAL_START, &start);
      // Names are looked up as the collection goes: a moved object is freed at its new place,
      // and a name freed twice is freed once.
      for (const std::string& key : moves)
        if (K5Object* target = lookupObject(thread->javaVM, key)) vmMoveObject(thread, target);
      for (const std::string& key : frees)
        if (K5Object* target = lookupObject(thread->javaVM, key)) vmFreeObject(thread, target);
      K5VMThreadEvent end{thread};
      k5hook_dispatch(thread->javaVM->gcHooks, local ? K5HOOK_GC_LOCAL_END : K5HOOK_GC_GLOBAL_END, &end);
      k5vm_releaseExclusiveVMAccess(thread);
    });
    {
      std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
      // Freed names are forgotten after the step, so a later step naming them fails with no
      // object; moved names stay.
      for (const std::string& key : frees) vmPrivate(vm)->namedObjects.erase(key);
    }
    return ok;
  }
  if (command == "segment") {
    // segment add <name> [size=N] | segment remove <name>
    if (arg(1) == "add") {
      // The default is 256 KiB; size= must lie from 4096 bytes to 64 MiB (64u << 20 = 67108864).
      uint64_t size = 256 * 1024;
      if (options.count("size") && (!parseNumber(options["size"], &size) || size < 4096 || size > (64u << 20)))
        return fail("bad segment size");
      std::string key = arg(2);
      return run(threadName, [=](K5VMThread* thread) {
        K5MemorySegment* segment =
            vmAddSegment(thread, K5_MEMORY_TYPE_OBJECT | K5_MEMORY_TYPE_OLD, size, vmIntern(thread->javaVM, key));
        if (!segment) stepFail(thread->javaVM, "no memory for the segment");
      });
    }
    if (arg(1) == "remove") {
      std::string key = arg(2);
      K5MemorySegment* found = nullptr;
      for (K5MemorySegment* s = vm->objectSegments; s; s = s->nextSegment)
        if (s->spaceName && key == s->spaceName) found = s;
      if (!found) return fail("no segment " + key);
      // Only a workload's own object segments can go. The VM's new and old segments are refused,
      // and so is any segment with objects allocated in it, whose allocation end is not its base.
      if (!(found->type & K5_MEMORY_TYPE_OBJECT) || key == "new" || key == "old")
        return fail("segment " + key + " belongs to the VM");
      if (segmentAllocationEnd(found) != found->heapBase) return fail("segment " + key + " is not empty");
      return run(threadName, [=](K5VMThread* thread) { vmRemoveSegment(thread, found); });
    }
    // Any other segment subcommand fails.
    return fail("segment add or segment remove");
  }
  if (command == "lock" || command == "unlock" || command == "wait" || command == "notify" ||
      command == "notifyall") {
    K5Object* target = object(arg(1));
    if (!target) return fail("no object " + arg(1));
    uint64_t timeout = 0;
    // A wait's timeout is optional, and 0 means no timeout.
    if (command == "wait" && !arg(2).empty() && !parseNumber(arg(2), &timeout)) return fail("bad timeout");
    // The player runs the main thread's steps itself: they must not block for good.
    if (threadName == "main" && command == "wait" && timeout == 0)
      return fail("the main thread cannot wait without a timeout");
    std::string objectName = arg(1);
    return run(threadName, [=](K5VMThread* thread) {
      ObjectMonitor* entry = vmObjectMonitor(thread->javaVM, target);
      k5thread_monitor_t monitor = entry->monitor;
      // Every command except lock requires the calling host thread to own the monitor already.
      if (command != "lock" && k5thread_monitor_get_owner(monitor) != k5thread_self()) {
        stepFail(thread->javaVM, "thread " + threadName + " does not own the monitor of " + objectName);
        return;
      }
      if (command == "lock") {
        // An uncontended lock, where try-enter returns 0, reports no events.
        if (k5thread_monitor_try_enter(monitor) == 0) return;
        if (threadName == "main") {
          stepFail(thread->javaVM, "the main thread would block on the monitor of " + objectName);
          return;
        }
        K5VMMonitorEvent before{thread, monitor, target};
        // On the contended path the enter event comes first, then the contender count, which
        // unlock reads to decide on the exit event.
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_CONTENDED_ENTER, &before);
        {
          std::lock_guard<std::mutex> guard(vmPrivate(thread->javaVM)->monitorLock);
          entry->contenders++;
        }
        // The object is published in blockingObject before VM access is released, so a collection
        // that runs while this thread blocks can update it.
        __atomic_store_n(&thread->blockingObject, target, __ATOMIC_SEQ_CST);
        // VM access is given up across the blocking enter so that other threads can collect or
        // take exclusive access meanwhile.
        k5vm_releaseVMAccess(thread);
        k5thread_monitor_enter(monitor);
        k5vm_acquireVMAccess(thread);
        // A collection may have moved the object meanwhile: the VM kept this slot current.
        K5Object* current = __atomic_load_n(&thread->blockingObject, __ATOMIC_SEQ_CST);
        __atomic_store_n(&thread->blockingObject, static_cast<K5Object*>(nullptr), __ATOMIC_SEQ_CST);
        {
          std::lock_guard<std::mutex> guard(vmPrivate(thread->javaVM)->monitorLock);
          entry->contenders--;
        }
        // The entered event reports the object at its current address, not the target captured
        // before blocking.
        K5VMMonitorEvent after{thread, monitor, current};
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_CONTENDED_ENTERED, &after);
      } else if (command == "unlock") {
        bool contended;
        {
          std::lock_guard<std::mutex> guard(vmPrivate(thread->javaVM)->monitorLock);
          contended = entry->contenders > 0;
        }
        // The contended-exit event is sent only when someone waits to enter and this exit is the
        // last of the owner's recursive entries.
        if (contended && k5thread_monitor_get_count(monitor) == 1) {
          K5VMMonitorEvent event{thread, monitor, target};
          k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_CONTENDED_EXIT, &event);
        }
        k5thread_monitor_exit(monitor);
      } else if (command == "wait") {
        K5VMMonitorWaitEvent before{thread, monitor, target, static_cast<int64_t>(timeout)};
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_WAIT, &before);
        // The wait, like a blocked enter, runs without VM access.
        k5vm_releaseVMAccess(thread);
        k5thread_monitor_wait_timed(monitor, static_cast<int64_t>(timeout), 0);
        k5vm_acquireVMAccess(thread);
        // The object reported after the wait is taken from the monitor's user data rather than
        // from the target captured before it.
        K5Object* current = static_cast<K5Object*>(k5thread_monitor_get_user_data(monitor));
        K5VMMonitorWaitEvent after{thread, monitor, current, static_cast<int64_t>(timeout)};
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_WAITED, &after);
      } else if (command == "notify") {
        k5thread_monitor_notify(monitor);
      } else {
        k5thread_monitor_notify_all(monitor);
      }
    });
  }
  if (command == "globalref") {
    K5Object* target = object(arg(2));
    if (!target) return fail("no object " + arg(2));
    std::string key = arg(1);
    bool weak = hasFlag(flags, "weak");
    return run(threadName, [=](K5VMThread* thread) {
      // The reference is strong or weak according to the weak flag, and it is kept under the key,
      // replacing any earlier reference of that name.
      jobject reference = vmNewGlobalRef(thread, target, weak);
      std::lock_guard<std::recursive_mutex> guard(vmPrivate(thread->javaVM)->classLock);
      vmPrivate(thread->javaVM)->namedRefs[key] = reference;
    });
  }
  if (command == "deleteref") {
    jobject reference = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
      auto found = vmPrivate(vm)->namedRefs.find(arg(1));
      if (found == vmPrivate(vm)->namedRefs.end()) return fail("no reference " + arg(1));
      reference = found->second;
      // The name is removed before the step runs, so deleting the same name twice fails the second
      // time.
      vmPrivate(vm)->namedRefs.erase(found);
    }
    return run(threadName, [=](K5VMThread* thread) { vmDeleteGlobalRef(thread, reference); });
  }
  if (command == "suppress") {
    // Only on and off are accepted.
    bool on = arg(1) == "on";
    if (!on && arg(1) != "off") return fail("suppress on or suppress off");
    return run(threadName, [=](K5VMThread* thread) {
      if (on)
        __atomic_fetch_or(&thread->privateFlags, K5_PRIVATE_FLAGS_EVENT_SUPPRESSED, __ATOMIC_SEQ_CST);
      else
        __atomic_fetch_and(&thread->privateFlags, ~static_cast<uint32_t>(K5_PRIVATE_FLAGS_EVENT_SUPPRESSED), __ATOMIC_SEQ_CST);
    });
  }
  if (command == "sleep") {
    uint64_t millis = 0;
    if (!parseNumber(arg(1), &millis)) return fail("bad sleep time");
    return run(threadName, [=](K5VMThread* thread) {
      // The sleep runs without VM access, so it holds up no exclusive access.
      k5vm_releaseVMAccess(thread);
      k5thread_sleep(static_cast<int64_t>(millis));
      k5vm_acquireVMAccess(thread);
    });
  }
  if (command == "jitload" || command == "jitunload") {
    // "-" gives a null method; addr=, size= and data= default to 0.
    K5Method* target = arg(1) == "-" ? nullptr : method(arg(1));
    if (!target && arg(1) != "-") return fail("no method " + arg(1));
    uint64_t address = 0, size = 0, data = 0;
    if (options.count("addr") && !parseNumber(options["addr"], &address)) return fail("bad addr");
    if (options.count("size") && !parseNumber(options["size"], &size)) return fail("bad size");
    if (options.count("data") && !parseNumber(options["data"], &data)) return fail("bad data");
    uintptr_t event = command == "jitload" ? K5HOOK_VM_COMPILED_CODE_LOAD : K5HOOK_VM_COMPILED_CODE_UNLOAD;
    return run(threadName, [=](K5VMThread* thread) {
      K5VMCompiledCodeEvent record{thread, target, reinterpret_cast<void*>(static_cast<uintptr_t>(address)),
                                   static_cast<uintptr_t>(size), static_cast<uintptr_t>(data)};
      k5hook_dispatch(thread->javaVM->vmHooks, event, &record);
    });
  }
  if (command == "jitevent") {
    // Fails when the VM has no JIT hooks; second selects the second form of the event.
    if (!vm->jitHooks) return fail("the VM has no JIT");
    K5Method* target = method(arg(1));
    if (!target) return fail("no method " + arg(1));
    uintptr_t event = hasFlag(flags, "second") ? K5HOOK_JIT_METHOD_EVENT_SECOND : K5HOOK_JIT_METHOD_EVENT;
    return run(threadName, [=](K5VMThread* thread) {
      K5VMMethodEvent record{thread, target, nullptr, 0};
      k5hook_dispatch(thread->javaVM->jitHooks, event, &record);
    });
  }
  if (command == "notification") {
    uint64_t value = 0;
    if (!parseNumber(arg(1), &value)) return fail("bad flag word");
    return run(threadName, [=](K5VMThread* thread) {
      uint32_t result = k5sim_notificationFlags(thread, static_cast<uint32_t>(value));
      char text[64];
      // The flags the listeners returned are logged in hex, e.g. "notification flags 0x5".
      snprintf(text, sizeof text, "notification flags 0x%X", result);
      vmLog(thread->javaVM, text);
    });
  }
  if (command == "image") {
    K5PackagedImage* image = nullptr;
    std::string failure;
    // The image is prepared on the player's thread and reported on the chosen one.
    if (!vmImageStep(vm, arg(1), options, &image, &failure)) return fail(failure);
    return run(threadName, [=](K5VMThread* thread) { vmReportImage(thread, image); });
  }
  if (command == "memoryspace") {
    uint64_t key = 0;
    // "-" takes the thread out of any memory space; otherwise the argument is the space key.
    bool inSpace = arg(1) != "-";
    if (inSpace && !parseNumber(arg(1), &key)) return fail("bad memory space");
    return run(threadName, [=](K5VMThread* thread) { vmSetThreadMemorySpace(thread, inSpace, key); });
  }
  if (command == "userevent") {
    uint64_t type = 0;
    if (!parseNumber(arg(1), &type)) return fail("bad user event type");
    // The type is truncated to 32 bits.
    return run(threadName, [=](K5VMThread* thread) { vmUserEvent(thread, static_cast<int32_t>(type)); });
  }
  if (command == "switch") {
    return run(threadName, [=](K5VMThread* thread) {
      K5VMThreadEvent event{thread};
      k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_THREAD_SWITCH, &event);
    });
  }
  if (command == "datadump") {
    // The request comes from a host thread the VM does not know (as a signal would).
    K5VMDataDumpEvent event{nullptr, 0};
    std::thread requester([&] { k5hook_dispatch(vm->vmHooks, K5HOOK_VM_USER_DATA_DUMP, &event); });
    requester.join();
    if (event.result != 0) vmLog(vm, "data dump failed " + std::to_string(event.result));
    return true;
  }
  if (command == "explicitgc") {
    // System.gc(): suppressed while the VM's word says so.
    return run(threadName, [=](K5VMThread* thread) {
      // Does nothing while suppressExplicitGC is set.
      if (!thread->javaVM->suppressExplicitGC) k5gc_fullCollect(thread);
    });
  }
  if (command == "print") {
    std::string text;
    for (size_t i = 1; i < words.size(); i++) text += (i > 1 ? " " : "") + words[i];
    // Options come out in key order, since they are kept in a std::map: "print a b z=1 c=2" gives
    // "a b c=2 z=1".
    for (auto& option : options) text += " " + option.first + "=" + option.second;
    vmLog(vm, text);
    printf("%s\n", text.c_str());
    fflush(stdout);
    return true;
  }
  if (command == "classobject") {
    // classobject <key> <Class>: names a class's class object (to move it in a collection)
    K5Class* clazz = k5vm_findClass(vm, arg(2).c_str(), nullptr);
    if (arg(1).empty() || !clazz || !clazz->classObject) return fail("classobject <key> <loaded class>");
    // Named directly, with no thread step, so a later gc can move it by that key.
    name(arg(1), clazz->classObject);
    return true;
  }
  if (command == "set") {
    // set <object>.<field> <value>, <Class>.<field> <value> (static), <array>[<index>] <value>
    std::string target = arg(1), value = arg(2);
    return run(threadName, [=](K5VMThread* thread) {
      std::string failure;
      // Failures from vmSetValue come back through stepFail.
      if (!vmSetValue(thread->javaVM, target, value, &failure)) stepFail(thread->javaVM, failure);
    });
  }
  if (command == "spin") {
    uint64_t millis = 0;
    // The spin time is capped at 600000 ms.
    if (!parseNumber(arg(1), &millis) || millis > 600000) return fail("bad spin time");
    return run(threadName, [=](K5VMThread* thread) { vmSpin(thread, millis); });
  }
  if (command == "shutdown") {
    uint64_t code = 0;
    if (!arg(1).empty() && !parseNumber(arg(1), &code)) return fail("bad exit code");
    // The code is truncated to int, and play stops before the next line, so anything after
    // shutdown is not read.
    exitCode = static_cast<int>(code);
    stop = true;
    return true;
  }
  // Word 0 matched no step.
  return fail("unknown step " + command);
}

bool Player::play(const std::string& text) {
  std::istringstream stream(text);
  std::string raw;
  ClassDeclaration* open = nullptr;
  ClassDeclaration pending;
  // The loop also ends on stop, which shutdown sets.
  while (!stop && std::getline(stream, raw)) {
    line++;
    // '#' starts a comment anywhere on the line, so no word or option can contain one.
    size_t hash = raw.find('#');
    if (hash != std::string::npos) raw = raw.substr(0, hash);
    std::vector<std::string> words = lineWords(raw);
    if (words.empty()) continue;
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    std::vector<std::string> all = words;
    // Inside a class block only end, method, field and const are accepted. The declaration is
    // stored only at end, replacing any earlier one of the same name.
    if (open) {
      parseOptions(words, options, flags);
      if (words[0] == "end") {
        std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
        vmPrivate(vm)->declarations[pending.name] = pending;
        open = nullptr;
      } else if (words[0] == "method") {
        // The signature must start with '('.
        if (words.size() < 3 || words[2][0] != '(') return fail("method <name> <signature> [static] [native]");
        ClassDeclaration::M method;
        method.name = words[1];
        method.signature = words[2];
        if (hasFlag(flags, "static")) method.modifiers |= K5_ACC_STATIC;
        if (hasFlag(flags, "native")) method.modifiers |= K5_ACC_NATIVE;
        if (options.count("lines")) {
          // lines= takes pc:line pairs, e.g. lines=0:10,4:12.
          for (const std::string& pair : splitText(options["lines"], ',')) {
            size_t colon = pair.find(':');
            uint64_t pc = 0, number = 0;
            if (colon == std::string::npos || !parseNumber(pair.substr(0, colon), &pc) ||
                !parseNumber(pair.substr(colon + 1), &number))
              return fail("lines=<pc>:<line>,...");
            method.lines.push_back({static_cast<uint32_t>(pc), static_cast<uint32_t>(number)});
          }
        }
        pending.methods.push_back(method);
      } else if (words[0] == "field") {
        if (words.size() < 3) return fail("field <name> <signature> [static]");
        pending.fields.push_back({words[1], words[2], hasFlag(flags, "static") ? uint32_t(K5_ACC_STATIC) : 0u});
      } else if (words[0] == "const") {
        if (words.size() < 3 || (words[1] != "class" && words[1] != "string"))
          return fail("const class <name> | const string <text>");
        // A constant is a class name or a string, kept in declaration order.
        pending.constants.push_back({words[1] == "class" ? uint32_t(K5_CP_CLASS) : uint32_t(K5_CP_STRING), words[2]});
      } else {
        return fail("unknown class line " + words[0]);
      }
      continue;
    }
    parseOptions(words, options, flags);
    if (words[0] == "class") {
      if (words.size() < 2) return fail("class <name>");
      // Starts a fresh declaration. super=, source=, bytes=, loader= and interfaces= are optional,
      // and bytes= is decoded from its \xHH escapes.
      pending = ClassDeclaration();
      pending.name = words[1];
      pending.super = options.count("super") ? options["super"] : "";
      pending.source = options.count("source") ? options["source"] : "";
      pending.bytes = options.count("bytes") ? decodeBytes(options["bytes"]) : "";
      pending.loaderObject = options.count("loader") ? options["loader"] : "";
      if (options.count("interfaces")) pending.interfaces = splitText(options["interfaces"], ',');
      open = &pending;
      continue;
    }
    // The first failing step ends the workload.
    if (!step(words, options, flags)) return false;
  }
  // A class block still open at the end of the text is a failure.
  if (open) return fail("class " + pending.name + " has no end");
  return true;
}

}  // namespace

int k5sim_playText(K5JavaVM* vm, const std::string& text, std::string* error) {
  // Each call makes a new player on the VM's worker table, so threads started by one workload stay
  // available to the next.
  Player player{vm, workersOf(vm), {}, 0, false, 0};
  takeStepError(vm);  // nothing left over from an earlier workload
  bool ok = player.play(text);
  if (!ok) {
    if (error) *error = player.error;
    return -1;
  }
  // Returns -1 with the error on failure, the shutdown code when a shutdown ran, and 0 otherwise.
  return player.stop ? player.exitCode : 0;
}

int k5sim_playFile(K5JavaVM* vm, const std::string& path, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    if (error) *error = "cannot read the workload " + path;
    return -1;
  }
  std::stringstream text;
  // The whole file is read into memory and played as one text.
  text << file.rdbuf();
  return k5sim_playText(vm, text.str(), error);
}

void k5sim_endThreads(K5JavaVM* vm) {
  releaseOwnedMonitors(vm);
  Player player{vm, workersOf(vm), {}, 0, false, 0};
  // Names are collected first because endWorker erases entries from the table being walked.
  std::vector<std::string> names;
  for (auto& entry : player.workers) {
    names.push_back(entry.first);
    // A thread left waiting or sleeping at the end is interrupted, so that it can end.
    Worker* worker = entry.second.get();
    uintptr_t flags = k5thread_get_flags(worker->os, nullptr);
    if (flags & (K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT | K5THREAD_FLAG_SLEEPING))
      k5thread_interrupt(worker->os);
  }
  for (const std::string& name : names) {
    // A worker that does not end is reported on stderr and its error cleared, so the remaining
    // workers are still ended.
    if (!player.endWorker(name)) fprintf(stderr, "k5sim: %s\n", player.error.c_str());
    player.error.clear();
  }
  // The VM's worker table is dropped under workersLock.
  std::lock_guard<std::mutex> guard(workersLock);
  allWorkers().erase(vm);
}
