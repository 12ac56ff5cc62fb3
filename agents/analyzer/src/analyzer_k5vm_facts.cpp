// What the analyzer learns of the K5 VM: object usage, the thread list with the memory space
// each thread allocates in (named through Java), the connection record's memory options, the
// segment list, the memory spaces and the packaged images.
#include <string.h>

#include "analyzer_k5vm.h"

// Starts zeroed: spaceClass is null and Java lookups stay on until the first one fails.
K5Binding gK5Binding = {};

namespace {

// The name given to a thread whose memory-space status is 1 (no key).
const char kNoSpaceName[] = "Class and VM Segments";

K5Binding* bindingOf(void* context) { return static_cast<K5Binding*>(context); }
K5PortLibrary* portOf(void* context) { return bindingOf(context)->vm->portLibrary; }

// Copies at most size-1 bytes and always terminates, so size must be at least 1. For example,
// "Unknown MemorySpace" into size 8 keeps "Unknown".
void setName(char* out, size_t size, const char* name) {
  size_t length = strlen(name);
  if (length > size - 1) length = size - 1;
  memcpy(out, name, length);
  out[length] = 0;
}

// The low 32 bits of an address, as the records carry it.
uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Zeroed records from the port library; null (with the message) when out of memory.
uint8_t* newRecords(void* context, uint32_t count, uint32_t size, const char* what) {
  K5PortLibrary* port = portOf(context);
  // A count of 0 still allocates one record, so an empty reply has a non-null buffer. The product
  // is formed in uintptr_t.
  auto* records = static_cast<uint8_t*>(
      port->mem_allocate_memory(port, static_cast<uintptr_t>(count ? count : 1) * size, "analyzer records"));
  if (!records) {
    port->tty_printf(port, "Error - Could not allocate memory to send %s info.\n", what);
    return nullptr;
  }
  memset(records, 0, static_cast<size_t>(count ? count : 1) * size);
  return records;
}

// ---- Memory spaces named through Java ----

// The agent thread's own VM thread once it has attached itself.
thread_local JNIEnv* tAttached = nullptr;

JNIEnv* attachedEnv(K5Binding* binding) {
  // Each thread attaches once and keeps its env. A failed attach prints the JNI result, returns
  // null and is retried on the next call.
  if (tAttached) return tAttached;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(binding->vm);
  JNIEnv* env = nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_2, const_cast<char*>("Analyzer Polling"), nullptr};
  // Called through the function table because the JavaVM is the K5JavaVM reinterpreted.
  jint result = javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), &args);
  if (result != JNI_OK || !env) {
    K5PortLibrary* port = binding->vm->portLibrary;
    port->tty_printf(port, "Error - Could not attach current thread (%i)\n", static_cast<int>(result));
    return nullptr;
  }
  tAttached = env;
  return env;
}

// Finds MemorySpace, its static lookup and its name field; false (lookups off) when it cannot.
bool setUpSpaceClass(K5Binding* binding, JNIEnv* env) {
  K5PortLibrary* port = binding->vm->portLibrary;
  static const char kMethod[] = "getMemorySpaceById";
  static const char kSignature[] = "(J)Lcom/zel/pra/vm/MemorySpace;";
  // The class is resolved by calling Class.forName with its dotted name.
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID forName =
      classClass ? env->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;)Ljava/lang/Class;") : nullptr;
  jstring className = env->NewStringUTF("com.zel.pra.vm.MemorySpace");
  jclass spaceClass = forName && className
                          ? static_cast<jclass>(env->CallStaticObjectMethod(classClass, forName, className))
                          : nullptr;
  // A missing class returns false without a message.
  if (!spaceClass) return false;
  jmethodID byId = env->GetStaticMethodID(spaceClass, kMethod, kSignature);
  if (!byId) {
    port->tty_printf(port, "Error - could not find method MemorySpace.%s%s\n", kMethod, kSignature);
    return false;
  }
  jfieldID name = env->GetFieldID(spaceClass, "name", "Ljava/lang/String;");
  if (!name) {
    port->tty_printf(port, "Error - could not access MemorySpace 'name' field.\n");
    return false;
  }
  // Only the class needs a global reference; method and field IDs stay valid while the class stays
  // loaded.
  binding->spaceClass = static_cast<jclass>(env->NewGlobalRef(spaceClass));
  binding->spaceById = byId;
  binding->spaceName = name;
  // Returns false if the global reference could not be made, which also turns lookups off.
  return binding->spaceClass != nullptr;
}

// The name of the memory space with the key (status: 0 a key, 1 none, < 0 the VM could not
// tell), at most 63 characters.
void memorySpaceName(K5Binding* binding, int32_t status, uint64_t key, char* out, size_t size) {
  K5PortLibrary* port = binding->vm->portLibrary;
  // Status 1 names the class and VM segments. Status 0 goes on to the Java lookup.
  if (status == 1) return setName(out, size, kNoSpaceName);
  if (status < 0) {
    port->tty_printf(port, "Error getting memory space key: %i\n", static_cast<int>(status));
    return setName(out, size, "Unknown MemorySpace");
  }
  // Once lookups are off, every key gets the default name without touching Java.
  if (binding->javaLookupsOff) return setName(out, size, "Default MemorySpace");
  JNIEnv* env = attachedEnv(binding);
  // A failed attach gives the default name but leaves lookups on, so the next call tries again.
  if (!env) return setName(out, size, "Default MemorySpace");
  K5VMThread* self = reinterpret_cast<K5VMThread*>(env);
  // VM access is held across all the JNI calls below and released last. The local frame frees
  // every reference made between push and pop.
  k5vm_acquireVMAccess(self);
  env->PushLocalFrame(16);
  // The class is set up on the first real key. A failure turns lookups off for this and every
  // later call.
  if (!binding->spaceClass && !setUpSpaceClass(binding, env)) binding->javaLookupsOff = true;
  if (binding->javaLookupsOff) {
    setName(out, size, "Default MemorySpace");
  } else {
    // A null space, name or character buffer ends in "Unknown MemorySpace" with a message.
    jobject space = env->CallStaticObjectMethod(binding->spaceClass, binding->spaceById, static_cast<jlong>(key));
    jstring name = space ? static_cast<jstring>(env->GetObjectField(space, binding->spaceName)) : nullptr;
    const char* chars = name ? env->GetStringUTFChars(name, nullptr) : nullptr;
    if (chars) {
      // Names are capped at 63 characters even when the buffer is larger.
      setName(out, size < 64 ? size : 64, chars);
      env->ReleaseStringUTFChars(name, chars);
    } else {
      port->tty_printf(port, "Error - Could not get characters from a unicode string.\n");
      setName(out, size, "Unknown MemorySpace");
    }
  }
  env->PopLocalFrame(nullptr);
  k5vm_releaseVMAccess(self);
}

void detachAgentThread(void* context) {
  // A thread that never attached has nothing to detach.
  if (!tAttached) return;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(bindingOf(context)->vm);
  javaVM->functions->DetachCurrentThread(javaVM);
  tAttached = nullptr;
}

// ---- The table's functions ----

uintptr_t k5ObjectUsage(void* context) {
  uintptr_t total = 0, available = 0;
  // Used bytes are the collector's total minus its available bytes.
  k5gc_usage(bindingOf(context)->vm, &total, &available);
  return total - available;
}

// Group, stack, priority, CPU and memory-space key of one thread (under the thread-list lock).
void describeThread(K5JavaVM* vm, K5VMThread* thread, AnalyzerThreadInfo* info, int64_t* spaceStatus,
                    uint64_t* spaceKey) {
  // Group characters are narrowed from UTF-16 by keeping the low byte, up to 63 of them. The
  // zeroed info supplies the terminator.
  if (thread->threadObject) {
    K5Object* group = k5vm_threadObjectGroup(vm, thread->threadObject);
    K5Object* groupName = group ? k5vm_threadGroupName(vm, group) : nullptr;
    if (groupName) {
      uint32_t length = k5vm_stringLength(vm, groupName);
      const uint16_t* chars = k5vm_stringChars(vm, groupName);
      for (uint32_t i = 0; i < length && i < 63 && chars; i++) info->group[i] = static_cast<char>(chars[i]);
    }
  }
  k5thread_t os = thread->osThread;
  // Stays -1 when the VM thread has no OS thread.
  info->cpuNanos = -1;
  if (os) {
    uintptr_t stackUsage = 0;
    int32_t policy = 0, osPriority = 0;
    info->flags = static_cast<uint32_t>(k5thread_get_flags(os, nullptr));
    info->stackSize = static_cast<uint32_t>(k5thread_get_stack_size(os));
    // Stack usage and OS priority are stored only when their calls return 0.
    if (k5thread_get_stack_usage(os, &stackUsage) == 0) info->stackUsage = static_cast<uint32_t>(stackUsage);
    if (k5thread_get_os_priority(os, &policy, &osPriority) == 0) info->osPriority = static_cast<uint8_t>(osPriority);
    info->cpuNanos = k5thread_get_cpu_time(os);
  }
  // The memory space is named after the list is let go: naming may need Java.
  *spaceStatus = k5vm_threadMemorySpaceKey(thread, spaceKey);
}

// Under the thread-list lock, the first pass counts the threads and the second fills one info per
// thread. Memory-space names are looked up only after the lock is released, because naming may
// attach and call Java.
AnalyzerThreadInfo* k5ListThreads(void* context, bool details, uint32_t* count) {
  K5Binding* binding = bindingOf(context);
  K5JavaVM* vm = binding->vm;
  K5PortLibrary* port = vm->portLibrary;
  *count = 0;
  k5vm_lockThreadList(vm);
  uint32_t total = 0;
  // The list is circular: the walk stops when it comes back to the main thread, or at a null link.
  for (K5VMThread* thread = vm->mainThread; thread;) {
    total++;
    thread = thread->linkNext;
    if (thread == vm->mainThread) break;
  }
  auto* threads = static_cast<AnalyzerThreadInfo*>(
      port->mem_allocate_memory(port, sizeof(AnalyzerThreadInfo) * (total ? total : 1), "analyzer threads"));
  // Two slots per thread: slot 2i holds the status and slot 2i+1 the key.
  auto* keys = static_cast<int64_t*>(port->mem_allocate_memory(port, sizeof(int64_t) * 2 * (total ? total : 1), "analyzer keys"));
  // If either allocation fails, both buffers are freed and the lock is released, and count stays
  // 0.
  if (!threads || !keys) {
    k5vm_unlockThreadList(vm);
    if (threads) port->mem_free_memory(port, threads);
    if (keys) port->mem_free_memory(port, keys);
    return nullptr;
  }
  memset(threads, 0, sizeof(AnalyzerThreadInfo) * (total ? total : 1));
  uint32_t index = 0;
  // index < total keeps the fill within the counted entries.
  for (K5VMThread* thread = vm->mainThread; thread && index < total; index++) {
    AnalyzerThreadInfo* info = &threads[index];
    k5ThreadName(vm, thread, info->name, sizeof info->name);
    EventThread event = k5EventThread(thread);
    // The reply leaves a thread without an OS thread at 0; its name records carry the caller's handle.
    info->handle = thread->osThread || !details ? event.handle : 0;
    // Without details, priority is kept only for threads that have a Java object.
    info->priority = details || thread->threadObject ? event.priority : 0;
    if (details) {
      uint64_t key = 0;
      describeThread(vm, thread, info, &keys[2 * index], &key);
      keys[2 * index + 1] = static_cast<int64_t>(key);
    }
    thread = thread->linkNext;
    if (thread == vm->mainThread) break;
  }
  k5vm_unlockThreadList(vm);
  // Keys are filled only with details, so only then are the spaces named.
  if (details) {
    for (uint32_t i = 0; i < total; i++)
      memorySpaceName(binding, static_cast<int32_t>(keys[2 * i]), static_cast<uint64_t>(keys[2 * i + 1]),
                      threads[i].space, sizeof threads[i].space);
  }
  port->mem_free_memory(port, keys);
  *count = total;
  return threads;
}

uint32_t memoryOption(K5JavaVM* vm, const char* name) {
  uint32_t value = 0;
  // 0xFFFFFFFF is written for any option the VM does not give.
  return k5vm_memoryOption(vm, name, &value) == 0 ? value : 0xFFFFFFFFu;
}

// Fills bytes 60 to 111 of the connection record, each as a big-endian 32-bit word.
uint8_t k5ConnectionFacts(void* context, uint8_t* r) {
  K5JavaVM* vm = bindingOf(context)->vm;
  putBE32(r + 60, memoryOption(vm, "-Xmnx"));
  putBE32(r + 64, memoryOption(vm, "-Xmox"));
  putBE32(r + 68, memoryOption(vm, "-Xmos"));
  putBE32(r + 72, vm->extendedRuntimeFlags);
  putBE32(r + 76, memoryOption(vm, "-Xmca"));
  putBE32(r + 80, memoryOption(vm, "-Xmco"));
  putBE32(r + 84, memoryOption(vm, "-Xmx"));
  uint64_t ticks = 1000000;
  // The tick rate 1000000 goes in as a 64-bit value: high word 0 at byte 88, low word at byte 92.
  putBE32(r + 88, static_cast<uint32_t>(ticks >> 32));
  putBE32(r + 92, static_cast<uint32_t>(ticks));
  putBE32(r + 96, vm->suppressExplicitGC);
  putBE32(r + 100, static_cast<uint32_t>(vm->defaultThreadStackSize));
  putBE32(r + 104, memoryOption(vm, "-Xmns"));
  putBE32(r + 108, memoryOption(vm, "-Xmr"));
  // The reply flag is 0x08 when the JIT report flags have bit 0x1000000 set, and 0 otherwise or
  // without a JIT config.
  return vm->jitConfig && (vm->jitConfig->jitReportFlags & 0x1000000) ? 0x08 : 0;
}

// The VM's memory spaces: null (count 0) when out of memory. Hold the segment-list lock.
K5MemorySpaceInfo* memorySpaces(void* context, uint32_t* count) {
  // The first call, with no buffer, gives the count; the second fills up to that count. A count of
  // 0 still allocates one entry.
  K5JavaVM* vm = bindingOf(context)->vm;
  K5PortLibrary* port = vm->portLibrary;
  *count = static_cast<uint32_t>(k5gc_memorySpaces(vm, nullptr, 0));
  auto* info = static_cast<K5MemorySpaceInfo*>(
      port->mem_allocate_memory(port, sizeof(K5MemorySpaceInfo) * (*count ? *count : 1), "analyzer spaces"));
  if (info) k5gc_memorySpaces(vm, info, *count);
  return info;
}

// The VM's memory spaces and zeroed records for them and `extra` more (hold the segment-list
// lock); null, with the message, when out of memory.
uint8_t* spacesAndRecords(void* context, uint32_t extra, uint32_t recordSize, const char* what,
                          K5MemorySpaceInfo** info, uint32_t* spaces) {
  // Records are allocated for spaces plus extra entries. On failure the info is freed and null is
  // returned, with one message either way.
  K5PortLibrary* port = portOf(context);
  *info = memorySpaces(context, spaces);
  uint8_t* records = *info ? newRecords(context, *spaces + extra, recordSize, what) : nullptr;
  if (!*info)
    port->tty_printf(port, "Error - Could not allocate memory to send %s info.\n", what);
  else if (!records)
    port->mem_free_memory(port, *info);
  return records;
}

// Records one entry per object-list segment in list order, then one subspace per memory space. For
// example, three segments, two of them object type, and two spaces give five records: the segments
// carry space numbers 1, 0, 2 (say) and the subspaces 1 and 2.
uint8_t* k5SegmentRecords(void* context, uint32_t* count) {
  K5JavaVM* vm = bindingOf(context)->vm;
  K5PortLibrary* port = vm->portLibrary;
  *count = 0;
  k5gc_lockSegmentList(vm);
  uint32_t segments = 0;
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) segments++;
  uint32_t spaces = 0;
  K5MemorySpaceInfo* info = nullptr;
  uint8_t* records = spacesAndRecords(context, segments, kSegmentRecordSize, "memory segment", &info, &spaces);
  if (!records) {
    k5gc_unlockSegmentList(vm);
    return nullptr;
  }
  uint32_t total = segments + spaces;
  uint32_t index = 0, space = 0;
  // index < segments keeps the fill within the counted entries.
  for (K5MemorySegment* segment = vm->objectSegments; segment && index < segments;
       segment = segment->nextSegment, index++) {
    uint8_t* r = records + static_cast<size_t>(index) * kSegmentRecordSize;
    putBE32(r, word(segment->heapBase));
    // Object segments are the VM's memory spaces, numbered from 1 in list order.
    putBE32(r + 4, (segment->type & K5_MEMORY_TYPE_OBJECT) ? ++space : 0);
    putBE32(r + 8, static_cast<uint32_t>(segment->type));
    putBE32(r + 12, static_cast<uint32_t>(segment->size));
    // The allocation pointer moves under the VM's heap lock, which we do not hold: load it atomically.
    uint8_t* allocated = __atomic_load_n(&segment->heapAlloc, __ATOMIC_ACQUIRE);
    // Free bytes are the segment's top minus its allocation pointer.
    putBE32(r + 16, static_cast<uint32_t>(static_cast<uintptr_t>(segment->heapTop - allocated)));
  }
  k5gc_unlockSegmentList(vm);
  // The space records follow the segments. They come from the snapshot taken under the lock, so
  // the lock is already released here.
  for (uint32_t i = 0; i < spaces; i++, index++) {
    uint8_t* r = records + static_cast<size_t>(index) * kSegmentRecordSize;
    // One subspace per space: its size, the space, the kind (73: a plain subspace), free bytes
    // and segment count.
    putBE32(r, static_cast<uint32_t>(info[i].totalBytes));
    putBE32(r + 4, i + 1);
    putBE32(r + 8, 73);
    putBE32(r + 12, static_cast<uint32_t>(info[i].freeBytes));
    putBE32(r + 16, static_cast<uint32_t>(info[i].segmentCount));
  }
  port->mem_free_memory(port, info);
  *count = total;
  return records;
}

// The segment-list lock is held only while the spaces are taken and the records allocated.
uint8_t* k5SpaceRecords(void* context, uint32_t* count) {
  K5JavaVM* vm = bindingOf(context)->vm;
  K5PortLibrary* port = vm->portLibrary;
  *count = 0;
  uint32_t spaces = 0;
  K5MemorySpaceInfo* info = nullptr;
  k5gc_lockSegmentList(vm);
  uint8_t* records = spacesAndRecords(context, 0, kSpaceRecordSize, "memory space", &info, &spaces);
  k5gc_unlockSegmentList(vm);
  if (!records) return nullptr;
  for (uint32_t i = 0; i < spaces; i++) {
    uint8_t* r = records + static_cast<size_t>(i) * kSpaceRecordSize;
    // Spaces are numbered from 1, matching the subspace numbers in the segment records.
    putBE32(r, i + 1);
    // Up to 62 characters of the name; a null name becomes the default.
    setName(reinterpret_cast<char*>(r + 4), 63, info[i].name ? info[i].name : "Default MemorySpace");
  }
  port->mem_free_memory(port, info);
  *count = spaces;
  return records;
}

// The uuid and qxeName of an image's packaged executable (null when it has none).
void imageNames(K5JavaVM* vm, K5PackagedImage* image, char* uuid, size_t uuidSize, char* name, size_t nameSize) {
  K5JarInfoValue* values = nullptr;
  uint32_t count = 0;
  void* qxe = uxaQxePointerFromRomImagePointer(vm, image->romImage);
  // Leaves both outputs untouched when the image has no packaged executable or its values cannot
  // be read. Either output may be null to skip it.
  if (!qxe || uxaGetJarInfoValues(vm, qxe, &values, &count) != 0) return;
  for (uint32_t i = 0; i < count; i++) {
    if (!values[i].name || !values[i].value) continue;
    // Copies up to uuidSize bytes with no terminator, so the caller passes one less than its
    // buffer.
    if (uuid && strcmp(values[i].name, "uuid") == 0) memcpy(uuid, values[i].value, strnlen(values[i].value, uuidSize));
    if (name && strcmp(values[i].name, "qxeName") == 0) setName(name, nameSize, values[i].value);
  }
  uxaFreeJarInfoValues(vm, values);
}

// Counts and fills under the image-list lock. An empty list still gets a one-record buffer, with
// count 0.
uint8_t* k5ImageRecords(void* context, uint32_t* count) {
  K5JavaVM* vm = bindingOf(context)->vm;
  K5PortLibrary* port = vm->portLibrary;
  *count = 0;
  k5vm_lockImageList(vm);
  uint32_t total = 0;
  for (K5PackagedImage* image = k5vm_firstImage(vm); image; image = image->next) total++;
  uint8_t* records = newRecords(context, total, kImageRecordSize, "qxe");
  if (!records) {
    k5vm_unlockImageList(vm);
    return nullptr;
  }
  uint8_t* r = records;
  for (K5PackagedImage* image = k5vm_firstImage(vm); image; image = image->next, r += kImageRecordSize) {
    uint32_t header8 = 0, header12 = 0;
    // The header words at bytes 8 and 12 are read in host order and then written big-endian.
    memcpy(&header8, image->romImage + 8, 4);
    memcpy(&header12, image->romImage + 12, 4);
    // The address just past the image header.
    putBE32(r, word(image->romImage + K5_IMAGE_HEADER_SIZE));
    putBE32(r + 8, image->recordWord);
    putBE32(r + 16, header8);
    putBE32(r + 20, header12);
    char uuid[37] = {}, name[64] = {};
    // Only 36 of the 37 uuid bytes may be written, so the uuid stays terminated.
    imageNames(vm, image, uuid, 36, name, sizeof name);
    if (!uuid[0] || !name[0]) port->tty_printf(port, "Could not find name and/or UUID for Qxe (%p).\n", image->romImage);
    // 36 uuid bytes go at byte 28; the fallback writes only the seven letters into the zeroed
    // record.
    memcpy(r + 28, uuid[0] ? uuid : "Unknown", uuid[0] ? 36 : 7);
    // At most 63 name characters go at byte 64.
    setName(reinterpret_cast<char*>(r + 64), 64, name[0] ? name : "Unknown");
  }
  k5vm_unlockImageList(vm);
  *count = total;
  return records;
}

}  // namespace

void k5ThreadName(K5JavaVM* vm, K5VMThread* thread, char* out, size_t size) {
  // Size 0 writes nothing. Otherwise the output starts empty, so every early return leaves a valid
  // string.
  if (size == 0) return;
  out[0] = 0;
  if (!thread || !thread->threadObject) return;
  K5Object* string = k5vm_threadObjectName(vm, thread->threadObject);
  if (!string) return;
  // The Java name is converted from UTF-16, bounded by size.
  utf16ToUtf8(k5vm_stringChars(vm, string), k5vm_stringLength(vm, string), out, size);
}

void k5ReleaseSpaceClass(K5Binding* binding) {
  if (!binding->spaceClass) return;
  // Deleting needs the calling thread's VM thread as the JNI env. The field is cleared whether or
  // not one is found.
  K5VMThread* thread = k5vm_currentThread(binding->vm);
  if (thread) thread->functions->DeleteGlobalRef(reinterpret_cast<JNIEnv*>(thread), binding->spaceClass);
  binding->spaceClass = nullptr;
}

// The context is &gK5Binding, which each table function casts back with bindingOf.
AnalyzerVm k5AnalyzerVm() {
  // The user-event thread and the shutdown belong to the hooks' side (analyzer_k5vm.cpp).
  return AnalyzerVm{&gK5Binding,      k5ObjectUsage,  k5ListThreads, k5ConnectionFacts, k5SegmentRecords,
                    k5SpaceRecords,   k5ImageRecords, nullptr,       detachAgentThread, nullptr};
}
