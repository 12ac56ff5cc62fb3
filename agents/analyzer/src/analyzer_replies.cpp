// Information replies (connection information, statistics, threads, memory segments, memory
// spaces, packaged images) and the handling of the host's requests.
#include <string.h>

#include "analyzer.h"

namespace {

// The agent's fixed build text: the VM version, a comma and a blank, then the build
// identifier (27 characters).
const char kBuildText[] = "2.4, 20261212_0013_vorksim1";
static_assert(sizeof kBuildText == 28, "the build text is 27 characters and a NUL");

const char kNoSpaceName[] = "Class and VM Segments";

// Builds a reply of fixed-size records in packets of at most bs bytes.
struct ReplyBuilder {
  AnalyzerState* state;
  uint16_t type;
  uint32_t recordSize;
  uint32_t total;    // records in the whole reply
  uint32_t written;  // records so far
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t length;
  uint32_t count;
};

bool beginReply(ReplyBuilder* reply, AnalyzerState* state, uint16_t type, uint32_t recordSize, uint32_t total) {
  memset(reply, 0, sizeof *reply);
  reply->state = state;
  reply->type = type;
  reply->recordSize = recordSize;
  reply->total = total;
  // A record larger than a packet still goes out whole, alone in its packet.
  reply->capacity = state->settings.bufferSize;
  if (reply->capacity < kHeaderSize + recordSize) reply->capacity = kHeaderSize + recordSize;
  reply->buffer = static_cast<uint8_t*>(state->port->mem_allocate_memory(state->port, reply->capacity, "analyzer reply"));
  if (!reply->buffer) return false;
  memset(reply->buffer, 0, reply->capacity);
  reply->length = kHeaderSize;
  return true;
}

void flushReply(ReplyBuilder* reply) {
  if (reply->count == 0) return;
  putBE16(reply->buffer, reply->type);
  putBE16(reply->buffer + 2, static_cast<uint16_t>(reply->count));
  putBE32(reply->buffer + 4, reply->length - kHeaderSize);
  putBE32(reply->buffer + 8, 0);
  sendPacket(reply->state, reply->buffer, reply->length);
  reply->length = kHeaderSize;
  reply->count = 0;
  memset(reply->buffer, 0, reply->capacity);
  if (reply->state->connection.protocol == kTransportUDP) k5thread_sleep(100);
}

// The next record's place (zero-filled), its position byte already known.
uint8_t* nextRecord(ReplyBuilder* reply, uint8_t* position) {
  if (reply->length + reply->recordSize >= reply->state->settings.bufferSize) flushReply(reply);
  uint8_t* record = reply->buffer + reply->length;
  reply->length += reply->recordSize;
  reply->count++;
  reply->written++;
  if (reply->written == reply->total)
    *position = 3;
  else if (reply->written == 1)
    *position = 1;
  else
    *position = 2;
  return record;
}

void endReply(ReplyBuilder* reply) {
  flushReply(reply);
  reply->state->port->mem_free_memory(reply->state->port, reply->buffer);
  reply->buffer = nullptr;
}

// Sends records made beforehand as a reply, each with its position in the reply at the byte
// `positionAt`.
void sendPreparedRecords(AnalyzerState* state, uint16_t type, uint32_t recordSize, const uint8_t* records,
                         uint32_t total, size_t positionAt) {
  ReplyBuilder reply;
  if (!beginReply(&reply, state, type, recordSize, total)) return;
  for (uint32_t i = 0; i < total; i++) {
    uint8_t position = 0;
    uint8_t* r = nextRecord(&reply, &position);
    memcpy(r, records + static_cast<size_t>(i) * recordSize, recordSize);
    r[positionAt] = position;
  }
  endReply(&reply);
}

uint32_t memoryOption(AnalyzerState* state, const char* name) {
  uint32_t value = 0;
  return k5vm_memoryOption(state->vm, name, &value) == 0 ? value : 0xFFFFFFFFu;
}

void copyName(uint8_t* to, const char* name, size_t most) {
  size_t length = strlen(name);
  if (length > most) length = most;
  memcpy(to, name, length);
  to[length] = 0;
}

uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

}  // namespace

void sendConnectionInformation(AnalyzerState* state) {
  uint8_t packet[kHeaderSize + kConnectionRecordSize] = {};
  putBE16(packet, kPacketConnection);
  putBE16(packet + 2, 1);
  putBE32(packet + 4, kConnectionRecordSize);
  putBE32(packet + 8, __atomic_fetch_add(&state->sequence, 1, __ATOMIC_SEQ_CST));
  uint8_t* r = packet + kHeaderSize;
  uint32_t marker = 0x01020304;
  memcpy(r, &marker, 4);  // native order: tells the host the device's byte order
  putBE32(r + 4, kProtocolVersion);
  putBE32(r + 12, state->settings.bufferSize);
  memcpy(r + 16, kBuildText, sizeof kBuildText);
  putBE16(r + 56, 32);
  uint8_t flags = 0;
  if (isTracing(state)) flags = modeOf(state) == kMemoryMode ? 0x06 : 0x02;
  if (state->vm->jitConfig && (state->vm->jitConfig->jitReportFlags & 0x1000000)) flags |= 0x08;
  r[58] = flags;
  r[59] = 1;
  putBE32(r + 60, memoryOption(state, "-Xmnx"));
  putBE32(r + 64, memoryOption(state, "-Xmox"));
  putBE32(r + 68, memoryOption(state, "-Xmos"));
  putBE32(r + 72, state->vm->extendedRuntimeFlags);
  putBE32(r + 76, memoryOption(state, "-Xmca"));
  putBE32(r + 80, memoryOption(state, "-Xmco"));
  putBE32(r + 84, memoryOption(state, "-Xmx"));
  uint64_t ticks = 1000000;
  putBE32(r + 88, static_cast<uint32_t>(ticks >> 32));
  putBE32(r + 92, static_cast<uint32_t>(ticks));
  putBE32(r + 96, state->vm->suppressExplicitGC);
  putBE32(r + 100, static_cast<uint32_t>(state->vm->defaultThreadStackSize));
  putBE32(r + 104, memoryOption(state, "-Xmns"));
  putBE32(r + 108, memoryOption(state, "-Xmr"));
  memcpy(r + 112, &state->settings.targetPort, 2);  // kept in network order
  sendPacket(state, packet, sizeof packet);
}

void sendStatistics(AnalyzerState* state) {
  uint8_t packet[kHeaderSize + kStatisticsRecordSize] = {};
  putBE16(packet, kPacketStatistics);
  putBE16(packet + 2, 1);
  putBE32(packet + 4, kStatisticsRecordSize);
  k5thread_monitor_enter(state->recordLock);
  for (int i = 0; i < 14; i++) putBE32(packet + kHeaderSize + 4 * i, state->statistics.words[i]);
  k5thread_monitor_exit(state->recordLock);
  sendPacket(state, packet, sizeof packet);
}

void sendThreadInformation(AnalyzerState* state) {
  K5JavaVM* vm = state->vm;
  K5PortLibrary* port = state->port;
  // Gathered under the thread-list lock, sent after it.
  k5vm_lockThreadList(vm);
  uint32_t total = 0;
  for (K5VMThread* thread = vm->mainThread; thread;) {
    total++;
    thread = thread->linkNext;
    if (thread == vm->mainThread) break;
  }
  auto* records = static_cast<uint8_t*>(
      port->mem_allocate_memory(port, static_cast<uintptr_t>(total ? total : 1) * kThreadRecordSize, "analyzer threads"));
  if (!records) {
    k5vm_unlockThreadList(vm);
    port->tty_printf(port, "Error - Could not allocate memory to send thread info.\n");
    return;
  }
  memset(records, 0, static_cast<size_t>(total ? total : 1) * kThreadRecordSize);
  auto* keys = static_cast<uint64_t*>(port->mem_allocate_memory(port, sizeof(uint64_t) * 2 * (total ? total : 1), "analyzer keys"));
  if (!keys) {
    k5vm_unlockThreadList(vm);
    port->mem_free_memory(port, records);
    port->tty_printf(port, "Error - Could not allocate memory to send thread info.\n");
    return;
  }
  uint32_t index = 0;
  for (K5VMThread* thread = vm->mainThread; thread && index < total; index++) {
    uint8_t* r = records + static_cast<size_t>(index) * kThreadRecordSize;
    char name[64];
    threadName(vm, thread, name, sizeof name);
    copyName(r, name, 63);
    if (thread->threadObject) {
      K5Object* group = k5vm_threadObjectGroup(vm, thread->threadObject);
      K5Object* groupName = group ? k5vm_threadGroupName(vm, group) : nullptr;
      if (groupName) {
        uint32_t length = k5vm_stringLength(vm, groupName);
        const uint16_t* chars = k5vm_stringChars(vm, groupName);
        for (uint32_t i = 0; i < length && i < 63 && chars; i++) r[64 + i] = static_cast<uint8_t>(chars[i]);
      }
    }
    k5thread_t os = thread->osThread;
    uintptr_t stackUsage = 0;
    int32_t policy = 0, osPriority = 0;
    int64_t cpu = -1;
    if (os) {
      putBE32(r + 128, static_cast<uint32_t>(k5thread_get_handle(os)));
      putBE32(r + 132, static_cast<uint32_t>(k5thread_get_flags(os, nullptr)));
      putBE32(r + 136, static_cast<uint32_t>(k5thread_get_stack_size(os)));
      if (k5thread_get_stack_usage(os, &stackUsage) == 0) putBE32(r + 140, static_cast<uint32_t>(stackUsage));
      r[152] = static_cast<uint8_t>(k5thread_get_priority(os));
      if (k5thread_get_os_priority(os, &policy, &osPriority) == 0) r[153] = static_cast<uint8_t>(osPriority);
      cpu = k5thread_get_cpu_time(os);
    }
    // The substitute VM keeps Java frames off a separate stack: Java stack size and use are 0.
    if (cpu < 0) cpu = 0;
    putBE32(r + 156, static_cast<uint32_t>(cpu / 1000000));
    putBE32(r + 160, static_cast<uint32_t>(cpu % 1000000) * 1000);
    // The memory space is named after the list is let go: naming may need Java.
    uint64_t key = 0;
    keys[2 * index] = static_cast<uint64_t>(static_cast<int64_t>(k5vm_threadMemorySpaceKey(thread, &key)));
    keys[2 * index + 1] = key;
    thread = thread->linkNext;
    if (thread == vm->mainThread) break;
  }
  k5vm_unlockThreadList(vm);
  for (uint32_t i = 0; i < total; i++) {
    char space[64];
    memorySpaceName(state, static_cast<int32_t>(keys[2 * i]), keys[2 * i + 1], space, sizeof space);
    copyName(records + static_cast<size_t>(i) * kThreadRecordSize + 164, space, 62);
  }
  port->mem_free_memory(port, keys);
  sendPreparedRecords(state, kPacketThreads, kThreadRecordSize, records, total, 154);
  port->mem_free_memory(port, records);
}

void sendSegmentInformation(AnalyzerState* state) {
  K5JavaVM* vm = state->vm;
  K5PortLibrary* port = state->port;
  k5gc_lockSegmentList(vm);
  uint32_t segments = 0;
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) segments++;
  uint32_t spaces = static_cast<uint32_t>(k5gc_memorySpaces(vm, nullptr, 0));
  uint32_t total = segments + spaces;
  auto* info = static_cast<K5MemorySpaceInfo*>(
      port->mem_allocate_memory(port, sizeof(K5MemorySpaceInfo) * (spaces ? spaces : 1), "analyzer spaces"));
  auto* records = static_cast<uint8_t*>(
      port->mem_allocate_memory(port, static_cast<uintptr_t>(total ? total : 1) * kSegmentRecordSize, "analyzer segments"));
  if (!info || !records) {
    k5gc_unlockSegmentList(vm);
    if (info) port->mem_free_memory(port, info);
    if (records) port->mem_free_memory(port, records);
    port->tty_printf(port, "Error - Could not allocate memory to send memory segment info.\n");
    return;
  }
  memset(records, 0, static_cast<size_t>(total ? total : 1) * kSegmentRecordSize);
  k5gc_memorySpaces(vm, info, spaces);
  uint32_t index = 0, space = 0;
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
    uintptr_t available = static_cast<uintptr_t>(segment->heapTop - allocated);
    putBE32(r + 16, static_cast<uint32_t>(available));
  }
  k5gc_unlockSegmentList(vm);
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
  sendPreparedRecords(state, kPacketSegments, kSegmentRecordSize, records, total, 20);
  port->mem_free_memory(port, records);
  port->mem_free_memory(port, info);
}

void sendSpaceInformation(AnalyzerState* state) {
  K5JavaVM* vm = state->vm;
  K5PortLibrary* port = state->port;
  k5gc_lockSegmentList(vm);
  uint32_t spaces = static_cast<uint32_t>(k5gc_memorySpaces(vm, nullptr, 0));
  auto* info = static_cast<K5MemorySpaceInfo*>(
      port->mem_allocate_memory(port, sizeof(K5MemorySpaceInfo) * (spaces ? spaces : 1), "analyzer spaces"));
  if (!info) {
    k5gc_unlockSegmentList(vm);
    port->tty_printf(port, "Error - Could not allocate memory to send memory space info.\n");
    return;
  }
  k5gc_memorySpaces(vm, info, spaces);
  k5gc_unlockSegmentList(vm);
  ReplyBuilder reply;
  if (beginReply(&reply, state, kPacketSpaces, kSpaceRecordSize, spaces)) {
    for (uint32_t i = 0; i < spaces; i++) {
      uint8_t position = 0;
      uint8_t* r = nextRecord(&reply, &position);
      putBE32(r, i + 1);
      copyName(r + 4, info[i].name ? info[i].name : "Default MemorySpace", 62);
      r[67] = position;
    }
    endReply(&reply);
  } else {
    port->tty_printf(port, "Error - Could not allocate memory to send memory space info.\n");
  }
  port->mem_free_memory(port, info);
}

void sendImageInformation(AnalyzerState* state) {
  K5JavaVM* vm = state->vm;
  K5PortLibrary* port = state->port;
  k5vm_lockImageList(vm);
  uint32_t total = 0;
  for (K5PackagedImage* image = k5vm_firstImage(vm); image; image = image->next) total++;
  ReplyBuilder reply;
  if (!beginReply(&reply, state, kPacketImages, kImageRecordSize, total)) {
    k5vm_unlockImageList(vm);
    port->tty_printf(port, "Error - Could not allocate memory to send qxe info.\n");
    return;
  }
  for (K5PackagedImage* image = k5vm_firstImage(vm); image; image = image->next) {
    uint8_t position = 0;
    uint8_t* r = nextRecord(&reply, &position);
    uint32_t header8 = 0, header12 = 0;
    memcpy(&header8, image->romImage + 8, 4);
    memcpy(&header12, image->romImage + 12, 4);
    putBE32(r, word(image->romImage + K5_IMAGE_HEADER_SIZE));
    putBE32(r + 8, image->recordWord);
    putBE32(r + 16, header8);
    putBE32(r + 20, header12);
    r[24] = position;
    const char* uuid = nullptr;
    const char* name = nullptr;
    K5JarInfoValue* values = nullptr;
    uint32_t count = 0;
    void* qxe = uxaQxePointerFromRomImagePointer(vm, image->romImage);
    if (qxe && uxaGetJarInfoValues(vm, qxe, &values, &count) == 0) {
      for (uint32_t i = 0; i < count; i++) {
        if (!values[i].name || !values[i].value) continue;
        if (strcmp(values[i].name, "uuid") == 0) uuid = values[i].value;
        if (strcmp(values[i].name, "qxeName") == 0) name = values[i].value;
      }
    }
    if (!uuid || !name) port->tty_printf(port, "Could not find name and/or UUID for Qxe (%p).\n", image->romImage);
    uint8_t uuidField[36] = {};
    const char* u = uuid ? uuid : "Unknown";
    memcpy(uuidField, u, strnlen(u, 36));
    memcpy(r + 28, uuidField, 36);
    copyName(r + 64, name ? name : "Unknown", 63);
    if (values) uxaFreeJarInfoValues(vm, values);
  }
  k5vm_unlockImageList(vm);
  endReply(&reply);
}

namespace {

// The agent thread's own VM thread once it has attached itself.
thread_local JNIEnv* tAttached = nullptr;

JNIEnv* attachedEnv(AnalyzerState* state) {
  if (tAttached) return tAttached;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(state->vm);
  JNIEnv* env = nullptr;
  JavaVMAttachArgs args{JNI_VERSION_1_2, const_cast<char*>("Analyzer Polling"), nullptr};
  jint result = javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), &args);
  if (result != JNI_OK || !env) {
    state->port->tty_printf(state->port, "Error - Could not attach current thread (%i)\n", static_cast<int>(result));
    return nullptr;
  }
  tAttached = env;
  return env;
}

// Finds MemorySpace, its static lookup and its name field; false (lookups off) when it cannot.
bool setUpSpaceClass(AnalyzerState* state, JNIEnv* env) {
  K5PortLibrary* port = state->port;
  static const char kMethod[] = "getMemorySpaceById";
  static const char kSignature[] = "(J)Lcom/zel/pra/vm/MemorySpace;";
  jclass classClass = env->FindClass("java/lang/Class");
  jmethodID forName =
      classClass ? env->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;)Ljava/lang/Class;") : nullptr;
  jstring className = env->NewStringUTF("com.zel.pra.vm.MemorySpace");
  jclass spaceClass = forName && className
                          ? static_cast<jclass>(env->CallStaticObjectMethod(classClass, forName, className))
                          : nullptr;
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
  state->spaceClass = static_cast<jclass>(env->NewGlobalRef(spaceClass));
  state->spaceById = byId;
  state->spaceName = name;
  return state->spaceClass != nullptr;
}

void setName(char* out, size_t size, const char* name) {
  size_t length = strlen(name);
  if (length > size - 1) length = size - 1;
  memcpy(out, name, length);
  out[length] = 0;
}

}  // namespace

void memorySpaceName(AnalyzerState* state, int32_t status, uint64_t key, char* out, size_t size) {
  if (status == 1) return setName(out, size, kNoSpaceName);
  if (status < 0) {
    state->port->tty_printf(state->port, "Error getting memory space key: %i\n", static_cast<int>(status));
    return setName(out, size, "Unknown MemorySpace");
  }
  if (state->javaLookupsOff) return setName(out, size, "Default MemorySpace");
  JNIEnv* env = attachedEnv(state);
  if (!env) return setName(out, size, "Default MemorySpace");
  K5VMThread* self = reinterpret_cast<K5VMThread*>(env);
  k5vm_acquireVMAccess(self);
  env->PushLocalFrame(16);
  if (!state->spaceClass && !setUpSpaceClass(state, env)) state->javaLookupsOff = true;
  if (state->javaLookupsOff) {
    setName(out, size, "Default MemorySpace");
  } else {
    jobject space = env->CallStaticObjectMethod(state->spaceClass, state->spaceById, static_cast<jlong>(key));
    jstring name = space ? static_cast<jstring>(env->GetObjectField(space, state->spaceName)) : nullptr;
    const char* chars = name ? env->GetStringUTFChars(name, nullptr) : nullptr;
    if (chars) {
      setName(out, size < 64 ? size : 64, chars);
      env->ReleaseStringUTFChars(name, chars);
    } else {
      state->port->tty_printf(state->port, "Error - Could not get characters from a unicode string.\n");
      setName(out, size, "Unknown MemorySpace");
    }
  }
  env->PopLocalFrame(nullptr);
  k5vm_releaseVMAccess(self);
}

void detachAgentThread(AnalyzerState* state) {
  if (!tAttached) return;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(state->vm);
  javaVM->functions->DetachCurrentThread(javaVM);
  tAttached = nullptr;
}

void releaseSpaceClass(AnalyzerState* state) {
  if (!state->spaceClass) return;
  K5VMThread* thread = k5vm_currentThread(state->vm);
  if (thread) thread->functions->DeleteGlobalRef(reinterpret_cast<JNIEnv*>(thread), state->spaceClass);
  state->spaceClass = nullptr;
}

void processRequest(AnalyzerState* state, const uint8_t* request) {
  switch (request[0]) {
    case kRequestStatistics:
      sendStatistics(state);
      break;
    case kRequestThreads:
      sendThreadInformation(state);
      break;
    case kRequestSegments:
      sendSegmentInformation(state);
      break;
    case kRequestStartTrace:
      startTracing(state, request);
      break;
    case kRequestStopTrace:
      stopTracing(state, false);
      break;
    case kRequestSendBuffer:
      flushCurrentBuffer(state);
      break;
    case kRequestSpaces:
      sendSpaceInformation(state);
      break;
    case kRequestMemoryBuffer:
      if (modeOf(state) == kMemoryMode && ringOf(state)) sendMemoryBuffer(state);
      break;
    case kRequestImages:
      sendImageInformation(state);
      break;
    default:
      state->port->tty_printf(state->port, "\nIn processRequest default\n");
      state->port->tty_printf(state->port, "Unknown Request(%i)\n", request[0]);
      break;
  }
}
