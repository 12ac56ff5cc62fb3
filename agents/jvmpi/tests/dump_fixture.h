// What the dump tests share: a profiler that keeps the dumps it is sent, a decoder of their
// bytes (numbers big-endian, identifiers in the machine's own order and width) and the
// workload whose heap, roots and monitors the dumps are compared with. One VM and one provider
// serve each program.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dump_reader.h"
#include "jvmpi.h"
#include "k5sim.h"
#include "k5vm.h"
#include "provider_vm.h"

namespace {

// ---- What a profiler keeps of a dump event -----------------------------------------------------

struct Trace {
  // The thread the trace belongs to, taken from the trace's env_id.
  JNIEnv* env;
  std::vector<JVMPI_CallFrame> frames;
};
// One dump event as the tests keep it; only the fields of its own type are filled, and level stays
// -1 except for heap dumps.
struct Dump {
  jint type = 0;
  jint level = -1;
  std::string bytes;
  // Set for an object dump whose data pointer was null, which tells that case apart from a dump
  // with zero bytes.
  bool nullData = false;
  std::vector<Trace> traces;
  std::vector<jint> status;
};
// Every dump received since a test last cleared it, in arrival order.
std::vector<Dump> dumps;
// Optional hook a test installs to act inside the provider's callback; it runs after the dump, if
// any, has been recorded.
std::function<void(JVMPI_Event*)> inCallback;

// Reads the entry at index count as well, so the provider's list must hold count+1 entries.
inline void copyTraces(Dump* d, JVMPI_CallTrace* traces, jint count) {
  for (jint i = 0; i < count; i++)
    d->traces.push_back({traces[i].env_id, std::vector<JVMPI_CallFrame>(traces[i].frames, traces[i].frames + traces[i].num_frames)});
  // The list ends with an entry without frames.
  EXPECT_EQ(traces[count].frames, nullptr);
}

inline void notify(JVMPI_Event* event) {
  // Requested events carry JVMPI_REQUESTED_EVENT on top of their type; it is cleared before
  // comparing, and dumps are expected only as requested events.
  jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
  if (type == JVMPI_EVENT_HEAP_DUMP || type == JVMPI_EVENT_OBJECT_DUMP || type == JVMPI_EVENT_MONITOR_DUMP) {
    EXPECT_TRUE(event->event_type & JVMPI_REQUESTED_EVENT);
    Dump d;
    d.type = type;
    if (type == JVMPI_EVENT_HEAP_DUMP) {
      d.level = event->u.heap_dump.dump_level;
      // The bytes are copied into the Dump so they can be checked after the callback returns.
      d.bytes.assign(event->u.heap_dump.begin, event->u.heap_dump.end);
      copyTraces(&d, event->u.heap_dump.traces, event->u.heap_dump.num_traces);
    } else if (type == JVMPI_EVENT_OBJECT_DUMP) {
      d.nullData = event->u.object_dump.data == nullptr;
      if (event->u.object_dump.data) d.bytes.assign(event->u.object_dump.data, event->u.object_dump.data_len);
    } else {
      d.bytes.assign(event->u.monitor_dump.begin, event->u.monitor_dump.end);
      copyTraces(&d, event->u.monitor_dump.traces, event->u.monitor_dump.num_traces);
      // One status per trace, so the statuses line up with the traces' thread order.
      d.status.assign(event->u.monitor_dump.threads_status,
                      event->u.monitor_dump.threads_status + event->u.monitor_dump.num_traces);
    }
    dumps.push_back(d);
  }
  if (inCallback) inCallback(event);
}

// ---- The decoder ----------------------------------------------------------------------------------

bool isObjectType(const char* signature) { return signature[0] == 'L' || signature[0] == '['; }

// One decoded heap-dump record; which fields mean anything depends on tag, and the rest keep their
// defaults.
struct Record {
  uint8_t tag = 0;
  void* object = nullptr;  // the record's first id
  void* second = nullptr;  // global ref, env, superclass, element class, ...
  // Frame number for JNI-local and Java-frame roots; stays 0 for every other tag.
  uint32_t frame = 0;
  // class dump
  void* loader = nullptr;
  std::vector<void*> words;  // signers, protection domain, name, reserved
  // Size the class dump states for instances; the tests compare it with the VM class's instance
  // size plus the object header.
  uint32_t instanceSize = 0;
  std::vector<void*> interfaces;
  struct Constant {
    uint16_t index;
    uint8_t type;
    void* value;
  };
  std::vector<Constant> constants;
  std::vector<uint64_t> values;  // statics, instance fields, array elements
  // instance and array dumps
  uint32_t count = 0;  // byte count (instances) or element count (arrays)
  uint8_t elementType = 0;
  std::string valueBytes;
};

// Maps a class object id from a dump back to the VM's class, or null if the VM knows no such
// class; the decoder needs it to know how many interfaces and fields follow.
inline K5Class* classOf(void* classObject) { return k5vm_classFromClassObject(vm, static_cast<K5Object*>(classObject)); }

// Walks the bytes record by record, each led by a one-byte tag. Counts the dump does not state
// (interfaces, static and instance fields) come from the VM's class, and below level 2 only
// reference-typed fields and no primitive array elements are read. On an unknown tag, unknown
// class or short record it sets error and returns the records decoded so far.
inline std::vector<Record> decodeHeap(const std::string& bytes, int level, std::string* error) {
  std::vector<Record> out;
  Reader r(bytes);
  while (r.more()) {
    Record rec;
    rec.tag = r.u1();
    switch (rec.tag) {
      // All four of these roots start with the object id and a second id; the JNI-local and
      // Java-frame roots then add a frame number.
      case JVMPI_GC_ROOT_JNI_GLOBAL:
      case JVMPI_GC_ROOT_THREAD_BLOCK:
      case JVMPI_GC_ROOT_JNI_LOCAL:
      case JVMPI_GC_ROOT_JAVA_FRAME:
        rec.object = r.id();
        rec.second = r.id();
        // The roots in a frame name it too.
        if (rec.tag == JVMPI_GC_ROOT_JNI_LOCAL || rec.tag == JVMPI_GC_ROOT_JAVA_FRAME) rec.frame = r.u4();
        break;
      case JVMPI_GC_ROOT_STICKY_CLASS:
      case JVMPI_GC_ROOT_MONITOR_USED:
        rec.object = r.id();
        break;
      case JVMPI_GC_CLASS_DUMP: {
        rec.object = r.id();
        rec.second = r.id();
        rec.loader = r.id();
        for (int i = 0; i < 4; i++) rec.words.push_back(r.id());
        rec.instanceSize = r.u4();
        K5Class* clazz = classOf(rec.object);
        if (!clazz) {
          *error = "class dump of an unknown class object";
          return out;
        }
        // One id per interface the VM class declares, in declaration order.
        for (uint32_t i = 0; i < clazz->interfaceCount; i++) rec.interfaces.push_back(r.id());
        uint16_t constants = r.u2();
        for (uint16_t i = 0; i < constants; i++) {
          Record::Constant c;
          c.index = r.u2();
          c.type = r.u1();
          c.value = r.id();
          rec.constants.push_back(c);
        }
        for (uint32_t i = 0; i < clazz->fieldCount; i++) {
          const K5Field& f = clazz->fields[i];
          // Only statics are in a class dump, and below level 2 primitive statics are left out, so
          // app/Point yields 42 and p at level 2 but just p at level 1.
          if (!(f.modifiers & K5_ACC_STATIC) || (level < 2 && !isObjectType(f.signature))) continue;
          rec.values.push_back(readValue(&r, f.signature[0]));
        }
        break;
      }
      case JVMPI_GC_INSTANCE_DUMP: {
        rec.object = r.id();
        rec.second = r.id();
        rec.count = r.u4();
        // The byte count frames the values, so a field list that differs from what was written
        // shows up as leftover or missing bytes below.
        rec.valueBytes = r.raw(rec.count);
        // Decode the values from the class chain, as a consumer that knows the classes would.
        Reader values(rec.valueBytes);
        // The walk starts at the object's class and climbs superclasses, so a subclass's own
        // fields come before inherited ones.
        for (K5Class* c = classOf(rec.second); c; c = c->superclass)
          for (uint32_t i = 0; i < c->fieldCount; i++) {
            const K5Field& f = c->fields[i];
            if ((f.modifiers & K5_ACC_STATIC) || (level < 2 && !isObjectType(f.signature))) continue;
            rec.values.push_back(readValue(&values, f.signature[0]));
          }
        if (values.bad || values.p != values.end) {
          *error = "instance values do not match the byte count";
          return out;
        }
        break;
      }
      case JVMPI_GC_OBJ_ARRAY_DUMP:
        rec.object = r.id();
        rec.count = r.u4();
        rec.second = r.id();
        // Elements of an object array are ids, kept in values as addresses.
        for (uint32_t i = 0; i < rec.count; i++) rec.values.push_back(reinterpret_cast<uintptr_t>(r.id()));
        break;
      case JVMPI_GC_PRIM_ARRAY_DUMP: {
        rec.object = r.id();
        rec.count = r.u4();
        rec.elementType = r.u1();
        // Below level 2 the record ends at the element type; no elements follow.
        if (level < 2) break;
        static const std::map<uint8_t, char> kTypes = {{JVMPI_BOOLEAN, 'Z'}, {JVMPI_BYTE, 'B'}, {JVMPI_CHAR, 'C'},
                                                        {JVMPI_SHORT, 'S'},   {JVMPI_INT, 'I'},  {JVMPI_FLOAT, 'F'},
                                                        {JVMPI_LONG, 'J'},    {JVMPI_DOUBLE, 'D'}};
        auto type = kTypes.find(rec.elementType);
        if (type == kTypes.end()) {
          *error = "bad element type";
          return out;
        }
        for (uint32_t i = 0; i < rec.count; i++) rec.values.push_back(readValue(&r, type->second));
        break;
      }
      default:
        *error = "unknown tag " + std::to_string(rec.tag) + " at " + std::to_string(out.size());
        return out;
    }
    // Reader calls on short input return zero and set bad instead of stopping, so one check after
    // each record catches any overrun inside it.
    if (r.bad) {
      *error = "record " + std::to_string(out.size()) + " is cut short";
      return out;
    }
    out.push_back(rec);
  }
  return out;
}

// Java monitors carry an object id, raw monitors a name and a handle id; both then give owner,
// entry count and the entering and waiting threads.
struct MonitorRecord {
  uint8_t tag;
  void* object = nullptr;  // Java monitors
  void* name = nullptr;    // raw monitors
  void* handle = nullptr;
  void* owner;
  uint32_t entries;
  std::vector<void*> entering, waiting;
};

// Each record is a tag, its ids, the owner, a u4 entry count, then two counted id lists, entering
// first and waiting second; a bad tag or short record stops decoding with error set.
inline std::vector<MonitorRecord> decodeMonitors(const std::string& bytes, std::string* error) {
  std::vector<MonitorRecord> out;
  Reader r(bytes);
  while (r.more()) {
    MonitorRecord m;
    m.tag = r.u1();
    if (m.tag == JVMPI_MONITOR_JAVA) {
      m.object = r.id();
    } else if (m.tag == JVMPI_MONITOR_RAW) {
      m.name = r.id();
      m.handle = r.id();
    } else {
      *error = "unknown monitor tag " + std::to_string(m.tag);
      return out;
    }
    m.owner = r.id();
    m.entries = r.u4();
    for (auto* list : {&m.entering, &m.waiting}) {
      uint32_t n = r.u4();
      // The loop also stops on bad, so a large count read from cut-short input cannot drive a long
      // run of null ids.
      for (uint32_t i = 0; i < n && !r.bad; i++) list->push_back(r.id());
    }
    if (r.bad) {
      *error = "monitor record " + std::to_string(out.size()) + " is cut short";
      return out;
    }
    out.push_back(m);
  }
  return out;
}

// ---- The workload --------------------------------------------------------------------------------

const char* const kWorkload = R"(class app/Shape
end
class app/Point source=Point.java
  field x I
  field next Lapp/Point;
  field label Ljava/lang/String;
  field big J
  field flag Z
  field ratio D
  field ch C
  field tiny B
  field sh S
  field f F
  field count I static
  field origin Lapp/Point; static
  method run ()V lines=0:5
  method nat ()V native
  const class java/lang/Object
  const string hello
  const class app/Missing
end
class app/Point3 super=app/Point interfaces=app/Shape,app/Gone
  field z I
end
class app/Empty
end
load app/Shape
load app/Point
load app/Point3
load app/Empty
start t1 name=Worker
start t2 name=Blocked
start t3 name=Waiter
t1 alloc p app/Point
t1 alloc q app/Point3
t1 alloc e app/Empty
t1 set p.x 1
t1 set p.next q
t1 set p.big 0x0102030405060708
t1 set p.flag 1
t1 set p.ch 0x41
t1 set p.tiny -1
t1 set p.sh 0x1234
t1 set p.f 1.5
t1 set p.ratio 2.0
t1 set q.x 7
t1 set q.z 3
t1 set app/Point.count 42
t1 set app/Point.origin p
t1 newarray ints I 3
t1 set ints[1] -2
t1 newarray empty I 0
t1 newarray refs app/Point 2
t1 set refs[0] p
t1 newarray norefs app/Point 0
t1 globalref g1 refs
t1 call app/Point.run()V this=p pc=0
t1 slot q
t1 call app/Point.nat()V this=q
t1 localref ints
t1 lock p
t1 lock p
t2 lock p
t3 lock q
t3 wait q 0
)";

// Lookups of what the workload named: objects such as p and ints, threads by their name= value
// such as Worker.
inline K5Object* named(const char* name) { return k5sim_namedObject(vm, name); }
inline K5VMThread* thread(const char* name) { return k5sim_namedThread(vm, name); }
// The id heap dumps use for a loaded class: its class object.
inline void* classObject(const char* name) { return k5vm_findClass(vm, name, nullptr)->classObject; }

// One VM with the workload played serves every test of the program, so a test sees what earlier
// tests left behind.
class VmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    startProviderVm(notify);
    // A fatal failure raised while starting the VM stops here, before the workload is played.
    if (::testing::Test::HasFatalFailure()) return;
    std::string error;
    ASSERT_EQ(k5sim_playText(vm, kWorkload, &error), 0) << error;
  }
  void TearDown() override {
    // Shutdown interrupts the waiter and lets go of the held monitors.
    k5sim_shutdown(vm, 0);
    // Every dump was sized right.
    for (const std::string& record : k5sim_traceRecords(vm))
      EXPECT_EQ(record.find("writeSize"), std::string::npos) << record;
    k5sim_destroyVM(vm);
  }
};

// Each test starts with no kept dumps and no callback hook.
class Dumps : public ::testing::Test {
 protected:
  void SetUp() override {
    dumps.clear();
    inCallback = nullptr;
  }
  // Clears the list, requests a heap dump at the level and expects it delivered before
  // RequestEvent returns; a default Dump with no bytes comes back when nothing arrived.
  static Dump heapDump(jint level) {
    dumps.clear();
    JVMPI_HeapDumpArg arg{level};
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_EQ(dumps.size(), 1u);
    return dumps.empty() ? Dump{} : dumps[0];
  }
  // Decodes at the level the dump reports and fails the test on any decode error.
  static std::vector<Record> records(const Dump& dump) {
    std::string error;
    std::vector<Record> out = decodeHeap(dump.bytes, dump.level, &error);
    EXPECT_EQ(error, "");
    return out;
  }
  // First record with the tag whose first id is object, or null.
  static const Record* find(const std::vector<Record>& all, uint8_t tag, const void* object) {
    for (const Record& r : all)
      if (r.tag == tag && r.object == object) return &r;
    return nullptr;
  }
};

}  // namespace

::testing::Environment* const kDumpsEnvironment = ::testing::AddGlobalTestEnvironment(new VmEnvironment);
