// The substitute K5 VM: the VM record with its invocation interface and creation, memory
// segments, VM threads with their thread and string objects, and the trace service.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>

#include "internal.h"

namespace {

// Read on every event delivery: the initial-exec model makes it one load instead of a call
// (the library is loaded with the program, or early enough for the small static space).
__attribute__((tls_model("initial-exec"))) thread_local K5VMThread* tlsCurrent = nullptr;

// Size of each of the new and old object segments that k5sim_createVM maps at startup; the classes
// segment gets 64 KB instead.
constexpr uintptr_t kSegmentSize = 2 * 1024 * 1024;
constexpr uintptr_t kClassMemoryType = 0x10000;  // VM-internal memory: not object memory

// ---- Memory in the low 4 GB, so segment and object identities fit 32-bit identifiers ----
void* mapMemory(uintptr_t size) {
  // Starts as MAP_FAILED so that, on a platform without MAP_32BIT, the plain mmap below runs.
  void* memory = MAP_FAILED;
#ifdef MAP_32BIT
  // Where it exists, MAP_32BIT asks the kernel for an address in the low 2 GB.
  memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#endif
  // If the low mapping is refused or unavailable, any address is taken rather than failing.
  if (memory == MAP_FAILED)
    memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Callers test for null, not for MAP_FAILED.
  return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

// Returns whatever vmNewThread last bound to this OS thread, or null once vmEndThread or
// k5sim_destroyVM cleared it; unlike k5vm_currentThread it does not check which VM the thread
// belongs to.
K5VMThread* vmCurrentThread() { return tlsCurrent; }

// Appends under logLock; k5sim_log copies the whole list under the same lock.
void vmLog(K5JavaVM* vm, const std::string& text) {
  std::lock_guard<std::mutex> guard(vmPrivate(vm)->logLock);
  vmPrivate(vm)->log.push_back(text);
}

// Every call makes a new copy, even for text already interned; the VM's strings list owns it, so
// the returned pointer stays valid until k5sim_destroyVM deletes the private data. The lock is
// recursive, so a thread already holding classLock can call this.
const char* vmIntern(K5JavaVM* vm, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  memcpy(copy.get(), text.c_str(), text.size() + 1);
  const char* result = copy.get();
  vmPrivate(vm)->strings.push_back(std::move(copy));
  return result;
}

// ---- Segments ---------------------------------------------------------------------------

K5MemorySegment* vmAddSegment(K5VMThread* thread, uintptr_t type, uintptr_t size, const char* spaceName) {
  // A null thread, or a thread with no VM, yields null without mapping anything.
  K5JavaVM* vm = thread ? thread->javaVM : nullptr;
  return nullptr != vm ? [&]() -> K5MemorySegment* {
    auto* base = static_cast<uint8_t*>(mapMemory(size));
    if (!base) return nullptr;
    auto* segment = reinterpret_cast<K5MemorySegment*>(base);
    // The K5MemorySegment record sits at the base of its own mapping, so the mapping address and
    // the segment pointer are the same.
    memset(segment, 0, sizeof *segment);
    segment->type = type;
    // Allocation starts past the header plus 64 bytes, rounded up to 8: if the header were 100
    // bytes, 164 rounds to 168.
    segment->heapBase = base + roundUp8(sizeof(K5MemorySegment) + 64);
    segment->heapTop = base + size;
    segment->heapAlloc = segment->heapBase;
    // size counts only the usable heap; vmRemoveSegment and k5sim_destroyVM add the header gap
    // back to unmap the whole mapping.
    segment->size = static_cast<uintptr_t>(segment->heapTop - segment->heapBase);
    segment->spaceName = spaceName;
    {
      // The segment is recorded twice: in the private vector, which k5sim_destroyVM unmaps, and at
      // the tail of the public objectSegments chain, which therefore keeps creation order.
      std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->segmentLock);
      vmPrivate(vm)->segments.push_back(segment);
      K5MemorySegment** link = &vm->objectSegments;
      while (*link) link = &(*link)->nextSegment;
      *link = segment;
    }
    // Listeners are told only after the segment is linked into objectSegments, and outside
    // segmentLock.
    K5GCSegmentEvent event{thread, segment};
    k5hook_dispatch(vm->gcHooks, K5HOOK_GC_SEGMENT_ADDED, &event);
    return segment;
  }()
                      : nullptr;
}

// Listeners are notified first, while the segment is still mapped and linked; then it is unlinked,
// dropped from the vector and unmapped, so no caller may touch it afterwards. A segment missing
// from the chain still gets unmapped.
void vmRemoveSegment(K5VMThread* thread, K5MemorySegment* segment) {
  K5JavaVM* vm = thread->javaVM;
  K5GCSegmentEvent event{thread, segment};
  k5hook_dispatch(vm->gcHooks, K5HOOK_GC_SEGMENT_REMOVED, &event);
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->segmentLock);
  K5MemorySegment** link = &vm->objectSegments;
  while (*link && *link != segment) link = &(*link)->nextSegment;
  if (*link) *link = segment->nextSegment;
  auto& list = vmPrivate(vm)->segments;
  list.erase(std::remove(list.begin(), list.end(), segment), list.end());
  // header gap plus size equals heapTop minus base, the size originally passed to mapMemory.
  munmap(segment, segment->size + static_cast<uintptr_t>(segment->heapBase - reinterpret_cast<uint8_t*>(segment)));
}

// ---- Strings and thread objects -------------------------------------------------------------

K5Object* vmNewString(K5VMThread* thread, const std::string& utf8) {
  K5JavaVM* vm = thread->javaVM;
  std::u16string text;
  // Decode UTF-8 (malformed bytes are taken as Latin-1).
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    size_t length = 1;
    // Both continuation bytes must lie inside the string; a lead byte cut off at the end becomes a
    // single Latin-1 unit, and lead bytes F0 and above always do.
    if (c >= 0xE0 && c < 0xF0 && i + 2 < utf8.size()) {
      code = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      length = 3;
    } else if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      code = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      length = 2;
    }
    text.push_back(static_cast<char16_t>(code));
    i += length;
  }
  K5Class* charArray = vmPrivate(vm)->primitiveArray['C'];
  uint32_t length = static_cast<uint32_t>(text.size());
  // Two bytes per unit after the header: "main" needs K5_ARRAY_HEADER_SIZE + 8.
  K5Object* chars = vmRawAllocate(vm, charArray, K5_ARRAY_HEADER_SIZE + 2 * length, K5_OBJECT_ARRAY, nullptr);
  if (!chars) return nullptr;
  reinterpret_cast<K5ArrayObject*>(chars)->length = length;
  memcpy(reinterpret_cast<uint8_t*>(chars) + K5_ARRAY_HEADER_SIZE, text.data(), 2 * length);
  K5Class* stringClass = vmPrivate(vm)->stringClass;
  // Objects move only in a collection, which waits for this thread's VM access.
  K5Object* string = vmRawAllocate(vm, stringClass, K5_OBJECT_HEADER_SIZE + stringClass->instanceSize, 0, nullptr);
  if (!string) return nullptr;
  vmReferenceField(string, vmFieldOffset(stringClass, "value")) = chars;
  return string;
}

namespace {

// Returns one ThreadGroup object per name, cached in namedObjects under a key whose control-byte
// prefix sets it apart from plain object names. An existing group is returned as is, whatever
// parent is passed now; a new parent group is built with no parent of its own.
K5Object* groupObject(K5VMThread* thread, const std::string& name, const std::string& parent) {
  K5JavaVM* vm = thread->javaVM;
  K5VMPrivate* p = vmPrivate(vm);
  // classLock is recursive, which the nested call for the parent group needs.
  std::lock_guard<std::recursive_mutex> guard(p->classLock);
  std::string key = "\x01group:" + name;
  auto found = p->namedObjects.find(key);
  if (found != p->namedObjects.end()) return found->second;
  K5Object* parentObject = parent.empty() ? nullptr : groupObject(thread, parent, "");
  K5Object* nameObject = vmNewString(thread, name);
  K5Class* groupClass = p->threadGroupClass;
  K5Object* group = vmRawAllocate(vm, groupClass, K5_OBJECT_HEADER_SIZE + groupClass->instanceSize, 0, nullptr);
  // A failed allocation caches nothing, so a later call tries again.
  if (!group) return nullptr;
  vmReferenceField(group, vmFieldOffset(groupClass, "name")) = nameObject;
  vmReferenceField(group, vmFieldOffset(groupClass, "parent")) = parentObject;
  p->namedObjects[key] = group;
  return group;
}

}  // namespace

// Builds a thread record bound to the calling OS thread and appends it to the circular list headed
// by vm->mainThread; with withObject it also allocates the name String, the group and the Thread
// object while holding VM access.
K5VMThread* vmNewThread(K5JavaVM* vm, const std::string& name, const std::string& group, const std::string& parent,
                        bool withObject, bool daemon) {
  // calloc leaves flags, links and threadObject zero until set below.
  auto* thread = static_cast<K5VMThread*>(calloc(1, sizeof(K5VMThread)));
  thread->functions = nullptr;
  thread->functions = k5vmJniTable();
  thread->javaVM = vm;
  thread->osThread = k5thread_self();
  thread->privateData = new K5VMThreadPrivate;
  thread->privateData->name = name;
  if (daemon) __atomic_fetch_or(&thread->privateFlags, K5_PRIVATE_FLAGS_DAEMON, __ATOMIC_SEQ_CST);
  // The record becomes this OS thread's current thread, replacing any earlier one.
  tlsCurrent = thread;
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->threadListLock);
    // The first thread becomes the head and links to itself. Later ones go in before the head,
    // that is at the tail: with main and A listed, adding B sets B.next = main, B.prev = A, A.next
    // = B and main.prev = B.
    if (!vm->mainThread) {
      vm->mainThread = thread;
      thread->linkNext = thread->linkPrevious = thread;
    } else {
      K5VMThread* last = vm->mainThread->linkPrevious;
      thread->linkNext = vm->mainThread;
      thread->linkPrevious = last;
      last->linkNext = thread;
      vm->mainThread->linkPrevious = thread;
    }
  }
  if (withObject) {
    // Allocation here runs only with VM access held, the condition the comment in vmNewString
    // relies on.
    k5vm_acquireVMAccess(thread);
    K5Object* groupObj = group.empty() ? nullptr : groupObject(thread, group, parent);
    K5VMPrivate* p = vmPrivate(vm);
    K5Object* nameObject = vmNewString(thread, name);
    K5Class* threadClass = p->threadClass;
    K5Object* object = vmRawAllocate(vm, threadClass, K5_OBJECT_HEADER_SIZE + threadClass->instanceSize, 0, nullptr);
    // If the Thread object cannot be allocated, threadObject stays null.
    if (object) {
      vmReferenceField(object, vmFieldOffset(threadClass, "name")) = nameObject;
      vmReferenceField(object, vmFieldOffset(threadClass, "group")) = groupObj;
      thread->threadObject = object;
    }
    k5vm_releaseVMAccess(thread);
  }
  return thread;
}

// The started event always goes out with VM access held; access taken here is given back, while
// access the caller already held is kept.
void vmStartedThread(K5VMThread* thread) {
  bool had = __atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS;
  if (!had) k5vm_acquireVMAccess(thread);
  K5VMThreadEvent event{thread};
  k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_THREAD_STARTED, &event);
  if (!had) k5vm_releaseVMAccess(thread);
}

// Order: end event under VM access, release, clear the memory space, unlink, purge names, free.
// The thread pointer is invalid once this returns.
void vmEndThread(K5VMThread* thread) {
  K5JavaVM* vm = thread->javaVM;
  if (!(__atomic_load_n(&thread->publicFlags, __ATOMIC_SEQ_CST) & K5_PUBLIC_FLAGS_VM_ACCESS)) k5vm_acquireVMAccess(thread);
  K5VMThreadEvent event{thread};
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_THREAD_END, &event);
  k5vm_releaseVMAccess(thread);
  vmSetThreadMemorySpace(thread, false, 0);
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->threadListLock);
    // An ending head passes headship to the next thread, or leaves the list empty if it was alone.
    if (vm->mainThread == thread) {
      vm->mainThread = thread->linkNext == thread ? nullptr : thread->linkNext;
    }
    thread->linkPrevious->linkNext = thread->linkNext;
    thread->linkNext->linkPrevious = thread->linkPrevious;
    // Every name that maps to this thread is erased, so no entry still points at the freed record.
    for (auto it = vmPrivate(vm)->namedThreads.begin(); it != vmPrivate(vm)->namedThreads.end();)
      it = it->second == thread ? vmPrivate(vm)->namedThreads.erase(it) : std::next(it);
  }
  if (tlsCurrent == thread) tlsCurrent = nullptr;
  delete thread->privateData;
  free(thread);
}

// ---- VM creation ----------------------------------------------------------------------------------

namespace {

// Field pairs are name and signature; modifiers 0 leave the static bit clear, so all are instance
// fields.
K5Class* bootClass(K5JavaVM* vm, const char* name, K5Class* super,
                   std::initializer_list<std::pair<const char*, const char*>> fields) {
  ClassDeclaration declaration;
  declaration.name = name;
  declaration.super = super ? super->name : "";
  for (auto& field : fields) declaration.fields.push_back({field.first, field.second, 0});
  return vmDefineClass(vm, declaration, nullptr);
}
// Always answers JNI_ERR; teardown goes through k5sim_destroyVM instead.
jint JNICALL destroyJavaVM(JavaVM*) { return JNI_ERR; }
jint attach(JavaVM* javaVM, void** penv, void* args, bool daemon) {
  auto* vm = reinterpret_cast<K5JavaVM*>(javaVM);
  if (!penv) return JNI_EINVAL;
  // An OS thread already attached to this VM gets its existing thread back, whatever daemon says.
  if (tlsCurrent && tlsCurrent->javaVM == vm) {
    *penv = tlsCurrent;
    return JNI_OK;
  }
  std::string name;
  std::string group = "main";
  auto* attachArgs = static_cast<JavaVMAttachArgs*>(args);
  if (attachArgs && attachArgs->version != JNI_VERSION_1_1 && attachArgs->version != JNI_VERSION_1_2 &&
      attachArgs->version != JNI_VERSION_1_4 && attachArgs->version != JNI_VERSION_1_6)
    return JNI_EVERSION;
  if (attachArgs && attachArgs->name) name = attachArgs->name;
  if (name.empty()) {
    std::lock_guard<std::recursive_mutex> guard(vm->privateData->threadListLock);
    // The counter is shared by all unnamed attaches: the first gets "Thread-0", the next
    // "Thread-1".
    name = "Thread-" + std::to_string(vm->privateData->threadCounter++);
  }
  K5VMThread* thread = vmNewThread(vm, name, group, "system", true, daemon);
  // This flag is what lets k5vm_detachCurrentThread detach the thread even when it heads the list.
  thread->privateData->attached = true;
  vmStartedThread(thread);
  *penv = thread;
  return JNI_OK;
}
jint JNICALL attachCurrentThread(JavaVM* vm, void** penv, void* args) { return attach(vm, penv, args, false); }
jint JNICALL attachCurrentThreadAsDaemon(JavaVM* vm, void** penv, void* args) { return attach(vm, penv, args, true); }
jint JNICALL detachCurrentThread(JavaVM* javaVM) {
  return k5vm_detachCurrentThread(reinterpret_cast<K5JavaVM*>(javaVM));
}
// A JNI environment is handed out only to a thread attached to this VM; any unknown version leaves
// *penv null and returns JNI_EVERSION.
jint JNICALL getEnv(JavaVM* javaVM, void** penv, jint version) {
  auto* vm = reinterpret_cast<K5JavaVM*>(javaVM);
  if (!penv) return JNI_EINVAL;
  *penv = nullptr;
  // These three values are answered with the JVMPI interface; a failed provider load prints its
  // error and ends in JNI_EVERSION.
  if (version == 0x10000001 || version == 0x10000002 || version == 0x10000003) {
    if (!vm->jvmpiInterface) {
      // A profiler asks for JVMPI before the provider was loaded: load it now.
      std::string error;
      if (k5sim_loadAgent(vm, "K5JPI24", "", &error) != 0) fprintf(stderr, "%s\n", error.c_str());
    }
    if (!vm->jvmpiInterface) return JNI_EVERSION;
    *penv = vm->jvmpiInterface;
    return JNI_OK;
  }
  // The trace interface belongs to the VM, so it is returned even to unattached threads.
  if (version == K5_TRACE_VERSION_1_1) {
    *penv = &vm->privateData->traceInterface;
    return JNI_OK;
  }
  if (version == JNI_VERSION_1_1 || version == JNI_VERSION_1_2 || version == JNI_VERSION_1_4 ||
      version == JNI_VERSION_1_6) {
    if (!tlsCurrent || tlsCurrent->javaVM != vm) return JNI_EDETACHED;
    *penv = tlsCurrent;
    return JNI_OK;
  }
  return JNI_EVERSION;
}

// Positional, as the JNI invocation interface defines it: three reserved slots, then
// DestroyJavaVM, AttachCurrentThread, DetachCurrentThread, GetEnv and AttachCurrentThreadAsDaemon.
const JNIInvokeInterface_ kInvokeInterface = {
    nullptr,       nullptr,       nullptr, destroyJavaVM, attachCurrentThread, detachCurrentThread, getEnv,
    attachCurrentThreadAsDaemon,
};

// ---- Trace service ----
bool traceEnabledFor(K5VMPrivate* p, const char* name) {
  // traceAll comes from an "all" item in -Xtrace; otherwise names must match exactly.
  if (p->traceAll) return true;
  for (const std::string& module : p->traceModules)
    if (module == name) return true;
  return false;
}

K5JavaVM* traceVM = nullptr;  // the VM whose trace service records (one per process)

// Sets each point's active byte to 1 or 0 by whether -Xtrace named the module; the module stays in
// the list until deregistered, so its memory must outlive registration.
jint JNICALL registerModule(JavaVM* javaVM, K5TraceModule* module) {
  auto* vm = reinterpret_cast<K5JavaVM*>(javaVM);
  if (!vm || !module || !module->name) return JNI_ERR;
  K5VMPrivate* p = vm->privateData;
  std::lock_guard<std::mutex> guard(p->traceLock);
  p->traceModuleList.push_back(module);
  if (module->active) memset(module->active, traceEnabledFor(p, module->name) ? 1 : 0, module->pointCount);
  return JNI_OK;
}
// Zeroing every active byte makes later Trace and Assertion calls for this module return at once.
jint JNICALL deregisterModule(JavaVM* javaVM, K5TraceModule* module) {
  auto* vm = reinterpret_cast<K5JavaVM*>(javaVM);
  if (!vm || !module) return JNI_ERR;
  K5VMPrivate* p = vm->privateData;
  std::lock_guard<std::mutex> guard(p->traceLock);
  auto& list = p->traceModuleList;
  list.erase(std::remove(list.begin(), list.end(), module), list.end());
  if (module->active) memset(module->active, 0, module->pointCount);
  return JNI_OK;
}
void appendTraceRecord(K5JavaVM* vm, const std::string& text) {
  if (!vm) return;
  std::lock_guard<std::mutex> guard(vm->privateData->traceLock);
  // Records past 100000 are dropped silently.
  if (vm->privateData->traceRecords.size() < 100000) vm->privateData->traceRecords.push_back(text);
}
// Output is cut to 511 characters plus terminator; a record reads "<module>.<point> <text>", e.g.
// module gc, point 3, text x=1 gives "gc.3 x=1".
void traceFn(K5VMThread* thread, K5TraceModule* module, uint32_t point, const char* format, ...) {
  if (!module || point >= module->pointCount || !module->active || !module->active[point]) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  va_end(args);
  // With no thread the record goes to traceVM; when that is null, appendTraceRecord drops it.
  K5JavaVM* vm = thread ? thread->javaVM : traceVM;
  appendTraceRecord(vm, std::string(module->name) + "." + std::to_string(point) + " " + buffer);
}
// Same gate as traceFn; a record reads like "gc.3 ASSERT a.c:10 p != 0".
void assertionFn(K5VMThread* thread, K5TraceModule* module, uint32_t point, const char* text, const char* file,
                 int32_t line) {
  if (!module || point >= module->pointCount || !module->active || !module->active[point]) return;
  K5JavaVM* vm = thread ? thread->javaVM : traceVM;
  appendTraceRecord(vm, std::string(module->name) + "." + std::to_string(point) + " ASSERT " + (file ? file : "") + ":" +
                 std::to_string(line) + " " + (text ? text : ""));
}

}  // namespace

K5JavaVM* k5sim_createVM(const std::vector<std::string>& options, std::string* error) {
  auto* vm = static_cast<K5JavaVM*>(calloc(1, sizeof(K5JavaVM)));
  auto* p = new K5VMPrivate;
  vm->privateData = p;
  vm->functions = &kInvokeInterface;
  vm->identifier = K5VM_IDENTIFIER;
  vm->portLibrary = k5vmPortLibrary();
  vm->defaultThreadStackSize = 256 * 1024;
  bool jit = true;
  Dl_info info{};
  // The directory of the library holding this function is the default library path, e.g.
  // lib/libvm.so gives lib and a bare file name gives "."; a later -Xlibpath option overwrites it.
  if (dladdr(reinterpret_cast<void*>(&k5sim_createVM), &info) && info.dli_fname) {
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    p->libraryPath = slash == std::string::npos ? "." : self.substr(0, slash);
  }
  for (const std::string& option : options) {
    // Every option is recorded as not consumed, recognized or not.
    p->arguments.push_back(option);
    p->consumed.push_back(false);
    // "-Xrunfoo:a=1" gives library foo with options a=1; a bare "-Xrun" frees everything and fails
    // creation.
    if (option.rfind("-Xrun", 0) == 0) {
      K5SimAgent agent;
      std::string rest = option.substr(5);
      size_t colon = rest.find(':');
      agent.library = rest.substr(0, colon);
      if (colon != std::string::npos) agent.options = rest.substr(colon + 1);
      if (agent.library.empty()) {
        if (error) *error = "No library named in " + option;
        delete p;
        free(vm);
        return nullptr;
      }
      p->agents.push_back(agent);
    } else if (option.rfind("-Xanalyze:", 0) == 0 || option == "-Xanalyze") {
      K5SimAgent agent;
      agent.library = "K5PRF24";
      agent.analyzer = true;
      p->agents.push_back(agent);
    } else if (option.rfind("-Xlibpath:", 0) == 0) {
      p->libraryPath = option.substr(10);
    } else if (option.rfind("-Xtrace:", 0) == 0) {
      // Items split on commas: "gc,,all" yields gc and all, sets traceAll, and skips the empty
      // item.
      std::string list = option.substr(8);
      size_t start = 0;
      // The <= bound lets an empty last item be read; the break ends the loop after the final
      // item.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string module = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (module == "all") p->traceAll = true;
        if (!module.empty()) p->traceModules.push_back(module);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (option == "-Xnojit") {
      jit = false;
    } else if (option == "-Xsuppressgc") {
      vm->suppressExplicitGC = 1;
    }
  }
  p->traceInterface.version = K5_TRACE_VERSION_1_1;
  p->traceInterface.RegisterModule = registerModule;
  p->traceInterface.DeregisterModule = deregisterModule;
  p->traceInterface.Trace = traceFn;
  p->traceInterface.Assertion = assertionFn;
  // The newest VM takes over thread-less trace calls.
  traceVM = vm;
  vm->vmHooks = k5hook_newInterface();
  vm->gcHooks = k5hook_newInterface();
  // Under -Xnojit, jitHooks and jitConfig stay null from calloc.
  if (jit) {
    vm->jitHooks = k5hook_newInterface();
    vm->jitConfig = static_cast<K5JITConfig*>(calloc(1, sizeof(K5JITConfig)));
  }
  // The heap: a new space and an old space of object memory, and VM-internal memory.
  K5VMThread bootstrap{};
  // A stack record that only gives vmAddSegment a VM and a thread for its events; it never enters
  // the thread list.
  bootstrap.javaVM = vm;
  vmAddSegment(&bootstrap, K5_MEMORY_TYPE_OBJECT | K5_MEMORY_TYPE_NEW, kSegmentSize, "new");
  vmAddSegment(&bootstrap, K5_MEMORY_TYPE_OBJECT | K5_MEMORY_TYPE_OLD, kSegmentSize, "old");
  vmAddSegment(&bootstrap, kClassMemoryType, 64 * 1024, "classes");
  // Boot classes.
  p->objectClass = bootClass(vm, "java/lang/Object", nullptr, {});
  bootClass(vm, "java/lang/Class", p->objectClass, {{"vmRef", "J"}});
  vmAddBuiltinMethods(vm);
  p->objectClass->classObject = vmNewClassObject(vm, p->objectClass);
  // void has width 0 and gets neither a class object nor an array class below.
  vmDefinePrimitive(vm, "boolean", 'Z', 1);
  vmDefinePrimitive(vm, "byte", 'B', 1);
  vmDefinePrimitive(vm, "char", 'C', 2);
  vmDefinePrimitive(vm, "short", 'S', 2);
  vmDefinePrimitive(vm, "int", 'I', 4);
  vmDefinePrimitive(vm, "float", 'F', 4);
  vmDefinePrimitive(vm, "long", 'J', 8);
  vmDefinePrimitive(vm, "double", 'D', 8);
  vmDefinePrimitive(vm, "void", 'V', 0);
  for (char c : std::string("ZBCSIFJD")) {
    K5Class* primitive = p->primitive[static_cast<int>(c)];
    primitive->classObject = vmNewClassObject(vm, primitive);
    k5sim_arrayClassOf(vm, primitive, 1);
  }
  // String, ThreadGroup and Thread must exist before the main thread, since vmNewThread allocates
  // them and looks up their fields.
  p->stringClass = bootClass(vm, "java/lang/String", p->objectClass, {{"value", "[C"}});
  p->threadGroupClass =
      bootClass(vm, "java/lang/ThreadGroup", p->objectClass, {{"name", "Ljava/lang/String;"}, {"parent", "Ljava/lang/ThreadGroup;"}});
  p->threadClass = bootClass(vm, "java/lang/Thread", p->objectClass,
                             {{"name", "Ljava/lang/String;"}, {"group", "Ljava/lang/ThreadGroup;"}});
  // The main thread.
  vmNewThread(vm, "main", "main", "system", true, false);
  return vm;
}

// Frees threads with no end events, then monitors, classes, segments with no removal events, hooks
// and the private data; heap objects go only with their segments.
void k5sim_destroyVM(K5JavaVM* vm) {
  if (!vm) return;
  K5VMPrivate* p = vm->privateData;
  while (vm->mainThread) {
    K5VMThread* thread = vm->mainThread;
    {
      std::lock_guard<std::recursive_mutex> guard(p->threadListLock);
      if (thread->linkNext == thread) {
        vm->mainThread = nullptr;
      } else {
        vm->mainThread = thread->linkNext;
        thread->linkPrevious->linkNext = thread->linkNext;
        thread->linkNext->linkPrevious = thread->linkPrevious;
      }
    }
    if (tlsCurrent == thread) tlsCurrent = nullptr;
    delete thread->privateData;
    free(thread);
  }
  for (auto& entry : p->objectMonitors) {
    k5thread_monitor_destroy(entry.second->monitor);
    delete entry.second;
  }
  for (K5Class* clazz = vm->classes; clazz;) {
    K5Class* next = clazz->nextClass;
    for (uint32_t i = 0; i < clazz->methodCount; i++) free(clazz->methods[i].lineNumbers);
    free(clazz->methods);
    free(clazz->fields);
    free(clazz->interfaceNames);
    free(clazz->constantPool);
    free(clazz->staticData);
    free(clazz);
    clazz = next;
  }
  for (K5MemorySegment* segment : p->segments)
    munmap(segment, segment->size + static_cast<uintptr_t>(segment->heapBase - reinterpret_cast<uint8_t*>(segment)));
  k5hook_freeInterface(vm->vmHooks);
  k5hook_freeInterface(vm->gcHooks);
  k5hook_freeInterface(vm->jitHooks);
  free(vm->jitConfig);
  // traceVM is cleared only when it is this VM.
  if (traceVM == vm) traceVM = nullptr;
  delete p;
  free(vm);
}

// Returns a copy taken under the lock, a snapshot later records do not change.
std::vector<std::string> k5sim_traceRecords(K5JavaVM* vm) {
  std::lock_guard<std::mutex> guard(vm->privateData->traceLock);
  return vm->privateData->traceRecords;
}

std::vector<std::string> k5sim_log(K5JavaVM* vm) {
  std::lock_guard<std::mutex> guard(vm->privateData->logLock);
  return vm->privateData->log;
}

extern "C" {

// Only the calling OS thread's record, and only when it belongs to vm.
K5VMThread* k5vm_currentThread(K5JavaVM* vm) { return tlsCurrent && tlsCurrent->javaVM == vm ? tlsCurrent : nullptr; }

// A null name gets a generated "Thread-N". An already attached OS thread gets its existing record,
// which is still flagged as a system thread.
jint k5vm_attachSystemDaemonThread(K5JavaVM* vm, K5VMThread** thread, const char* name) {
  JavaVMAttachArgs args{JNI_VERSION_1_2, const_cast<char*>(name), nullptr};
  void* env = nullptr;
  jint result = attach(reinterpret_cast<JavaVM*>(vm), &env, &args, true);
  if (result == JNI_OK) {
    auto* attached = static_cast<K5VMThread*>(env);
    __atomic_fetch_or(&attached->privateFlags, K5_PRIVATE_FLAGS_SYSTEM_THREAD, __ATOMIC_SEQ_CST);
    if (thread) *thread = attached;
  }
  return result;
}

jint k5vm_detachCurrentThread(K5JavaVM* vm) {
  K5VMThread* thread = k5vm_currentThread(vm);
  if (!thread) return JNI_EDETACHED;
  // Only the thread that the VM created for itself is refused; a thread attached to the VM may
  // detach even while it heads the list.
  if (thread == vm->mainThread && !thread->privateData->attached) return JNI_ERR;
  vmEndThread(thread);
  return JNI_OK;
}

}  // extern "C"
