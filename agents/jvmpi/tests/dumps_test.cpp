// The provider's heap, object and monitor dumps, read back by a decoder of this test (numbers
// big-endian, identifiers in the machine's own order and width) and compared with the heap,
// the roots and the monitors the workload built. One VM and one provider serve the program.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "failure_loop.h"
#include "k5jvmpi.h"
#include "k5sim.h"
#include "k5vm.h"

namespace {

// Width of an id in the dumps: a pointer's size, 8 bytes on 64-bit builds.
constexpr size_t kId = sizeof(void*);

// Set once by VmEnvironment::SetUp and used by every test and helper.
K5JavaVM* vm = nullptr;
// The provider's interface table for this VM, with NotifyEvent pointed at notify.
JVMPI_Interface* jvmpi = nullptr;

// ---- What a profiler keeps of a dump event -----------------------------------------------------

struct Trace {
  // Thread of the trace, from env_id; tests compare it directly with VM thread pointers.
  JNIEnv* env;
  std::vector<JVMPI_CallFrame> frames;
};
// A kept dump event; type is the event type with the requested flag removed.
struct Dump {
  jint type = 0;
  jint level = -1;
  std::string bytes;
  // True when an object dump came with a null data pointer.
  bool nullData = false;
  std::vector<Trace> traces;
  // Thread statuses of a monitor dump, one per trace.
  std::vector<jint> status;
};
// Dumps received since it was last cleared, oldest first.
std::vector<Dump> dumps;
// Set by a test to run code inside the provider's event callback, for example to call RequestEvent
// during a collection.
std::function<void(JVMPI_Event*)> inCallback;

// Copies each trace's frames into vectors the Dump owns; it also reads index count, so the list
// must be count+1 long.
void copyTraces(Dump* d, JVMPI_CallTrace* traces, jint count) {
  for (jint i = 0; i < count; i++)
    d->traces.push_back({traces[i].env_id, std::vector<JVMPI_CallFrame>(traces[i].frames, traces[i].frames + traces[i].num_frames)});
  // The list ends with an entry without frames.
  EXPECT_EQ(traces[count].frames, nullptr);
}

void notify(JVMPI_Event* event) {
  // Strips JVMPI_REQUESTED_EVENT so requested and sent events compare by type alone.
  jint type = event->event_type & ~JVMPI_REQUESTED_EVENT;
  if (type == JVMPI_EVENT_HEAP_DUMP || type == JVMPI_EVENT_OBJECT_DUMP || type == JVMPI_EVENT_MONITOR_DUMP) {
    // The three dump types are produced only on request.
    EXPECT_TRUE(event->event_type & JVMPI_REQUESTED_EVENT);
    Dump d;
    d.type = type;
    if (type == JVMPI_EVENT_HEAP_DUMP) {
      d.level = event->u.heap_dump.dump_level;
      d.bytes.assign(event->u.heap_dump.begin, event->u.heap_dump.end);
      copyTraces(&d, event->u.heap_dump.traces, event->u.heap_dump.num_traces);
    } else if (type == JVMPI_EVENT_OBJECT_DUMP) {
      d.nullData = event->u.object_dump.data == nullptr;
      if (event->u.object_dump.data) d.bytes.assign(event->u.object_dump.data, event->u.object_dump.data_len);
    } else {
      d.bytes.assign(event->u.monitor_dump.begin, event->u.monitor_dump.end);
      copyTraces(&d, event->u.monitor_dump.traces, event->u.monitor_dump.num_traces);
      d.status.assign(event->u.monitor_dump.threads_status,
                      event->u.monitor_dump.threads_status + event->u.monitor_dump.num_traces);
    }
    dumps.push_back(d);
  }
  // Runs for every event, dump or not, after any dump has been recorded.
  if (inCallback) inCallback(event);
}

// ---- The decoder ----------------------------------------------------------------------------------

struct Reader {
  // Next byte to read; never moves past end.
  const uint8_t* p;
  const uint8_t* end;
  // Latched on the first short read; p then sits at end, so every later read also fails and
  // returns zero or null.
  bool bad = false;
  explicit Reader(const std::string& s)
      : p(reinterpret_cast<const uint8_t*>(s.data())), end(reinterpret_cast<const uint8_t*>(s.data()) + s.size()) {}
  // Stops a decode loop at the end of the bytes or after a short read.
  bool more() const { return !bad && p < end; }
  // Reads n bytes as one big-endian number: bytes 00 00 01 02 give 0x102, that is 258. A short
  // read sets bad, moves p to end and yields 0.
  uint64_t number(size_t n) {
    if (static_cast<size_t>(end - p) < n) {
      bad = true;
      p = end;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) v = (v << 8) | *p++;  // big-endian
    return v;
  }
  uint8_t u1() { return static_cast<uint8_t>(number(1)); }
  uint16_t u2() { return static_cast<uint16_t>(number(2)); }
  uint32_t u4() { return static_cast<uint32_t>(number(4)); }
  uint64_t u8() { return number(8); }
  // Ids are copied raw, in host byte order and width, unlike the big-endian numbers, so they
  // compare directly with VM pointers.
  void* id() {
    if (static_cast<size_t>(end - p) < kId) {
      bad = true;
      p = end;
      return nullptr;
    }
    void* v;
    memcpy(&v, p, kId);  // the machine's own order
    p += kId;
    return v;
  }
  // Takes n bytes as they are; short input sets bad and yields an empty string.
  std::string raw(size_t n) {
    if (static_cast<size_t>(end - p) < n) {
      bad = true;
      p = end;
      return "";
    }
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

// A value as the consumer reads it from a field's signature: numbers as unsigned, ids as
// addresses.
uint64_t readValue(Reader* r, char type) {
  // Reads by the signature's first character and zero-extends, so the byte -1 reads as 0xFF and
  // the int -2 as 0xFFFFFFFE; floats and doubles come back as their bit patterns, and any other
  // character, as for L or [, reads an id.
  switch (type) {
    case 'B':
    case 'Z': return r->u1();
    case 'C':
    case 'S': return r->u2();
    case 'F':
    case 'I': return r->u4();
    case 'J':
    case 'D': return r->u8();
    default: return reinterpret_cast<uintptr_t>(r->id());
  }
}
// True for reference types, the only fields a level-1 dump keeps.
bool isObjectType(const char* signature) { return signature[0] == 'L' || signature[0] == '['; }

// Decoded heap record; fields a tag does not use keep their defaults, so tests can compare them
// with nullptr and 0 directly.
struct Record {
  uint8_t tag = 0;
  void* object = nullptr;  // the record's first id
  void* second = nullptr;  // global ref, env, superclass, element class, ...
  // Frame number for JNI-local and Java-frame roots; in Worker's stack the top frame, nat, is 1
  // and run is 2.
  uint32_t frame = 0;
  // class dump
  void* loader = nullptr;
  std::vector<void*> words;  // signers, protection domain, name, reserved
  // Instance size stated in the class dump; the test expects the VM's instance size plus the
  // object header.
  uint32_t instanceSize = 0;
  // One id per interface of the class; app/Point3 names app/Gone, which is never defined, and gets
  // a null id for it.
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
  // The JVMPI type code of a primitive array's elements.
  uint8_t elementType = 0;
  // An instance's field bytes kept as sent, so tests can also check their raw byte order.
  std::string valueBytes;
};

// Class of a class-object id, null when the VM has none; the decoder needs it because dumps do not
// state interface and field counts.
K5Class* classOf(void* classObject) { return k5vm_classFromClassObject(vm, static_cast<K5Object*>(classObject)); }

// Decodes tag-led records until the bytes end; counts the dump does not carry come from the VM's
// class, and the level decides which fields were written. Errors set error and return what was
// decoded so far, so a caller must check error.
std::vector<Record> decodeHeap(const std::string& bytes, int level, std::string* error) {
  std::vector<Record> out;
  Reader r(bytes);
  while (r.more()) {
    Record rec;
    rec.tag = r.u1();
    switch (rec.tag) {
      // Global and thread-block roots carry two ids; the local and frame roots below add a frame
      // number.
      case JVMPI_GC_ROOT_JNI_GLOBAL:
        rec.object = r.id();
        rec.second = r.id();
        break;
      case JVMPI_GC_ROOT_JNI_LOCAL:
      case JVMPI_GC_ROOT_JAVA_FRAME:
        rec.object = r.id();
        rec.second = r.id();
        rec.frame = r.u4();
        break;
      case JVMPI_GC_ROOT_STICKY_CLASS:
      case JVMPI_GC_ROOT_MONITOR_USED:
        rec.object = r.id();
        break;
      case JVMPI_GC_ROOT_THREAD_BLOCK:
        rec.object = r.id();
        rec.second = r.id();
        break;
      case JVMPI_GC_CLASS_DUMP: {
        rec.object = r.id();
        rec.second = r.id();
        rec.loader = r.id();
        for (int i = 0; i < 4; i++) rec.words.push_back(r.id());
        rec.instanceSize = r.u4();
        K5Class* clazz = classOf(rec.object);
        // Without the class the field and interface counts are unknown and the rest of the bytes
        // cannot be framed, so decoding stops.
        if (!clazz) {
          *error = "class dump of an unknown class object";
          return out;
        }
        for (uint32_t i = 0; i < clazz->interfaceCount; i++) rec.interfaces.push_back(r.id());
        uint16_t constants = r.u2();
        for (uint16_t i = 0; i < constants; i++) {
          Record::Constant c;
          c.index = r.u2();
          c.type = r.u1();
          c.value = r.id();
          rec.constants.push_back(c);
        }
        // Statics appear in the class's own field order; below level 2 only reference statics, so
        // app/Point gives {42, p} at level 2 and {p} at level 1.
        for (uint32_t i = 0; i < clazz->fieldCount; i++) {
          const K5Field& f = clazz->fields[i];
          if (!(f.modifiers & K5_ACC_STATIC) || (level < 2 && !isObjectType(f.signature))) continue;
          rec.values.push_back(readValue(&r, f.signature[0]));
        }
        break;
      }
      case JVMPI_GC_INSTANCE_DUMP: {
        rec.object = r.id();
        rec.second = r.id();
        rec.count = r.u4();
        // An instance's values are framed by the byte count, not by the outer Reader, so they are
        // read through their own Reader.
        rec.valueBytes = r.raw(rec.count);
        // Decode the values from the class chain, as a consumer that knows the classes would.
        Reader values(rec.valueBytes);
        // Fields of the object's class first, then each superclass's, up to the root class.
        for (K5Class* c = classOf(rec.second); c; c = c->superclass)
          for (uint32_t i = 0; i < c->fieldCount; i++) {
            const K5Field& f = c->fields[i];
            if ((f.modifiers & K5_ACC_STATIC) || (level < 2 && !isObjectType(f.signature))) continue;
            rec.values.push_back(readValue(&values, f.signature[0]));
          }
        // Leftover or missing bytes mean the dumped fields differ from the VM's field list.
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
        // Elements are ids kept as addresses; an element never set reads as 0.
        for (uint32_t i = 0; i < rec.count; i++) rec.values.push_back(reinterpret_cast<uintptr_t>(r.id()));
        break;
      case JVMPI_GC_PRIM_ARRAY_DUMP: {
        rec.object = r.id();
        rec.count = r.u4();
        rec.elementType = r.u1();
        // Lower levels give only the count and the element type.
        if (level < 2) break;
        // Translates JVMPI element types to signature letters so readValue knows each element's
        // width.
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
    // One check per record suffices because every read after a short one also fails.
    if (r.bad) {
      *error = "record " + std::to_string(out.size()) + " is cut short";
      return out;
    }
    out.push_back(rec);
  }
  return out;
}

// Decoded monitor record: a Java monitor names its object, a raw one its name and handle, then
// owner, entry count and the threads entering and waiting.
struct MonitorRecord {
  uint8_t tag;
  void* object = nullptr;  // Java monitors
  void* name = nullptr;    // raw monitors
  void* handle = nullptr;
  void* owner;
  uint32_t entries;
  std::vector<void*> entering, waiting;
};

// Each record: tag, its ids, owner id, a u4 entry count, then a u4 count and ids for entering
// threads and the same for waiting ones; an unknown tag or short record stops with error set.
std::vector<MonitorRecord> decodeMonitors(const std::string& bytes, std::string* error) {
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
      // Stops on bad so a count read from cut-short input cannot drive a long loop of null ids.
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
K5Object* named(const char* name) { return k5sim_namedObject(vm, name); }
K5VMThread* thread(const char* name) { return k5sim_namedThread(vm, name); }
// The id a dump uses for a loaded class: its class object.
void* classObject(const char* name) { return k5vm_findClass(vm, name, nullptr)->classObject; }

// Builds one VM for the whole program: loads the agent, takes its JVMPI table, routes events to
// notify and plays the workload; tests then share that state.
class VmEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Libraries are looked up under VORK_BUILD_DIR/lib, or build/lib when the variable is unset.
    std::string build = getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build";
    std::string error;
    // Asks for tracing of k5jvmpi, the module name the provider registers, so TearDown can scan
    // its records.
    vm = k5sim_createVM({"-Xlibpath:" + build + "/lib", "-Xtrace:k5jvmpi"}, &error);
    ASSERT_NE(vm, nullptr) << error;
    ASSERT_EQ(k5sim_loadAgent(vm, "K5JPI24", "", &error), 0) << error;
    JavaVM* javaVM = reinterpret_cast<JavaVM*>(vm);
    // The provider's table is reached through GetEnv with JVMPI_VERSION_1, as a profiler would
    // reach it.
    ASSERT_EQ(javaVM->functions->GetEnv(javaVM, reinterpret_cast<void**>(&jvmpi), JVMPI_VERSION_1), JNI_OK);
    // Installed before the VM is marked initialised and the workload runs, so their events already
    // go to notify.
    jvmpi->NotifyEvent = notify;
    k5sim_initialized(vm);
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

class Dumps : public ::testing::Test {
 protected:
  // Each test starts with no kept dumps and no callback hook, whatever the previous test left.
  void SetUp() override {
    dumps.clear();
    inCallback = nullptr;
  }
  // Delivery is expected within RequestEvent, so afterwards dumps holds exactly this request's
  // dump.
  static Dump heapDump(jint level) {
    dumps.clear();
    JVMPI_HeapDumpArg arg{level};
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_EQ(dumps.size(), 1u);
    // A default Dump with no bytes comes back when nothing arrived, once the size check has
    // already failed.
    return dumps.empty() ? Dump{} : dumps[0];
  }
  // Decodes at the level the dump itself reports and fails the test on any decode error.
  static std::vector<Record> records(const Dump& dump) {
    std::string error;
    std::vector<Record> out = decodeHeap(dump.bytes, dump.level, &error);
    EXPECT_EQ(error, "");
    return out;
  }
  // First record of the tag whose first id is object; null if there is none.
  static const Record* find(const std::vector<Record>& all, uint8_t tag, const void* object) {
    for (const Record& r : all)
      if (r.tag == tag && r.object == object) return &r;
    return nullptr;
  }
};

// Bit patterns of floating values, to compare with what readValue returns for D and F.
uint64_t bitsOf(double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  return v;
}
// Zero-extended to 64 bits, like an F value from readValue.
uint64_t bitsOf(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}

// Checks a level-2 heap dump against the workload: section order, Worker's roots, global and
// sticky roots, class dumps, instance and array values, and traces.
TEST_F(Dumps, Level2HeapDumpHoldsEveryRootClassAndObjectInSectionOrder) {
  Dump dump = heapDump(JVMPI_DUMP_LEVEL_2);
  EXPECT_EQ(dump.level, 2);
  std::vector<Record> all = records(dump);
  ASSERT_FALSE(all.empty());

  // Sections: thread roots, global roots, sticky classes, class dumps, heap objects.
  auto section = [](uint8_t tag) {
    // Ranks a tag by section; monitor-used roots and all object dumps share the last rank, because
    // a monitor root sits among the objects.
    switch (tag) {
      case JVMPI_GC_ROOT_JNI_LOCAL:
      case JVMPI_GC_ROOT_JAVA_FRAME:
      case JVMPI_GC_ROOT_THREAD_BLOCK: return 0;
      case JVMPI_GC_ROOT_JNI_GLOBAL: return 1;
      case JVMPI_GC_ROOT_STICKY_CLASS: return 2;
      case JVMPI_GC_CLASS_DUMP: return 3;
      default: return 4;
    }
  };
  // Ranks never fall along the dump, so a section may be empty but none comes out of order.
  for (size_t i = 1; i < all.size(); i++) EXPECT_LE(section(all[i - 1].tag), section(all[i].tag)) << i;

  // Worker's stack: nat (frame 1, native) with its receiver and its local reference, then run
  // (frame 2) with its receiver and the slot; then the thread block root.
  K5VMThread* worker = thread("Worker");
  // Roots whose second id is the Worker thread, in dump order.
  std::vector<const Record*> roots;
  for (const Record& r : all)
    if (r.second == worker && (r.tag == JVMPI_GC_ROOT_JNI_LOCAL || r.tag == JVMPI_GC_ROOT_JAVA_FRAME ||
                               r.tag == JVMPI_GC_ROOT_THREAD_BLOCK))
      roots.push_back(&r);
  // Two roots from nat (receiver q, local reference ints), two from run (receiver p, slot q) and
  // the thread block: five.
  ASSERT_EQ(roots.size(), 5u);
  struct Expected {
    uint8_t tag;
    void* object;
    uint32_t frame;
  } expected[] = {{JVMPI_GC_ROOT_JNI_LOCAL, named("q"), 1},
                  {JVMPI_GC_ROOT_JNI_LOCAL, named("ints"), 1},
                  {JVMPI_GC_ROOT_JAVA_FRAME, named("p"), 2},
                  {JVMPI_GC_ROOT_JAVA_FRAME, named("q"), 2},
                  {JVMPI_GC_ROOT_THREAD_BLOCK, worker->threadObject, 0}};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(roots[i]->tag, expected[i].tag) << i;
    EXPECT_EQ(roots[i]->object, expected[i].object) << i;
    EXPECT_EQ(roots[i]->frame, expected[i].frame) << i;
  }
  // Every VM thread has its block root, the main thread's first.
  std::vector<const Record*> blocks;
  for (const Record& r : all)
    if (r.tag == JVMPI_GC_ROOT_THREAD_BLOCK) blocks.push_back(&r);
  // One trace per VM thread, so the block-root count must equal the trace count.
  ASSERT_EQ(blocks.size(), dump.traces.size());
  EXPECT_EQ(blocks[0]->second, vm->mainThread);

  // The global reference to refs.
  const Record* global = find(all, JVMPI_GC_ROOT_JNI_GLOBAL, named("refs"));
  ASSERT_NE(global, nullptr);
  EXPECT_NE(global->second, nullptr);
  // The second id is the global reference itself, which resolves back to refs.
  EXPECT_EQ(k5vm_objectFromRef(static_cast<jobject>(global->second)), named("refs"));
  // System classes are sticky.
  EXPECT_NE(find(all, JVMPI_GC_ROOT_STICKY_CLASS, classObject("app/Point")), nullptr);
  EXPECT_NE(find(all, JVMPI_GC_ROOT_STICKY_CLASS, classObject("java/lang/Object")), nullptr);

  // Class dumps.
  const Record* point = find(all, JVMPI_GC_CLASS_DUMP, classObject("app/Point"));
  ASSERT_NE(point, nullptr);
  K5Class* pointClass = k5vm_findClass(vm, "app/Point", nullptr);
  // For a class dump the second id is the superclass: java/lang/Object for app/Point.
  EXPECT_EQ(point->second, classObject("java/lang/Object"));
  EXPECT_EQ(point->loader, nullptr);
  // All four words are null ids for app/Point, as is its loader.
  EXPECT_EQ(point->words, std::vector<void*>(4, nullptr));
  // The stated size counts the object header on top of the VM's instance size.
  EXPECT_EQ(point->instanceSize, pointClass->instanceSize + K5_OBJECT_HEADER_SIZE);
  // The three constants in workload order, indexed 1 to 3: the Object class, the string hello and
  // the undefined app/Missing.
  ASSERT_EQ(point->constants.size(), 3u);
  EXPECT_EQ(point->constants[0].index, 1);
  EXPECT_EQ(point->constants[0].value, classObject("java/lang/Object"));
  EXPECT_EQ(point->constants[1].index, 2);
  // The string constant's id is whatever the VM holds in pool slot 2, and must not be null.
  EXPECT_EQ(point->constants[1].value, pointClass->constantPool[2].value);
  EXPECT_NE(point->constants[1].value, nullptr);
  EXPECT_EQ(point->constants[2].index, 3);
  EXPECT_EQ(point->constants[2].value, nullptr);  // unresolved
  for (const auto& c : point->constants) EXPECT_EQ(c.type, 0);
  // Level-2 statics of app/Point in field order: count is 42, origin is p.
  EXPECT_EQ(point->values, (std::vector<uint64_t>{42, reinterpret_cast<uintptr_t>(named("p"))}));
  const Record* point3 = find(all, JVMPI_GC_CLASS_DUMP, classObject("app/Point3"));
  ASSERT_NE(point3, nullptr);
  EXPECT_EQ(point3->second, classObject("app/Point"));
  // app/Gone is never defined, so its interface slot is a null id.
  EXPECT_EQ(point3->interfaces, (std::vector<void*>{classObject("app/Shape"), nullptr}));
  EXPECT_TRUE(point3->constants.empty());

  // p: locked, so its busy monitor root comes right before its instance dump.
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i].tag != JVMPI_GC_INSTANCE_DUMP || all[i].object != named("p")) continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(all[i - 1].tag, JVMPI_GC_ROOT_MONITOR_USED);
    EXPECT_EQ(all[i - 1].object, named("p"));
  }
  // e is never locked, so it gets no monitor-used root.
  EXPECT_EQ(find(all, JVMPI_GC_ROOT_MONITOR_USED, named("e")), nullptr);
  const Record* p = find(all, JVMPI_GC_INSTANCE_DUMP, named("p"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->second, classObject("app/Point"));
  // Ten fields in declaration order: x, next, label, big, flag, ratio, ch, tiny, sh, f; with
  // 8-byte ids that is 4+8+8+8+1+8+2+1+2+4 = 46 bytes.
  EXPECT_EQ(p->count, 4 + kId + kId + 8 + 1 + 8 + 2 + 1 + 2 + 4);
  EXPECT_EQ(p->valueBytes.substr(0, 4), std::string("\0\0\0\1", 4));  // the int 1, big-endian
  // label was never set, so it reads 0; tiny's -1 reads 0xFF because values come back unsigned.
  EXPECT_EQ(p->values, (std::vector<uint64_t>{1, reinterpret_cast<uintptr_t>(named("q")), 0, 0x0102030405060708ULL, 1,
                                              bitsOf(2.0), 0x41, 0xFF, 0x1234, bitsOf(1.5f)}));
  // q: its own field first, then the superclass's.
  const Record* q = find(all, JVMPI_GC_INSTANCE_DUMP, named("q"));
  ASSERT_NE(q, nullptr);
  // One field of Point3 plus ten of Point; z comes first at 3, then Point's x at 7.
  ASSERT_EQ(q->values.size(), 11u);
  EXPECT_EQ(q->values[0], 3u);
  EXPECT_EQ(q->values[1], 7u);
  // A class without instance fields.
  const Record* e = find(all, JVMPI_GC_INSTANCE_DUMP, named("e"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->count, 0u);

  // Arrays.
  const Record* ints = find(all, JVMPI_GC_PRIM_ARRAY_DUMP, named("ints"));
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->elementType, JVMPI_INT);
  // The -2 at index 1 comes back as the unsigned 32-bit 0xFFFFFFFE.
  EXPECT_EQ(ints->values, (std::vector<uint64_t>{0, 0xFFFFFFFEu, 0}));
  const Record* refs = find(all, JVMPI_GC_OBJ_ARRAY_DUMP, named("refs"));
  ASSERT_NE(refs, nullptr);
  EXPECT_EQ(refs->second, classObject("app/Point"));
  // refs[1] was never set, so it reads as a null id.
  EXPECT_EQ(refs->values, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(named("p")), 0}));

  // Zero-length arrays: tag, id, count, then an element class id or an element type.
  auto recordSize = [&](const void* object) {
    // Looks for the object's id in the raw bytes and, where the byte before it is an array tag,
    // returns the record length that tag implies for zero elements.
    std::string bytes = dump.bytes;
    // The id bytes as they appear in the dump: the pointer's own bytes.
    std::string key(reinterpret_cast<const char*>(&object), kId);
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
      uint8_t tag = static_cast<uint8_t>(bytes[at - 1]);
      if (tag == JVMPI_GC_OBJ_ARRAY_DUMP) return 1 + kId + 4 + kId;
      if (tag == JVMPI_GC_PRIM_ARRAY_DUMP) return 1 + kId + 4 + 1;
    }
    return size_t(0);
  };
  EXPECT_EQ(recordSize(named("norefs")), 1 + kId + 4 + kId);  // 13 bytes on the devices
  EXPECT_EQ(recordSize(named("empty")), 1 + kId + 4 + 1);     // 10 bytes on the devices
  // The decoder agrees: both records hold a zero count.
  EXPECT_EQ(find(all, JVMPI_GC_OBJ_ARRAY_DUMP, named("norefs"))->count, 0u);
  EXPECT_EQ(find(all, JVMPI_GC_PRIM_ARRAY_DUMP, named("empty"))->count, 0u);

  // Traces: one per VM thread; Worker's has nat on top of run.
  for (const Trace& t : dump.traces) {
    // env ids are VM thread pointers, so Worker's trace is found by comparing with its thread.
    if (t.env != reinterpret_cast<JNIEnv*>(worker)) continue;
    ASSERT_EQ(t.frames.size(), 2u);
    EXPECT_EQ(k5vm_methodFromID(t.frames[0].method_id)->name, std::string("nat"));
    EXPECT_EQ(k5vm_methodFromID(t.frames[1].method_id)->name, std::string("run"));
    EXPECT_EQ(t.frames[1].lineno, 5);
  }
}

// At level 1 only reference values are written: class statics reduce to origin, p's fields to next
// and label, and primitive arrays keep count and type but no elements.
TEST_F(Dumps, Level1KeepsReferencesAndCountsButNoPrimitives) {
  std::vector<Record> all = records(heapDump(JVMPI_DUMP_LEVEL_1));
  const Record* point = find(all, JVMPI_GC_CLASS_DUMP, classObject("app/Point"));
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->values, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(named("p"))}));
  const Record* p = find(all, JVMPI_GC_INSTANCE_DUMP, named("p"));
  ASSERT_NE(p, nullptr);
  // Two reference fields at kId bytes each: 16 bytes with 8-byte ids.
  EXPECT_EQ(p->count, 2 * kId);
  EXPECT_EQ(p->values, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(named("q")), 0}));
  const Record* ints = find(all, JVMPI_GC_PRIM_ARRAY_DUMP, named("ints"));
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->count, 3u);
  EXPECT_TRUE(ints->values.empty());
  // Object arrays keep their elements at level 1.
  EXPECT_EQ(find(all, JVMPI_GC_OBJ_ARRAY_DUMP, named("refs"))->values.size(), 2u);
}

TEST_F(Dumps, DefaultLevelIsTwoAndLevel0ListsEveryHeapObject) {
  dumps.clear();
  // A null argument asks for the default level, expected to be 2 with array elements present.
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_SUCCESS);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].level, 2);
  EXPECT_NE(find(records(dumps[0]), JVMPI_GC_PRIM_ARRAY_DUMP, named("ints"))->values.size(), 0u);

  Dump zero = heapDump(JVMPI_DUMP_LEVEL_0);
  std::vector<std::pair<uint8_t, void*>> expected;
  // Level 0 is checked against the collector's own heap walk: one record per object, in the same
  // order.
  k5gc_iterateHeap(
      vm,
      [](K5JavaVM*, K5MemorySegment*, K5Object* object, void* data) {
        static_cast<std::vector<std::pair<uint8_t, void*>>*>(data)->push_back({0, object});
      },
      &expected);
  // Each level-0 record is a one-byte type followed by the object's id.
  Reader r(zero.bytes);
  std::vector<std::pair<uint8_t, void*>> got;
  while (r.more()) {
    uint8_t type = r.u1();
    got.push_back({type, r.id()});
  }
  ASSERT_FALSE(r.bad);
  ASSERT_EQ(got.size(), expected.size());
  std::map<void*, uint8_t> types;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].second, expected[i].second) << i;
    types[got[i].second] = got[i].first;
  }
  // Plain objects are typed as normal objects, primitive arrays by their element type, object
  // arrays as JVMPI_CLASS.
  EXPECT_EQ(types[named("p")], JVMPI_NORMAL_OBJECT);
  EXPECT_EQ(types[named("ints")], JVMPI_INT);
  EXPECT_EQ(types[named("refs")], JVMPI_CLASS);

  // Any other level: an empty dump.
  Dump other = heapDump(7);
  // Level 7 is none of 0, 1 or 2; the request still succeeds but sends no bytes.
  EXPECT_TRUE(other.bytes.empty());
}

// An object dump holds only records about the requested object: a class dump for a class object,
// an instance dump preceded by a monitor-used root for a locked object, a primitive array dump for
// an array.
TEST_F(Dumps, ObjectDumpsOneRecordOfTheObject) {
  struct Case {
    const char* what;
    void* object;
    std::vector<uint8_t> tags;
  } cases[] = {
      {"class object", classObject("app/Point"), {JVMPI_GC_CLASS_DUMP}},
      {"locked object", named("p"), {JVMPI_GC_ROOT_MONITOR_USED, JVMPI_GC_INSTANCE_DUMP}},
      {"plain object", named("e"), {JVMPI_GC_INSTANCE_DUMP}},
      {"array", named("ints"), {JVMPI_GC_PRIM_ARRAY_DUMP}},
  };
  for (const Case& c : cases) {
    dumps.clear();
    ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, c.object), JVMPI_SUCCESS) << c.what;
    ASSERT_EQ(dumps.size(), 1u) << c.what;
    std::string error;
    // Object dumps carry no level, so they are decoded at level 2.
    std::vector<Record> all = decodeHeap(dumps[0].bytes, 2, &error);
    EXPECT_EQ(error, "") << c.what;
    std::vector<uint8_t> tags;
    for (const Record& r : all) {
      tags.push_back(r.tag);
      EXPECT_EQ(r.object, c.object) << c.what;
    }
    EXPECT_EQ(tags, c.tags) << c.what;
  }
  const Record* ints = nullptr;
  std::string error;
  // dumps still holds the last case's dump, that of ints, decoded again to check its elements.
  std::vector<Record> last = decodeHeap(dumps[0].bytes, 2, &error);
  ints = &last[0];
  EXPECT_EQ(ints->values, (std::vector<uint64_t>{0, 0xFFFFFFFEu, 0}));

  dumps.clear();
  // A null object still gets an object dump event, with null data.
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_DUMP, nullptr), JVMPI_SUCCESS);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(dumps[0].nullData);
  EXPECT_TRUE(dumps[0].bytes.empty());
}

TEST_F(Dumps, MonitorDumpShowsOwnersEntryCountsAndBothThreadLists) {
  // A raw monitor entered twice by the main thread, held while the dump is taken and released
  // afterwards.
  JVMPI_RawMonitor raw = jvmpi->RawMonitorCreate(const_cast<char*>("ignored"));
  jvmpi->RawMonitorEnter(raw);
  jvmpi->RawMonitorEnter(raw);
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr), JVMPI_SUCCESS);
  jvmpi->RawMonitorExit(raw);
  jvmpi->RawMonitorExit(raw);
  jvmpi->RawMonitorDestroy(raw);
  ASSERT_EQ(dumps.size(), 1u);
  std::string error;
  std::vector<MonitorRecord> all = decodeMonitors(dumps[0].bytes, &error);
  ASSERT_EQ(error, "");
  const MonitorRecord *p = nullptr, *q = nullptr, *mine = nullptr;
  for (const MonitorRecord& m : all) {
    if (m.tag == JVMPI_MONITOR_JAVA && m.object == named("p")) p = &m;
    if (m.tag == JVMPI_MONITOR_JAVA && m.object == named("q")) q = &m;
    if (m.tag == JVMPI_MONITOR_RAW && m.handle == static_cast<void*>(raw)) mine = &m;
  }
  ASSERT_TRUE(p && q && mine);
  EXPECT_EQ(p->owner, thread("Worker"));
  // t1 locked p twice and t2 is blocked entering it.
  EXPECT_EQ(p->entries, 2u);
  EXPECT_EQ(p->entering, std::vector<void*>{thread("Blocked")});
  EXPECT_TRUE(p->waiting.empty());
  // t3 locked q and then waits on it, which releases it, so q has no owner and one waiter.
  EXPECT_EQ(q->owner, nullptr);
  EXPECT_EQ(q->entries, 0u);
  EXPECT_TRUE(q->entering.empty());
  EXPECT_EQ(q->waiting, std::vector<void*>{thread("Waiter")});
  EXPECT_EQ(mine->name, nullptr);  // raw monitors made through JVMPI have no name
  EXPECT_EQ(mine->owner, vm->mainThread);
  EXPECT_EQ(mine->entries, 2u);

  // Statuses follow the traces' thread order.
  ASSERT_EQ(dumps[0].status.size(), dumps[0].traces.size());
  // Blocked waits to enter a monitor and Waiter waits on a condition; every other thread, the main
  // thread included, is runnable.
  for (size_t i = 0; i < dumps[0].traces.size(); i++) {
    auto* t = reinterpret_cast<K5VMThread*>(dumps[0].traces[i].env);
    jint expected = t == thread("Blocked")  ? JVMPI_THREAD_MONITOR_WAIT
                    : t == thread("Waiter") ? JVMPI_THREAD_CONDVAR_WAIT
                                            : JVMPI_THREAD_RUNNABLE;
    EXPECT_EQ(dumps[0].status[i], expected) << i;
  }
}

// Allocations of the dump writers, seen through the VM's memory service.
std::vector<uintptr_t> dumpAllocations;
// The port library's allocator, kept while countingAllocate is installed in its place.
void* (*vmAllocate)(K5PortLibrary*, uintptr_t, const char*) = nullptr;
// Records the size of every request tagged jvmpidump, then forwards it unchanged.
void* countingAllocate(K5PortLibrary* port, uintptr_t size, const char* site) {
  if (site && strcmp(site, "jvmpidump") == 0) dumpAllocations.push_back(size);
  return vmAllocate(port, size, site);
}

TEST_F(Dumps, MonitorDumpLargerThan1024BytesIsWrittenAgainOnceWithRoomToSpare) {
  std::vector<JVMPI_RawMonitor> extra;
  // Forty raw monitors push the dump past the first 1024-byte buffer.
  for (int i = 0; i < 40; i++) extra.push_back(jvmpi->RawMonitorCreate(nullptr));
  vmAllocate = vm->portLibrary->mem_allocate_memory;
  vm->portLibrary->mem_allocate_memory = countingAllocate;
  dumpAllocations.clear();
  jint result = jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
  // The allocator and the monitors are restored before any ASSERT can return early, so later tests
  // get the real allocator back.
  vm->portLibrary->mem_allocate_memory = vmAllocate;
  for (JVMPI_RawMonitor m : extra) jvmpi->RawMonitorDestroy(m);
  ASSERT_EQ(result, JVMPI_SUCCESS);
  ASSERT_EQ(dumps.size(), 1u);
  size_t size = dumps[0].bytes.size();
  ASSERT_GT(size, 1024u);
  std::string error;
  std::vector<MonitorRecord> all = decodeMonitors(dumps[0].bytes, &error);
  EXPECT_EQ(error, "");
  EXPECT_GE(all.size(), 40u);
  // Traces (the list, one frames array per thread), the status words, then the two buffers.
  std::vector<uintptr_t> buffers;
  for (uintptr_t s : dumpAllocations)
    if (s == 1024 || s == size + 256) buffers.push_back(s);
  // In that order and once each.
  EXPECT_EQ(buffers, (std::vector<uintptr_t>{1024, size + 256}));
}

// A dump requested inside an OBJECT_FREE callback, during a collection, is refused while one from
// the GC_FINISH callback succeeds; a compiled-method report refuses both too.
TEST_F(Dumps, HeapAndMonitorDumpsAreNotAvailableDuringACollectionOrACompiledCodeReport) {
  ASSERT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_FREE, nullptr), JVMPI_SUCCESS);
  ASSERT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_GC_FINISH, nullptr), JVMPI_SUCCESS);
  std::vector<std::pair<jint, jint>> results;  // (event, result)
  inCallback = [&](JVMPI_Event* event) {
    jint type = event->event_type;
    if (type != JVMPI_EVENT_OBJECT_FREE && type != JVMPI_EVENT_GC_FINISH) return;
    results.push_back({type, jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr)});
    results.push_back({type, jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr)});
  };
  std::string error;
  // Allocates doomed on the main thread and collects with it freed, which sends one OBJECT_FREE
  // and then GC_FINISH.
  ASSERT_EQ(k5sim_playText(vm, "main alloc doomed app/Empty\ngc free=doomed\n", &error), 0) << error;
  inCallback = nullptr;
  jvmpi->DisableEvent(JVMPI_EVENT_OBJECT_FREE, nullptr);
  jvmpi->DisableEvent(JVMPI_EVENT_GC_FINISH, nullptr);
  EXPECT_EQ(results, (std::vector<std::pair<jint, jint>>{{JVMPI_EVENT_OBJECT_FREE, JVMPI_NOT_AVAILABLE},
                                                         {JVMPI_EVENT_OBJECT_FREE, JVMPI_NOT_AVAILABLE},
                                                         {JVMPI_EVENT_GC_FINISH, JVMPI_SUCCESS},
                                                         {JVMPI_EVENT_GC_FINISH, JVMPI_SUCCESS}}));
  // Nor while the thread reports compiled code.
  ASSERT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_COMPILED_METHOD_LOAD, nullptr), JVMPI_SUCCESS);
  results.clear();
  inCallback = [&](JVMPI_Event* event) {
    if (event->event_type != JVMPI_EVENT_COMPILED_METHOD_LOAD) return;
    results.push_back({event->event_type, jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr)});
    results.push_back({event->event_type, jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr)});
  };
  ASSERT_EQ(k5sim_playText(vm, "main jitload app/Point.run()V addr=0x3000 size=8\n", &error), 0) << error;
  inCallback = nullptr;
  jvmpi->DisableEvent(JVMPI_EVENT_COMPILED_METHOD_LOAD, nullptr);
  EXPECT_EQ(results, (std::vector<std::pair<jint, jint>>{{JVMPI_EVENT_COMPILED_METHOD_LOAD, JVMPI_NOT_AVAILABLE},
                                                         {JVMPI_EVENT_COMPILED_METHOD_LOAD, JVMPI_NOT_AVAILABLE}}));
  // With extension event 2026 enabled the heap dump is not offered either.
  ASSERT_EQ(jvmpi->EnableEvent(2026, nullptr), JVMPI_SUCCESS);
  // The refusal lasts only while 2026 is enabled; it is disabled right after.
  EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_NOT_AVAILABLE);
  jvmpi->DisableEvent(2026, nullptr);
}

// The VM's memory failing at one allocation after another while a heap or monitor dump is
// written: the request answers as documented (a heap dump without traces sends nothing, one
// without a buffer sends no bytes; a monitor dump fails), and a dump that arrives with bytes is
// whole.
TEST_F(Dumps, DumpsUnderFailingVmMemoryAreWholeOrMissing) {
  // Size of an undisturbed level-2 dump; any dump that arrives with bytes under failing memory
  // must match it.
  const size_t heapBytes = heapDump(JVMPI_DUMP_LEVEL_2).bytes.size();
  // The lambda returns true only when a full dump arrived; a heap request still reports success
  // when memory fails.
  auto heap = vorktest::runFailureLoop({VORK_FAULT_VM_MEMORY}, [&] {
    dumps.clear();
    JVMPI_HeapDumpArg arg{JVMPI_DUMP_LEVEL_2};
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_LE(dumps.size(), 1u);
    // No event, or an event with no bytes, counts as a failed run rather than an error.
    if (dumps.empty() || dumps[0].bytes.empty()) return false;
    std::string error;
    decodeHeap(dumps[0].bytes, 2, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(dumps[0].bytes.size(), heapBytes);
    return true;
  });
  EXPECT_TRUE(heap.completed);
  EXPECT_GT(heap.failedRuns, 0u);

  // A monitor dump under failing memory must either report JVMPI_FAIL with no event or deliver one
  // decodable dump.
  auto monitors = vorktest::runFailureLoop({VORK_FAULT_VM_MEMORY}, [&] {
    dumps.clear();
    jint result = jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
    if (result != JVMPI_SUCCESS) {
      EXPECT_EQ(result, JVMPI_FAIL);
      EXPECT_TRUE(dumps.empty());
      return false;
    }
    EXPECT_EQ(dumps.size(), 1u);
    std::string error;
    if (!dumps.empty()) decodeMonitors(dumps[0].bytes, &error);
    EXPECT_EQ(error, "");
    return !dumps.empty();
  });
  EXPECT_TRUE(monitors.completed);
  EXPECT_GT(monitors.failedRuns, 0u);
}

}  // namespace

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new VmEnvironment);
