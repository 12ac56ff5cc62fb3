// Agents and workloads: loading agent libraries through their entry points, and playing a
// workload text that makes the VM do what a Java program would (threads, classes, calls,
// allocations, collections, monitors, references, compiled code, dumps, shutdown).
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

// Shorthand for the VM's private record, which holds the locks and name tables that every helper
// below uses.
K5VMPrivate* priv(K5JavaVM* vm) { return vm->privateData; }

// ---- Agents ------------------------------------------------------------------------------------

const char* keepText(K5JavaVM* vm, const std::string& text) { return vmIntern(vm, text); }

}  // namespace

namespace {

// Loads an agent library: an analyzer starts through K5VMDllMain (stage 2), any other agent
// through JVM_OnLoad with its options.
int loadLibrary(K5JavaVM* vm, const std::string& library, const std::string& options, bool analyzer,
                std::string* error) {
  K5VMPrivate* p = priv(vm);
  // A name containing a slash is used as a path as it stands; any other name is looked up in the
  // VM's library directory, so "foo" with libraryPath "/opt/k5" becomes "/opt/k5/libfoo.so".
  std::string path = library.find('/') != std::string::npos ? library : p->libraryPath + "/lib" + library + ".so";
  // RTLD_NOW resolves every symbol at this point, so unresolved symbols fail here with the dlerror
  // text. RTLD_GLOBAL makes the library's symbols visible to libraries loaded after it.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    if (error) *error = "Could not load the agent library " + path + ": " + dlerror();
    return -1;
  }
  // The agent is recorded before its entry point is looked up or run. An agent whose entry point
  // is missing or fails therefore stays in the list that k5sim_shutdown walks for JVM_OnUnload.
  K5SimAgent agent;
  agent.library = library;
  agent.options = options;
  agent.handle = handle;
  agent.analyzer = analyzer;
  {
    std::lock_guard<std::recursive_mutex> guard(p->classLock);
    p->agents.push_back(agent);
  }
  if (analyzer) {
    // An analyzer must export K5VMDllMain; it is called once, at the agents-started stage, with no
    // reserved argument.
    auto main = reinterpret_cast<K5VMDllMainFunction>(dlsym(handle, "K5VMDllMain"));
    if (!main) {
      if (error) *error = "The agent library " + path + " has no entry point K5VMDllMain";
      return -1;
    }
    // The entry point's result is returned unchanged. The error text is only written when the
    // result is non-zero and a string was given.
    jint result = main(reinterpret_cast<JavaVM*>(vm), K5VM_STAGE_AGENTS_STARTED, nullptr);
    if (result != 0 && error) *error = "K5VMDllMain of " + path + " failed (" + std::to_string(result) + ")";
    return result;
  }
  // Every agent that is not an analyzer must export JVM_OnLoad, which receives the interned
  // options text.
  auto onLoad = reinterpret_cast<K5AgentOnLoad>(dlsym(handle, "JVM_OnLoad"));
  if (!onLoad) {
    if (error) *error = "The agent library " + path + " has no entry point JVM_OnLoad";
    return -1;
  }
  // The const_cast only adapts the interned text to the entry point's char* parameter.
  jint result = onLoad(reinterpret_cast<JavaVM*>(vm), const_cast<char*>(keepText(vm, options)), nullptr);
  if (result != 0 && error) *error = "JVM_OnLoad of " + path + " failed (" + std::to_string(result) + ")";
  return result;
}

}  // namespace

int k5sim_loadAgent(K5JavaVM* vm, const std::string& library, const std::string& options, std::string* error) {
  // Loads the library at once as an ordinary agent, not as an analyzer.
  return loadLibrary(vm, library, options, false, error);
}

int k5sim_loadAgents(K5JavaVM* vm, std::string* error) {
  K5VMPrivate* p = priv(vm);
  std::vector<K5SimAgent> requested;
  {
    std::lock_guard<std::recursive_mutex> guard(p->classLock);
    // The swap empties p->agents. Each loadLibrary call below adds its agent back, so the list is
    // rebuilt in the order the agents are actually loaded.
    requested.swap(p->agents);
  }
  // Ordinary agents named K5JPI24 move ahead of all others, and each group keeps its relative
  // order. For example, [analyzer A, K5JPI24, B] becomes [K5JPI24, analyzer A, B].
  std::stable_partition(requested.begin(), requested.end(),
                        [](const K5SimAgent& agent) { return agent.library == "K5JPI24" && !agent.analyzer; });
  for (const K5SimAgent& agent : requested) {
    // Loading stops at the first failure and returns that result. Requests after it are not loaded
    // and no longer appear in the agent list.
    int result = loadLibrary(vm, agent.library, agent.options, agent.analyzer, error);
    if (result != 0) return result;
  }
  return 0;
}

void k5sim_initialized(K5JavaVM* vm) {
  // Both events go out on the calling thread while it holds VM access, always initialized first
  // and heap-ready second.
  K5VMThread* thread = k5vm_currentThread(vm);
  k5vm_acquireVMAccess(thread);
  K5VMThreadEvent event{thread};
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_INITIALIZED, &event);
  K5VMThreadEvent ready{thread};
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_HEAP_READY, &ready);
  k5vm_releaseVMAccess(thread);
}


void k5sim_shutdown(K5JavaVM* vm, int exitCode) {
  // Workload threads are ended first, so no worker is still running a step when the shutting-down
  // hook fires.
  k5sim_endThreads(vm);
  K5VMThread* thread = k5vm_currentThread(vm);
  // A caller with no VM thread skips the shutting-down hook, but the agents are still unloaded.
  if (thread) {
    k5vm_acquireVMAccess(thread);
    K5VMShutdownEvent event{thread, exitCode};
    k5hook_dispatch(vm->vmHooks, K5HOOK_VM_SHUTTING_DOWN, &event);
    k5vm_releaseVMAccess(thread);
  }
  std::vector<K5SimAgent> agents;
  {
    std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
    // The list is copied under classLock, so JVM_OnUnload callbacks run without that lock held.
    agents = priv(vm)->agents;
  }
  for (const K5SimAgent& agent : agents) {
    if (!agent.handle) continue;
    // JVM_OnUnload is optional; an agent that does not export it is passed over.
    auto onUnload = reinterpret_cast<K5AgentOnUnload>(dlsym(agent.handle, "JVM_OnUnload"));
    if (onUnload) onUnload(reinterpret_cast<JavaVM*>(vm));
  }
}

// ---- Direct operations ---------------------------------------------------------------------------

K5Method* k5sim_findMethod(K5Class* clazz, const std::string& name, const std::string& signature) {
  // Walks from the class up through its superclasses and returns the first match, so a subclass's
  // method hides a superclass method with the same name and signature. An empty signature matches
  // the first method of that name.
  for (K5Class* c = clazz; c; c = c->superclass)
    for (uint32_t i = 0; i < c->methodCount; i++)
      if (name == c->methods[i].name && (signature.empty() || signature == c->methods[i].signature))
        return &c->methods[i];
  // Null when no class in the chain has the method; the pointer otherwise points into the class's
  // own method array.
  return nullptr;
}

// The method entry and return paths keep what the common case (nobody listening, no local
// references to drop, a frame already there to reuse) does not need in the out-of-line
// functions below, so the common path is a few loads and stores and saves no registers.

// Adds a frame at the top of the thread's stack storage (only when the stack is deeper than
// ever before on this thread), then enters the method.
__attribute__((noinline, cold)) static void enterGrowingStack(K5VMThread* thread, K5Method* method, K5Object* receiver,
                                                               uintptr_t pc, bool second) {
  K5VMThreadPrivate* t = thread->privateData;
  // emplace_back may reallocate the stack storage, so references to frames taken before this call
  // are no longer valid.
  t->stack.emplace_back();
  t->stack.back().slots.resize(kFrameInitialSlots);
  // Capacity now equals the new size, so the call below finds a spare frame and takes the fast
  // path in k5sim_enterMethod.
  t->frameCapacity = t->stack.size();
  k5sim_enterMethod(thread, method, receiver, pc, second);
}

// Reports a method entry to the hooks.
__attribute__((noinline)) static void reportEntry(K5VMThread* thread, uintptr_t event, K5Method* method,
                                                  K5Object** slots, bool second) {
  // The second flag is passed to the hooks as 1 or 0.
  K5VMMethodEvent data{thread, method, slots, second ? 1u : 0u};
  k5hook_dispatch(thread->javaVM->vmHooks, event, &data);
}

// A return that is reported to the hooks or drops local references.
__attribute__((noinline)) static void returnSlowly(K5VMThread* thread, uintptr_t event, bool hooked) {
  K5VMThreadPrivate* t = thread->privateData;
  size_t depth = t->depth;
  if (hooked) {
    Frame& frame = t->stack[depth - 1];
    K5VMMethodEvent data{thread, frame.method, frame.slotData(), 0};
    k5hook_dispatch(thread->javaVM->vmHooks, event, &data);
  }
  // A hook may have run methods of its own and grown the stack storage: index it again.
  Frame& frame = t->stack[depth - 1];
  // Drops the JNI local references made since this frame was entered, back to the count recorded
  // at entry.
  vmTruncateLocalRefs(thread, frame.localRefMark);
  // A slot count of zero lets the next call at this depth reuse the frame without clearing it.
  frame.slotCount = 0;
  t->depth = depth - 1;
}

void k5sim_enterMethod(K5VMThread* thread, K5Method* method, K5Object* receiver, uintptr_t pc, bool second) {
  K5VMThreadPrivate* t = thread->privateData;
  size_t depth = t->depth;
  // Depth equal to capacity means every stored frame is in use, so the cold path grows the storage
  // and comes back here.
  if (__builtin_expect(depth == t->frameCapacity, 0)) return enterGrowingStack(thread, method, receiver, pc, second);
  Frame& frame = t->stack[depth];
  t->depth = depth + 1;
  uint32_t modifiers = method->modifiers;
  bool jni = (modifiers & K5_ACC_NATIVE) != 0;
  frame.method = method;
  frame.pc = pc;
  frame.jni = jni;
  // Records the thread's local reference count, so the matching return can tell whether the frame
  // made references that must be dropped.
  frame.localRefMark = t->localRefCount;
  // Slot 0 is always written, but a static method starts with zero slots, so its receiver is not
  // part of the frame's visible slots.
  frame.slots[0] = receiver;
  frame.slotCount = (modifiers & K5_ACC_STATIC) ? 0 : 1;
  uintptr_t event = jni ? K5HOOK_VM_NATIVE_METHOD_ENTER : K5HOOK_VM_METHOD_ENTER;
  // With no listener for this entry event, the enter costs only the stores above.
  if (__builtin_expect(!k5hookHooked(thread->javaVM->vmHooks, event), 1)) return;
  reportEntry(thread, event, method, frame.slotData(), second);
}

void k5sim_returnMethod(K5VMThread* thread) {
  K5VMThreadPrivate* t = thread->privateData;
  size_t depth = t->depth;
  // A return on a thread with no frame does nothing.
  if (depth == 0) return;
  Frame& frame = t->stack[depth - 1];
  uintptr_t event = frame.jni ? K5HOOK_VM_NATIVE_METHOD_RETURN : K5HOOK_VM_METHOD_RETURN;
  bool hooked = k5hookHooked(thread->javaVM->vmHooks, event);
  // The slow path is taken only when a return hook listens or the frame made local references;
  // otherwise the frame is popped in place.
  if (__builtin_expect(hooked || t->localRefCount > frame.localRefMark, 0)) return returnSlowly(thread, event, hooked);
  frame.slotCount = 0;
  t->depth = depth - 1;
}

namespace {

K5Object* allocateWithEvent(K5VMThread* thread, K5Class* clazz, uint32_t size, uint32_t flags, uint32_t length,
                            bool small) {
  K5JavaVM* vm = thread->javaVM;
  K5MemorySegment* segment = nullptr;
  K5Object* object = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(priv(vm)->heapLock);
    // Sizes are rounded up to a multiple of 8, so a request of 21 bytes uses 24 and one of 24
    // stays 24.
    size = (size + 7) & ~7u;
    // First fit: only segments flagged both as object and as new space are tried, and the loop
    // stops at the first one with room.
    for (K5MemorySegment* s = vm->objectSegments; s && !object; s = s->nextSegment) {
      if (!(s->type & K5_MEMORY_TYPE_OBJECT) || !(s->type & K5_MEMORY_TYPE_NEW)) continue;
      // heapTop minus heapAlloc is the free room left in the segment.
      if (static_cast<uintptr_t>(s->heapTop - s->heapAlloc) < size) continue;
      object = reinterpret_cast<K5Object*>(s->heapAlloc);
      // The whole block is zeroed before the header is written, so fields and elements start at
      // zero.
      memset(object, 0, size);
      object->clazz = clazz;
      object->size = size;
      object->flags = flags;
      if (flags & K5_OBJECT_ARRAY) reinterpret_cast<K5ArrayObject*>(object)->length = length;
      advanceSegmentAllocation(s, size);
      segment = s;
    }
  }
  // Null when no new-space segment has room; no allocation event is sent then.
  if (!object) return nullptr;
  // The small flag sends the within-threshold event instead of the ordinary allocation event.
  uintptr_t event = small ? K5HOOK_VM_OBJECT_ALLOCATE_WITHIN_THRESHOLD : K5HOOK_VM_OBJECT_ALLOCATE;
  if (__builtin_expect(k5hookHooked(vm->vmHooks, event), 0)) {
    // The event is dispatched after heapLock is released and carries the rounded size and the
    // segment used.
    K5VMObjectAllocateEvent data{thread, object, size, segment};
    k5hook_dispatch(vm->vmHooks, event, &data);
  }
  return object;
}

}  // namespace

K5Object* k5sim_allocate(K5VMThread* thread, K5Class* clazz) {
  if (!clazz) return nullptr;
  // Null for a null class; otherwise the size is the object header plus the class's instance size.
  return allocateWithEvent(thread, clazz, K5_OBJECT_HEADER_SIZE + clazz->instanceSize, 0, 0, false);
}

K5Object* k5sim_allocateArray(K5VMThread* thread, K5Class* arrayClass, uint32_t length) {
  if (!arrayClass || !(arrayClass->flags & K5_CLASS_ARRAY)) return nullptr;
  // The size is computed in 64 bits, so a large length cannot wrap. For example, elementSize 8 and
  // length 300000000 give 2400000008 bytes, which is over the signed 32-bit limit, so the call
  // returns null.
  uint64_t size = K5_ARRAY_HEADER_SIZE + static_cast<uint64_t>(arrayClass->elementSize) * length;
  if (size > 0x7FFFFFFF) return nullptr;
  return allocateWithEvent(thread, arrayClass, static_cast<uint32_t>(size), K5_OBJECT_ARRAY, length, false);
}

K5Object* k5sim_namedObject(K5JavaVM* vm, const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
  auto found = priv(vm)->namedObjects.find(name);
  // Null when the name is not in the table.
  return found == priv(vm)->namedObjects.end() ? nullptr : found->second;
}

K5VMThread* k5sim_namedThread(K5JavaVM* vm, const std::string& name) {
  // "main" always means the VM's main thread and never looks up an entry in the name table.
  if (name == "main") return vm->mainThread;
  std::lock_guard<std::recursive_mutex> guard(priv(vm)->threadListLock);
  auto found = priv(vm)->namedThreads.find(name);
  return found == priv(vm)->namedThreads.end() ? nullptr : found->second;
}

uint32_t k5sim_notificationFlags(K5VMThread* thread, uint32_t flags) {
  K5VMNotificationFlagsEvent event{thread, flags};
  k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_NOTIFICATION_FLAGS, &event);
  // Listeners may rewrite event.flags; the value returned is the one left after all of them have
  // run.
  return event.flags;
}

namespace {

// Splits on one separator with getline. Inner empty pieces are kept ("a,,b" gives a, "", b), but a
// trailing separator adds no empty piece and empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  std::istringstream stream(text);
  while (std::getline(stream, current, separator)) parts.push_back(current);
  return parts;
}

// Splits on runs of whitespace; a blank line gives no words.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> result;
  std::istringstream stream(line);
  std::string token;
  while (stream >> token) result.push_back(token);
  return result;
}

bool parseNumber(const std::string& text, uint64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x10" is 16 and "010" is 8.
  unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  // Rejected: overflow (errno), trailing characters, and a leading '-' that strtoull would
  // otherwise accept and negate.
  if (errno || !end || *end || text[0] == '-') return false;
  *value = parsed;
  return true;
}

// Decodes \xHH escapes of a bytes= text.
std::string decodeBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
      // The two hex digits after \x become one byte. The i += 3 here plus the loop's own increment
      // skip all four characters of the escape.
      out.push_back(static_cast<char>(strtol(text.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string printable(const uint8_t* data, uintptr_t length) {
  std::string out;
  char hex[8];
  for (uintptr_t i = 0; i < length; i++) {
    // Printable ASCII other than the backslash is copied as it is. Every other byte, the backslash
    // included, becomes \xHH with uppercase digits, so a byte 0x0A is written as \x0A.
    if (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '\\') {
      out.push_back(static_cast<char>(data[i]));
    } else {
      snprintf(hex, sizeof hex, "\\x%02X", data[i]);
      out += hex;
    }
  }
  return out;
}

// Matches the free-function shape of the class-load hook and releases the malloc'd class bytes.
void freeClassBytes(void*, void* data) { free(data); }

}  // namespace

K5Class* k5sim_loadClass(K5VMThread* thread, const std::string& name, std::string* error) {
  K5JavaVM* vm = thread->javaVM;
  ClassDeclaration declaration;
  {
    std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
    auto found = priv(vm)->declarations.find(name);
    if (found == priv(vm)->declarations.end()) {
      if (error) *error = "class " + name + " is not declared";
      return nullptr;
    }
    // The declaration is copied under classLock, so the rest of the load does not hold the lock.
    declaration = found->second;
  }
  // A class that is already loaded fails before any hook sees its bytes.
  if (k5vm_findClass(vm, name.c_str(), nullptr)) {
    if (error) *error = "class " + name + " is already loaded";
    return nullptr;
  }
  // A declaration without bytes= gets a fixed prefix followed by the class name as its class
  // bytes.
  std::string bytes = declaration.bytes.empty() ? "\xCA\xFE\xBA\xBE" + name : declaration.bytes;
  auto* data = static_cast<uint8_t*>(malloc(bytes.size() + 1));
  memcpy(data, bytes.data(), bytes.size());
  K5VMClassLoadHookEvent hook{};
  hook.currentThread = thread;
  hook.className = name.c_str();
  hook.classNameLength = name.size();
  // The loader is looked up by its object name; an unknown name gives a null loader.
  hook.classLoader = declaration.loaderObject.empty() ? nullptr : k5sim_namedObject(vm, declaration.loaderObject);
  hook.classData = data;
  hook.classDataLength = bytes.size();
  hook.freeFunction = freeClassBytes;
  hook.freeUserData = nullptr;
  // Listeners may replace classData, its length and the free function. Everything after this line
  // reads these fields back from the event, not from the original buffer.
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_CLASS_LOAD_HOOK, &hook);
  // The bytes as the hooks left them are what the VM records and logs, in the escaped form that
  // printable produces.
  std::string defined = printable(hook.classData, hook.classDataLength);
  {
    std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
    priv(vm)->definedBytes[name] = defined;
  }
  vmLog(vm, "define " + name + " " + std::to_string(hook.classDataLength) + " " + defined);
  // The buffer is freed through whatever free function the hooks left. A null free function frees
  // nothing.
  if (hook.freeFunction) hook.freeFunction(hook.freeUserData, hook.classData);
  // The class itself is defined from the declaration; the class bytes are only recorded and
  // logged.
  K5Class* clazz = vmDefineClass(vm, declaration, error);
  if (!clazz) return nullptr;
  K5VMClassEvent event{thread, clazz};
  // The load event follows the definition, so listeners see the defined class.
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_CLASS_LOAD, &event);
  return clazz;
}

// ---- Workload player ---------------------------------------------------------------------------------

namespace {

// Shared by the player and one host thread under its mutex and cond. ready is set once the VM
// thread exists, busy marks a task handed over and not yet done, quit asks the loop to end, and
// finished is set last, after the VM thread has ended.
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

// A thread that ends (or a VM that shuts down) lets go of the object monitors the calling
// thread still holds, so threads blocked on them can go on and end too.
void releaseOwnedMonitors(K5JavaVM* vm) {
  std::vector<k5thread_monitor_t> owned;
  {
    // Owned monitors are collected under monitorLock, and they are only exited after that lock is
    // released.
    std::lock_guard<std::mutex> guard(priv(vm)->monitorLock);
    for (auto& entry : priv(vm)->objectMonitors)
      if (k5thread_monitor_get_owner(entry.second->monitor) == k5thread_self()) owned.push_back(entry.second->monitor);
  }
  for (k5thread_monitor_t monitor : owned)
    while (k5thread_monitor_get_owner(monitor) == k5thread_self()) k5thread_monitor_exit(monitor);
}

int workerMain(void* argument) {
  auto* worker = static_cast<Worker*>(argument);
  // The VM thread is made on the host thread itself, so all of its later steps run where it was
  // created.
  K5VMThread* thread = vmNewThread(worker->vm, worker->name, worker->group, worker->parent, worker->withObject,
                                   worker->daemon);
  {
    std::lock_guard<std::recursive_mutex> guard(priv(worker->vm)->threadListLock);
    // Registered under its thread name. The start step also registers it under its workload key,
    // which differs when name= is given.
    priv(worker->vm)->namedThreads[worker->name] = thread;
  }
  vmStartedThread(thread);
  {
    std::lock_guard<std::mutex> guard(worker->mutex);
    worker->thread = thread;
    worker->ready = true;
  }
  // The start step waits for ready before it stores the worker, so thread is always set once the
  // worker is in the map.
  worker->cond.notify_all();
  while (true) {
    std::function<void(K5VMThread*)> task;
    bool quit;
    {
      std::unique_lock<std::mutex> lock(worker->mutex);
      worker->cond.wait(lock, [&] { return worker->busy || worker->quit; });
      task = worker->task;
      // A pending task is still run when quit is also set. The loop only ends once nothing is left
      // to do.
      quit = worker->quit && !worker->busy;
    }
    if (quit) break;
    // Each task runs with VM access held. Tasks that block give that access up themselves and take
    // it back before they return.
    k5vm_acquireVMAccess(thread);
    task(thread);
    k5vm_releaseVMAccess(thread);
    {
      std::lock_guard<std::mutex> guard(worker->mutex);
      // Clearing busy under the mutex is what settle waits for when it waits for the step to
      // finish.
      worker->busy = false;
    }
    worker->cond.notify_all();
  }
  // Monitors this thread still holds are released before it ends, so threads blocked on them can
  // finish their steps.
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
  // The map is allocated once and never destroyed, so stepFail from a late task never touches a
  // destroyed map, even at program exit.
  static auto* errors = new std::map<K5JavaVM*, std::string>;
  return *errors;
}
void stepFail(K5JavaVM* vm, const std::string& message) {
  std::lock_guard<std::mutex> guard(stepErrorLock);
  std::string& error = stepErrors()[vm];
  // The first failure recorded for a VM wins; later ones are dropped until takeStepError removes
  // the entry.
  if (error.empty()) error = message;
}
std::string takeStepError(K5JavaVM* vm) {
  std::lock_guard<std::mutex> guard(stepErrorLock);
  auto found = stepErrors().find(vm);
  if (found == stepErrors().end()) return std::string();
  std::string error = found->second;
  // Taking the error removes the entry, so each failure is reported once.
  stepErrors().erase(found);
  return error;
}
void nameObject(K5JavaVM* vm, const std::string& key, K5Object* value) {
  std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
  // Overwrites any earlier object under the same key; a null value is stored as it is.
  priv(vm)->namedObjects[key] = value;
}
K5Object* lookupObject(K5JavaVM* vm, const std::string& key) {
  // "null" and "-" always stand for no object, whatever the table holds.
  if (key == "null" || key == "-") return nullptr;
  return k5sim_namedObject(vm, key);
}

using Workers = std::map<std::string, std::unique_ptr<Worker>>;
// The threads a workload started live on across workloads played on the same VM.
std::mutex workersLock;
std::map<K5JavaVM*, Workers>& allWorkers() {
  // Worker maps per VM. std::map keeps element references valid across inserts, so a Workers
  // reference handed out earlier stays usable.
  static auto* all = new std::map<K5JavaVM*, Workers>;
  return *all;
}
Workers& workersOf(K5JavaVM* vm) {
  std::lock_guard<std::mutex> guard(workersLock);
  // The lock only covers the lookup or insert; callers use the returned map without workersLock.
  return allWorkers()[vm];
}

// One player is made per workload text, or per k5sim_endThreads call. workers is the VM's lasting
// map, so threads started by one workload can be used by a later one.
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
    // Called with the worker's mutex held. A worker with no task counts as done. Otherwise its
    // host thread's state flags decide: blocked, waiting, timed-wait, suspended or sleeping counts
    // as blocked.
    if (!worker->busy) return true;
    uintptr_t flags = k5thread_get_flags(worker->os, nullptr);
    return flags & (K5THREAD_FLAG_BLOCKED | K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT |
                    K5THREAD_FLAG_SUSPENDED | K5THREAD_FLAG_SLEEPING);
  }

  // Waits until the worker finished its step, or is blocked in it (then the step goes on
  // while the workload continues).
  bool settle(Worker* worker, bool untilDone) {
    std::unique_lock<std::mutex> lock(worker->mutex);
    // Each settle gives the worker at most 20 seconds before the step fails.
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
    if (threadName == "main") {
      K5VMThread* thread = vm->mainThread;
      // Steps of the main thread run inline on the player's own thread, with VM access held around
      // the task.
      k5vm_acquireVMAccess(thread);
      task(thread);
      k5vm_releaseVMAccess(thread);
      return checkSteps();
    }
    auto found = workers.find(threadName);
    if (found == workers.end()) return fail("no thread " + threadName);
    Worker* worker = found->second.get();
    // The worker's previous step must have fully finished before a new task is handed over, so
    // each worker runs at most one task at a time.
    if (!settle(worker, true) || !checkSteps()) return false;
    {
      std::lock_guard<std::mutex> guard(worker->mutex);
      worker->task = task;
      worker->busy = true;
    }
    worker->cond.notify_all();
    // Returns once the task is done or blocked. For example, "t1 lock o" while main holds o leaves
    // t1 blocked, and the workload goes on; t1's next step waits until that lock has gone through.
    return settle(worker, false) && checkSteps();
  }

  // A failure a task reported (possibly one that finished after its step returned).
  bool checkSteps() {
    std::string failure = takeStepError(vm);
    // A failure reported by a task becomes the player's error, prefixed with the current line.
    if (!failure.empty()) return fail(failure);
    // Also false when the player already has an error, so one failure stops every later step.
    return error.empty();
  }

  bool endWorker(const std::string& name) {
    auto found = workers.find(name);
    if (found == workers.end()) return fail("no thread " + name);
    Worker* worker = found->second.get();
    // The worker must first finish its current step. If it does not, quit is never set and the
    // record is given up below.
    bool ended = settle(worker, true);
    if (ended) {
      {
        std::lock_guard<std::mutex> guard(worker->mutex);
        worker->quit = true;
      }
      worker->cond.notify_all();
      std::unique_lock<std::mutex> lock(worker->mutex);
      // finished is set under the mutex as the host thread's last act, so once it is seen true the
      // record can be destroyed.
      ended = worker->cond.wait_for(lock, std::chrono::seconds(20), [&] { return worker->finished; });
      if (!ended) fail("thread " + name + " did not end");
    }
    if (!ended) {
      // The host thread still uses its record: it is given up, never freed under it.
      found->second.release();
      workers.erase(found);
      return false;
    }
    // Erasing destroys the Worker record through its unique_ptr.
    workers.erase(found);
    return true;
  }

  K5Object* object(const std::string& name) {
    // Same rule as lookupObject: "null" and "-" mean no object.
    if (name == "null" || name == "-") return nullptr;
    return k5sim_namedObject(vm, name);
  }
  void name(const std::string& key, K5Object* value) {
    std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
    priv(vm)->namedObjects[key] = value;
  }

  // "Class.method(sig)" or "Class.method"
  K5Method* method(const std::string& text) {
    size_t paren = text.find('(');
    // Splits at the first '(' and then at the last '.', so "pkg.C.run(I)V" gives class "pkg.C",
    // method "run" and signature "(I)V". Without a signature, the first method of that name is
    // found.
    std::string head = text.substr(0, paren);
    std::string signature = paren == std::string::npos ? "" : text.substr(paren);
    size_t dot = head.rfind('.');
    // Text without a dot names no method and gives null.
    if (dot == std::string::npos) return nullptr;
    K5Class* clazz = k5vm_findClass(vm, head.substr(0, dot).c_str(), nullptr);
    return clazz ? k5sim_findMethod(clazz, head.substr(dot + 1), signature) : nullptr;
  }

  K5Class* typeClass(const std::string& type) {
    // A one-character type is a primitive named by that character; any longer text is looked up as
    // a loaded class.
    if (type.size() == 1) return k5vm_primitiveClass(vm, type[0]);
    return k5vm_findClass(vm, type.c_str(), nullptr);
  }

  bool step(std::vector<std::string> words, std::map<std::string, std::string>& options,
            std::vector<std::string>& flags);
  bool play(const std::string& text);
};

void parseOptions(std::vector<std::string>& words, std::map<std::string, std::string>& options,
                  std::vector<std::string>& flags) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < words.size(); i++) {
    size_t equals = words[i].find('=');
    // The first word is never an option, and neither is a word that starts with '='. A repeated
    // key keeps its last value, so "a=1 a=2" leaves a=2.
    if (i > 0 && equals != std::string::npos && equals > 0) {
      options[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    } else {
      rest.push_back(words[i]);
    }
  }
  words = rest;
  // flags is everything that was not an option, so it holds the command and its positional words
  // as well as the bare flags.
  flags = rest;
}

bool hasFlag(const std::vector<std::string>& flags, const char* flag) {
  // Matches whole words exactly, anywhere among the words that were not options.
  for (const std::string& word : flags)
    if (word == flag) return true;
  return false;
}

bool Player::step(std::vector<std::string> words, std::map<std::string, std::string>& options,
                  std::vector<std::string>& flags) {
  // The first word names a thread (main or one started by the workload) or a VM-wide step.
  std::string threadName = "main";
  // A first word of "main" or a started worker's key picks the thread; any other first word is the
  // command, and the step runs on main.
  if (words[0] == "main" || workers.count(words[0])) {
    threadName = words[0];
    words.erase(words.begin());
    if (words.empty()) return fail("a step is missing after the thread name");
  }
  const std::string command = words[0];
  // Positions past the end give an empty string, which the steps treat as missing.
  auto arg = [&](size_t i) -> std::string { return i < words.size() ? words[i] : std::string(); };

  if (command == "start") {
    std::string threadKey = arg(1);
    // The key must be new, non-empty and other than "main".
    if (threadKey.empty() || threadKey == "main" || workers.count(threadKey)) return fail("bad thread name");
    auto worker = std::make_unique<Worker>();
    worker->vm = vm;
    worker->name = options.count("name") ? options["name"] : threadKey;
    worker->group = options.count("group") ? options["group"] : "main";
    // The parent defaults to "system", except for a thread in the system group, which gets none.
    worker->parent = options.count("parent") ? options["parent"] : (worker->group == "system" ? "" : "system");
    // group=- clears the group only after the parent was chosen, so such a thread still gets the
    // parent "system".
    if (options.count("group") && options["group"] == "-") worker->group.clear();
    worker->withObject = !hasFlag(flags, "noobject");
    worker->daemon = hasFlag(flags, "daemon");
    Worker* raw = worker.get();
    // If the host thread cannot be created, the unique_ptr frees the record and nothing is
    // registered.
    if (k5thread_create(&raw->os, 0, K5THREAD_PRIORITY_NORMAL, 0, workerMain, raw) != K5THREAD_SUCCESS)
      return fail("could not start thread " + threadKey);
    std::unique_lock<std::mutex> lock(raw->mutex);
    // Waits, with no time limit, until the new thread has made its VM thread.
    raw->cond.wait(lock, [&] { return raw->ready; });
    lock.unlock();
    {
      std::lock_guard<std::recursive_mutex> guard(priv(vm)->threadListLock);
      // Registered again under the workload key, so thread lookups by key work when name= differs.
      priv(vm)->namedThreads[threadKey] = raw->thread;
    }
    workers[threadKey] = std::move(worker);
    return true;
  }
  if (command == "end") {
    if (threadName == "main") return fail("the main thread ends with shutdown");
    return endWorker(threadName);
  }
  if (command == "load") {
    std::string className = arg(1);
    // The class name is captured by value and failures go through stepFail, because the task may
    // outlive this step.
    return run(threadName, [=](K5VMThread* thread) {
      std::string failure;
      if (!k5sim_loadClass(thread, className, &failure)) stepFail(thread->javaVM, failure);
    });
  }
  if (command == "unload") {
    // The class is looked up on the player's thread now; the unload hook and the unloaded flag
    // come later, on the chosen thread.
    K5Class* clazz = k5vm_findClass(vm, arg(1).c_str(), nullptr);
    if (!clazz) return fail("class " + arg(1) + " is not loaded");
    return run(threadName, [=](K5VMThread* thread) {
      K5VMClassEvent event{thread, clazz};
      k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_CLASS_UNLOAD, &event);
      clazz->flags |= K5_CLASS_UNLOADED;
    });
  }
  if (command == "call") {
    K5Method* target = method(arg(1));
    if (!target) return fail("no method " + arg(1));
    K5Object* receiver = nullptr;
    if (options.count("this")) {
      receiver = object(options["this"]);
      // this=null asks for a null receiver on purpose; an unknown name fails the step.
      if (!receiver && options["this"] != "null") return fail("no object " + options["this"]);
    }
    uint64_t pc = 0;
    if (options.count("pc") && !parseNumber(options["pc"], &pc)) return fail("bad pc");
    bool second = hasFlag(flags, "second");
    // Entering only pushes a frame. Slots, local references and the return are separate steps.
    return run(threadName, [=](K5VMThread* thread) { k5sim_enterMethod(thread, target, receiver, pc, second); });
  }
  if (command == "at") {
    uint64_t pc = 0;
    if (!parseNumber(arg(1), &pc)) return fail("bad pc");
    return run(threadName, [=](K5VMThread* thread) {
      K5VMThreadPrivate* t = thread->privateData;
      // Sets the pc of the top frame; a thread with no frame is left as it is.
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
        // The frame's slot storage grows when full, so any number of slot steps fit.
        if (frame.slotCount == frame.slots.size()) frame.slots.push_back(target);
        else frame.slots[frame.slotCount] = target;
        frame.slotCount++;
      } else {
        // A JNI local reference above the top frame's mark is dropped when that frame returns.
        k5vm_newLocalRef(thread, target);
      }
    });
  }
  if (command == "return") {
    return run(threadName, [=](K5VMThread* thread) { k5sim_returnMethod(thread); });
  }
  if (command == "alloc") {
    K5Class* clazz = k5vm_findClass(vm, arg(2).c_str(), nullptr);
    if (!clazz) return fail("class " + arg(2) + " is not loaded");
    std::string key = arg(1);
    bool small = hasFlag(flags, "small");
    return run(threadName, [=](K5VMThread* thread) {
      // An allocation of this kind only sends the within-threshold event when the small flag is
      // given.
      K5Object* made = allocateWithEvent(thread, clazz, K5_OBJECT_HEADER_SIZE + clazz->instanceSize, 0, 0, small);
      if (!made) stepFail(thread->javaVM, "the heap is full");
      // The key is always named; when the heap is full it names null, and the step also fails.
      nameObject(thread->javaVM, key, made);
    });
  }
  if (command == "newarray") {
    K5Class* element = typeClass(arg(2));
    uint64_t length = 0, dims = 1;
    if (!element) return fail("no element type " + arg(2));
    // Lengths above 1000000 are refused; dims must be from 1 to 255 and defaults to 1.
    if (!parseNumber(arg(3), &length) || length > 1000000) return fail("bad array length");
    if (options.count("dims") && (!parseNumber(options["dims"], &dims) || dims == 0 || dims > 255))
      return fail("bad dims");
    // The array class is found on the player's thread now; only the allocation runs on the chosen
    // thread.
    K5Class* arrayClass = k5sim_arrayClassOf(vm, element, static_cast<uint32_t>(dims));
    std::string key = arg(1);
    return run(threadName, [=](K5VMThread* thread) {
      K5Object* made = k5sim_allocateArray(thread, arrayClass, static_cast<uint32_t>(length));
      if (!made) stepFail(thread->javaVM, "the heap is full");
      nameObject(thread->javaVM, key, made);
    });
  }
  if (command == "gc") {
    std::vector<std::string> moves = options.count("move") ? split(options["move"], ',') : std::vector<std::string>();
    std::vector<std::string> frees = options.count("free") ? split(options["free"], ',') : std::vector<std::string>();
    // Every name in move= and free= must exist before the collection starts.
    for (const std::vector<std::string>* list : {&moves, &frees})
      for (const std::string& key : *list)
        if (!object(key)) return fail("no object " + key);
    bool local = hasFlag(flags, "local");
    bool ok = run(threadName, [=](K5VMThread* thread) {
      // The whole collection, events included, runs under exclusive VM access, with the start and
      // end events on the GC hooks.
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
      std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
      // Freed names leave the name table once the step is over, whether or not it succeeded.
      for (const std::string& key : frees) priv(vm)->namedObjects.erase(key);
    }
    return ok;
  }
  if (command == "segment") {
    // segment add <name> [size=N] | segment remove <name>
    if (arg(1) == "add") {
      // The size defaults to 256 KiB and must lie between 4096 bytes and 64 MiB.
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
      if (!(found->type & K5_MEMORY_TYPE_OBJECT) || key == "new" || key == "old")
        return fail("segment " + key + " belongs to the VM");
      // Only a segment with nothing allocated, its allocation end still at its base, can be
      // removed.
      if (segmentAllocationEnd(found) != found->heapBase) return fail("segment " + key + " is not empty");
      return run(threadName, [=](K5VMThread* thread) { vmRemoveSegment(thread, found); });
    }
    return fail("segment add or segment remove");
  }
  if (command == "lock" || command == "unlock" || command == "wait" || command == "notify" ||
      command == "notifyall") {
    K5Object* target = object(arg(1));
    if (!target) return fail("no object " + arg(1));
    uint64_t timeout = 0;
    // The timeout only applies to wait, is optional and defaults to 0, which counts as waiting
    // with no timeout.
    if (command == "wait" && !arg(2).empty() && !parseNumber(arg(2), &timeout)) return fail("bad timeout");
    // The player runs the main thread's steps itself: they must not block for good.
    if (threadName == "main" && command == "wait" && timeout == 0)
      return fail("the main thread cannot wait without a timeout");
    std::string objectName = arg(1);
    return run(threadName, [=](K5VMThread* thread) {
      ObjectMonitor* entry = vmObjectMonitor(thread->javaVM, target);
      k5thread_monitor_t monitor = entry->monitor;
      // Every monitor command except lock needs the calling thread to own the monitor.
      if (command != "lock" && k5thread_monitor_get_owner(monitor) != k5thread_self()) {
        stepFail(thread->javaVM, "thread " + threadName + " does not own the monitor of " + objectName);
        return;
      }
      if (command == "lock") {
        // An uncontended enter takes the monitor at once and sends no contention events.
        if (k5thread_monitor_try_enter(monitor) == 0) return;
        if (threadName == "main") {
          stepFail(thread->javaVM, "the main thread would block on the monitor of " + objectName);
          return;
        }
        // Contended enter order: the enter event, then the contender count, then the published
        // blocking object, then the block.
        K5VMMonitorEvent before{thread, monitor, target};
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_CONTENDED_ENTER, &before);
        {
          std::lock_guard<std::mutex> guard(priv(thread->javaVM)->monitorLock);
          entry->contenders++;
        }
        __atomic_store_n(&thread->blockingObject, target, __ATOMIC_SEQ_CST);
        // VM access is given up while blocked, so a thread taking exclusive access, as the gc step
        // does, is not held up by this one.
        k5vm_releaseVMAccess(thread);
        k5thread_monitor_enter(monitor);
        k5vm_acquireVMAccess(thread);
        // A collection may have moved the object meanwhile: the VM kept this slot current.
        K5Object* current = __atomic_load_n(&thread->blockingObject, __ATOMIC_SEQ_CST);
        __atomic_store_n(&thread->blockingObject, static_cast<K5Object*>(nullptr), __ATOMIC_SEQ_CST);
        {
          std::lock_guard<std::mutex> guard(priv(thread->javaVM)->monitorLock);
          entry->contenders--;
        }
        K5VMMonitorEvent after{thread, monitor, current};
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_CONTENDED_ENTERED, &after);
      } else if (command == "unlock") {
        bool contended;
        {
          std::lock_guard<std::mutex> guard(priv(thread->javaVM)->monitorLock);
          contended = entry->contenders > 0;
        }
        // The contended-exit event goes out only when a thread is waiting to enter and this exit
        // is the last nesting level, with a count of 1.
        if (contended && k5thread_monitor_get_count(monitor) == 1) {
          K5VMMonitorEvent event{thread, monitor, target};
          k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_CONTENDED_EXIT, &event);
        }
        k5thread_monitor_exit(monitor);
      } else if (command == "wait") {
        K5VMMonitorWaitEvent before{thread, monitor, target, static_cast<int64_t>(timeout)};
        k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_MONITOR_WAIT, &before);
        k5vm_releaseVMAccess(thread);
        // The wait runs without VM access; a timeout of 0 is passed on as it is.
        k5thread_monitor_wait_timed(monitor, static_cast<int64_t>(timeout), 0);
        k5vm_acquireVMAccess(thread);
        // The object is read back from the monitor's user data after the wait, and the waited
        // event reports that object.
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
      jobject reference = vmNewGlobalRef(thread, target, weak);
      std::lock_guard<std::recursive_mutex> guard(priv(thread->javaVM)->classLock);
      // The reference is stored under the key, replacing any earlier reference with that name.
      priv(thread->javaVM)->namedRefs[key] = reference;
    });
  }
  if (command == "deleteref") {
    jobject reference = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
      auto found = priv(vm)->namedRefs.find(arg(1));
      if (found == priv(vm)->namedRefs.end()) return fail("no reference " + arg(1));
      reference = found->second;
      // The name is removed on the player's thread before the delete runs, so a repeated deleteref
      // of the same name fails at once.
      priv(vm)->namedRefs.erase(found);
    }
    return run(threadName, [=](K5VMThread* thread) { vmDeleteGlobalRef(thread, reference); });
  }
  if (command == "suppress") {
    bool on = arg(1) == "on";
    if (!on && arg(1) != "off") return fail("suppress on or suppress off");
    return run(threadName, [=](K5VMThread* thread) {
      // The suppression flag is set or cleared atomically, leaving the thread's other private
      // flags as they are.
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
      // VM access is given up while sleeping, as while blocked on a monitor.
      k5vm_releaseVMAccess(thread);
      k5thread_sleep(static_cast<int64_t>(millis));
      k5vm_acquireVMAccess(thread);
    });
  }
  if (command == "jitload" || command == "jitunload") {
    // "-" sends the event with no method. addr, size and data default to 0.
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
    // Fails before any thread runs when the VM has no JIT hooks.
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
      // The flags as the listeners left them are logged in hex, so 5 left unchanged logs
      // "notification flags 0x5".
      snprintf(text, sizeof text, "notification flags 0x%X", result);
      vmLog(thread->javaVM, text);
    });
  }
  if (command == "image") {
    K5PackagedImage* image = nullptr;
    std::string failure;
    // The image is prepared on the player's thread; only its report runs on the chosen thread.
    if (!vmImageStep(vm, arg(1), options, &image, &failure)) return fail(failure);
    return run(threadName, [=](K5VMThread* thread) { vmReportImage(thread, image); });
  }
  if (command == "memoryspace") {
    uint64_t key = 0;
    // "-" takes the thread out of any memory space; anything else must be a number.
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
    // The event is captured by reference, which holds because the thread is joined before the
    // event goes out of scope. Any thread name on the line is not used.
    std::thread requester([&] { k5hook_dispatch(vm->vmHooks, K5HOOK_VM_USER_DATA_DUMP, &event); });
    requester.join();
    // A non-zero result is only logged; the step still succeeds.
    if (event.result != 0) vmLog(vm, "data dump failed " + std::to_string(event.result));
    return true;
  }
  if (command == "explicitgc") {
    // System.gc(): suppressed while the VM's word says so.
    return run(threadName, [=](K5VMThread* thread) {
      if (!thread->javaVM->suppressExplicitGC) k5gc_fullCollect(thread);
    });
  }
  if (command == "print") {
    std::string text;
    // Options are appended in key order, not in line order, so "print hi b=2 a=1" prints "hi a=1
    // b=2". The line goes to both the VM log and stdout.
    for (size_t i = 1; i < words.size(); i++) text += (i > 1 ? " " : "") + words[i];
    for (auto& option : options) text += " " + option.first + "=" + option.second;
    vmLog(vm, text);
    printf("%s\n", text.c_str());
    fflush(stdout);
    return true;
  }
  if (command == "classobject") {
    // classobject <key> <Class>: names a class's class object (to move it in a collection)
    K5Class* clazz = k5vm_findClass(vm, arg(2).c_str(), nullptr);
    // Runs at once on the player's thread and only names the object.
    if (arg(1).empty() || !clazz || !clazz->classObject) return fail("classobject <key> <loaded class>");
    name(arg(1), clazz->classObject);
    return true;
  }
  if (command == "set") {
    // set <object>.<field> <value>, <Class>.<field> <value> (static), <array>[<index>] <value>
    std::string target = arg(1), value = arg(2);
    return run(threadName, [=](K5VMThread* thread) {
      std::string failure;
      // Parsing the target and the value is left to vmSetValue on the chosen thread, which reports
      // failures through stepFail.
      if (!vmSetValue(thread->javaVM, target, value, &failure)) stepFail(thread->javaVM, failure);
    });
  }
  if (command == "spin") {
    uint64_t millis = 0;
    // Spin times above 600000 ms (ten minutes) are refused.
    if (!parseNumber(arg(1), &millis) || millis > 600000) return fail("bad spin time");
    return run(threadName, [=](K5VMThread* thread) { vmSpin(thread, millis); });
  }
  if (command == "shutdown") {
    uint64_t code = 0;
    if (!arg(1).empty() && !parseNumber(arg(1), &code)) return fail("bad exit code");
    exitCode = static_cast<int>(code);
    // Only ends playing: the exit code becomes the workload's result, and the shutdown itself is
    // left to the caller.
    stop = true;
    return true;
  }
  return fail("unknown step " + command);
}

bool Player::play(const std::string& text) {
  std::istringstream stream(text);
  std::string raw;
  ClassDeclaration* open = nullptr;
  ClassDeclaration pending;
  // Lines after a shutdown step are not read at all.
  while (!stop && std::getline(stream, raw)) {
    line++;
    size_t hash = raw.find('#');
    // Everything from the first '#' is a comment, so no word can contain '#'.
    if (hash != std::string::npos) raw = raw.substr(0, hash);
    std::vector<std::string> words = tokens(raw);
    if (words.empty()) continue;
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    std::vector<std::string> all = words;
    if (open) {
      parseOptions(words, options, flags);
      // A class block's "end" stores the declaration under its name, replacing one declared
      // earlier. The class is only loaded by a later load step.
      if (words[0] == "end") {
        std::lock_guard<std::recursive_mutex> guard(priv(vm)->classLock);
        priv(vm)->declarations[pending.name] = pending;
        open = nullptr;
      } else if (words[0] == "method") {
        // The signature must start with '(', as in "method run ()V static".
        if (words.size() < 3 || words[2][0] != '(') return fail("method <name> <signature> [static] [native]");
        ClassDeclaration::M method;
        method.name = words[1];
        method.signature = words[2];
        if (hasFlag(flags, "static")) method.modifiers |= K5_ACC_STATIC;
        if (hasFlag(flags, "native")) method.modifiers |= K5_ACC_NATIVE;
        if (options.count("lines")) {
          // Pairs of pc and line, such as lines=0:10,4:11. Both values are truncated to 32 bits.
          for (const std::string& pair : split(options["lines"], ',')) {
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
        // Only class and string constants are accepted.
        pending.constants.push_back({words[1] == "class" ? uint32_t(K5_CP_CLASS) : uint32_t(K5_CP_STRING), words[2]});
      } else {
        return fail("unknown class line " + words[0]);
      }
      continue;
    }
    parseOptions(words, options, flags);
    if (words[0] == "class") {
      if (words.size() < 2) return fail("class <name>");
      // Declaring starts from an empty declaration, so nothing carries over from an earlier class
      // block.
      pending = ClassDeclaration();
      pending.name = words[1];
      pending.super = options.count("super") ? options["super"] : "";
      pending.source = options.count("source") ? options["source"] : "";
      pending.bytes = options.count("bytes") ? decodeBytes(options["bytes"]) : "";
      pending.loaderObject = options.count("loader") ? options["loader"] : "";
      if (options.count("interfaces")) pending.interfaces = split(options["interfaces"], ',');
      // Lines up to the matching "end" are read as method, field or const lines, and no other step
      // can run inside the block.
      open = &pending;
      continue;
    }
    // Playing stops at the first failing step; later lines are not run.
    if (!step(words, options, flags)) return false;
  }
  if (open) return fail("class " + pending.name + " has no end");
  return true;
}

}  // namespace

int k5sim_playText(K5JavaVM* vm, const std::string& text, std::string* error) {
  // Each play shares the VM's lasting worker map, so threads started by an earlier workload can
  // still be used.
  Player player{vm, workersOf(vm), {}, 0, false, 0};
  // Discards any failure left by a task from an earlier workload.
  takeStepError(vm);  // nothing left over from an earlier workload
  bool ok = player.play(text);
  if (!ok) {
    if (error) *error = player.error;
    return -1;
  }
  // -1 on failure, the shutdown code after a shutdown step, and 0 otherwise.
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
  // Monitors held by the calling thread are released first, so workers blocked entering them can
  // finish their steps.
  releaseOwnedMonitors(vm);
  Player player{vm, workersOf(vm), {}, 0, false, 0};
  std::vector<std::string> names;
  for (auto& entry : player.workers) {
    names.push_back(entry.first);
    // A thread left waiting or sleeping at the end is interrupted, so that it can end.
    Worker* worker = entry.second.get();
    uintptr_t flags = k5thread_get_flags(worker->os, nullptr);
    // Waiting, timed-waiting and sleeping threads are interrupted; threads blocked entering a
    // monitor are not.
    if (flags & (K5THREAD_FLAG_WAITING | K5THREAD_FLAG_TIMED_WAIT | K5THREAD_FLAG_SLEEPING))
      k5thread_interrupt(worker->os);
  }
  // Names are collected first because endWorker erases entries from the map as it goes.
  for (const std::string& name : names) {
    // A thread that does not end is reported on stderr, and the rest are still ended.
    if (!player.endWorker(name)) fprintf(stderr, "k5sim: %s\n", player.error.c_str());
    player.error.clear();
  }
  std::lock_guard<std::mutex> guard(workersLock);
  // Every worker has been erased or given up by now, so this drops the VM's empty worker map.
  allWorkers().erase(vm);
}
