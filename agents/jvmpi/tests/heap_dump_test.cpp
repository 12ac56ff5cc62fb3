// Heap dumps at each level, compared record by record with the heap, the roots and the classes
// the workload built; and when neither a heap nor a monitor dump may be taken.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dump_fixture.h"
#include "failure_loop.h"

namespace {

// Returns the raw bit pattern of a double, so an expected value can be compared with the 64-bit
// values decoded from the dump; memcpy copies the bytes without aliasing the types.
uint64_t bitsOf(double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  return v;
}
// The float overload copies the 32-bit pattern and widens it to uint64_t with zero high bits,
// matching how a 4-byte field value is held in Record::values.
uint64_t bitsOf(float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  return v;
}

// Takes a level 2 dump and checks its section order, then each root, class dump, instance dump,
// array dump and trace against the objects and threads the workload built.
TEST_F(Dumps, Level2HeapDumpHoldsEveryRootClassAndObjectInSectionOrder) {
  Dump dump = heapDump(JVMPI_DUMP_LEVEL_2);
  EXPECT_EQ(dump.level, 2);
  std::vector<Record> all = records(dump);
  // The emptiness check must come first, because the rest of the test indexes all and searches it.
  ASSERT_FALSE(all.empty());

  // Sections: thread roots, global roots, sticky classes, class dumps, heap objects.
  auto section = [](uint8_t tag) {
    // Ranks a tag by its section. Every tag not listed, including monitor-used roots and the
    // instance and array dumps, ranks 4. That is why a monitor root placed just before an object's
    // dump does not break the ordering check.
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
  // Each record's section rank must be no lower than the one before it. Starting at index 1
  // compares every neighbouring pair, and streaming i names the first record out of order.
  for (size_t i = 1; i < all.size(); i++) EXPECT_LE(section(all[i - 1].tag), section(all[i].tag)) << i;

  // Worker's stack: nat (frame 1, native) with its receiver and its local reference, then run
  // (frame 2) with its receiver and the slot; then the thread block root.
  K5VMThread* worker = thread("Worker");
  // Gathers, in dump order, the three thread-scoped root kinds whose second field is the worker's
  // thread record.
  std::vector<const Record*> roots;
  for (const Record& r : all)
    if (r.second == worker && (r.tag == JVMPI_GC_ROOT_JNI_LOCAL || r.tag == JVMPI_GC_ROOT_JAVA_FRAME ||
                               r.tag == JVMPI_GC_ROOT_THREAD_BLOCK))
      roots.push_back(&r);
  // Five roots: two JNI locals in frame 1, two frame slots in frame 2 and the block root. An extra
  // or missing root fails here, before the checks that index by position.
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
  // Compares position by position, so this checks the order of the roots as well as their tag,
  // object and frame.
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(roots[i]->tag, expected[i].tag) << i;
    EXPECT_EQ(roots[i]->object, expected[i].object) << i;
    EXPECT_EQ(roots[i]->frame, expected[i].frame) << i;
  }
  // Every VM thread has its block root, the main thread's first.
  std::vector<const Record*> blocks;
  for (const Record& r : all)
    if (r.tag == JVMPI_GC_ROOT_THREAD_BLOCK) blocks.push_back(&r);
  // One block root for each trace. Traces are one per VM thread, so this ties the block roots to
  // the thread count.
  ASSERT_EQ(blocks.size(), dump.traces.size());
  EXPECT_EQ(blocks[0]->second, vm->mainThread);

  // The global reference to refs.
  const Record* global = find(all, JVMPI_GC_ROOT_JNI_GLOBAL, named("refs"));
  ASSERT_NE(global, nullptr);
  EXPECT_NE(global->second, nullptr);
  // For a global root, second holds the JNI reference itself rather than the object; converting it
  // back through k5vm_objectFromRef must give refs.
  EXPECT_EQ(k5vm_objectFromRef(static_cast<jobject>(global->second)), named("refs"));
  // System classes are sticky.
  EXPECT_NE(find(all, JVMPI_GC_ROOT_STICKY_CLASS, classObject("app/Point")), nullptr);
  EXPECT_NE(find(all, JVMPI_GC_ROOT_STICKY_CLASS, classObject("java/lang/Object")), nullptr);

  // Class dumps.
  const Record* point = find(all, JVMPI_GC_CLASS_DUMP, classObject("app/Point"));
  ASSERT_NE(point, nullptr);
  K5Class* pointClass = k5vm_findClass(vm, "app/Point", nullptr);
  EXPECT_EQ(point->second, classObject("java/lang/Object"));
  EXPECT_EQ(point->loader, nullptr);
  EXPECT_EQ(point->words, std::vector<void*>(4, nullptr));
  EXPECT_EQ(point->instanceSize, pointClass->instanceSize + K5_OBJECT_HEADER_SIZE);
  // Constant pool entries are reported with their pool index starting at 1. Entry 1 is resolved to
  // Object's class object, entry 2 carries whatever the pool holds, and entry 3 is unresolved and
  // reported as null. Every entry has type 0.
  ASSERT_EQ(point->constants.size(), 3u);
  EXPECT_EQ(point->constants[0].index, 1);
  EXPECT_EQ(point->constants[0].value, classObject("java/lang/Object"));
  EXPECT_EQ(point->constants[1].index, 2);
  EXPECT_EQ(point->constants[1].value, pointClass->constantPool[2].value);
  EXPECT_NE(point->constants[1].value, nullptr);
  EXPECT_EQ(point->constants[2].index, 3);
  EXPECT_EQ(point->constants[2].value, nullptr);  // unresolved
  for (const auto& c : point->constants) EXPECT_EQ(c.type, 0);
  // At level 2 the static values hold a primitive 42 and then a reference to p.
  EXPECT_EQ(point->values, (std::vector<uint64_t>{42, reinterpret_cast<uintptr_t>(named("p"))}));
  const Record* point3 = find(all, JVMPI_GC_CLASS_DUMP, classObject("app/Point3"));
  ASSERT_NE(point3, nullptr);
  EXPECT_EQ(point3->second, classObject("app/Point"));
  // The interface list of Point3 ends with a null entry after Shape.
  EXPECT_EQ(point3->interfaces, (std::vector<void*>{classObject("app/Shape"), nullptr}));
  EXPECT_TRUE(point3->constants.empty());

  // p: locked, so its busy monitor root comes right before its instance dump.
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i].tag != JVMPI_GC_INSTANCE_DUMP || all[i].object != named("p")) continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(all[i - 1].tag, JVMPI_GC_ROOT_MONITOR_USED);
    EXPECT_EQ(all[i - 1].object, named("p"));
  }
  // e is not locked, so no monitor-used root names it.
  EXPECT_EQ(find(all, JVMPI_GC_ROOT_MONITOR_USED, named("e")), nullptr);
  const Record* p = find(all, JVMPI_GC_INSTANCE_DUMP, named("p"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->second, classObject("app/Point"));
  // count is the byte length of the field values, in the order of the values below. With kId of 4,
  // as the 13-byte note further down implies, this is 4+4+4+8+1+8+2+1+2+4 = 38.
  EXPECT_EQ(p->count, 4 + kId + kId + 8 + 1 + 8 + 2 + 1 + 2 + 4);
  EXPECT_EQ(p->valueBytes.substr(0, 4), std::string("\0\0\0\1", 4));  // the int 1, big-endian
  // 0xFF decodes as 255 rather than a sign-extended value, so one-byte fields are widened without
  // sign.
  EXPECT_EQ(p->values, (std::vector<uint64_t>{1, reinterpret_cast<uintptr_t>(named("q")), 0, 0x0102030405060708ULL, 1,
                                              bitsOf(2.0), 0x41, 0xFF, 0x1234, bitsOf(1.5f)}));
  // q: its own field first, then the superclass's.
  const Record* q = find(all, JVMPI_GC_INSTANCE_DUMP, named("q"));
  ASSERT_NE(q, nullptr);
  // Eleven values: q's own field first, then the ten inherited from Point. values[1] is therefore
  // the inherited leading int, set to 7.
  ASSERT_EQ(q->values.size(), 11u);
  EXPECT_EQ(q->values[0], 3u);
  EXPECT_EQ(q->values[1], 7u);
  // A class without instance fields.
  const Record* e = find(all, JVMPI_GC_INSTANCE_DUMP, named("e"));
  ASSERT_NE(e, nullptr);
  // An object with no instance fields still gets an instance dump, with a count of zero.
  EXPECT_EQ(e->count, 0u);

  // Arrays.
  const Record* ints = find(all, JVMPI_GC_PRIM_ARRAY_DUMP, named("ints"));
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->elementType, JVMPI_INT);
  // 0xFFFFFFFE is the element -2 read as an unsigned 32-bit value; the elements are not
  // sign-extended either.
  EXPECT_EQ(ints->values, (std::vector<uint64_t>{0, 0xFFFFFFFEu, 0}));
  const Record* refs = find(all, JVMPI_GC_OBJ_ARRAY_DUMP, named("refs"));
  ASSERT_NE(refs, nullptr);
  // For an object array, second is the element class.
  EXPECT_EQ(refs->second, classObject("app/Point"));
  EXPECT_EQ(refs->values, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(named("p")), 0}));

  // Zero-length arrays: tag, id, count, then an element class id or an element type.
  auto recordSize = [&](const void* object) {
    std::string bytes = dump.bytes;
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
  // Both empty arrays report an element count of zero.
  EXPECT_EQ(find(all, JVMPI_GC_OBJ_ARRAY_DUMP, named("norefs"))->count, 0u);
  EXPECT_EQ(find(all, JVMPI_GC_PRIM_ARRAY_DUMP, named("empty"))->count, 0u);

  // Traces: one per VM thread; Worker's has nat on top of run.
  for (const Trace& t : dump.traces) {
    // A trace's env is the thread record cast to JNIEnv*, so this picks out the worker's trace.
    if (t.env != reinterpret_cast<JNIEnv*>(worker)) continue;
    ASSERT_EQ(t.frames.size(), 2u);
    EXPECT_EQ(k5vm_methodFromID(t.frames[0].method_id)->name, std::string("nat"));
    EXPECT_EQ(k5vm_methodFromID(t.frames[1].method_id)->name, std::string("run"));
    EXPECT_EQ(t.frames[1].lineno, 5);
  }
}

// At level 1, class statics keep only the reference, and instance dumps keep only the reference
// fields. p's count is therefore 2 * kId, and its values are q and a null reference. Primitive
// arrays keep their length but drop their elements, while object arrays keep both elements.
TEST_F(Dumps, Level1KeepsReferencesAndCountsButNoPrimitives) {
  std::vector<Record> all = records(heapDump(JVMPI_DUMP_LEVEL_1));
  const Record* point = find(all, JVMPI_GC_CLASS_DUMP, classObject("app/Point"));
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->values, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(named("p"))}));
  const Record* p = find(all, JVMPI_GC_INSTANCE_DUMP, named("p"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 2 * kId);
  EXPECT_EQ(p->values, (std::vector<uint64_t>{reinterpret_cast<uintptr_t>(named("q")), 0}));
  const Record* ints = find(all, JVMPI_GC_PRIM_ARRAY_DUMP, named("ints"));
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->count, 3u);
  EXPECT_TRUE(ints->values.empty());
  EXPECT_EQ(find(all, JVMPI_GC_OBJ_ARRAY_DUMP, named("refs"))->values.size(), 2u);
}

// A heap dump request with a null argument gives level 2, which the non-empty int elements
// confirm.
TEST_F(Dumps, DefaultLevelIsTwoAndLevel0ListsEveryHeapObject) {
  dumps.clear();
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_SUCCESS);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].level, 2);
  EXPECT_NE(find(records(dumps[0]), JVMPI_GC_PRIM_ARRAY_DUMP, named("ints"))->values.size(), 0u);

  // At level 0 each record is a type byte followed by an id. The expected list comes from walking
  // the heap with k5gc_iterateHeap, using a placeholder type of 0. Ids are compared in heap order
  // and types are checked afterwards through the map.
  Dump zero = heapDump(JVMPI_DUMP_LEVEL_0);
  std::vector<std::pair<uint8_t, void*>> expected;
  k5gc_iterateHeap(
      vm,
      [](K5JavaVM*, K5MemorySegment*, K5Object* object, void* data) {
        static_cast<std::vector<std::pair<uint8_t, void*>>*>(data)->push_back({0, object});
      },
      &expected);
  Reader r(zero.bytes);
  std::vector<std::pair<uint8_t, void*>> got;
  while (r.more()) {
    uint8_t type = r.u1();
    got.push_back({type, r.id()});
  }
  // bad is set when a read runs past the end of the bytes, so a truncated last record fails here.
  ASSERT_FALSE(r.bad);
  ASSERT_EQ(got.size(), expected.size());
  std::map<void*, uint8_t> types;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].second, expected[i].second) << i;
    types[got[i].second] = got[i].first;
  }
  EXPECT_EQ(types[named("p")], JVMPI_NORMAL_OBJECT);
  EXPECT_EQ(types[named("ints")], JVMPI_INT);
  // At level 0 the object array refs is typed JVMPI_CLASS.
  EXPECT_EQ(types[named("refs")], JVMPI_CLASS);

  // Any other level: an empty dump.
  Dump other = heapDump(7);
  EXPECT_TRUE(other.bytes.empty());
}

// Asking for dumps from inside OBJECT_FREE, which is delivered during the collection, gives
// NOT_AVAILABLE. From inside GC_FINISH both requests succeed.
TEST_F(Dumps, HeapAndMonitorDumpsAreNotAvailableDuringACollectionOrACompiledCodeReport) {
  ASSERT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_OBJECT_FREE, nullptr), JVMPI_SUCCESS);
  ASSERT_EQ(jvmpi->EnableEvent(JVMPI_EVENT_GC_FINISH, nullptr), JVMPI_SUCCESS);
  std::vector<std::pair<jint, jint>> results;  // (event, result)
  inCallback = [&](JVMPI_Event* event) {
    jint type = event->event_type;
    // Other events may reach the callback; only these two record results.
    if (type != JVMPI_EVENT_OBJECT_FREE && type != JVMPI_EVENT_GC_FINISH) return;
    results.push_back({type, jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr)});
    results.push_back({type, jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr)});
  };
  std::string error;
  // The script allocates one object and then frees it in a collection. That yields exactly one
  // OBJECT_FREE and one GC_FINISH, and so the four expected entries.
  ASSERT_EQ(k5sim_playText(vm, "main alloc doomed app/Empty\ngc free=doomed\n", &error), 0) << error;
  // The callback is cleared before the events are disabled, so a late event cannot push into
  // results.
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
  // The jitload step makes main report one compiled method, which gives exactly two results.
  ASSERT_EQ(k5sim_playText(vm, "main jitload app/Point.run()V addr=0x3000 size=8\n", &error), 0) << error;
  inCallback = nullptr;
  jvmpi->DisableEvent(JVMPI_EVENT_COMPILED_METHOD_LOAD, nullptr);
  EXPECT_EQ(results, (std::vector<std::pair<jint, jint>>{{JVMPI_EVENT_COMPILED_METHOD_LOAD, JVMPI_NOT_AVAILABLE},
                                                         {JVMPI_EVENT_COMPILED_METHOD_LOAD, JVMPI_NOT_AVAILABLE}}));
  // With extension event 2026 enabled the heap dump is not offered either.
  ASSERT_EQ(jvmpi->EnableEvent(2026, nullptr), JVMPI_SUCCESS);
  EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr), JVMPI_NOT_AVAILABLE);
  jvmpi->DisableEvent(2026, nullptr);
}

// The VM's memory failing at one allocation after another while a heap or monitor dump is
// written: the request answers as documented (a heap dump without traces sends nothing, one
// without a buffer sends no bytes; a monitor dump fails), and a dump that arrives with bytes is
// whole.
TEST_F(Dumps, DumpsUnderFailingVmMemoryAreWholeOrMissing) {
  // The size of an undisturbed level 2 dump, used as the reference for every dump that arrives
  // whole.
  const size_t heapBytes = heapDump(JVMPI_DUMP_LEVEL_2).bytes.size();
  // Each run of the body under VM memory faults returns whether it produced a dump. The loop's
  // result reports whether it completed and how many runs saw a failure.
  auto heap = vorktest::runFailureLoop({VORK_FAULT_VM_MEMORY}, [&] {
    dumps.clear();
    JVMPI_HeapDumpArg arg{JVMPI_DUMP_LEVEL_2};
    // The request itself reports success even when memory fails partway through.
    EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, &arg), JVMPI_SUCCESS);
    EXPECT_LE(dumps.size(), 1u);
    // No dump at all, or a dump with no bytes, is the accepted way of missing.
    if (dumps.empty() || dumps[0].bytes.empty()) return false;
    std::string error;
    decodeHeap(dumps[0].bytes, 2, &error);
    EXPECT_EQ(error, "");
    // A dump that arrives with bytes must decode without error and be exactly as long as the
    // undisturbed one.
    EXPECT_EQ(dumps[0].bytes.size(), heapBytes);
    return true;
  });
  EXPECT_TRUE(heap.completed);
  // At least one run must have met a failing allocation, or the loop tested nothing.
  EXPECT_GT(heap.failedRuns, 0u);

  auto monitors = vorktest::runFailureLoop({VORK_FAULT_VM_MEMORY}, [&] {
    dumps.clear();
    jint result = jvmpi->RequestEvent(JVMPI_EVENT_MONITOR_DUMP, nullptr);
    // A monitor dump that fails must answer JVMPI_FAIL and send no dump.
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
