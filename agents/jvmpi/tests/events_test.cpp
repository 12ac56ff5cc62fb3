// The provider's events inside the substitute VM: method entries and their kinds, callback
// contexts, class loads and the class-load hook, allocations, collections, moves and frees,
// thread starts and ends, compiled code and data dumps.
#include "provider_fixture.h"

namespace {

// Checks that ENTRY2 carries the receiver for instance calls and null for static ones, and that
// ENTRY and ENTRY2 are reported independently. It also checks that the VM's method-enter hook
// stays registered until no entry type is left enabled. SetUp() is called between rounds: recorded
// events start empty again, but enabled types carry over.
TEST_F(Provider, MethodEntryTypesAndReceivers) {
  // Static, so kCallClasses is played at most once per process, however often this test body runs.
  static bool loaded = false;
  if (!loaded) play(kCallClasses);
  loaded = true;
  // The call classes provide an object named "callee", which serves as the receiver of instance
  // calls below.
  K5Object* receiver = k5sim_namedObject(vm, "callee");
  ASSERT_NE(receiver, nullptr);

  // Only ENTRY2: a static method's entry has obj_id 0, an instance method's its receiver.
  enable({JVMPI_EVENT_METHOD_ENTRY2});
  // helper has no this=, so it is called statically; run gets callee as its receiver. The two
  // returns unwind both frames.
  play("caller call t/Calls.helper(I)I\ncaller call t/Calls.run()V this=callee\ncaller return\ncaller return\n");
  auto entries = events(JVMPI_EVENT_METHOD_ENTRY2);
  ASSERT_EQ(entries.size(), 2u);
  // The static helper reports a null obj_id rather than any object.
  EXPECT_EQ(entries[0].event.u.method_entry2.obj_id, nullptr);
  EXPECT_EQ(entries[1].event.u.method_entry2.obj_id, reinterpret_cast<jobjectID>(receiver));
  EXPECT_STREQ(k5vm_methodFromID(entries[1].event.u.method_entry2.method_id)->name, "run");
  EXPECT_TRUE(events(JVMPI_EVENT_METHOD_ENTRY).empty());

  // Only ENTRY: nothing is reported as ENTRY2, and each entry is reported once.
  SetUp();
  jvmpi->DisableEvent(JVMPI_EVENT_METHOD_ENTRY2, nullptr);
  enable({JVMPI_EVENT_METHOD_ENTRY});
  play("caller call t/Calls.run()V this=callee\ncaller return\n");
  EXPECT_EQ(events(JVMPI_EVENT_METHOD_ENTRY).size(), 1u);
  EXPECT_TRUE(events(JVMPI_EVENT_METHOD_ENTRY2).empty());

  // Both, then ENTRY disabled: ENTRY2 goes on (the shared hooks stay while a type needs them).
  SetUp();
  enable({JVMPI_EVENT_METHOD_ENTRY2});
  play("caller call t/Calls.run()V this=callee\ncaller return\n");
  // ENTRY is still enabled from the previous round, so this one call is reported once under each
  // type.
  EXPECT_EQ(events(JVMPI_EVENT_METHOD_ENTRY).size(), 1u);
  EXPECT_EQ(events(JVMPI_EVENT_METHOD_ENTRY2).size(), 1u);
  jvmpi->DisableEvent(JVMPI_EVENT_METHOD_ENTRY, nullptr);
  // With ENTRY disabled, the ENTRY2 count goes from 1 to 2 while the ENTRY count stays at 1.
  play("caller call t/Calls.run()V this=callee\ncaller return\n");
  EXPECT_EQ(events(JVMPI_EVENT_METHOD_ENTRY).size(), 1u);
  EXPECT_EQ(events(JVMPI_EVENT_METHOD_ENTRY2).size(), 2u);
  jvmpi->DisableEvent(JVMPI_EVENT_METHOD_ENTRY2, nullptr);
  // Once both entry types are off, the shared hook is unregistered from the VM.
  EXPECT_FALSE(k5hook_isHooked(vm->vmHooks, K5HOOK_VM_METHOD_ENTER));
}

// Checks which event types are reported for the second kind of entry and for native methods when
// the extension types are enabled.
TEST_F(Provider, SecondKindsOfEntryUseTheExtensionTypes) {
  static bool loaded = false;
  // Also checks the VM itself, since an earlier test may already have defined the call classes.
  if (!loaded && !k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  loaded = true;
  enable({1, 2, 3, 2000, 2004, 2005, 2003, 2011, 2012});
  play("caller call t/Calls.run()V this=callee second\n"   // VM 20, second kind
       "caller call t/Calls.fast()I\n"                       // native: VM 23
       "caller return\ncaller return\n");
  std::vector<jint> types;
  for (const Seen& entry : events()) types.push_back(entry.type);
  // Each call yields two extension events in this order, and the two returns yield the two
  // trailing 3s. Types 1 and 2 are enabled but neither appears for these calls.
  EXPECT_EQ(types, (std::vector<jint>{2004, 2005, 2011, 2012, 3, 3}));
  // Types 2007 to 2010 register the entry hooks but are never reported.
  SetUp();
  // Enabled types outlive SetUp(), so every type from the first round is disabled before testing
  // 2007 alone.
  for (jint type : {1, 2, 3, 2000, 2004, 2005, 2003, 2011, 2012}) jvmpi->DisableEvent(type, nullptr);
  enable({2007});
  EXPECT_TRUE(k5hook_isHooked(vm->vmHooks, K5HOOK_VM_METHOD_ENTER));
  play("caller call t/Calls.run()V this=callee\ncaller return\n");
  // The hook fires on the call, yet 2007 produces no recorded event.
  EXPECT_TRUE(events().empty());
}

// Checks whether each callback runs with VM access, and that object handles made inside a callback
// convert back to the same ID.
TEST_F(Provider, CallbackContextsHoldOrReleaseVmAccess) {
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  enable({JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_METHOD_ENTRY2, JVMPI_EVENT_METHOD_EXIT});
  size_t localsDuring = 0;
  // inCallback runs inside each provider callback, while the event is still live.
  inCallback = [&](JVMPI_Event* event) {
    // A reference made in the callback lives in the frame the provider pushed.
    if (event->event_type == JVMPI_EVENT_METHOD_ENTRY2) {
      jobject reference = jvmpi->jobjectID2jobject(event->u.method_entry2.obj_id);
      // jobjectID to jobject and back must give the original ID.
      EXPECT_EQ(jvmpi->jobject2jobjectID(reference), event->u.method_entry2.obj_id);
      localsDuring++;
    }
  };
  play("caller call t/Calls.run()V this=callee\ncaller return\n");
  auto all = events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].hadAccess);  // ENTRY: without VM access
  EXPECT_TRUE(all[1].hadAccess);   // ENTRY2: with VM access
  EXPECT_FALSE(all[2].hadAccess);  // EXIT: without
  // The body above ran exactly once, for the single ENTRY2 event.
  EXPECT_EQ(localsDuring, 1u);
  // A null ID maps to a null reference and back, with no lookup.
  EXPECT_EQ(jvmpi->jobjectID2jobject(nullptr), nullptr);
  EXPECT_EQ(jvmpi->jobject2jobjectID(nullptr), nullptr);
}

// Checks the class-load record: names, source file, interfaces, method line ranges, and fields
// split into statics and instances. It then checks requested loads for array classes.
TEST_F(Provider, ClassLoadRecordsNamesLinesAndFields) {
  enable({JVMPI_EVENT_CLASS_LOAD});
  play(R"(
class t/Record source=Record.java interfaces=java/io/Serializable,java/lang/Runnable
  method <init> ()V lines=4:7,0:5,9:12
  method bare ()V
  field a I
  field B Ljava/lang/String; static
  field c [J
  field D Z static
end
class t/NoSource
end
load t/Record
load t/NoSource
)");
  auto loads = events(JVMPI_EVENT_CLASS_LOAD);
  ASSERT_EQ(loads.size(), 2u);
  const Seen& record = loads[0];
  EXPECT_EQ(record.texts[0], "t/Record");
  EXPECT_EQ(record.texts[1], "Record.java");
  EXPECT_EQ(record.event.u.class_load.num_interfaces, 2);
  ASSERT_EQ(record.methods.size(), 2u);
  EXPECT_EQ(record.methodTexts[0], (std::pair<std::string, std::string>{"<init>", "()V"}));
  EXPECT_EQ(record.methods[0].start_lineno, 5);
  EXPECT_EQ(record.methods[0].end_lineno, 12);
  // A method with no lines entry reports 0 for both its start and end line.
  EXPECT_EQ(record.methods[1].start_lineno, 0);
  EXPECT_EQ(record.methods[1].end_lineno, 0);
  // Fields are split by their static flag and keep their declaration order within each group.
  EXPECT_EQ(record.statics, (std::vector<std::pair<std::string, std::string>>{{"B", "Ljava/lang/String;"}, {"D", "Z"}}));
  EXPECT_EQ(record.instances, (std::vector<std::pair<std::string, std::string>>{{"a", "I"}, {"c", "[J"}}));
  K5Class* clazz = k5vm_findClass(vm, "t/Record", nullptr);
  EXPECT_EQ(record.event.u.class_load.class_id, reinterpret_cast<jobjectID>(clazz->classObject));
  // A class without a source name records a null source text, shown here as "(null)".
  EXPECT_EQ(loads[1].texts[1], "(null)");
  // A class with no methods sends a null methods pointer.
  EXPECT_EQ(loads[1].event.u.class_load.methods, nullptr);
  EXPECT_TRUE(record.hadAccess);

  // Requested class loads, array classes among them.
  SetUp();
  K5Class* string = k5vm_findClass(vm, "java/lang/String", nullptr);
  struct Case {
    K5Class* element;
    uint32_t dims;
    const char* name;
  } cases[] = {{k5vm_primitiveClass(vm, 'I'), 1, "[I"},
               {k5vm_primitiveClass(vm, 'I'), 2, "[[I"},
               {string, 1, "[Ljava/lang/String;"},
               {string, 3, "[[[Ljava/lang/String;"},
               {clazz, 1, "[Lt/Record;"}};
  for (const Case& c : cases) {
    // Builds the array class with c.dims dimensions over the element class; e.g. String with 3
    // gives [[[Ljava/lang/String;.
    K5Class* arrayClass = k5sim_arrayClassOf(vm, c.element, c.dims);
    ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, arrayClass->classObject), JVMPI_SUCCESS);
  }
  // Requested events arrive with JVMPI_REQUESTED_EVENT or-ed into the type, which keeps them apart
  // from spontaneous loads.
  auto requested = events(JVMPI_EVENT_CLASS_LOAD | JVMPI_REQUESTED_EVENT);
  ASSERT_EQ(requested.size(), 5u);
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(requested[i].texts[0], cases[i].name);
  // Not a class object: an assertion is recorded and nothing is sent.
  EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_CLASS_LOAD, k5sim_namedObject(vm, "callee")), JVMPI_SUCCESS);
  // The count stays at 5 because no event was sent for the bad request.
  EXPECT_EQ(events().size(), 5u);
}

// Checks that the class-load hook may replace class bytes for ordinary classes, but not for
// java/lang/K5VMInternals. For that class, a changed definition is dropped with a warning on
// stderr that names the class.
TEST_F(Provider, ClassLoadHookGuardsK5VMInternals) {
  enable({JVMPI_EVENT_CLASS_LOAD_HOOK});
  std::string mode;
  // Behaviour depends on mode. Empty leaves the hook untouched; "null" returns no bytes; "same"
  // hands back a copy of the given bytes; anything else returns "CHANGED".
  inCallback = [&](JVMPI_Event* event) {
    auto& hook = event->u.class_load_hook;
    if (mode.empty()) return;
    if (mode == "null") {
      hook.new_class_data = nullptr;
      hook.new_class_data_len = 0;
      return;
    }
    std::string bytes = mode == "same" ? std::string(reinterpret_cast<char*>(hook.class_data), hook.class_data_len)
                                       : std::string("CHANGED");
    // Replacement bytes must come from the hook's own malloc_f.
    auto* fresh = static_cast<unsigned char*>(hook.malloc_f(static_cast<unsigned>(bytes.size())));
    memcpy(fresh, bytes.data(), bytes.size());
    hook.new_class_data = fresh;
    hook.new_class_data_len = static_cast<jint>(bytes.size());
  };
  // Returns what follows "define <name> " in the last matching log line. The offset 8 is the 7
  // characters of "define " plus the space after the name. For example, "define t/Other 7 CHANGED"
  // gives "7 CHANGED", the length followed by the bytes.
  auto defined = [&](const std::string& name) {
    std::string last;
    for (const std::string& line : k5sim_log(vm))
      if (line.rfind("define " + name + " ", 0) == 0) last = line.substr(8 + name.size());
    return last;
  };
  struct Case {
    const char* name;
    const char* mode;
    const char* defined;
    bool warning;
  } cases[] = {
      {"java/lang/K5VMInternals", "change", "9 INTERNALS", true},
      {"java/lang/K5VMInternals", "same", "9 INTERNALS", false},
      {"java/lang/k5vminternals", "change", "7 CHANGED", false},  // exact, case-sensitive name
      {"t/Other", "change", "7 CHANGED", false},
      {"t/Nulled", "null", "9 INTERNALS", false},  // no bytes back: the given bytes stay
  };
  int round = 0;
  for (const Case& c : cases) {
    // Each round loads a fresh class of the name (unloading the previous one).
    if (k5vm_findClass(vm, c.name, nullptr)) play(std::string("unload ") + c.name + "\n");
    mode = c.mode;
    testing::internal::CaptureStderr();
    play(std::string("class ") + c.name + " bytes=INTERNALS\nend\nload " + c.name + "\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(defined(c.name), c.defined) << c.name << " " << c.mode;
    // A warning is expected only when the replacement for K5VMInternals is refused. Returning
    // identical bytes is not a change and produces no warning.
    EXPECT_EQ(err.find(c.name) != std::string::npos, c.warning) << err;
    round++;
  }
  // The hook is reported once per round, including for the protected class.
  EXPECT_EQ(events(JVMPI_EVENT_CLASS_LOAD_HOOK).size(), 5u);
  EXPECT_FALSE(events(JVMPI_EVENT_CLASS_LOAD_HOOK)[0].hadAccess);
}

// Checks how allocations report is_array and class_id for plain objects, each primitive array
// type, and object and nested arrays. It also checks size, arena, and the callback context.
TEST_F(Provider, ObjectAllocationShapes) {
  enable({JVMPI_EVENT_OBJECT_ALLOC});
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  play("main alloc plain t/Calls\n"
       "main newarray az Z 3\nmain newarray ab B 3\nmain newarray ac C 3\nmain newarray as S 3\n"
       "main newarray ai I 3\nmain newarray af F 3\nmain newarray aj J 3\nmain newarray ad D 3\n"
       "main newarray astr java/lang/String 2\nmain newarray agrid I 2 dims=2\n");
  auto allocs = events(JVMPI_EVENT_OBJECT_ALLOC);
  ASSERT_EQ(allocs.size(), 11u);
  // Arrays of objects, including the two-dimensional int array, report JVMPI_CLASS rather than an
  // element type.
  jint expected[] = {JVMPI_NORMAL_OBJECT, JVMPI_BOOLEAN, JVMPI_BYTE,   JVMPI_CHAR,  JVMPI_SHORT, JVMPI_INT,
                     JVMPI_FLOAT,         JVMPI_LONG,    JVMPI_DOUBLE, JVMPI_CLASS, JVMPI_CLASS};
  for (size_t i = 0; i < allocs.size(); i++) EXPECT_EQ(allocs[i].event.u.obj_alloc.is_array, expected[i]) << i;
  K5Class* calls = k5vm_findClass(vm, "t/Calls", nullptr);
  EXPECT_EQ(allocs[0].event.u.obj_alloc.class_id, reinterpret_cast<jobjectID>(calls->classObject));
  // Primitive arrays send no class ID.
  EXPECT_EQ(allocs[1].event.u.obj_alloc.class_id, nullptr);
  EXPECT_EQ(allocs[9].event.u.obj_alloc.class_id,
            reinterpret_cast<jobjectID>(k5vm_findClass(vm, "java/lang/String", nullptr)->classObject));
  EXPECT_EQ(allocs[10].event.u.obj_alloc.class_id,
            reinterpret_cast<jobjectID>(k5sim_arrayClassOf(vm, k5vm_primitiveClass(vm, 'I'), 1)->classObject));
  K5Object* plain = k5sim_namedObject(vm, "plain");
  EXPECT_EQ(allocs[0].event.u.obj_alloc.obj_id, reinterpret_cast<jobjectID>(plain));
  EXPECT_EQ(allocs[0].event.u.obj_alloc.size, static_cast<jint>(plain->size));
  // The arena ID is the address of the object's segment, cast down to a jint.
  EXPECT_EQ(allocs[0].event.u.obj_alloc.arena_id,
            static_cast<jint>(reinterpret_cast<uintptr_t>(k5gc_segmentOfObject(vm, plain))));
  // The callback runs with collection disabled once and with VM access held.
  EXPECT_EQ(allocs[0].gcDisableCount, 1u);
  EXPECT_TRUE(allocs[0].hadAccess);
  // The requested form.
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_OBJECT_ALLOC, plain), JVMPI_SUCCESS);
  auto requested = events(JVMPI_EVENT_OBJECT_ALLOC | JVMPI_REQUESTED_EVENT);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].event.u.obj_alloc.obj_id, reinterpret_cast<jobjectID>(plain));
}

// Checks the order of collection events and that the finish statistics match a walk of the live
// heap. Freed space and the old places of moved objects are not counted.
TEST_F(Provider, GcStatisticsCountTheWalkedSegmentsWithoutHoles) {
  enable({JVMPI_EVENT_GC_START, JVMPI_EVENT_GC_FINISH, JVMPI_EVENT_OBJECT_FREE, JVMPI_EVENT_OBJECT_MOVE});
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  play("main alloc gone t/Calls\nmain alloc mover t/Calls\n");
  K5Object* gone = k5sim_namedObject(vm, "gone");
  K5Object* mover = k5sim_namedObject(vm, "mover");
  play("gc move=mover free=gone\n");
  // Expected: every object between base and allocation pointer of the object segments.
  uint64_t counts[2] = {0, 0}, total = 0;
  // Total space is the sum of heapTop minus heapBase over segments flagged as object memory.
  for (K5MemorySegment* segment = vm->objectSegments; segment; segment = segment->nextSegment) {
    if (!(segment->type & K5_MEMORY_TYPE_OBJECT)) continue;
    total += segment->heapTop - segment->heapBase;
  }
  k5gc_iterateHeap(
      vm,
      [](K5JavaVM*, K5MemorySegment*, K5Object* object, void* data) {
        auto* sums = static_cast<uint64_t*>(data);
        sums[0]++;
        // Each object's size is rounded up to a multiple of 4 (e.g. 13 becomes 16) before being
        // summed.
        sums[1] += (object->size + 3) & ~3u;
      },
      counts);
  uint64_t objects = counts[0], space = counts[1];
  auto all = events();
  // The order is start, move, free, finish, each reported once.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].type, JVMPI_EVENT_GC_START);
  EXPECT_TRUE(all[0].hadAccess);
  EXPECT_EQ(all[1].type, JVMPI_EVENT_OBJECT_MOVE);
  EXPECT_EQ(all[1].event.u.obj_move.obj_id, reinterpret_cast<jobjectID>(mover));
  // After the collection the name "mover" resolves to the new address, and that address is the
  // reported new ID.
  EXPECT_EQ(all[1].event.u.obj_move.new_obj_id, reinterpret_cast<jobjectID>(k5sim_namedObject(vm, "mover")));
  EXPECT_NE(all[1].event.u.obj_move.arena_id, all[1].event.u.obj_move.new_arena_id);
  EXPECT_EQ(all[2].type, JVMPI_EVENT_OBJECT_FREE);
  EXPECT_EQ(all[2].event.u.obj_free.obj_id, reinterpret_cast<jobjectID>(gone));
  ASSERT_EQ(all[3].type, JVMPI_EVENT_GC_FINISH);
  EXPECT_EQ(static_cast<uint64_t>(all[3].event.u.gc_info.used_objects), objects);
  EXPECT_EQ(static_cast<uint64_t>(all[3].event.u.gc_info.used_object_space), space);
  EXPECT_EQ(static_cast<uint64_t>(all[3].event.u.gc_info.total_object_space), total);
  // Two holes now lie in the heap (the freed object and the old place of the moved one).
  SetUp();
  // A second collection with no changes must report the same object count, so the two holes are
  // not counted as objects.
  play("gc\n");
  EXPECT_EQ(events(JVMPI_EVENT_GC_FINISH)[0].event.u.gc_info.used_objects, static_cast<jlong>(objects));
}

// Checks that an object moved and freed in one collection is freed under its new ID, and that
// freeing it twice yields one event.
TEST_F(Provider, AnObjectMovedAndFreedInOneCollectionIsFreedAtItsNewPlace) {
  enable({JVMPI_EVENT_OBJECT_FREE, JVMPI_EVENT_OBJECT_MOVE});
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  // "twice" is listed twice under free, yet only one free event is expected.
  play("main alloc twice t/Calls\ngc move=twice free=twice,twice\n");
  auto all = events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].type, JVMPI_EVENT_OBJECT_MOVE);
  EXPECT_EQ(all[1].type, JVMPI_EVENT_OBJECT_FREE);
  EXPECT_EQ(all[1].event.u.obj_free.obj_id, all[0].event.u.obj_move.new_obj_id);
  // After being freed, the name no longer resolves to an object.
  EXPECT_EQ(k5sim_namedObject(vm, "twice"), nullptr);
}

// Checks thread-start texts for non-ASCII names, threads without an object, and a missing group.
// It also checks requested starts for thread and non-thread objects.
TEST_F(Provider, ThreadStartNamesAreModifiedUtf8) {
  enable({JVMPI_EVENT_THREAD_START, JVMPI_EVENT_THREAD_END});
  play("start u1 name=W\xC3\xB6rker-\xE2\x82\xAC group=gr\xC3\xBCppe parent=main\n"
       "start u2 noobject\n"
       "start u3 group=-\n"
       "u1 end\nu2 end\nu3 end\n");
  auto starts = events(JVMPI_EVENT_THREAD_START);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].texts, (std::vector<std::string>{"W\xC3\xB6rker-\xE2\x82\xAC", "gr\xC3\xBCppe", "main"}));
  // The reported thread_env_id is the same env the callback was invoked with.
  EXPECT_EQ(reinterpret_cast<JNIEnv*>(starts[0].env), starts[0].event.u.thread_start.thread_env_id);
  EXPECT_TRUE(starts[0].hadAccess);
  EXPECT_EQ(starts[1].texts, (std::vector<std::string>{"(null)", "(null)", "(null)"}));
  EXPECT_EQ(starts[1].event.u.thread_start.thread_id, nullptr);
  EXPECT_EQ(starts[2].texts, (std::vector<std::string>{"u3", "(null)", "(null)"}));
  auto ends = events(JVMPI_EVENT_THREAD_END);
  ASSERT_EQ(ends.size(), 3u);
  // The end event comes on the same env as the start.
  EXPECT_EQ(ends[0].env, starts[0].env);
  // Requested thread starts: by thread object, or a failure for another object.
  SetUp();
  ASSERT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_THREAD_START, vm->mainThread->threadObject), JVMPI_SUCCESS);
  auto requested = events(JVMPI_EVENT_THREAD_START | JVMPI_REQUESTED_EVENT);
  ASSERT_EQ(requested.size(), 1u);
  EXPECT_EQ(requested[0].texts, (std::vector<std::string>{"main", "main", "system"}));
  // A class object is not a thread, so this request fails, unlike a bad class-load request, which
  // still returns success.
  EXPECT_EQ(jvmpi->RequestEvent(JVMPI_EVENT_THREAD_START, k5vm_findClass(vm, "java/lang/Object", nullptr)->classObject),
            JVMPI_FAIL);
}

// Checks that a thread with suppression on sends no method entries but still reports its end.
TEST_F(Provider, SuppressedThreadStillReportsItsEnd) {
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  enable({JVMPI_EVENT_METHOD_ENTRY, JVMPI_EVENT_THREAD_END});
  play("start quiet\nquiet suppress on\nquiet call t/Calls.helper(I)I\n");
  K5VMThread* quiet = k5sim_namedThread(vm, "quiet");
  ASSERT_NE(quiet, nullptr);
  play("quiet end\n");
  EXPECT_TRUE(events(JVMPI_EVENT_METHOD_ENTRY).empty());
  auto ends = events(JVMPI_EVENT_THREAD_END);
  ASSERT_EQ(ends.size(), 1u);
  // The end event's env is the thread record itself, and the callback runs without VM access.
  EXPECT_EQ(ends[0].env, quiet);
  EXPECT_FALSE(ends[0].hadAccess);
}

// Checks compiled-code loads and unloads, both for a known method and for a bare address, the two
// kinds of jit event, the data-dump pair, and the notification word controlled by 2026.
TEST_F(Provider, CompiledCodeNotificationsAndDataDumps) {
  if (!k5vm_findClass(vm, "t/Calls", nullptr)) play(kCallClasses);
  enable({7, 8, 2018, 2013, 2014, 44, 45});
  play("main jitload t/Calls.run()V addr=0x4000 size=64\n"
       "main jitload - addr=0x5000 size=32 data=9\n"
       "main jitunload t/Calls.run()V\n"
       "main jitunload - addr=0x5000\n"
       "main jitevent t/Calls.run()V\nmain jitevent t/Calls.run()V second\n"
       "datadump\n");
  auto all = events();
  std::vector<jint> types;
  for (const Seen& entry : all) types.push_back(entry.type);
  // Each script line maps to one type in order. Loads and unloads at a bare address ("-") report
  // 2018 rather than 7 or 8.
  EXPECT_EQ(types, (std::vector<jint>{7, 2018, 8, 2018, 2013, 2014, 44, 45}));
  EXPECT_EQ(all[0].event.u.compiled_method_load.code_size, 64);
  EXPECT_EQ(all[0].event.u.compiled_method_load.lineno_table, nullptr);
  EXPECT_TRUE(all[0].hadAccess);
  const jint* load = all[1].event.u.code_event.words;
  // For the address-only load: data=9 lands in word 3, 1 in word 5, the address in word 6 and the
  // size 32 in word 7.
  EXPECT_EQ(std::vector<jint>(load, load + 10), (std::vector<jint>{0, 0, 0, 9, 0, 1, 0x5000, 32, 0, 0}));
  const jint* unload = all[3].event.u.code_event.words;
  // The unload has 2 in word 5 and keeps the address in word 6, but its size word is 0.
  EXPECT_EQ(std::vector<jint>(unload, unload + 10), (std::vector<jint>{0, 0, 0, 0, 0, 2, 0x5000, 0, 0, 0}));
  // This is the first jit event (2013), reported without VM access.
  EXPECT_FALSE(all[4].hadAccess);
  // The dump pair comes on a freshly attached daemon thread that is gone afterwards.
  ASSERT_NE(all[6].env, nullptr);
  EXPECT_EQ(all[6].env, all[7].env);
  EXPECT_NE(all[6].env, vm->mainThread);
  // The VM's notification word gets 0x100000 unless 2026 is enabled.
  EXPECT_EQ(k5sim_notificationFlags(vm->mainThread, 1), 0x100001u);
  enable({2026});
  // Enabling 2026 changes the word at once, without playing any script.
  EXPECT_EQ(k5sim_notificationFlags(vm->mainThread, 1), 1u);
}

}  // namespace

// The global VmEnvironment is handed to gtest, which owns it from then on. It provides one VM for
// all tests, which is why the tests above guard repeated class definitions.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new VmEnvironment);
  return RUN_ALL_TESTS();
}
