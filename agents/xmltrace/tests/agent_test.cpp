// The agent's start, options and filters, its records and method stacks, and its failures,
// against a stand-in JVMPI table and port services on the host.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "agent_session_fixture.h"

namespace {

// Each case must print its text, record one exit with code 0 and enable nothing, while start still
// returns -1; the call returns because the world records the exit and the test carries on.
TEST_F(XmlTraceAgent, HelpAndBadOptionsPrintTextAndExitZero) {
  struct Case { const char* options; const char* text; };
  Case cases[] = {{"help,stderr", xt::kOptionsText},
                  {"mode=execution", xt::kOptionsText},  // no output option
                  {"stderr,bogus", xt::kOptionsText},
                  {"filters-help,stderr", xt::kFiltersText}};
  for (const Case& c : cases) {
    world_.errors.clear();
    world_.exits.clear();
    EXPECT_EQ(start(c.options), -1);
    EXPECT_EQ(world_.errors, c.text) << c.options;
    EXPECT_EQ(world_.exits, std::vector<jint>{0}) << c.options;
    EXPECT_TRUE(world_.enabled.empty());
    // The table is handed back after each reset, as SetUp does, so the next start finds it.
    xt::agentReset();
    xt::agent.jvmpi = &table_;
  }
}

TEST_F(XmlTraceAgent, EnablesEventsPerMode) {
  struct Case { const char* mode; std::vector<jint> events; };
  // Every mode enables the same first six ids; memory adds three, execution adds two, and naming
  // both modes takes away both groups.
  Case cases[] = {
      {"mode=all", {47, 42, 33, 34, 60, 61, 4, 5, 6, 2, 3}},
      {"mode=memory", {47, 42, 33, 34, 60, 61, 4, 5, 6}},
      {"mode=execution", {47, 42, 33, 34, 60, 61, 2, 3}},
      {"mode=memory,mode=execution", {47, 42, 33, 34, 60, 61}},  // neither kind
  };
  for (const Case& c : cases) {
    world_.enabled.clear();
    ASSERT_EQ(start(std::string("quiet,") + c.mode), 0);
    EXPECT_EQ(world_.enabled, c.events) << c.mode;
    // Each successful start also names the monitor and installs the event hook in the table.
    EXPECT_EQ(world_.monitorName, "JVMPI Agent -- FilterSetMonitor");
    EXPECT_NE(table_.NotifyEvent, nullptr);
    EXPECT_EQ(world_.errors, "");
    xt::agentReset();
    xt::agent.jvmpi = &table_;
  }
}

TEST_F(XmlTraceAgent, StartFailures) {
  // Enabling stops at the first refused event; the refused id is still recorded, so the list ends
  // with the 5 named in the message.
  world_.failEnable = JVMPI_EVENT_OBJECT_FREE;
  EXPECT_EQ(start("quiet"), -1);
  EXPECT_EQ(world_.errors, "k5profile: Enable event failed: 5 ((nil))\n");
  EXPECT_EQ(world_.enabled, (std::vector<jint>{47, 42, 33, 34, 60, 61, 4, 5}));  // stops at the failure
  xt::agentReset();
  xt::agent.jvmpi = &table_;

  world_.failEnable = 0;
  world_.errors.clear();
  // A failing monitor ends the start with the filters message.
  world_.failMonitor = true;
  EXPECT_EQ(start("quiet"), -1);
  EXPECT_EQ(world_.errors, "k5profile: Failed to setup filters\n");
  xt::agentReset();
  xt::agent.jvmpi = &table_;

  world_.failMonitor = false;
  world_.errors.clear();
  EXPECT_EQ(start("file=" + path("no/such/dir/trace.xml")), -1);  // cannot be created
  // enabled has not been cleared since the first case, so eight entries show that neither the
  // monitor failure nor this file failure enabled anything.
  EXPECT_TRUE(world_.enabled.size() == 8u);                       // nothing enabled since
  xt::agentReset();
  xt::agent.jvmpi = &table_;

  world_.failAlloc = true;  // the option copy
  EXPECT_EQ(start("stderr"), -1);
  // Out of memory while copying the options prints the allocation message followed by the usage
  // text, and exits with 0 like the help cases.
  EXPECT_EQ(world_.errors, std::string("k5profile.parseOptions: Failed to allocate buffer, out of memory\n") +
                               xt::kOptionsText);
  EXPECT_EQ(world_.exits, std::vector<jint>{0});
}

TEST_F(XmlTraceAgent, WritesEveryRecordWithItsAttributesInOrder) {
  startToFile();
  JNIEnv* t = env(1);
  // The requested flag on a thread start still yields a plain threadStart record.
  JVMPI_Event ts = event(JVMPI_EVENT_THREAD_START | JVMPI_REQUESTED_EVENT, t);  // requested form
  ts.u.thread_start.thread_name = const_cast<char*>("main \"worker\" <1>");
  ts.u.thread_start.group_name = const_cast<char*>("main");
  ts.u.thread_start.parent_name = nullptr;  // absent: an empty value
  ts.u.thread_start.thread_id = fake::threadObject(t);
  xt::agentNotifyEvent(&ts);
  // A null source name is written as an empty sourceName.
  loadClass(t, "com/zel/Demo", 0x5000, nullptr);
  entry(t, 0x5001, 0x9000);
  entry(t, 0x5002, 0);
  exitMethod(t, 0x5002);
  exitMethod(t, 0x5001);
  alloc(t, 0x9100, 0x5000, 0, 32);
  send(JVMPI_EVENT_GC_START, t);
  moveObject(t, 0x9100, 0x9200);
  freeObject(t, 0x9200);
  JVMPI_Event gf = event(JVMPI_EVENT_GC_FINISH, t);
  gf.u.gc_info.total_object_space = 0x100000000ll + 4096;  // only the low 32 bits are written
  gf.u.gc_info.used_object_space = 0xFFFFFFFFll;           // as a signed value
  gf.u.gc_info.used_objects = 12;
  xt::agentNotifyEvent(&gf);
  send(JVMPI_EVENT_THREAD_END, t);
  EXPECT_TRUE(world_.tls[t] == nullptr);  // released at the thread's end
  std::vector<Element> all = finishTrace();
  EXPECT_TRUE(world_.tls[env(1)] == nullptr);  // the shutting-down thread's stack is released
  send(JVMPI_EVENT_THREAD_START, env(2));  // after shut-down: nothing
  EXPECT_EQ(fake::elements(readFile("trace.xml")).size(), all.size());

  // One line per record: its name, then its attribute names in the order written; a class load
  // gives a classDef and one methodDef per method.
  std::vector<std::string> want = {
      "threadStart:threadId,time,threadName,groupName,parentName,objIdRef",
      "classDef:threadIdRef,name,sourceName,classId,time",
      "methodDef:name,signature,classIdRef,methodId",
      "methodDef:name,signature,classIdRef,methodId",
      "methodEntry:threadIdRef,methodIdRef,objIdRef,classIdRef,stackDepth,time,threadCpuTime",
      "methodEntry:threadIdRef,methodIdRef,objIdRef,classIdRef,stackDepth,time,threadCpuTime",
      "methodExit:threadIdRef,time,threadCpuTime,methodIdRef",
      "methodExit:threadIdRef,time,threadCpuTime,methodIdRef",
      "objAlloc:threadIdRef,isArray,objId,size,classIdRef,time",
      "gcStart:threadIdRef,time",
      "objMove:time,objIdRef,newObjId",
      "objFree:time,objIdRef",
      "gcFinish:threadIdRef,time,totalObjectSpace,usedObjectSpace,usedObjects",
      "threadEnd:threadIdRef,time",
  };
  ASSERT_EQ(all.size(), want.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].name + ":" + all[i].keys(), want[i]);

  // Values of some of the attributes, record by record.
  const std::map<std::string, std::string> values[] = {
      {{"threadId", threadId(1)},
       {"threadName", "main &quot;worker&quot; &lt;1&gt;"},
       {"parentName", ""},
       {"objIdRef", "0"}},
      {{"threadIdRef", threadId(1)}, {"sourceName", ""}, {"classId", id(0x5000)}},
      {{"name", "&lt;init&gt;"}},
      {{"signature", "(Ljava/lang/String;)V"}, {"methodId", id(0x5002)}},
      {{"objIdRef", id(0x9000)}, {"classIdRef", id(0x5000)}, {"stackDepth", "0"}, {"threadCpuTime", "777"}},
      {{"stackDepth", "1"}, {"objIdRef", "0"}},
      {{"methodIdRef", id(0x5002)}},
      {},
      {{"size", "32"}, {"objId", id(0x9100)}},
      {},
      {{"objIdRef", id(0x9100)}, {"newObjId", id(0x9200)}},
      {},
      {{"totalObjectSpace", "4096"}, {"usedObjectSpace", "-1"}, {"usedObjects", "12"}},
  };
  for (size_t i = 0; i < std::size(values); ++i)
    for (const auto& [name, value] : values[i]) EXPECT_EQ(all[i].get(name), value) << i << " " << name;
  // Time texts: seconds from the wall clock at start, nine digits after the point.
  std::string last;
  // Records without a time answer "<absent>" and are skipped; the rest have ten digits, a point
  // and nine digits, 20 characters, so plain string order equals time order.
  for (const Element& e : all) {
    std::string time = e.get("time");
    if (time == "<absent>") continue;
    ASSERT_EQ(time.size(), 20u) << time;
    EXPECT_EQ(time.substr(0, 11), "1700000000.");
    EXPECT_GE(time, last);  // never backwards
    last = time;
  }
  EXPECT_EQ(world_.errors, "");
}

TEST_F(XmlTraceAgent, FiltersExcludeClassesTheirMethodsAndObjects) {
  // The exact "+ java/lang/String" comes first, so String is kept before "- java/lang/Str*" drops
  // StringBuilder; "*Impl" drops ListImpl, and Main matches no filter, so it is traced.
  startToFile("", "+ java/lang/String\n- java/lang/Str*\n- *Impl\n");
  JNIEnv* t = env(1);
  loadClass(t, "java/lang/String", 0x1000);
  loadClass(t, "java/lang/StringBuilder", 0x2000);
  loadClass(t, "com/zel/ListImpl", 0x3000);
  loadClass(t, "com/zel/Main", 0x4000);
  entry(t, 0x2001);  // excluded, still counted in the depth
  // Hence the one written entry, 0x1002, reports depth 1.
  entry(t, 0x1002);
  exitMethod(t, 0x1002);
  exitMethod(t, 0x2001);
  alloc(t, 0xA000, 0x2000);  // excluded class
  alloc(t, 0xA100, 0);       // class 0
  alloc(t, 0xA200, 0x1000);
  alloc(t, 0xA300, 0x4000);
  send(JVMPI_EVENT_GC_START, t);
  moveObject(t, 0xA000, 0xB000);  // excluded: follows the object
  moveObject(t, 0xA100, 0xB100);
  moveObject(t, 0xA200, 0xB200);
  // Frees of 0xB000 and 0xB100 are skipped because both ids followed their excluded objects; the
  // skipped free drops 0xB000 from the excluded set, so its second free is written.
  freeObject(t, 0xB000);
  freeObject(t, 0xB100);
  freeObject(t, 0xB000);  // was removed: now written
  freeObject(t, 0xB200);
  freeObject(t, 0);  // never written
  send(JVMPI_EVENT_GC_FINISH, t);
  std::vector<Element> all = finishTrace();

  std::vector<std::string> classes;
  for (const Element* e : named(all, "classDef")) classes.push_back(e->get("name"));
  EXPECT_EQ(classes, (std::vector<std::string>{"java/lang/String", "com/zel/Main"}));
  // Two kept classes with two methods each.
  EXPECT_EQ(named(all, "methodDef").size(), 4u);
  auto entries = named(all, "methodEntry");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->get("methodIdRef"), id(0x1002));
  EXPECT_EQ(entries[0]->get("stackDepth"), "1");
  EXPECT_EQ(named(all, "methodExit").size(), 1u);
  std::vector<std::string> allocs;
  for (const Element* e : named(all, "objAlloc")) allocs.push_back(e->get("objId"));
  EXPECT_EQ(allocs, (std::vector<std::string>{id(0xA200), id(0xA300)}));
  auto moves = named(all, "objMove");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]->get("objIdRef"), id(0xA200));
  std::vector<std::string> frees;
  for (const Element* e : named(all, "objFree")) frees.push_back(e->get("objIdRef"));
  EXPECT_EQ(frees, (std::vector<std::string>{id(0xB000), id(0xB200)}));
  EXPECT_EQ(named(all, "gcStart").size(), 1u);
  EXPECT_EQ(named(all, "gcFinish").size(), 1u);
}

TEST_F(XmlTraceAgent, MethodStackUnderflowMismatchAndDepthBeyondItsSlots) {
  startToFile("mode=execution");
  JNIEnv* t = env(1);
  exitMethod(t, 0x77);  // no entry
  EXPECT_EQ(world_.errors, "k5profile: Error: apparent stack underflow in JVMPI_EVENT_METHOD_EXIT\n");
  world_.errors.clear();
  entry(t, 0x10);
  exitMethod(t, 0x20);  // depth 0 again, but the wrong method
  EXPECT_EQ(world_.errors,
            "k5profile: Error: mismatched ENTER and EXIT in JVMPI_EVENT_METHOD_EXIT.Expecting method 0x10 but got "
            "0x20.\n");
  world_.errors.clear();
  // 1030 entries go past the recorded slots, so the topmost frames are only counted.
  const int deep = 1030;
  for (int i = 0; i < deep; ++i) entry(t, 0x1000 + static_cast<uintptr_t>(i));
  // Beyond the slots the method is counted but not recorded, so a wrong exit goes unnoticed.
  exitMethod(t, 0xdead);
  // Exits for i = 1028 down to 0 are 1029 more, bringing the depth back to 0 with every id
  // matching its recorded entry.
  for (int i = deep - 2; i >= 0; --i) exitMethod(t, 0x1000 + static_cast<uintptr_t>(i));
  EXPECT_EQ(world_.errors, "");
  exitMethod(t, 0x1);  // one too many
  EXPECT_EQ(world_.errors, "k5profile: Error: apparent stack underflow in JVMPI_EVENT_METHOD_EXIT\n");
  std::vector<Element> all = finishTrace();
  auto exits = named(all, "methodExit");
  // Exits: 0x77, 0x20, 0xdead, the 1029 of the loop and 0x1, that is 1033 = deep + 3.
  EXPECT_EQ(exits.size(), static_cast<size_t>(deep + 3));  // written even when unbalanced
  EXPECT_EQ(exits[0]->get("methodIdRef"), id(0x77));
  auto entries = named(all, "methodEntry");
  // Entries: 0x10 plus the 1030 deep ones, 1031 = deep + 1; entries[1] is the first deep one.
  ASSERT_EQ(entries.size(), static_cast<size_t>(deep + 1));
  EXPECT_EQ(entries[1]->get("stackDepth"), "0");  // after the underflow the depth is 0
  EXPECT_EQ(entries.back()->get("stackDepth"), std::to_string(deep - 1));
}

TEST_F(XmlTraceAgent, StderrQuietAndUnrequestedEvents) {
  // With stderr alone, records go to the error stream: the classDef and two methodDefs are its
  // three elements, and the message about the requested compiled-method event is plain text beside
  // them.
  ASSERT_EQ(start("stderr,filters=" + path("none.txt")), 0);
  loadClass(env(1), "A", 0x100);
  send(JVMPI_EVENT_COMPILED_METHOD_LOAD | JVMPI_REQUESTED_EVENT, env(1));
  EXPECT_EQ(fake::elements(world_.errors).size(), 3u);
  EXPECT_NE(world_.errors.find("Received unrequested event(7)\n"), std::string::npos);
  send(JVMPI_EVENT_JVM_SHUT_DOWN, env(1));
  xt::agentReset();
  xt::agent.jvmpi = &table_;

  world_.errors.clear();
  ASSERT_EQ(start("quiet,stderr,file=" + path("q.xml")), 0);  // quiet wins
  loadClass(env(1), "A", 0x100);
  entry(env(1), 0x101);
  exitMethod(env(1), 0x101);
  send(JVMPI_EVENT_GC_START, env(1));
  send(JVMPI_EVENT_GC_FINISH, env(1));
  EXPECT_EQ(world_.errors, "");
  // quiet also keeps the named file from being created.
  EXPECT_FALSE(std::ifstream(path("q.xml")).good());
}

TEST_F(XmlTraceAgent, ClockAndMemoryFailuresEndTheProcess) {
  startToFile();
  // A zero clock delta makes the next timed event report and exit with -3; the exit is only
  // recorded, so the collection can still be closed with GC_FINISH.
  world_.zeroDelta = true;
  send(JVMPI_EVENT_GC_START, env(1));
  EXPECT_EQ(world_.errors, "k5time_hires_delta failed... RuntimeError (k5profile.c)\n");
  EXPECT_EQ(world_.exits, std::vector<jint>{-3});
  send(JVMPI_EVENT_GC_FINISH, env(1));
  world_.zeroDelta = false;
  world_.errors.clear();
  world_.exits.clear();
  world_.failAlloc = true;
  send(JVMPI_EVENT_THREAD_START, env(5));  // a thread's first event needs its method stack
  EXPECT_EQ(world_.errors, "k5profile: Error allocating thread local storage\n");
  EXPECT_EQ(world_.exits, std::vector<jint>{-2});
  world_.failAlloc = false;
}

// Many threads trace at once while another runs collections; run under the thread sanitizer
// this shows the sets and the method stacks are used safely.
TEST_F(XmlTraceAgent, ThreadsTraceConcurrentlyWithCollections) {
  // java/util/Vector is excluded and app/Main kept; both are loaded from a thread none of the
  // workers use.
  startToFile("", "- java/util/*\n");
  loadClass(env(100), "java/util/Vector", 0x1000);
  loadClass(env(100), "app/Main", 0x2000);
  std::vector<std::thread> threads;
  for (int n = 1; n <= 4; ++n) {
    threads.emplace_back([n] {
      JNIEnv* t = env(n);
      for (int i = 0; i < 300; ++i) {
        // Per round only the app/Main entry is written, and the allocation alternates classes: odd
        // i uses the excluded 0x1000, even i the kept 0x2000, so 150 of 300 allocations are
        // written per thread.
        entry(t, 0x2002);
        entry(t, 0x1002);
        // Each thread's objects are distinct: thread n's i-th object is 0x100000 * n + 16 * i.
        alloc(t, 0x100000u * static_cast<uintptr_t>(n) + static_cast<uintptr_t>(i) * 16, i % 2 ? 0x1000 : 0x2000);
        exitMethod(t, 0x1002);
        exitMethod(t, 0x2002);
      }
      send(JVMPI_EVENT_THREAD_END, t);
    });
  }
  for (int gc = 0; gc < 20; ++gc) {
    send(JVMPI_EVENT_GC_START, env(9));
    // Meanwhile env(9) moves ids 0x100000 + 16 * i, thread 1's first fifty objects, which may or
    // may not be allocated yet; the checks below count only records these moves do not produce.
    for (int i = 0; i < 50; ++i) moveObject(env(9), 0x100000u + static_cast<uintptr_t>(i) * 16, 0x900000u + static_cast<uintptr_t>(gc * 64 + i));
    send(JVMPI_EVENT_GC_FINISH, env(9));
  }
  for (auto& th : threads) th.join();
  std::vector<Element> all = finishTrace();
  EXPECT_EQ(named(all, "methodEntry").size(), 4u * 300u);
  EXPECT_EQ(named(all, "objAlloc").size(), 4u * 150u);
  EXPECT_EQ(named(all, "gcFinish").size(), 20u);
  EXPECT_EQ(world_.errors, "");
}

// A long, mixed trace on stepped clocks: every kind of record, names that need escaping or
// decoding, names longer than a record's inline buffer, ids and values across the signed
// range, unbalanced and very deep stacks, excluded classes and objects, collections. Its bytes
// (and the agent's messages) are pinned, so any change in how records are formatted or
// written shows up here.
TEST_F(XmlTraceAgent, LongMixedTraceIsByteForByteStable) {
  // The clock is stepped, with clockStep changed per step below, so the times in the trace are
  // fixed and the file can be pinned.
  world_.steppedClock = true;
  world_.clockStep = 1;
  startToFile("", "- skip/*\n- *Hidden\n+ *\n");
  // An xorshift with shifts 13, 7 and 17 from a fixed seed, so every run sends the same events.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const std::string longName = "very/long/" + std::string(700, 'x') + "/Name";
  // Names cover XML specials, control characters, a modified UTF-8 NUL, a surrogate pair, stray
  // bytes, plain two-byte UTF-8, the 700-x name, and two classes the filters exclude.
  const std::vector<std::string> classNames = {
      "app/Main", "app/Worker", "skip/Internal", "app/ListHidden", "pkg/<Odd>&\"Name\"",
      "pkg/Tab\tand\nline\rend", std::string("pkg/Nul\xC0\x80Inside"), "pkg/Smile\xED\xA0\xBD\xED\xB8\x80",
      "pkg/Bad\xFF\xFE" "bytes", "pkg/Caf\xC3\xA9", longName, "java/lang/String",
  };
  const uintptr_t highBase = 0xFFFF800000000000ull;  // ids that print as negative numbers
  std::vector<uintptr_t> classIds;
  for (size_t c = 0; c < classNames.size(); ++c) {
    // Every third class sits under highBase: c = 2 gives 0xFFFF800000000200; classes load from
    // threads 1 to 3 in turn, and every fourth one has no source name.
    uintptr_t klass = (c % 3 == 2 ? highBase : 0x10000) + c * 0x100;
    classIds.push_back(klass);
    loadClass(env(static_cast<int>(c % 3) + 1), classNames[c].c_str(), klass, c % 4 == 0 ? nullptr : "Src<&>.java");
  }
  // Thread 4 starts with a null name and thread 1 with no parent.
  const char* threadNames[] = {"main", "worker \"one\"", "t\xC3\xA9st\t2", nullptr};
  for (int n = 1; n <= 4; ++n) {
    JVMPI_Event ts = event(JVMPI_EVENT_THREAD_START, env(n));
    ts.u.thread_start.thread_name = const_cast<char*>(threadNames[n - 1]);
    ts.u.thread_start.group_name = const_cast<char*>(n % 2 ? "main" : "system & co");
    ts.u.thread_start.parent_name = n == 1 ? nullptr : const_cast<char*>("system");
    ts.u.thread_start.thread_id = fake::threadObject(env(n));
    xt::agentNotifyEvent(&ts);
  }
  // The test's own copy of each thread's stack, indexed 1 to 4, used to choose matching exits.
  std::vector<std::vector<uintptr_t>> stacks(5);
  std::vector<uintptr_t> live;
  for (int step = 0; step < 40000; ++step) {
    uint64_t r = next();
    int n = static_cast<int>(r % 4) + 1;
    JNIEnv* t = env(n);
    world_.clockStep = (r >> 8) % 3000000000ull + 1;  // sometimes over a second at once
    world_.cpuTime = static_cast<jlong>(next());
    uintptr_t klass = classIds[(r >> 20) % classIds.size()];
    // Bits 40 and up choose the event: 0 to 2 an entry, 3 to 5 an exit, 6 and 7 an allocation, 8 a
    // collection, 9 a rare burst or thread end.
    switch ((r >> 40) % 10) {
      case 0: case 1: case 2: {
        // Bit 33 picks <init> or run, and bit 34 whether a receiver id is given.
        uintptr_t method = klass + 1 + ((r >> 33) & 1);
        stacks[n].push_back(method);
        entry(t, method, (r >> 34) & 1 ? klass * 16 + step : 0);
        break;
      }
      case 3: case 4: case 5: {
        // An exit with an empty copy names run of the chosen class.
        uintptr_t method = stacks[n].empty() ? klass + 2 : stacks[n].back();
        if (!stacks[n].empty()) stacks[n].pop_back();
        if ((r >> 50) % 97 == 0) method = klass + 1;  // now and then the wrong method
        exitMethod(t, method);
        break;
      }
      case 6: case 7: {
        uintptr_t object = 0x7000000ull + static_cast<uintptr_t>(step) * 8;
        // One allocation in 13 gives class 0, and the size ranges from -50 to 99949.
        alloc(t, object, (r >> 45) % 13 == 0 ? 0 : klass, static_cast<jint>((r >> 50) & 1),
              static_cast<jint>(next() % 100000) - 50);
        live.push_back(object);
        break;
      }
      case 8: {
        send(JVMPI_EVENT_GC_START, t);
        // Each live object is freed with a one-in-three chance and removed by swapping in the last
        // one; otherwise it is moved up by 0x100000000, so its id needs more than 32 bits.
        for (size_t i = 0; i < live.size(); ++i) {
          if (next() % 3 == 0) {
            freeObject(t, live[i]);
            live[i] = live.back();
            live.pop_back();
          } else {
            uintptr_t to = live[i] + 0x100000000ull;
            moveObject(t, live[i], to);
            live[i] = to;
          }
        }
        // A free of id 0 is sent at every collection.
        freeObject(t, 0);
        JVMPI_Event gf = event(JVMPI_EVENT_GC_FINISH, t);
        gf.u.gc_info.used_objects = static_cast<jlong>(next());
        gf.u.gc_info.used_object_space = static_cast<jlong>(next());
        gf.u.gc_info.total_object_space = static_cast<jlong>(next());
        xt::agentNotifyEvent(&gf);
        break;
      }
      default:
        // One time in 50, 1100 entries of the same method and as many exits go past the stack's
        // slots and back; otherwise, one time in 7, the thread ends and its copy is cleared.
        if ((r >> 52) % 50 == 0) {
          // A burst deeper than the stack's slots, then back out.
          for (int i = 0; i < 1100; ++i) entry(t, klass + 1, 0);
          for (int i = 0; i < 1100; ++i) exitMethod(t, klass + 1);
        } else if ((r >> 52) % 7 == 0) {
          send(JVMPI_EVENT_THREAD_END, t);
          stacks[n].clear();
        }
        break;
    }
  }
  send(JVMPI_EVENT_JVM_SHUT_DOWN, env(1));
  std::string text = readFile("trace.xml");
  // Hashes the bytes FNV-1a style: xor each byte into the hash, then multiply.
  auto fnv = [](const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
  };
  EXPECT_EQ(xmlcheck::wellFormed(text), "");
  EXPECT_EQ(named(fake::elements(text), "methodEntry").size(), 71765u);
  // The trace's size and hash are pinned; on a mismatch the trace is written to /tmp so the
  // difference can be inspected.
  bool same = text.size() == 26072276u && fnv(text) == 10958961635796985306ull;
  if (!same) std::ofstream("/tmp/xmltrace-long-trace.xml") << text;
  EXPECT_TRUE(same) << "the trace differs: see /tmp/xmltrace-long-trace.xml";
  // The messages the agent wrote are pinned the same way, by length and hash.
  EXPECT_EQ(world_.errors.size(), 177074u);
  EXPECT_EQ(fnv(world_.errors), 1912484700592873598ull);
}

}  // namespace
