// Heap, object and monitor dumps from JVMTI's heap walk, in the records a JVMPI profiler
// decodes: numbers big-endian, identifiers (objects, classes, threads) in the machine's own
// byte order and width. Object and class identifiers are the host's tags; the walk tags what
// it finds untagged.
//
// A dump is made in two steps: the VM walks the objects reachable from the roots
// (FollowReferences) while the callbacks note what they are told in plain memory (they may
// not call the VM), then the records are written from those notes. What the walk needs to
// know of the classes (their fields and where JVMTI numbers them, their interfaces, their
// element types) is read before it starts.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "heap_walk.h"

namespace jh {

namespace {

// ---- The writer ----------------------------------------------------------------------------------

struct Writer {
  std::vector<uint8_t> bytes;
};

void u1(Writer* w, uint8_t v) { w->bytes.push_back(v); }
void u2(Writer* w, uint16_t v) {
  u1(w, static_cast<uint8_t>(v >> 8));
  u1(w, static_cast<uint8_t>(v));
}
void u4(Writer* w, uint32_t v) {
  u2(w, static_cast<uint16_t>(v >> 16));
  u2(w, static_cast<uint16_t>(v));
}
void u8(Writer* w, uint64_t v) {
  u4(w, static_cast<uint32_t>(v >> 32));
  u4(w, static_cast<uint32_t>(v));
}
void putId(Writer* w, const void* id) {
  const auto* p = reinterpret_cast<const uint8_t*>(&id);
  w->bytes.insert(w->bytes.end(), p, p + sizeof(id));
}
void putTag(Writer* w, jlong tag) { putId(w, idOf(tag)); }

// A value of the field's type, from the bits the walk noted (0 when it noted none: a null
// reference, or a primitive not reported).
void putValue(Writer* w, char type, jlong bits) {
  switch (type) {
    case 'B':
    case 'Z': u1(w, static_cast<uint8_t>(bits)); break;
    case 'C':
    case 'S': u2(w, static_cast<uint16_t>(bits)); break;
    case 'I':
    case 'F': u4(w, static_cast<uint32_t>(bits)); break;
    case 'J':
    case 'D': u8(w, static_cast<uint64_t>(bits)); break;
    default: putTag(w, bits); break;
  }
}

// ---- Records ----------------------------------------------------------------------------------------

const ClassLayout* layoutOf(const Walk& walk, jlong classTag) {
  auto found = walk.classes->byTag.find(classTag);
  return found != walk.classes->byTag.end() ? &found->second : nullptr;
}

jlong noted(const ObjectNotes& notes, jint index) {
  auto found = notes.fields.find(index);
  return found != notes.fields.end() ? found->second : 0;
}

void classDump(Writer* w, const Walk& walk, const ClassLayout& c, const ObjectNotes* notes, int level) {
  u1(w, JVMPI_GC_CLASS_DUMP);
  putTag(w, c.tag);
  putTag(w, c.superTag);
  putTag(w, notes != nullptr ? notes->loader : 0);
  putTag(w, notes != nullptr ? notes->signers : 0);
  putTag(w, notes != nullptr ? notes->protectionDomain : 0);
  putTag(w, 0);  // the class's name object
  putTag(w, 0);  // reserved
  auto size = walk.instanceSizes.find(c.tag);
  u4(w, size != walk.instanceSizes.end() ? static_cast<uint32_t>(size->second) : 0);
  for (jlong i : c.interfaces) putTag(w, i);
  uint16_t entries = notes != nullptr ? static_cast<uint16_t>(notes->constants.size()) : 0;
  u2(w, entries);
  for (uint16_t i = 0; i < entries; ++i) {
    u2(w, static_cast<uint16_t>(notes->constants[i].first));
    u1(w, 0);
    putTag(w, notes->constants[i].second);
  }
  for (size_t i = 0; i < c.fieldTypes.size(); ++i) {
    if (!c.fieldStatic[i]) continue;
    if (level < 2 && !isReferenceType(c.fieldTypes[i])) continue;
    jlong bits = notes != nullptr ? noted(*notes, c.firstFieldIndex() + static_cast<jint>(i)) : 0;
    putValue(w, c.fieldTypes[i], bits);
  }
}

// An instance's fields from its class up to java.lang.Object, each class's in the order its
// load event lists them. JVMTI numbers them as the object's class sees them: after the fields
// of every interface that class implements, then superclass by superclass.
void instanceDump(Writer* w, const Walk& walk, jlong tag, const ObjectNotes& notes, int level) {
  u1(w, JVMPI_GC_INSTANCE_DUMP);
  putTag(w, tag);
  putTag(w, notes.classTag);
  Writer values;
  const ClassLayout* objectClass = layoutOf(walk, notes.classTag);
  for (const ClassLayout* c = objectClass; c != nullptr; c = layoutOf(walk, c->superTag)) {
    jint first = objectClass->interfaceFields + c->fieldsAbove;
    for (size_t i = 0; i < c->fieldTypes.size(); ++i) {
      if (c->fieldStatic[i]) continue;
      if (level < 2 && !isReferenceType(c->fieldTypes[i])) continue;
      putValue(&values, c->fieldTypes[i], noted(notes, first + static_cast<jint>(i)));
    }
  }
  u4(w, static_cast<uint32_t>(values.bytes.size()));
  w->bytes.insert(w->bytes.end(), values.bytes.begin(), values.bytes.end());
}

void arrayDump(Writer* w, jlong tag, const ObjectNotes& notes, const ClassLayout& c, int level) {
  uint32_t length = notes.length > 0 ? static_cast<uint32_t>(notes.length) : 0;
  if (c.elementType == 'L') {
    u1(w, JVMPI_GC_OBJ_ARRAY_DUMP);
    putTag(w, tag);
    u4(w, length);
    putTag(w, c.elementClassTag);
    for (uint32_t i = 0; i < length; ++i) putTag(w, i < notes.elements.size() ? notes.elements[i] : 0);
    return;
  }
  u1(w, JVMPI_GC_PRIM_ARRAY_DUMP);
  putTag(w, tag);
  u4(w, length);
  u1(w, static_cast<uint8_t>(elementTypeOf(c.elementType)));
  if (level < 2) return;
  for (uint32_t i = 0; i < length; ++i) putValue(w, c.elementType, i < notes.elements.size() ? notes.elements[i] : 0);
}

// A class object gets a class dump when the profiler knows the class, and no record else.
void objectRecord(Writer* w, const Walk& walk, jlong tag, const ObjectNotes& notes, int level) {
  const ClassLayout* asClass = layoutOf(walk, tag);
  if (asClass != nullptr) {
    if (asClass->reported) classDump(w, walk, *asClass, &notes, level);
    return;
  }
  const ClassLayout* c = layoutOf(walk, notes.classTag);
  if (c != nullptr && c->isArray) {
    arrayDump(w, tag, notes, *c, level);
  } else {
    instanceDump(w, walk, tag, notes, level);
  }
}

// Thread names for the roots: a thread object's identifier gives the JVMPI name of its thread.
std::unordered_map<jlong, JNIEnv*> threadNames() {
  std::unordered_map<jlong, JNIEnv*> names;
  std::lock_guard<std::mutex> hold(host.threadsLock);
  for (const auto& entry : host.threadsByTag) names[entry.first] = nameOf(entry.second);
  return names;
}

void writeHeap(Writer* w, const Walk& walk, int level) {
  if (level == JVMPI_DUMP_LEVEL_0) {
    for (jlong tag : walk.order) {
      const ObjectNotes& notes = walk.objects.at(tag);
      const ClassLayout* c = layoutOf(walk, notes.classTag);
      u1(w, c != nullptr && c->isArray ? static_cast<uint8_t>(elementTypeOf(c->elementType)) : JVMPI_NORMAL_OBJECT);
      putTag(w, tag);
    }
    return;
  }
  std::unordered_map<jlong, JNIEnv*> names = threadNames();
  auto threadName = [&](jlong tag) -> JNIEnv* {
    auto found = names.find(tag);
    return found != names.end() ? found->second : nullptr;
  };
  for (const Root& root : walk.roots) {
    u1(w, root.kind);
    putTag(w, root.tag);
    switch (root.kind) {
      case JVMPI_GC_ROOT_JNI_GLOBAL: putId(w, nullptr); break;  // the reference itself is not known
      case JVMPI_GC_ROOT_JNI_LOCAL:
      case JVMPI_GC_ROOT_JAVA_FRAME:
        putId(w, threadName(root.threadTag));
        u4(w, static_cast<uint32_t>(root.depth));
        break;
      case JVMPI_GC_ROOT_THREAD_BLOCK: putId(w, threadName(root.threadTag)); break;
      default: break;
    }
  }
  for (jlong tag : walk.order) {
    if (layoutOf(walk, tag) != nullptr) objectRecord(w, walk, tag, walk.objects.at(tag), level);
  }
  for (jlong tag : walk.order) {
    if (layoutOf(walk, tag) == nullptr) objectRecord(w, walk, tag, walk.objects.at(tag), level);
  }
}

// ---- Call traces of every thread ------------------------------------------------------------------

struct Traces {
  std::vector<JVMPI_CallTrace> traces;
  std::vector<std::vector<JVMPI_CallFrame>> frames;
  std::vector<jint> status;
};

void collectTraces(JNIEnv* env, Traces* out) {
  constexpr jint kMaxFrames = 1024;
  jvmtiStackInfo* stacks = nullptr;
  jint count = 0;
  if (host.jvmti->GetAllStackTraces(kMaxFrames, &stacks, &count) != JVMTI_ERROR_NONE) return;
  std::unordered_map<jlong, JNIEnv*> names = threadNames();
  for (jint i = 0; i < count; ++i) {
    const jvmtiStackInfo& stack = stacks[i];
    auto name = names.find(tagOf(env, stack.thread));
    if (name != names.end()) {
      // A thread without frames still gets a frames array: only the list's end has none.
      std::vector<JVMPI_CallFrame> frames;
      frames.reserve(stack.frame_count > 0 ? static_cast<size_t>(stack.frame_count) : 1);
      for (jint f = 0; f < stack.frame_count; ++f) {
        const jvmtiFrameInfo& frame = stack.frame_buffer[f];
        frames.push_back(JVMPI_CallFrame{frameLine(frame.method, frame.location), frame.method});
      }
      out->frames.push_back(std::move(frames));
      JVMPI_CallTrace trace;
      trace.env_id = name->second;
      trace.num_frames = stack.frame_count;
      trace.frames = nullptr;
      out->traces.push_back(trace);
      out->status.push_back(threadStatusOf(stack.state));
    }
    env->DeleteLocalRef(stack.thread);
  }
  host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(stacks));
  for (size_t i = 0; i < out->traces.size(); ++i) out->traces[i].frames = out->frames[i].data();
  out->traces.push_back(JVMPI_CallTrace{nullptr, 0, nullptr});  // the end of the list
}

// Dumps need a Java thread (the walk's class reading calls into Java) that the VM is live for.
// A dump is a requested event of the requesting thread.
void startDumpEvent(JVMPI_Event* event, jint type, JNIEnv* env) {
  std::memset(event, 0, sizeof(*event));
  event->event_type = type | JVMPI_REQUESTED_EVENT;
  event->env_id = threadNamed(nullptr) != nullptr ? nameOf(threadNamed(nullptr)) : env;
}

JNIEnv* dumpingThread() {
  if (!host.live.load()) return nullptr;
  return currentEnv();
}

}  // namespace

jint requestHeapDump(const JVMPI_HeapDumpArg* arg) {
  int level = arg != nullptr ? arg->heap_dump_level : JVMPI_DUMP_LEVEL_2;
  if (level < JVMPI_DUMP_LEVEL_0 || level > JVMPI_DUMP_LEVEL_2) return JVMPI_FAIL;
  JNIEnv* env = dumpingThread();
  if (env == nullptr) return JVMPI_FAIL;
  env->PushLocalFrame(64);
  ClassTable classes;
  bool read = readClasses(env, &classes);
  env->PopLocalFrame(nullptr);
  if (!read) return JVMPI_FAIL;
  Walk walk;
  if (!walkHeap(classes, nullptr, 0, &walk)) return JVMPI_NOT_AVAILABLE;
  Writer w;
  writeHeap(&w, walk, level);
  Traces traces;
  collectTraces(env, &traces);
  JVMPI_Event event;
  startDumpEvent(&event, JVMPI_EVENT_HEAP_DUMP, env);
  event.u.heap_dump.dump_level = level;
  event.u.heap_dump.begin = reinterpret_cast<char*>(w.bytes.data());
  event.u.heap_dump.end = reinterpret_cast<char*>(w.bytes.data() + w.bytes.size());
  event.u.heap_dump.num_traces = static_cast<jint>(traces.traces.size()) - 1;
  event.u.heap_dump.traces = traces.traces.data();
  deliver(&event);
  return JVMPI_SUCCESS;
}

jint requestObjectDump(jobjectID id) {
  JNIEnv* env = dumpingThread();
  jlong tag = tagOfId(id);
  if (env == nullptr || tag == 0) return JVMPI_FAIL;
  jobject object = objectOfTag(env, tag);
  if (object == nullptr) return JVMPI_FAIL;
  env->PushLocalFrame(64);
  ClassTable classes;
  bool read = readClasses(env, &classes);
  jclass klass = env->GetObjectClass(object);
  jlong classTag = classTagOf(env, klass);
  jint length = -1;
  const ClassLayout* layout = classes.byTag.count(classTag) != 0 ? &classes.byTag.at(classTag) : nullptr;
  if (layout != nullptr && layout->isArray) length = env->GetArrayLength(static_cast<jarray>(object));
  env->PopLocalFrame(nullptr);
  Walk walk;
  if (!read || !walkHeap(classes, object, tag, &walk)) {
    env->DeleteLocalRef(object);
    return read ? JVMPI_NOT_AVAILABLE : JVMPI_FAIL;
  }
  env->DeleteLocalRef(object);
  ObjectNotes& notes = notesOf(&walk, tag, classTag);
  notes.classTag = classTag;
  if (length >= 0) notes.length = length;
  Writer w;
  objectRecord(&w, walk, tag, notes, JVMPI_DUMP_LEVEL_2);
  JVMPI_Event event;
  startDumpEvent(&event, JVMPI_EVENT_OBJECT_DUMP, env);
  event.u.object_dump.data_len = static_cast<jint>(w.bytes.size());
  event.u.object_dump.data = reinterpret_cast<char*>(w.bytes.data());
  deliver(&event);
  return JVMPI_SUCCESS;
}

// The Java monitors in use: those a thread owns, waits to enter or waits on to be notified,
// each once with its owner, its entry count and the threads in its two queues. (The
// profilers' raw monitors are the host's own locks and are not listed.)
jint requestMonitorDump() {
  JNIEnv* env = dumpingThread();
  if (env == nullptr) return JVMPI_FAIL;
  if (!host.monitorInfo) return JVMPI_NOT_AVAILABLE;
  env->PushLocalFrame(64);
  std::unordered_map<jlong, JNIEnv*> names = threadNames();
  auto nameOfThread = [&](jthread thread) -> JNIEnv* {
    auto found = names.find(thread != nullptr ? tagOf(env, thread) : 0);
    return found != names.end() ? found->second : nullptr;
  };
  std::vector<jobject> monitors;
  std::unordered_set<jlong> seen;
  auto note = [&](jobject object) {
    if (object != nullptr && seen.insert(tagOf(env, object)).second) monitors.push_back(object);
  };
  JvmtiArray<jthread> threads;
  host.jvmti->GetAllThreads(&threads.count, &threads.items);
  for (jint i = 0; i < threads.count; ++i) {
    JvmtiArray<jobject> owned;
    if (host.jvmti->GetOwnedMonitorInfo(threads.items[i], &owned.count, &owned.items) == JVMTI_ERROR_NONE) {
      for (jint m = 0; m < owned.count; ++m) note(owned.items[m]);
    }
    jobject contended = nullptr;
    if (host.jvmti->GetCurrentContendedMonitor(threads.items[i], &contended) == JVMTI_ERROR_NONE) note(contended);
  }
  Writer w;
  for (jobject object : monitors) {
    jvmtiMonitorUsage usage;
    std::memset(&usage, 0, sizeof(usage));
    if (host.jvmti->GetObjectMonitorUsage(object, &usage) != JVMTI_ERROR_NONE) continue;
    std::vector<JNIEnv*> notifyWaiters;
    std::unordered_set<JNIEnv*> waitingForNotify;
    for (jint i = 0; i < usage.notify_waiter_count; ++i) {
      notifyWaiters.push_back(nameOfThread(usage.notify_waiters[i]));
      waitingForNotify.insert(notifyWaiters.back());
    }
    // The VM may list the threads waiting to be notified among those waiting to enter too.
    std::vector<JNIEnv*> enterWaiters;
    for (jint i = 0; i < usage.waiter_count; ++i) {
      JNIEnv* name = nameOfThread(usage.waiters[i]);
      if (waitingForNotify.count(name) == 0) enterWaiters.push_back(name);
    }
    u1(&w, JVMPI_MONITOR_JAVA);
    putTag(&w, tagOf(env, object));
    putId(&w, usage.owner != nullptr ? nameOfThread(usage.owner) : nullptr);
    u4(&w, usage.owner != nullptr ? static_cast<uint32_t>(usage.entry_count) : 0);
    u4(&w, static_cast<uint32_t>(enterWaiters.size()));
    for (JNIEnv* name : enterWaiters) putId(&w, name);
    u4(&w, static_cast<uint32_t>(notifyWaiters.size()));
    for (JNIEnv* name : notifyWaiters) putId(&w, name);
    host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(usage.waiters));
    host.jvmti->Deallocate(reinterpret_cast<unsigned char*>(usage.notify_waiters));
  }
  env->PopLocalFrame(nullptr);
  Traces traces;
  collectTraces(env, &traces);
  JVMPI_Event event;
  startDumpEvent(&event, JVMPI_EVENT_MONITOR_DUMP, env);
  event.u.monitor_dump.begin = reinterpret_cast<char*>(w.bytes.data());
  event.u.monitor_dump.end = reinterpret_cast<char*>(w.bytes.data() + w.bytes.size());
  event.u.monitor_dump.num_traces = static_cast<jint>(traces.traces.size()) - 1;
  event.u.monitor_dump.traces = traces.traces.data();
  event.u.monitor_dump.threads_status = traces.status.empty() ? nullptr : traces.status.data();
  deliver(&event);
  return JVMPI_SUCCESS;
}

}  // namespace jh
