// Trace data over loopback TCP, checked with the test's own decoder: network mode with its
// threshold, concurrent writers, and the memory ring with its triggers and at shutdown.
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "analyzer_fixture.h"

using namespace analyzer_test;

namespace {

const char* kTraceWorkload = R"(
class demo/Native
  method work ()V native
  method run ()V
end
load demo/Native
start w name=Tracer
alloc lockme java/lang/Object
w call demo/Native.work()V
w return
main lock lockme
w lock lockme
main unlock lockme
w unlock lockme
gc
w userevent 100
w switch
w end
)";

TEST(AnalyzerTcp, NetworkModeStreamsRecordsInNativeOrderAndEndsWithNamesAndStop) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndGreet(agent.port));
  agent.play("image boot uuid=fedcba9876543210fedcba9876543210abcd qxeName=boot.qxe\n");
  // realtime + jni in the record mask, user records and 52 to 59 in the control mask.
  ASSERT_NO_FATAL_FAILURE(host.startTrace(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask | 0x1F0F00 | 0x18, kUserRecords | 0x1FF, 0)));
  agent.play(kTraceWorkload);
  ASSERT_TRUE(host.send(request(6)));
  std::vector<Packet> packets;
  std::vector<Record> all = untilStopRecord(host, &packets);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().type, 51) << "the stop record comes last";

  // The image known before the start is announced first: 24 and its two UUID records.
  std::vector<uint16_t> types = typesOf(all);
  auto image = std::find(types.begin(), types.end(), 24);
  ASSERT_NE(image, types.end());
  size_t at = size_t(image - types.begin());
  ASSERT_LT(at + 2, all.size());
  EXPECT_EQ(all[at].priority, 255);
  EXPECT_EQ(all[at].handle, 0xFFFFFFFFu);
  EXPECT_EQ(all[at].extra, 1) << "the image index";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[at].raw + 20), 4), "fedc");
  EXPECT_EQ(all[at + 1].type, 61);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[at + 1].raw + 8), 16), "ba9876543210fedc");
  EXPECT_EQ(all[at + 2].type, 61);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[at + 2].raw + 8), 16), "ba9876543210abcd");

  // The workload's events in the order they happened.
  std::vector<uint16_t> events = typesOf(all, {4, 5, 9, 10, 17, 18, 19, 22, 23, 60, 100});
  EXPECT_EQ(events, (std::vector<uint16_t>{22, 4, 5, 17, 19, 18, 9, 10, 100, 60, 23}));
  uint32_t tracer = 0;
  uint32_t lastTime = 0;
  for (const Record& record : all) {
    if (record.type == 22) tracer = record.handle;
    if (record.type == 4 || record.type == 5) {
      EXPECT_NE(record.datum, 0u) << "the method";
    }
    if (record.type == 100) {
      EXPECT_EQ(record.handle, tracer) << "the user event's thread";
      EXPECT_EQ(record.datum, 0u);
    }
    if (record.type < 50 && record.type != 24) {
      EXPECT_GE(record.time, lastTime) << "timestamps in order";
      lastTime = record.time;
      EXPECT_EQ(record.zero, 0u);
    }
  }
  EXPECT_NE(tracer, 0u);
  // The ending thread's name comes before its end record, and every name at the stop.
  auto end = std::find(types.begin(), types.end(), 23);
  ASSERT_NE(end, types.begin());
  EXPECT_EQ(*(end - 1), 56);
  std::set<std::string> names;
  for (size_t i = 0; i < all.size(); i++) {
    if (all[i].type != 56) continue;
    std::string name(reinterpret_cast<const char*>(all[i].raw + 8), 16);
    for (size_t j = i + 1; j < all.size() && all[j].type == 57; j++)
      name += std::string(reinterpret_cast<const char*>(all[j].raw + 8), 16);
    names.insert(name.c_str());
  }
  EXPECT_TRUE(names.count("Analyzer TCP Server"));
  EXPECT_TRUE(names.count("Analyzer Polling"));
  EXPECT_TRUE(names.count("Tracer"));
  EXPECT_TRUE(names.count("main"));
  // The request handling is bracketed by 54 and 55.
  EXPECT_NE(std::find(types.begin(), types.end(), 55), types.end());
  for (size_t i = 1; i < packets.size(); i++) EXPECT_GT(packets[i].sequence, packets[i - 1].sequence);
}

TEST(AnalyzerTcp, TheThresholdSendsFullBuffersOnTheirOwnAndUserRecordsNeedTheirBit) {
  AnalyzerVM agent("bs=300,bt=100");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndGreet(agent.port));
  // Default control mask: user records and thread switches are dropped.
  ASSERT_NO_FATAL_FAILURE(host.startTrace(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, 0xFF, 0)));
  agent.play(userEvents(100, 104) + "gc\nswitch\n");
  ASSERT_TRUE(host.send(request(6)));
  std::vector<Record> dropped = untilStopRecord(host);
  EXPECT_TRUE(typesOf(dropped, {100, 101, 102, 103, 104, 60}).empty());
  EXPECT_EQ(typesOf(dropped, {9, 10}), (std::vector<uint16_t>{9, 10}));

  ASSERT_NO_FATAL_FAILURE(host.startTrace(startRequest(1, 1, 0, 0, 0, 0, kUserRecords, 0)));
  agent.play(userEvents(100, 139));  // no switch records: their bit is not set
  // Forty records with no request: a buffer goes out by itself once it holds more than 100
  // bytes (four records); the last four wait in the buffer until the host asks for them.
  std::vector<Packet> packets;
  std::vector<Record> all;
  while (typesOf(all, {135}).empty()) {
    Packet packet = host.next();
    ASSERT_EQ(packet.type, 5) << "no data after " << all.size() << " records";
    packets.push_back(packet);
    for (const Record& record : records(packet)) all.push_back(record);
  }
  for (const Packet& packet : packets) EXPECT_EQ(packet.count, 4);
  EXPECT_EQ(host.next(300).type, 0) << "nothing more without a request";
  ASSERT_TRUE(host.send(request(7)));
  Packet rest = host.next();
  ASSERT_EQ(rest.type, 5);
  for (const Record& record : records(rest)) all.push_back(record);
  std::vector<uint16_t> expected;
  for (uint16_t type = 100; type <= 139; type++) expected.push_back(type);
  EXPECT_EQ(typesOf(all, {}), expected) << "none lost, none doubled, in order";
}

// Many threads writing at once through small buffers: every record arrives exactly once, and
// each thread's records in the order it wrote them.
TEST(AnalyzerTcp, ConcurrentWritersLoseNothing) {
  AnalyzerVM agent("bs=200,bt=80");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndStartTrace(agent.port, startRequest(1, 1, 0, 0, 0, 0, kUserRecords, 0)));
  typedef void (*UserEvent)(JNIEnv*, jclass, jint);
  auto userEvent = reinterpret_cast<UserEvent>(
      dlsym(RTLD_DEFAULT, "Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent"));
  ASSERT_NE(userEvent, nullptr);
  const int kThreads = 4, kEach = 500;
  std::vector<Record> all;
  std::thread reader([&] {
    while (all.size() < size_t(kThreads * kEach)) {
      Packet packet = host.next();
      if (packet.type == 0) return;
      for (const Record& record : records(packet))
        if (record.type >= 100) all.push_back(record);
    }
  });
  std::vector<std::thread> writers;
  JavaVM* javaVM = reinterpret_cast<JavaVM*>(agent.vm);
  for (int t = 0; t < kThreads; t++) {
    writers.emplace_back([&, t] {
      JNIEnv* env = nullptr;
      ASSERT_EQ(javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), nullptr), JNI_OK);
      for (int i = 0; i < kEach; i++) userEvent(env, nullptr, 100 + t);
      javaVM->functions->DetachCurrentThread(javaVM);
    });
  }
  for (std::thread& writer : writers) writer.join();
  ASSERT_TRUE(host.send(request(7)));
  reader.join();
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  std::map<uint16_t, int> perType;
  std::map<uint16_t, uint32_t> lastTime;
  for (const Record& record : all) {
    perType[record.type]++;
    EXPECT_GE(record.time, lastTime[record.type]) << "a thread's records in its order";
    lastTime[record.type] = record.time;
  }
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(perType[uint16_t(100 + t)], kEach);
}

// The memory ring with each trigger: the ring is sent oldest first on request 18.
TEST(AnalyzerTcp, MemoryRingKeepsTheNewestRecordsAndTheTriggersStopTracing) {
  struct Case {
    const char* name;
    uint8_t trigger;
    uint32_t preTrigger, start, stop, capacity;
    int last;                    // user events 100..last are played
    std::vector<uint16_t> ring;  // expected ring content, oldest first
    bool triggerStop;            // a type-6 packet arrives
  };
  std::vector<Case> cases = {
      {"immediate, wrapped", 1, 0, 0, 0, 8, 119, {113, 114, 115, 116, 117, 118, 119, 51}, false},
      {"immediate, not wrapped", 1, 0, 0, 0, 8, 103, {100, 101, 102, 103, 51}, false},
      {"pre-trigger capture", 2, 3, 0x80000000u | 110, 0, 10, 129, {106, 107, 108, 109, 110, 111, 112, 113, 114, 51},
       true},
      {"pre-trigger, few before", 2, 5, 0x80000000u | 102, 0, 10, 129,
       {100, 101, 102, 103, 104, 105, 106, 107, 51}, true},
      {"start and stop types", 3, 0, 0x80000000u | 105, 0x80000000u | 108, 10, 115, {105, 106, 107, 108, 51}, true},
      {"start by bits", 0, 0, 0x2, 0x80000000u | 104, 10, 115, {102, 103, 104, 51}, true},
  };
  AnalyzerVM agent("");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndGreet(agent.port));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(host.startTrace(startRequest(3, c.trigger, c.preTrigger, c.start, c.stop, 0, kUserRecords, c.capacity * 24)));
    agent.play(userEvents(100, c.last));
    if (c.triggerStop) {
      Packet stop = host.next();
      EXPECT_EQ(stop.type, 6);
      EXPECT_EQ(stop.count, 1);
      EXPECT_EQ(stop.length, 0u);
    } else {
      ASSERT_TRUE(host.send(request(6)));
    }
    ASSERT_TRUE(host.send(request(18)));
    // First the packet buffer with the names, then the ring.
    std::vector<Record> all;
    while (all.size() < 200) {
      Packet packet = host.next(5000);
      if (packet.type == 0) break;
      ASSERT_EQ(packet.type, 5);
      for (const Record& record : records(packet)) all.push_back(record);
      if (!all.empty() && all.back().type == 51) break;
    }
    std::vector<uint16_t> ring;
    for (const Record& record : all)
      if (record.type >= 100 || record.type == 51) ring.push_back(record.type);
    EXPECT_EQ(ring, c.ring);
    EXPECT_FALSE(typesOf(all, {56}).empty()) << "thread names come with the ring";
    // Tracing is off: later events are not recorded.
    agent.play(userEvents(200, 200));
    ASSERT_TRUE(host.send(request(7)));
    std::vector<Record> after = traceRecords({host.next()});
    EXPECT_TRUE(typesOf(after, {200}).empty());
  }
}

// Sending the ring while tracing goes on: the ring leaves the writers before it is sent and
// freed, so later records land in the packet buffer instead of freed memory.
TEST(AnalyzerTcp, TheRingCanBeSentWhileTracingGoesOn) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndStartTrace(agent.port, startRequest(3, 1, 0, 0, 0, 0, kUserRecords, 16 * 24)));
  agent.play(userEvents(100, 103));
  ASSERT_TRUE(host.send(request(18)));
  std::vector<Record> ring;
  while (typesOf(ring, {103}).empty()) {
    Packet packet = host.next();
    ASSERT_EQ(packet.type, 5);
    for (const Record& record : records(packet)) ring.push_back(record);
  }
  EXPECT_EQ(typesOf(ring, {100, 101, 102, 103}), (std::vector<uint16_t>{100, 101, 102, 103}));
  agent.play(userEvents(104, 105));
  ASSERT_TRUE(host.send(request(6)));
  ASSERT_TRUE(host.send(request(7)));
  std::vector<Record> later = untilStopRecord(host);
  EXPECT_EQ(typesOf(later, {104, 105}), (std::vector<uint16_t>{104, 105}));
}


TEST(AnalyzerTcp, ShutdownInMemoryModeSendsTheRing) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndStartTrace(agent.port, startRequest(3, 1, 0, 0, 0, 0, kUserRecords, 6 * 24)));
  agent.play(userEvents(100, 109));
  agent.shutdown();
  std::vector<Packet> packets = host.until(9);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 9);
  EXPECT_EQ(typesOf(traceRecords(packets), {105, 106, 107, 108, 109, 51}),
            (std::vector<uint16_t>{105, 106, 107, 108, 109, 51}))
      << "the ring's newest records and the stop";
}

}  // namespace
