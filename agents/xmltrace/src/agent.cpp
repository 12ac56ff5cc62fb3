// The XML trace profiler: options, filters and the JVMPI event handler.
#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xt_agent.h"

namespace xt {

// The one state every handler shares: options, filters, the excluded id sets, the printer, the
// number text cache and the filter monitor. agentReset clears it so that agentStart can run again
// in the same process.
AgentState agent;

// Whether this thread entered the filter monitor at a collection's start and still holds it.
static thread_local bool holdsMonitorForCollection = false;

// Text longer than the 512-byte buffer is cut short by vsnprintf; the message goes out through the
// port's error writer, not through the printer.
void message(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  agent.port.errWrite(agent.port.context, buffer);
}

// ---- Filters -------------------------------------------------------------------------------

struct FileSource {
  intptr_t fd;
};

// The block reader handed to readFilters; it passes each request to the port's file read on the
// open filters file and returns the port's result unchanged.
static intptr_t readFilterBlock(void* context, char* buffer, intptr_t size) {
  auto* source = static_cast<FileSource*>(context);
  return agent.port.fileRead(agent.port.context, source->fd, buffer, size);
}

// The monitor is created before the file is opened, so it exists even when there is no filters
// file; every handler enters it whatever the filters say. A file that cannot be opened means no
// filters, but a file that fails to parse makes agentStart fail.
static bool setUpFilters() {
  agent.filterMonitor = agent.jvmpi->RawMonitorCreate(const_cast<char*>("JVMPI Agent -- FilterSetMonitor"));
  if (agent.filterMonitor == nullptr) return false;
  intptr_t fd = agent.port.fileOpen(agent.port.context, agent.options.filtersFile, kOpenRead, kOpenMode);
  if (fd == -1) return true;  // no filters file: everything is traced
  FileSource source{fd};
  bool ok = readFilters(&agent.filters, readFilterBlock, &source);
  agent.port.fileClose(agent.port.context, fd);
  if (!ok) {
    message("FAILED to create Backing list\n");
    return false;
  }
  return true;
}

// ---- Records -------------------------------------------------------------------------------

static int64_t idValue(const void* id) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(id)); }
static int64_t threadObject(JNIEnv* env) { return idValue(agent.jvmpi->GetThreadObject(env)); }
// Keeps the low 32 bits as a signed value; for example 0x180000000 becomes 0x80000000, written as
// -2147483648.
static int64_t low32(jlong value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// The record is ended, printed and only then freed, so the printer reads it while its bytes are
// still valid.
static void finish(Record* r) {
  recordEnd(r);
  printRecord(*r);
  recordFree(r);
}

// For writers that hold the filter monitor already.
static void finishLocked(Record* r) {
  recordEnd(r);
  printLocked(*r);
  recordFree(r);
}

// A record that reports an event, with the event's time text taken as the record begins.
struct EventRecord {
  Record r;
  char time[kTimeTextSize];
};

// The time text is taken before any attribute is written, so it marks when the event was handled
// rather than when the record was finished.
static Record* beginEventRecord(EventRecord* e, const char* element) {
  eventTime(e->time);
  recordBegin(&e->r, element);
  return &e->r;
}

// Most records name the thread the event happened on first.
static Record* beginThreadEventRecord(EventRecord* e, const char* element, JNIEnv* env) {
  Record* r = beginEventRecord(e, element);
  recordInt(r, "threadIdRef", threadObject(env));
  return r;
}

// Each writer calls this at its own point, so the position of the time attribute differs between
// records (after classId in classDef, before objIdRef in objFree).
static void recordEventTime(EventRecord* e) { recordText(&e->r, "time", e->time); }

// The caller holds the filter monitor.
static void writeClassLoad(JVMPI_Event* event) {
  const auto& c = event->u.class_load;
  EventRecord e;
  Record* r = beginThreadEventRecord(&e, "classDef", event->env_id);
  recordText(r, "name", c.class_name);
  recordText(r, "sourceName", c.source_name);
  recordInt(r, "classId", idValue(c.class_id));
  recordEventTime(&e);
  finishLocked(r);
  if (c.methods == nullptr) return;
  for (jint i = 0; i < c.num_methods; ++i) {
    const JVMPI_Method& m = c.methods[i];
    recordBegin(r, "methodDef");
    recordText(r, "name", m.method_name);
    recordText(r, "signature", m.method_signature);
    recordInt(r, "classIdRef", idValue(c.class_id));
    recordInt(r, "methodId", idValue(m.method_id));
    finishLocked(r);
  }
}

// For an excluded class, the class id and every method id are added under the monitor, so later
// entries, exits and allocations that look them up find the sets complete.
static void handleClassLoad(JVMPI_Event* event) {
  const auto& c = event->u.class_load;
  enterMonitor();
  if (classIncluded(agent.filters, c.class_name)) {
    writeClassLoad(event);
  } else {
    idSetAdd(&agent.excludedClasses, reinterpret_cast<uintptr_t>(c.class_id));
    if (c.methods != nullptr) {
      for (jint i = 0; i < c.num_methods; ++i) {
        idSetAdd(&agent.excludedMethods, reinterpret_cast<uintptr_t>(c.methods[i].method_id));
      }
    }
  }
  exitMonitor();
}

// The record writers below hold the filter monitor.
static void writeMethodEntry(JVMPI_Event* event, jmethodID method, int32_t depth);
static void writeMethodExit(JVMPI_Event* event, jmethodID method);

// Depth is advanced before the filter check, so excluded methods still count toward the stackDepth
// of their callees, and exits stay paired. Beyond kMethodStackSlots the depth still grows but no
// slot is stored, so the mismatch check in handleMethodExit is skipped at those depths.
static void handleMethodEntry(JVMPI_Event* event, MethodStack* stack) {
  jmethodID method = event->u.method_entry2.method_id;
  int32_t depth = stack->depth;
  stack->depth = depth + 1;
  if (depth < kMethodStackSlots) stack->slots[depth] = method;
  // One hold of the monitor covers the lookup and the record.
  enterMonitor();
  if (!idSetContains(agent.excludedMethods, reinterpret_cast<uintptr_t>(method))) writeMethodEntry(event, method, depth);
  exitMonitor();
}

// A number-only record is put together straight at the end of the printer's buffer when the
// buffer has room for the longest one (it is then in its place when done), else in the
// record's inline buffer and printed from there (flushing the buffer first when it does not
// fit), so the bytes and the writes are the same either way.
static char* numberRecordStart(Record* r) {
  Printer& printer = agent.printer;
  PrinterKind kind = printer.kind.load(std::memory_order_relaxed);
  if ((kind == PrinterKind::File || kind == PrinterKind::Socket) && printer.buffer != nullptr &&
      kOutputBufferSize - printer.used >= sizeof(r->inlineBuffer)) {
    r->data = printer.buffer + printer.used;
    r->failed = false;
    return r->data;
  }
  return recordStartInline(r);
}

// The two paths are told apart by where data points. The direct path closes the element itself and
// advances used by the record's length; the inline path ends the record and prints it as a whole.
static void numberRecordEnd(Record* r, char* end) {
  if (r->data != r->inlineBuffer) {
    end = putLiteral(end, " />\n");
    agent.printer.used += static_cast<size_t>(end - r->data);
    noteBuffered(agent.printer);
    return;
  }
  recordEndInline(r, end);
  printLocked(*r);
}

// A method record with the event's time text, taken as the record begins.
struct MethodRecord {
  Record r;
  char time[kTimeTextSize];
  size_t timeLength;
};

// Takes the time, starts the record with its opening (the element and the name of its first
// attribute) and puts the thread's id.
template <size_t N>
static char* beginMethodRecord(MethodRecord* m, const char (&opening)[N], JNIEnv* env) {
  m->timeLength = eventTime(m->time);
  char* p = numberRecordStart(&m->r);
  p = putLiteral(p, opening);
  return putDecimalCached(&agent.numberTexts, p, threadObject(env));
}

// The event's time and the thread's CPU time so far.
static char* putMethodTimes(char* p, const MethodRecord& m) {
  p = putLiteral(p, "\" time=\"");
  p = putTimeText(p, m.time, m.timeLength);
  p = putLiteral(p, "\" threadCpuTime=\"");
  // The CPU time is read when the record is written, after the event time was taken in
  // beginMethodRecord.
  return putDecimal(p, agent.jvmpi->GetCurrentThreadCpuTime());
}

// stackDepth is the depth before this entry, so the outermost call is 0. The class is looked up on
// each entry, and ids that recur go through the cached decimal texts.
static void writeMethodEntry(JVMPI_Event* event, jmethodID method, int32_t depth) {
  NumberTexts* texts = &agent.numberTexts;
  MethodRecord m;
  char* p = beginMethodRecord(&m, "<methodEntry threadIdRef=\"", event->env_id);
  p = putLiteral(p, "\" methodIdRef=\"");
  p = putDecimalCached(texts, p, idValue(method));
  p = putLiteral(p, "\" objIdRef=\"");
  p = putDecimalCached(texts, p, idValue(event->u.method_entry2.obj_id));
  p = putLiteral(p, "\" classIdRef=\"");
  p = putDecimalCached(texts, p, idValue(agent.jvmpi->GetMethodClass(method)));
  p = putLiteral(p, "\" stackDepth=\"");
  p = putDecimal(p, depth);
  p = putMethodTimes(p, m);
  p = putLiteral(p, "\"");
  numberRecordEnd(&m.r, p);
}

// The depth drops whether or not the method is excluded. An underflow is reported and clamped to
// 0. A mismatch is only reported: for example, after an entry of A at depth 0 (slot 0 holds A), an
// exit of B brings the depth back to 0 and finds A, so a message is written, and the exit record
// is written as well.
static void handleMethodExit(JVMPI_Event* event, MethodStack* stack) {
  jmethodID method = event->u.method.method_id;
  stack->depth -= 1;
  if (stack->depth < 0) {
    message("k5profile: Error: apparent stack underflow in JVMPI_EVENT_METHOD_EXIT\n");
    stack->depth = 0;
  } else if (stack->depth < kMethodStackSlots && stack->slots[stack->depth] != method) {
    message("k5profile: Error: mismatched ENTER and EXIT in JVMPI_EVENT_METHOD_EXIT.Expecting method %p but got %p.\n",
            static_cast<void*>(stack->slots[stack->depth]), static_cast<void*>(method));
  }
  enterMonitor();
  if (!idSetContains(agent.excludedMethods, reinterpret_cast<uintptr_t>(method))) writeMethodExit(event, method);
  exitMonitor();
}

static void writeMethodExit(JVMPI_Event* event, jmethodID method) {
  MethodRecord m;
  char* p = beginMethodRecord(&m, "<methodExit threadIdRef=\"", event->env_id);
  p = putMethodTimes(p, m);
  p = putLiteral(p, "\" methodIdRef=\"");
  p = putDecimalCached(&agent.numberTexts, p, idValue(method));
  p = putLiteral(p, "\"");
  numberRecordEnd(&m.r, p);
}

static void writeObjectAlloc(JVMPI_Event* event);

// An object whose class id is null or excluded has its id kept in excludedObjects, so its later
// free and move events are suppressed instead of written.
static void handleObjectAlloc(JVMPI_Event* event) {
  const auto& a = event->u.obj_alloc;
  bool excluded = a.class_id == nullptr;
  enterMonitor();
  if (!excluded) excluded = idSetContains(agent.excludedClasses, reinterpret_cast<uintptr_t>(a.class_id));
  if (excluded) {
    idSetAdd(&agent.excludedObjects, reinterpret_cast<uintptr_t>(a.obj_id));
  } else {
    writeObjectAlloc(event);
  }
  exitMonitor();
}

static void writeObjectAlloc(JVMPI_Event* event) {
  const auto& a = event->u.obj_alloc;
  EventRecord e;
  Record* r = beginThreadEventRecord(&e, "objAlloc", event->env_id);
  recordInt(r, "isArray", a.is_array);
  recordInt(r, "objId", idValue(a.obj_id));
  recordInt(r, "size", a.size);
  recordInt(r, "classIdRef", idValue(a.class_id));
  recordEventTime(&e);
  finishLocked(r);
}

// Free and move events come inside a collection, whose thread holds the filter monitor; a
// thread that does not hold it takes it around the set change and the record.
static void guardedObjects(bool enter) {
  if (holdsMonitorForCollection) return;
  if (enter) {
    enterMonitor();
  } else {
    exitMonitor();
  }
}

static void writeObjectFree(jobjectID object) {
  EventRecord e;
  Record* r = beginEventRecord(&e, "objFree");
  recordEventTime(&e);
  recordInt(r, "objIdRef", idValue(object));
  finishLocked(r);
}

// A removal that succeeds means the object was excluded; the id is also dropped from the set, so a
// later object given the same id is not wrongly suppressed. A null id is ignored without taking
// the monitor.
static void handleObjectFree(JVMPI_Event* event) {
  jobjectID object = event->u.obj_free.obj_id;
  if (object == nullptr) return;
  guardedObjects(true);
  if (!idSetRemove(&agent.excludedObjects, reinterpret_cast<uintptr_t>(object))) writeObjectFree(object);
  guardedObjects(false);
}

static void writeObjectMove(JVMPI_Event* event) {
  const auto& m = event->u.obj_move;
  EventRecord e;
  Record* r = beginEventRecord(&e, "objMove");
  recordEventTime(&e);
  recordInt(r, "objIdRef", idValue(m.obj_id));
  recordInt(r, "newObjId", idValue(m.new_obj_id));
  finishLocked(r);
}

// Exclusion follows the object to its new id: the old id is removed and the new one is added. A
// null old id counts as excluded, so its new id is added too.
static void handleObjectMove(JVMPI_Event* event) {
  const auto& m = event->u.obj_move;
  bool excluded = m.obj_id == nullptr;
  guardedObjects(true);
  if (!excluded) excluded = idSetRemove(&agent.excludedObjects, reinterpret_cast<uintptr_t>(m.obj_id));
  if (excluded) {
    idSetAdd(&agent.excludedObjects, reinterpret_cast<uintptr_t>(m.new_obj_id));
  } else {
    writeObjectMove(event);
  }
  guardedObjects(false);
}

// Thread starts pass through no filter and take no filter monitor here, and objIdRef is always
// written as 0.
static void writeThreadStart(JVMPI_Event* event) {
  const auto& t = event->u.thread_start;
  EventRecord e;
  Record* r = beginEventRecord(&e, "threadStart");
  recordInt(r, "threadId", idValue(t.thread_id));
  recordEventTime(&e);
  recordText(r, "threadName", t.thread_name);
  recordText(r, "groupName", t.group_name);
  recordText(r, "parentName", t.parent_name);
  recordInt(r, "objIdRef", 0);
  finish(r);
}

static void writeSimple(const char* element, JNIEnv* env) {
  EventRecord e;
  Record* r = beginThreadEventRecord(&e, element, env);
  recordEventTime(&e);
  finish(r);
}

static void writeGcFinish(JVMPI_Event* event) {
  const auto& g = event->u.gc_info;
  EventRecord e;
  Record* r = beginThreadEventRecord(&e, "gcFinish", event->env_id);
  recordEventTime(&e);
  recordInt(r, "totalObjectSpace", low32(g.total_object_space));
  recordInt(r, "usedObjectSpace", low32(g.used_object_space));
  recordInt(r, "usedObjects", low32(g.used_objects));
  finish(r);
}

// The per-thread stack is allocated on a thread's first event of any kind and zeroed, so its depth
// starts at 0. If allocation fails, pending output is flushed and ProfilerExit(-2) is called.
static MethodStack* methodStackOf(JNIEnv* env) {
  auto* stack = static_cast<MethodStack*>(agent.jvmpi->GetThreadLocalStorage(env));
  if (stack != nullptr) return stack;
  stack = static_cast<MethodStack*>(agent.port.memAlloc(agent.port.context, sizeof(MethodStack)));
  if (stack == nullptr) {
    message("k5profile: Error allocating thread local storage\n");
    flushPrinter();
    agent.jvmpi->ProfilerExit(-2);
    return nullptr;  // only when ProfilerExit returns (never in the VM)
  }
  std::memset(stack, 0, sizeof(MethodStack));
  agent.jvmpi->SetThreadLocalStorage(env, stack);
  return stack;
}

// The requested-event bit is masked off, so an event the agent asked for is handled like the same
// event sent on its own.
void agentNotifyEvent(JVMPI_Event* event) {
  MethodStack* stack = methodStackOf(event->env_id);
  if (stack == nullptr) return;
  jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
  switch (type) {
    case JVMPI_EVENT_METHOD_ENTRY2:
      handleMethodEntry(event, stack);
      break;
    case JVMPI_EVENT_METHOD_EXIT:
      handleMethodExit(event, stack);
      break;
    case JVMPI_EVENT_OBJECT_ALLOC:
      handleObjectAlloc(event);
      break;
    case JVMPI_EVENT_OBJECT_FREE:
      handleObjectFree(event);
      break;
    case JVMPI_EVENT_OBJECT_MOVE:
      handleObjectMove(event);
      break;
    case JVMPI_EVENT_THREAD_START:
      writeThreadStart(event);
      break;
    case JVMPI_EVENT_THREAD_END:
      writeSimple("threadEnd", event->env_id);
      flushPrinter();  // a thread that leaves the VM leaves none of its records behind
      agent.port.memFree(agent.port.context, stack);
      // Clearing the slot means a later event on this env allocates a fresh stack instead of using
      // freed memory.
      agent.jvmpi->SetThreadLocalStorage(event->env_id, nullptr);
      break;
    case JVMPI_EVENT_CLASS_LOAD:
      handleClassLoad(event);
      break;
    case JVMPI_EVENT_JVM_SHUT_DOWN:
      // The printer is closed before the stack is freed; no records are written afterwards by this
      // handler.
      closePrinter();
      // The thread that shuts the VM down gets no end event of its own: its stack goes now.
      agent.port.memFree(agent.port.context, stack);
      agent.jvmpi->SetThreadLocalStorage(event->env_id, nullptr);
      break;
    case JVMPI_EVENT_GC_START:
      // The monitor is held from GC_START to GC_FINISH on this thread, so the free and move events
      // sent in between skip their own locking through guardedObjects.
      enterMonitor();
      holdsMonitorForCollection = true;
      writeSimple("gcStart", event->env_id);
      break;
    case JVMPI_EVENT_GC_FINISH:
      writeGcFinish(event);
      // A finish on a thread that did not see the start writes its record without touching the
      // monitor.
      if (holdsMonitorForCollection) {
        holdsMonitorForCollection = false;
        exitMonitor();
      }
      break;
    default:
      message("Received unrequested event(%ld)\n", static_cast<long>(type));
      break;
  }
}

// The function installed as the JVMPI event handler; it forwards each event to agentNotifyEvent.
static void notifyEvent(JVMPI_Event* event) { agentNotifyEvent(event); }

// ---- Start ---------------------------------------------------------------------------------

static void releaseOptions() {
  if (agent.optionsCopy != nullptr) agent.port.memFree(agent.port.context, agent.optionsCopy);
  agent.optionsCopy = nullptr;
}

// The steps run in order (options, filters, printer, time base, handler, events), and each failure
// releases the options copy before returning -1. Options are parsed from a mutable copy of the
// text, and null options count as an empty string.
jint agentStart(const char* options) {
  const PortOps& port = agent.port;
  // Options.
  const char* text = options != nullptr ? options : "";
  size_t length = std::strlen(text);
  agent.optionsCopy = static_cast<char*>(port.memAlloc(port.context, length + 1));
  bool parsed = false;
  if (agent.optionsCopy == nullptr) {
    message("k5profile.parseOptions: Failed to allocate buffer, out of memory\n");
  } else {
    std::memcpy(agent.optionsCopy, text, length + 1);
    // Reset so that fields from an earlier start do not carry over into this parse.
    agent.options = ProfileOptions{};
    parsed = parseOptions(agent.optionsCopy, &agent.options);
  }
  // A parse failure and a request for help both print the options text and call ProfilerExit(0).
  if (!parsed || agent.options.help) {
    port.errWrite(port.context, kOptionsText);
    agent.jvmpi->ProfilerExit(0);
    releaseOptions();
    return -1;  // only when ProfilerExit returns (never in the VM)
  }
  if (agent.options.filtersHelp) {
    port.errWrite(port.context, kFiltersText);
    agent.jvmpi->ProfilerExit(0);
    releaseOptions();
    return -1;
  }
  // Filters.
  if (!setUpFilters()) {
    message("k5profile: Failed to setup filters\n");
    releaseOptions();
    return -1;
  }
  // Printer.
  if (!createPrinter(agent.options, &agent.printer)) {
    releaseOptions();
    return -1;
  }
  // Time base.
  agent.startMillis = port.timeMillis(port.context);
  agent.startHires = port.hiresClock(port.context);
  // Handler and events.
  agent.jvmpi->NotifyEvent = notifyEvent;
  // Eleven slots fit the largest set: six events always, three memory events and two execution
  // events.
  jint events[11];
  int count = 0;
  for (jint e : {JVMPI_EVENT_JVM_SHUT_DOWN, JVMPI_EVENT_CLASS_LOAD, JVMPI_EVENT_THREAD_START, JVMPI_EVENT_THREAD_END,
                 JVMPI_EVENT_GC_START, JVMPI_EVENT_GC_FINISH}) {
    events[count++] = e;
  }
  if (!agent.options.noMemoryEvents) {
    for (jint e : {JVMPI_EVENT_OBJECT_ALLOC, JVMPI_EVENT_OBJECT_FREE, JVMPI_EVENT_OBJECT_MOVE}) events[count++] = e;
  }
  if (!agent.options.noExecutionEvents) {
    for (jint e : {JVMPI_EVENT_METHOD_ENTRY2, JVMPI_EVENT_METHOD_EXIT}) events[count++] = e;
  }
  for (int i = 0; i < count; ++i) {
    // The first failure stops the loop; events already enabled stay enabled.
    if (agent.jvmpi->EnableEvent(events[i], nullptr) != JVMPI_SUCCESS) {
      message("k5profile: Enable event failed: %d (%p)\n", static_cast<int>(events[i]), static_cast<void*>(nullptr));
      releaseOptions();
      return -1;
    }
  }
  releaseOptions();
  return 0;
}

// The printer is closed before the sets and the monitor are freed. The monitor is destroyed only
// while jvmpi is still set, and jvmpi and vm are cleared afterwards, so a caller must set them
// again before the next agentStart, as the benchmarks do.
void agentReset() {
  closePrinter();
  freeFilters(&agent.filters);
  idSetFree(&agent.excludedClasses);
  idSetFree(&agent.excludedMethods);
  idSetFree(&agent.excludedObjects);
  if (agent.filterMonitor != nullptr && agent.jvmpi != nullptr) agent.jvmpi->RawMonitorDestroy(agent.filterMonitor);
  agent.filterMonitor = nullptr;
  numberTextsClear(&agent.numberTexts);
  agent.options = ProfileOptions{};
  agent.jvmpi = nullptr;
  agent.vm = nullptr;
}

}  // namespace xt
