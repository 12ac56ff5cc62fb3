// Direct operations on the VM for workloads and tests: finding, entering and returning from
// methods, allocating with events, named objects and threads, and loading declared classes.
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

// ---- Direct operations ---------------------------------------------------------------------------

K5Method* k5sim_findMethod(K5Class* clazz, const std::string& name, const std::string& signature) {
  // Walks up from the class and returns the first method with that name. An empty signature
  // matches any signature, and static-ness is not checked.
  for (K5Class* c = clazz; c; c = c->superclass)
    for (uint32_t i = 0; i < c->methodCount; i++)
      if (name == c->methods[i].name && (signature.empty() || signature == c->methods[i].signature))
        return &c->methods[i];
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
  // Called only when depth equals the frame count, so the new frame lands at index depth; capacity
  // then exceeds depth, and the re-entry below takes the common path. Growing the vector can move
  // every frame, so references to frames do not survive a call that enters a method.
  t->stack.emplace_back();
  t->stack.back().slots.resize(kFrameInitialSlots);
  t->frameCapacity = t->stack.size();
  k5sim_enterMethod(thread, method, receiver, pc, second);
}

// Reports a method entry to the hooks.
__attribute__((noinline)) static void reportEntry(K5VMThread* thread, uintptr_t event, K5Method* method,
                                                  K5Object** slots, bool second) {
  // The second flag travels to the hooks as 1 or 0.
  K5VMMethodEvent data{thread, method, slots, second ? 1u : 0u};
  k5hook_dispatch(thread->javaVM->vmHooks, event, &data);
}

// A return that is reported to the hooks or drops local references.
__attribute__((noinline)) static void returnSlowly(K5VMThread* thread, uintptr_t event, bool hooked) {
  K5VMThreadPrivate* t = thread->privateData;
  // depth is captured before the hooks run, and the frame popped is always the one at that depth.
  size_t depth = t->depth;
  if (hooked) {
    Frame& frame = t->stack[depth - 1];
    K5VMMethodEvent data{thread, frame.method, frame.slotData(), 0};
    k5hook_dispatch(thread->javaVM->vmHooks, event, &data);
  }
  // A hook may have run methods of its own and grown the stack storage: index it again.
  Frame& frame = t->stack[depth - 1];
  // Drops the JNI local references made since this frame was entered, using the count saved at
  // entry.
  vmTruncateLocalRefs(thread, frame.localRefMark);
  frame.slotCount = 0;
  t->depth = depth - 1;
}

void k5sim_enterMethod(K5VMThread* thread, K5Method* method, K5Object* receiver, uintptr_t pc, bool second) {
  K5VMThreadPrivate* t = thread->privateData;
  size_t depth = t->depth;
  // A thread that reaches a new maximum depth takes the cold path, which adds the frame and comes
  // back here.
  if (__builtin_expect(depth == t->frameCapacity, 0)) return enterGrowingStack(thread, method, receiver, pc, second);
  // Frames are reused between calls. Every field a previous call set is rewritten below, and
  // slotCount was reset when that call returned.
  Frame& frame = t->stack[depth];
  t->depth = depth + 1;
  uint32_t modifiers = method->modifiers;
  bool jni = (modifiers & K5_ACC_NATIVE) != 0;
  frame.method = method;
  frame.pc = pc;
  frame.jni = jni;
  frame.localRefMark = t->localRefCount;
  // The receiver is always stored in slot 0, but a static method's slot count stays 0, so the
  // receiver is not counted as a local.
  frame.slots[0] = receiver;
  frame.slotCount = (modifiers & K5_ACC_STATIC) ? 0 : 1;
  // The hook check comes after the frame is fully set, so a listener sees the new frame on top.
  uintptr_t event = jni ? K5HOOK_VM_NATIVE_METHOD_ENTER : K5HOOK_VM_METHOD_ENTER;
  if (__builtin_expect(!k5hookHooked(thread->javaVM->vmHooks, event), 1)) return;
  reportEntry(thread, event, method, frame.slotData(), second);
}

void k5sim_returnMethod(K5VMThread* thread) {
  K5VMThreadPrivate* t = thread->privateData;
  size_t depth = t->depth;
  // Returning with no frames does nothing.
  if (depth == 0) return;
  Frame& frame = t->stack[depth - 1];
  uintptr_t event = frame.jni ? K5HOOK_VM_NATIVE_METHOD_RETURN : K5HOOK_VM_METHOD_RETURN;
  bool hooked = k5hookHooked(thread->javaVM->vmHooks, event);
  // The slow path is taken when a return hook listens or the frame left local references above its
  // mark; otherwise popping is just resetting two counters.
  if (__builtin_expect(hooked || t->localRefCount > frame.localRefMark, 0)) return returnSlowly(thread, event, hooked);
  frame.slotCount = 0;
  t->depth = depth - 1;
}

namespace k5workload {

K5Object* allocateWithEvent(K5VMThread* thread, K5Class* clazz, uint32_t size, uint32_t flags, uint32_t length,
                            bool small) {
  K5JavaVM* vm = thread->javaVM;
  K5MemorySegment* segment = nullptr;
  K5Object* object = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->heapLock);
    // The size is rounded up to a multiple of 8: 20 becomes 24, and 24 stays 24.
    size = (size + 7) & ~7u;
    for (K5MemorySegment* s = vm->objectSegments; s && !object; s = s->nextSegment) {
      // First fit: only segments that are both object and new are used, in list order, and
      // allocation just moves their bump pointer. No collection is started when none has room, so
      // null comes back.
      if (!(s->type & K5_MEMORY_TYPE_OBJECT) || !(s->type & K5_MEMORY_TYPE_NEW)) continue;
      if (static_cast<uintptr_t>(s->heapTop - s->heapAlloc) < size) continue;
      object = reinterpret_cast<K5Object*>(s->heapAlloc);
      // The whole object is zeroed before its header is written, so fields start as zero or null.
      memset(object, 0, size);
      object->clazz = clazz;
      object->size = size;
      object->flags = flags;
      if (flags & K5_OBJECT_ARRAY) reinterpret_cast<K5ArrayObject*>(object)->length = length;
      advanceSegmentAllocation(s, size);
      segment = s;
    }
  }
  if (!object) return nullptr;
  // small selects the within-threshold event instead of the plain allocation event.
  uintptr_t event = small ? K5HOOK_VM_OBJECT_ALLOCATE_WITHIN_THRESHOLD : K5HOOK_VM_OBJECT_ALLOCATE;
  // The hook runs after the heap lock is released, so other threads can allocate while listeners
  // run.
  if (__builtin_expect(k5hookHooked(vm->vmHooks, event), 0)) {
    K5VMObjectAllocateEvent data{thread, object, size, segment};
    k5hook_dispatch(vm->vmHooks, event, &data);
  }
  return object;
}

}  // namespace k5workload

K5Object* k5sim_allocate(K5VMThread* thread, K5Class* clazz) {
  if (!clazz) return nullptr;
  // A null class gives null; the size is the header plus the class's instance size.
  return k5workload::allocateWithEvent(thread, clazz, K5_OBJECT_HEADER_SIZE + clazz->instanceSize, 0, 0, false);
}

K5Object* k5sim_allocateArray(K5VMThread* thread, K5Class* arrayClass, uint32_t length) {
  if (!arrayClass || !(arrayClass->flags & K5_CLASS_ARRAY)) return nullptr;
  // Computed in 64 bits so a large length cannot wrap; anything over 0x7FFFFFFF gives null.
  // Example: element size 8 and length 1000000 need the header plus 8000000 bytes.
  uint64_t size = K5_ARRAY_HEADER_SIZE + static_cast<uint64_t>(arrayClass->elementSize) * length;
  if (size > 0x7FFFFFFF) return nullptr;
  return k5workload::allocateWithEvent(thread, arrayClass, static_cast<uint32_t>(size), K5_OBJECT_ARRAY, length, false);
}

K5Object* k5sim_namedObject(K5JavaVM* vm, const std::string& name) {
  // Named objects are guarded by the class lock, which the player also takes when it names or
  // forgets one.
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
  auto found = vmPrivate(vm)->namedObjects.find(name);
  return found == vmPrivate(vm)->namedObjects.end() ? nullptr : found->second;
}

K5VMThread* k5sim_namedThread(K5JavaVM* vm, const std::string& name) {
  // "main" is answered from the VM record and never looked up in the table.
  if (name == "main") return vm->mainThread;
  std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->threadListLock);
  auto found = vmPrivate(vm)->namedThreads.find(name);
  return found == vmPrivate(vm)->namedThreads.end() ? nullptr : found->second;
}

uint32_t k5sim_notificationFlags(K5VMThread* thread, uint32_t flags) {
  K5VMNotificationFlagsEvent event{thread, flags};
  k5hook_dispatch(thread->javaVM->vmHooks, K5HOOK_VM_NOTIFICATION_FLAGS, &event);
  // Listeners may change the flags in the event, and the caller gets whatever they left.
  return event.flags;
}

namespace k5workload {

std::vector<std::string> splitText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  std::istringstream stream(text);
  while (std::getline(stream, current, separator)) parts.push_back(current);
  return parts;
}

std::vector<std::string> lineWords(const std::string& line) {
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
  // Base 0 accepts 0x hex and leading-zero octal as well as decimal: "0x10" and "020" both give
  // 16.
  unsigned long long parsed = strtoull(text.c_str(), &end, 0);
  // Rejects a leading '-', which strtoull would otherwise accept by wrapping, any trailing
  // character, and values out of range.
  if (errno || !end || *end || text[0] == '-') return false;
  *value = parsed;
  return true;
}

// Decodes \xHH escapes of a bytes= text.
std::string decodeBytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // An escape is taken only when the backslash, the x and two more characters all lie inside the
    // text; otherwise the backslash is copied as is. Example: "A\x42" gives "AB".
    if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(strtol(text.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string printableBytes(const uint8_t* data, uintptr_t length) {
  std::string out;
  char hex[8];
  for (uintptr_t i = 0; i < length; i++) {
    // Printable ASCII stays as is except the backslash, which is escaped like any other byte, so
    // decodeBytes turns the result back into the original bytes. Example: a newline byte becomes
    // \x0A and a backslash becomes \x5C.
    if (data[i] >= 0x20 && data[i] < 0x7F && data[i] != '\\') {
      out.push_back(static_cast<char>(data[i]));
    } else {
      snprintf(hex, sizeof hex, "\\x%02X", data[i]);
      out += hex;
    }
  }
  return out;
}

}  // namespace k5workload

namespace {

// The default free function for class bytes, matching the malloc in k5sim_loadClass; a hook that
// swaps the buffer replaces it.
void freeClassBytes(void*, void* data) { free(data); }

}  // namespace

K5Class* k5sim_loadClass(K5VMThread* thread, const std::string& name, std::string* error) {
  K5JavaVM* vm = thread->javaVM;
  ClassDeclaration declaration;
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
    auto found = vmPrivate(vm)->declarations.find(name);
    if (found == vmPrivate(vm)->declarations.end()) {
      if (error) *error = "class " + name + " is not declared";
      return nullptr;
    }
    // The declaration is copied out under the lock, so the rest of the load works without holding
    // it.
    declaration = found->second;
  }
  // A class may be loaded only once; a second load fails with a message rather than defining it
  // again.
  if (k5vm_findClass(vm, name.c_str(), nullptr)) {
    if (error) *error = "class " + name + " is already loaded";
    return nullptr;
  }
  // Without declared bytes, the data is a fixed four-byte header followed by the class name.
  std::string bytes = declaration.bytes.empty() ? "\xCA\xFE\xBA\xBE" + name : declaration.bytes;
  auto* data = static_cast<uint8_t*>(malloc(bytes.size() + 1));
  memcpy(data, bytes.data(), bytes.size());
  K5VMClassLoadHookEvent hook{};
  hook.currentThread = thread;
  hook.className = name.c_str();
  hook.classNameLength = name.size();
  hook.classLoader = declaration.loaderObject.empty() ? nullptr : k5sim_namedObject(vm, declaration.loaderObject);
  // Listeners may replace classData, its length and the free function, and everything after
  // dispatch uses what they left.
  hook.classData = data;
  hook.classDataLength = bytes.size();
  hook.freeFunction = freeClassBytes;
  hook.freeUserData = nullptr;
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_CLASS_LOAD_HOOK, &hook);
  // What is recorded and logged is the data as the hooks left it, escaped by printableBytes.
  std::string defined = k5workload::printableBytes(hook.classData, hook.classDataLength);
  {
    std::lock_guard<std::recursive_mutex> guard(vmPrivate(vm)->classLock);
    vmPrivate(vm)->definedBytes[name] = defined;
  }
  vmLog(vm, "define " + name + " " + std::to_string(hook.classDataLength) + " " + defined);
  // The free function is called on the final data, so a hook that substitutes its buffer must also
  // supply the matching free function; a null free function leaves the data alone.
  if (hook.freeFunction) hook.freeFunction(hook.freeUserData, hook.classData);
  // The class is defined from the declaration, not from the bytes the hooks saw, and the load
  // event follows only when that succeeds.
  K5Class* clazz = vmDefineClass(vm, declaration, error);
  if (!clazz) return nullptr;
  K5VMClassEvent event{thread, clazz};
  k5hook_dispatch(vm->vmHooks, K5HOOK_VM_CLASS_LOAD, &event);
  return clazz;
}
