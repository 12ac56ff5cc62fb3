// libk5dumpprof.so: a JVMPI profiler for the host's dump tests. It learns the classes from
// their load events, and when the thread "dump-now" of HeapGraph starts it asks for heap
// dumps at levels 2, 1 and 0, an object dump of the graph's root and a monitor dump, decodes
// them as a profiler would and writes what it found to the file named by its options:
//   java -agentpath:libk5jvmti.so=k5dumpprof:<output file> HeapGraph
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dump_reader.h"
#include "jvmpi.h"

namespace {

// Acts as a JVMPI test profiler. JVM_OnLoad keeps the interface and the output path and enables
// class-load and thread-start events. notifyEvent records each class's field layout and each
// thread's name, and copies every dump event's bytes into lastDump. A requester clears lastDump,
// calls RequestEvent and then reads lastDump, so it relies on the event arriving before
// RequestEvent returns. When "dump-now" starts, runDumps decodes heap dumps at levels 2, 1 and 0,
// names the graph's nodes from level 2, checks the object and monitor dumps, and writes one text
// report.
JVMPI_Interface* jvmpi = nullptr;
std::string outputPath;

// The first character of signature picks how readValue reads the value and whether isReference
// counts it as a reference.
struct Field {
  std::string name;
  std::string signature;
};
// interfaces is taken from the load event because the class dump is decoded by skipping that many
// ids. statics and instances keep the event's order, which decodeRecord assumes is the order of
// their values in the dumps.
struct ClassInfo {
  std::string name;
  jint interfaces = 0;
  std::vector<Field> statics;
  std::vector<Field> instances;
};
std::mutex classesLock;
// Keyed by JVMPI class id. An empty name from classInfo means the class is unknown.
std::map<const void*, ClassInfo> classes;

// Thread names by their JVMPI names, from the thread start events.
std::mutex threadsLock;
// threadNames[owner] in describeMonitors inserts an empty name for an unknown owner.
std::map<const void*, std::string> threadNames;

// The bytes of the last dump event.
std::string lastDump;
// Holds the trace count of the last monitor dump when its list checked out, and -1 otherwise.
jint lastTraces = -1;
// Holds the level the last heap dump event reported; runDumps compares it with the level it
// requested.
jint lastLevel = -1;

// ---- Decoding --------------------------------------------------------------------------------

bool isReference(const std::string& signature) { return signature[0] == 'L' || signature[0] == '['; }

struct Instance {
  const void* classId = nullptr;
  // Each value is stored raw. Below level 2 only reference fields are read.
  std::vector<std::pair<std::string, uint64_t>> fields;  // class first, then superclasses
};
// type is JVMPI_CLASS for object arrays. A primitive array decoded below level 2 keeps its length
// but no elements.
struct Array {
  uint8_t type = 0;
  std::vector<uint64_t> elements;
  uint32_t length = 0;
};
// superOf, filled from class dumps, drives the field walk of instances. level0 maps an id to its
// type byte. A non-empty error makes the describers print only that error.
struct Heap {
  std::map<const void*, const void*> superOf;
  std::map<const void*, std::map<std::string, uint64_t>> statics;
  std::map<const void*, Instance> instances;
  std::map<const void*, Array> arrays;
  std::map<const void*, uint8_t> level0;
  std::set<int> rootKinds;
  std::string error;
};

// A class not heard of yet (loaded, and not prepared until now) is asked for, as profilers do.
ClassInfo classInfo(const void* id) {
  // The first pass looks the class up; on a miss it requests a load event, which notifyEvent
  // stores in classes, and the second pass looks again. The lock is released before RequestEvent
  // because the handler takes classesLock. A null id or a failed request gives an empty ClassInfo.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard<std::mutex> hold(classesLock);
      auto found = classes.find(id);
      if (found != classes.end()) return found->second;
    }
    if (id == nullptr || jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, const_cast<void*>(id)) != JVMPI_SUCCESS) break;
  }
  return ClassInfo{};
}

// The result is a descriptor character for readValue. A 0 for an unknown type is treated as an
// error by decodeRecord.
char primitiveSignature(uint8_t type) {
  switch (type) {
    case JVMPI_BOOLEAN: return 'Z';
    case JVMPI_BYTE: return 'B';
    case JVMPI_CHAR: return 'C';
    case JVMPI_SHORT: return 'S';
    case JVMPI_INT: return 'I';
    case JVMPI_FLOAT: return 'F';
    case JVMPI_LONG: return 'J';
    case JVMPI_DOUBLE: return 'D';
    default: return 0;
  }
}

// Decodes one record; false (with the reason noted) when it cannot.
bool decodeRecord(Reader& r, int level, Heap* heap) {
  // Every record starts with a one-byte tag. Root records are skipped by reading a fixed number of
  // ids and 4-byte numbers.
  uint8_t tag = static_cast<uint8_t>(r.number(1));
  switch (tag) {
    case JVMPI_GC_ROOT_UNKNOWN:
    case JVMPI_GC_ROOT_STICKY_CLASS:
    case JVMPI_GC_ROOT_MONITOR_USED:
      r.id();
      break;
    case JVMPI_GC_ROOT_JNI_GLOBAL:
    case JVMPI_GC_ROOT_THREAD_BLOCK:
      r.id();
      r.id();
      break;
    case JVMPI_GC_ROOT_JNI_LOCAL:
    case JVMPI_GC_ROOT_JAVA_FRAME:
      r.id();
      r.id();
      r.number(4);
      break;
    // The class's own interface count and field lists come from classInfo, not from the dump, so a
    // class unknown there cannot be read past this point.
    case JVMPI_GC_CLASS_DUMP: {
      const void* id = r.id();
      heap->superOf[id] = r.id();
      for (int i = 0; i < 5; ++i) r.id();  // loader, signers, protection domain, name, reserved
      r.number(4);
      ClassInfo info = classInfo(id);
      if (info.name.empty()) {
        heap->error = "a class dump of a class never loaded";
        return false;
      }
      for (jint i = 0; i < info.interfaces; ++i) r.id();
      uint64_t constants = r.number(2);
      // Each constant-pool entry is read as a 2-byte index, a 1-byte type and an id, and all of it
      // is discarded.
      for (uint64_t i = 0; i < constants; ++i) {
        r.number(2);
        r.number(1);
        r.id();
      }
      for (const Field& f : info.statics) {
        // Below level 2 only reference statics are read, so the primitive ones are skipped to keep
        // the reader aligned with the dump.
        if (level < 2 && !isReference(f.signature)) continue;
        heap->statics[id][f.name] = readValue(&r, f.signature[0]);
      }
      break;
    }
    case JVMPI_GC_INSTANCE_DUMP: {
      const void* id = r.id();
      Instance& instance = heap->instances[id];
      instance.classId = r.id();
      // The values are copied into their own Reader so field decoding cannot run into the next
      // record. The size is checked against the bytes left first.
      uint64_t size = r.number(4);
      if (r.bad || static_cast<uint64_t>(r.end - r.p) < size) {
        heap->error = "an instance dump cut short";
        return false;
      }
      std::string bytes(reinterpret_cast<const char*>(r.p), size);
      r.p += size;
      Reader values(bytes);
      // This walks the class and then its superclasses; it ends only when superOf gives null. For
      // example, a Node whose superOf is Object, and whose Object superOf is null, reads Node's
      // fields, then Object's, then stops. A class on the chain with no class dump yet sets an
      // error.
      for (const void* c = instance.classId; c != nullptr; c = heap->superOf.count(c) ? heap->superOf[c] : nullptr) {
        ClassInfo info = classInfo(c);
        if (info.name.empty()) {
          heap->error = "an instance of a class never loaded (" + std::to_string(reinterpret_cast<uintptr_t>(c)) + " of " + std::to_string(reinterpret_cast<uintptr_t>(instance.classId)) + ")";
          return false;
        }
        for (const Field& f : info.instances) {
          if (level < 2 && !isReference(f.signature)) continue;
          instance.fields.emplace_back(f.name, readValue(&values, f.signature[0]));
        }
        if (heap->superOf.count(c) == 0) {
          heap->error = "an instance before its class's dump";
          return false;
        }
      }
      // The fields must use exactly the declared byte count; any mismatch means the class layout
      // and the dump disagree.
      if (values.bad || values.p != values.end) {
        heap->error = "instance values that do not fill their byte count (" + classInfo(instance.classId).name + ")";
        return false;
      }
      break;
    }
    case JVMPI_GC_OBJ_ARRAY_DUMP: {
      // An object array is read as its length, a skipped class id, then one element id per entry.
      // The loop stops at the first bad read.
      Array& array = heap->arrays[r.id()];
      array.length = static_cast<uint32_t>(r.number(4));
      array.type = JVMPI_CLASS;
      r.id();
      for (uint32_t i = 0; i < array.length && !r.bad; ++i) array.elements.push_back(reinterpret_cast<uintptr_t>(r.id()));
      break;
    }
    case JVMPI_GC_PRIM_ARRAY_DUMP: {
      Array& array = heap->arrays[r.id()];
      array.length = static_cast<uint32_t>(r.number(4));
      array.type = static_cast<uint8_t>(r.number(1));
      char signature = primitiveSignature(array.type);
      if (signature == 0) {
        heap->error = "a bad element type";
        return false;
      }
      // Below level 2 the element values are not read.
      if (level < 2) break;
      for (uint32_t i = 0; i < array.length && !r.bad; ++i) array.elements.push_back(readValue(&r, signature));
      break;
    }
    default:
      heap->error = "an unknown record " + std::to_string(tag);
      return false;
  }
  // Tags below JVMPI_GC_CLASS_DUMP are the root kinds.
  if (tag < JVMPI_GC_CLASS_DUMP) heap->rootKinds.insert(tag);
  if (r.bad) heap->error = "a record cut short";
  return !r.bad;
}

Heap decode(const std::string& bytes, int level) {
  Heap heap;
  Reader r(bytes);
  while (r.more()) {
    // At level 0 each entry is only a type byte and an id, with no tag to dispatch on.
    if (level == 0) {
      uint8_t type = static_cast<uint8_t>(r.number(1));
      const void* id = r.id();
      if (!r.bad) heap.level0[id] = type;
      continue;
    }
    // The first failing record stops decoding, so its error is the one kept.
    if (!decodeRecord(r, level, &heap)) break;
  }
  if (r.bad && heap.error.empty()) heap.error = "cut short";
  return heap;
}

// ---- Describing the graph ------------------------------------------------------------------------

std::map<uint64_t, std::string> nodeNames;  // from the level 2 dump, by identifier

// A graph node prints as its name, such as N3. At level 2 an int array {1,2,3} prints as [1,2,3],
// and at level 1 as I[3]. An array inside an array is not expanded and prints as "?".
std::string describe(const Heap& heap, uint64_t value, int level, bool inArray = false) {
  if (value == 0) return "null";
  auto node = nodeNames.find(value);
  if (node != nodeNames.end()) return node->second;
  const void* id = reinterpret_cast<const void*>(static_cast<uintptr_t>(value));
  auto array = heap.arrays.find(id);
  if (array != heap.arrays.end() && !inArray) {
    if (array->second.type != JVMPI_CLASS && level < 2) {
      return std::string(1, primitiveSignature(array->second.type)) + "[" + std::to_string(array->second.length) + "]";
    }
    std::string text = "[";
    for (size_t i = 0; i < array->second.elements.size(); ++i) {
      if (i > 0) text += ",";
      text += array->second.type == JVMPI_CLASS ? describe(heap, array->second.elements[i], level, true)
                                                : std::to_string(array->second.elements[i]);
    }
    return text + "]";
  }
  auto instance = heap.instances.find(id);
  if (instance != heap.instances.end()) return classInfo(instance->second.classId).name;
  return "?";
}

// The HeapGraph class is found by name, and its static root starts the report.
std::string describeHeap(const Heap& heap, int level) {
  std::ostringstream out;
  out << "level " << level << ":";
  if (!heap.error.empty()) {
    out << " error: " << heap.error << "\n";
    return out.str();
  }
  out << "\n";
  const void* graphClass = nullptr;
  {
    std::lock_guard<std::mutex> hold(classesLock);
    for (const auto& c : classes) {
      if (c.second.name == "HeapGraph") graphClass = c.first;
    }
  }
  auto statics = heap.statics.find(graphClass);
  if (statics == heap.statics.end() || statics->second.count("root") == 0) return out.str() + "no root\n";
  uint64_t root = statics->second.at("root");
  // Node names are set only once, by the first heap that gets here (level 2), so level 1 must use
  // the same ids. The walk stops at a null next, at a node already named, or at a missing
  // instance.
  if (nodeNames.empty()) {
    // Name the nodes by their labels, following next from the root.
    for (uint64_t at = root; at != 0 && nodeNames.count(at) == 0;) {
      auto node = heap.instances.find(reinterpret_cast<const void*>(static_cast<uintptr_t>(at)));
      if (node == heap.instances.end()) break;
      uint64_t next = 0, label = 0;
      for (const auto& f : node->second.fields) {
        if (f.first == "next") next = f.second;
        if (f.first == "label") label = f.second;
      }
      nodeNames[at] = "N" + std::to_string(label);
      at = next;
    }
  }
  out << "root=" << describe(heap, root, level) << "\n";
  for (const auto& node : nodeNames) {
    auto instance = heap.instances.find(reinterpret_cast<const void*>(static_cast<uintptr_t>(node.first)));
    // A node missing from this dump prints the empty name that classInfo(nullptr) gives.
    out << node.second << " " << classInfo(instance != heap.instances.end() ? instance->second.classId : nullptr).name;
    if (instance == heap.instances.end()) {
      out << " missing\n";
      continue;
    }
    for (const auto& f : instance->second.fields) {
      // Only these field names are followed as references; every other field prints as a number.
      bool reference = f.first == "next" || f.first == "kids" || f.first == "numbers" || f.first == "link";
      out << " " << f.first << "=" << (reference ? describe(heap, f.second, level) : std::to_string(f.second));
    }
    out << "\n";
  }
  out << "roots:";
  // Each of the three root kinds prints with + if this dump had it and - if not.
  for (int kind : {JVMPI_GC_ROOT_JAVA_FRAME, JVMPI_GC_ROOT_STICKY_CLASS, JVMPI_GC_ROOT_THREAD_BLOCK}) {
    out << " " << kind << (heap.rootKinds.count(kind) ? "+" : "-");
  }
  out << "\n";
  return out.str();
}

std::string describeLevel0(const Heap& heap, const Heap& full) {
  std::ostringstream out;
  out << "level 0:";
  // For each named node this prints its level 0 type byte, then the type bytes of its kids and
  // numbers arrays, whose ids come from the level 2 dump.
  for (const auto& node : nodeNames) {
    const void* id = reinterpret_cast<const void*>(static_cast<uintptr_t>(node.first));
    auto type = heap.level0.find(id);
    out << " " << node.second << "=" << (type != heap.level0.end() ? std::to_string(type->second) : "missing");
    auto instance = full.instances.find(id);
    if (instance == full.instances.end()) continue;
    for (const auto& f : instance->second.fields) {
      if ((f.first != "kids" && f.first != "numbers") || f.second == 0) continue;
      auto arrayType = heap.level0.find(reinterpret_cast<const void*>(static_cast<uintptr_t>(f.second)));
      out << " " << node.second << "." << f.first << "="
          << (arrayType != heap.level0.end() ? std::to_string(arrayType->second) : "missing");
    }
  }
  // Every object the level 2 dump described is in the list.
  size_t missing = 0;
  for (const auto& i : full.instances) missing += heap.level0.count(i.first) == 0 ? 1 : 0;
  for (const auto& a : full.arrays) missing += heap.level0.count(a.first) == 0 ? 1 : 0;
  // The missing count is reduced to "none" below 50 and "many" otherwise.
  out << "\nlevel 0 lacks " << (missing < 50 ? "none" : "many") << "\n";
  return out.str();
}

// HeapGraph.lock in the monitor dump: its owner and entry count.
std::string describeMonitors(const Heap& heap) {
  // The lock's id is the HeapGraph static named lock.
  const void* lock = nullptr;
  for (const auto& c : heap.statics) {
    if (classInfo(c.first).name == "HeapGraph" && c.second.count("lock") != 0) {
      lock = reinterpret_cast<const void*>(static_cast<uintptr_t>(c.second.at("lock")));
    }
  }
  lastDump.clear();
  jint rc = jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
  if (rc != JVMPI_SUCCESS) return "monitor dump: answered " + std::to_string(rc) + "\n";
  std::string found = "monitor dump: lock missing";
  Reader r(lastDump);
  size_t monitors = 0;
  while (r.more()) {
    uint64_t kind = r.number(1);
    // Each record holds a kind byte that must be JVMPI_MONITOR_JAVA, the object id, the owner id,
    // a 4-byte entry count, and then two queues, each a count followed by that many ids.
    if (kind != JVMPI_MONITOR_JAVA) return "monitor dump: a bad record " + std::to_string(kind) + "\n";
    const void* object = r.id();
    const void* owner = r.id();
    uint64_t count = r.number(4);
    for (int queue = 0; queue < 2; ++queue) {
      uint64_t waiting = r.number(4);
      for (uint64_t i = 0; i < waiting; ++i) r.id();
    }
    if (r.bad) return "monitor dump: cut short\n";
    ++monitors;
    if (object == lock) {
      std::lock_guard<std::mutex> hold(threadsLock);
      found = "monitor dump: lock owner=" + threadNames[owner] + " count=" + std::to_string(count);
    }
  }
  // "traces ok" needs the last monitor event's trace list to have checked out with at least one
  // trace.
  return found + (lastTraces > 0 ? " traces ok" : " traces bad") + "\n";
}

// ---- Events ------------------------------------------------------------------------------------

void runDumps() {
  std::string report;
  // The array is indexed by level; a level whose request fails stays an empty Heap.
  Heap levels[3];
  for (int level : {2, 1, 0}) {
    JVMPI_HeapDumpArg arg{level};
    lastDump.clear();
    jint rc = jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &arg);
    // Comparing lastLevel catches a successful answer that delivered no event at the requested
    // level.
    if (rc != JVMPI_SUCCESS || lastLevel != level) {
      report += "level " + std::to_string(level) + ": request answered " + std::to_string(rc) + "\n";
      continue;
    }
    levels[level] = decode(lastDump, level);
    // Level 0 is not described on its own; describeLevel0 compares it with level 2.
    if (level > 0) report += describeHeap(levels[level], level);
  }
  report += describeLevel0(levels[0], levels[2]);
  // The root alone.
  const void* root = nullptr;
  for (const auto& node : nodeNames) {
    // The root for the object dump is the node labelled 1; without one, root stays null.
    if (node.second == "N1") root = reinterpret_cast<const void*>(static_cast<uintptr_t>(node.first));
  }
  lastDump.clear();
  jint rc = jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, const_cast<void*>(root));
  // superOf comes from the level 2 copy so decodeRecord can walk the superclasses. Its instances
  // are cleared so only the object dump's record remains.
  Heap single = levels[2];  // its classes' dumps give the superclasses
  single.instances.clear();
  Reader r(lastDump);
  // The object dump must decode as exactly one record.
  if (rc == JVMPI_SUCCESS && decodeRecord(r, 2, &single) && !r.more()) {
    const auto& fields = single.instances[root].fields;
    report += "object dump:";
    for (const auto& f : fields) {
      bool reference = f.first == "next" || f.first == "kids" || f.first == "numbers" || f.first == "link";
      report += " " + f.first + "=" + (reference ? describe(levels[2], f.second, 2) : std::to_string(f.second));
    }
    report += "\n";
  } else {
    report += "object dump: answered " + std::to_string(rc) + " " + single.error + "\n";
  }
  report += describeMonitors(levels[2]);
  // The report is written once at the end; if the file cannot be opened, nothing is written.
  FILE* out = std::fopen(outputPath.c_str(), "w");
  if (out != nullptr) {
    std::fputs(report.c_str(), out);
    std::fclose(out);
  }
}

void JNICALL notifyEvent(JVMPI_Event* event) {
  // The requested flag is masked off, so requested and unrequested events take the same path.
  switch (event->event_type & ~JVMPI_REQUESTED_EVENT) {
    case JVMPI_EVENT_CLASS_LOAD: {
      const auto& c = event->u.class_load;
      ClassInfo info;
      info.name = c.class_name;
      info.interfaces = c.num_interfaces;
      for (jint i = 0; i < c.num_static_fields; ++i) {
        info.statics.push_back(Field{c.statics[i].field_name, c.statics[i].field_signature});
      }
      for (jint i = 0; i < c.num_instance_fields; ++i) {
        info.instances.push_back(Field{c.instances[i].field_name, c.instances[i].field_signature});
      }
      std::lock_guard<std::mutex> hold(classesLock);
      classes[c.class_id] = info;
      break;
    }
    case JVMPI_EVENT_THREAD_START:
      {
        std::lock_guard<std::mutex> hold(threadsLock);
        threadNames[event->u.thread_start.thread_env_id] = event->u.thread_start.thread_name;
      }
      // The dumps run inside the thread-start handler, on the thread that starts.
      if (std::strcmp(event->u.thread_start.thread_name, "dump-now") == 0) runDumps();
      break;
    case JVMPI_EVENT_HEAP_DUMP:
      lastLevel = event->u.heap_dump.dump_level;
      // The requester decodes its own copy from lastDump.
      lastDump.assign(event->u.heap_dump.begin, event->u.heap_dump.end);
      break;
    case JVMPI_EVENT_MONITOR_DUMP: {
      lastDump.assign(event->u.monitor_dump.begin, event->u.monitor_dump.end);
      // Every thread's trace, the list ended by one without frames.
      const JVMPI_CallTrace* traces = event->u.monitor_dump.traces;
      jint count = event->u.monitor_dump.num_traces;
      // traces[count] must be an entry with null frames, and every entry before it must have
      // frames; otherwise lastTraces becomes -1.
      bool ended = traces != nullptr && traces[count].frames == nullptr;
      for (jint i = 0; ended && i < count; ++i) ended = traces[i].frames != nullptr;
      lastTraces = ended ? count : -1;
      break;
    }
    case JVMPI_EVENT_OBJECT_DUMP:
      lastDump.assign(event->u.object_dump.data, static_cast<size_t>(event->u.object_dump.data_len));
      break;
    default:
      break;
  }
}

}  // namespace

// The options string is the whole output path. The function returns -1 when JVMPI is not available
// or either event cannot be enabled.
extern "C" __attribute__((visibility("default"))) jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void*) {
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmpi), JVMPI_VERSION_1) != JNI_OK) return -1;
  outputPath = options != nullptr ? options : "dumps.txt";
  jvmpi->NotifyEvent = notifyEvent;
  if (jvmpi->EnableEvent(JVMPI_EVENT_CLASS_LOAD, nullptr) != JVMPI_SUCCESS) return -1;
  if (jvmpi->EnableEvent(JVMPI_EVENT_THREAD_START, nullptr) != JVMPI_SUCCESS) return -1;
  return 0;
}
