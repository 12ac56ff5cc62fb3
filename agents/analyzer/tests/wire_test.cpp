// The analyzer over loopback TCP and UDP, checked byte by byte with the test's own decoder:
// connection information, information replies, trace data in both buffer modes with their
// triggers, redirects, override, disconnect and shutdown.
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "analyzer_fixture.h"

using namespace analyzer_test;

namespace {

// Passed as record-mask and control-mask arguments to startRequest; tests OR further bits into
// them, as in the network-mode test, rather than repeat the literal.
const uint32_t kDefaultRecordMask = 0x41E00F00;
const uint32_t kUserRecords = 0x40000000;

// Builds workload lines that start threads t1..t<count>, named Worker-<i> in group workers; with
// the VM's own main thread the agent then reports count + 1 threads, e.g. 10 for threads(9).
std::string threads(int count) {
  std::string text;
  for (int i = 1; i <= count; i++)
    text += "start t" + std::to_string(i) + " name=Worker-" + std::to_string(i) + " group=workers\n";
  return text;
}

// Both ends are included, so userEvents(100, 103) plays four events and userEvents(200, 200) one;
// first > last gives an empty string and plays nothing.
std::string userEvents(int first, int last) {
  std::string text;
  for (int type = first; type <= last; type++) text += "userevent " + std::to_string(type) + "\n";
  return text;
}

// All records of the trace-data packets, in arrival order.
std::vector<Record> traceRecords(const std::vector<Packet>& packets, std::vector<Packet>* keep = nullptr) {
  std::vector<Record> out;
  for (const Packet& packet : packets) {
    if (packet.type != 5) continue;
    EXPECT_TRUE(packet.nativeOrder);
    EXPECT_EQ(packet.length, packet.count * 24u);
    if (keep) keep->push_back(packet);
    for (const Record& record : records(packet)) out.push_back(record);
  }
  return out;
}

// An empty filter keeps every type, so typesOf(all) and typesOf(all, {}) return the full sequence
// in order.
std::vector<uint16_t> typesOf(const std::vector<Record>& list, const std::set<uint16_t>& only = {}) {
  std::vector<uint16_t> out;
  for (const Record& record : list)
    if (only.empty() || only.count(record.type)) out.push_back(record.type);
  return out;
}

// Reads packets until one with a trace-stop record (51) arrives.
std::vector<Record> untilStopRecord(Host& host, std::vector<Packet>* packets = nullptr) {
  std::vector<Record> all;
  for (int i = 0; i < 200; i++) {
    Packet packet = host.next();
    if (packet.type == 0) break;
    if (packets) packets->push_back(packet);
    // Wrapping the packet lets traceRecords check it and drop it if it is not trace data, while
    // the caller still gets every packet through packets.
    std::vector<Packet> one{packet};
    bool stop = false;
    for (const Record& record : traceRecords(one)) {
      all.push_back(record);
      if (record.type == 51) stop = true;
    }
    if (stop) break;
  }
  return all;
}

TEST(AnalyzerTcp, ConnectionInformationCarriesTheByteOrderMarkerAndSettings) {
  // bs=1200 comes back at payload byte 12, -Xmx64m at byte 84 and -Xmos4096k at byte 68; the
  // connection-information request is the first request, so its reply has sequence 0.
  AnalyzerVM agent("bs=1200", {"-Xmx64m", "-Xmos4096k"});
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_FALSE(info.nativeOrder);
  EXPECT_EQ(info.count, 1);
  EXPECT_EQ(info.length, 120u);
  EXPECT_EQ(info.sequence, 0u) << "the first packet of the sequence";
  ASSERT_EQ(info.payload.size(), 120u);
  const uint8_t* r = info.payload.data();
  uint32_t marker;
  // memcpy reads the marker in the test's own byte order, so 0x01020304 matches only if the agent
  // wrote it unswapped, unlike the big-endian fields read through be32 and be16.
  memcpy(&marker, r, 4);
  EXPECT_EQ(marker, 0x01020304u) << "the marker is in the device's own order";
  EXPECT_EQ(be32(r + 4), 0x00020000u);
  EXPECT_EQ(be32(r + 12), 1200u);
  // Bounded at 28 bytes so an unterminated field cannot run past it; 27 is a string filling all
  // but the last byte.
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(r + 16), 28), 27u);
  EXPECT_EQ(be16(r + 56), 32);
  EXPECT_EQ(r[58] & 0x06, 0) << "not tracing";
  EXPECT_EQ(r[59], 1);
  // 64 << 20 is 67108864 bytes and 4096 << 10 is 4194304 bytes, so the options arrive converted
  // from their m and k suffixes.
  EXPECT_EQ(be32(r + 84), 64u << 20) << "-Xmx";
  EXPECT_EQ(be32(r + 68), 4096u << 10) << "-Xmos";
  EXPECT_EQ(be32(r + 60), 0xFFFFFFFFu) << "-Xmnx not given";
  EXPECT_EQ(be32(r + 88), 0u);
  EXPECT_EQ(be32(r + 92), 1000000u) << "clock ticks per second";
  EXPECT_EQ(be16(r + 112), agent.port);
}

TEST(AnalyzerTcp, InformationRepliesAreSplitAtTheBufferSizeWithPositionBytes) {
  AnalyzerVM agent("");
  // Nine started threads plus main give the ten thread records below; three threads get a
  // memory-space key, 2, 1 and an unknown 7, and Worker-4 and main get none.
  agent.play(threads(9) +
             "image core uuid=0123456789abcdef0123456789abcdef0123 qxeName=core.qxe classes=3\n"
             "image extra classes=1\n"
             "t1 memoryspace 2\n"
             "t2 memoryspace 1\n"
             "t3 memoryspace 7\n");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);

  // Ten threads, 228 bytes each: 6 fit in 1400 bytes, 4 follow.
  ASSERT_TRUE(host.send(request(3)));
  Packet first = host.next(), second = host.next();
  ASSERT_EQ(first.type, 3);
  ASSERT_EQ(second.type, 3);
  EXPECT_EQ(first.count, 6);
  // 12 + length is the whole packet with its 12-byte header: 6 × 228 = 1368, plus 12 is 1380,
  // while a seventh record would make 1608, over the 1400-byte buffer.
  EXPECT_EQ(12 + first.length, 1380u);
  EXPECT_EQ(second.count, 4);
  // 4 × 228 = 912, plus 12 is 924.
  EXPECT_EQ(12 + second.length, 924u);
  std::vector<uint8_t> positions;
  std::map<std::string, std::string> groups, threadSpaces;
  std::set<uint32_t> handles;
  for (const Packet* packet : {&first, &second}) {
    for (uint32_t i = 0; i < packet->count; i++) {
      // Records sit back to back in the payload, so record i starts at i * 228.
      const uint8_t* r = packet->payload.data() + i * 228;
      positions.push_back(r[154]);
      // The name at byte 0 and the group at byte 64 are read as C strings, so both must end with a
      // NUL inside the record.
      groups[reinterpret_cast<const char*>(r)] = reinterpret_cast<const char*>(r + 64);
      handles.insert(be32(r + 128));
      EXPECT_GE(r[152], 1);
      EXPECT_LE(r[152], 10);
      threadSpaces[reinterpret_cast<const char*>(r)] = reinterpret_cast<const char*>(r + 164);
    }
  }
  // The position byte spans both packets: 1 on the first record of the whole reply, 3 on the last,
  // 2 on every record between.
  EXPECT_EQ(positions, (std::vector<uint8_t>{1, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
  EXPECT_EQ(groups["main"], "main");
  EXPECT_EQ(groups["Worker-9"], "workers");
  // The set drops duplicates, so a shared handle would bring the count below ten.
  EXPECT_EQ(handles.size(), 10u) << "every thread has its own OS handle";
  // Memory spaces are named through com.zel.pra.vm.MemorySpace; a thread in none is in the
  // class and VM segments, and a key the VM does not know names no space.
  EXPECT_EQ(threadSpaces["Worker-1"], "old");
  EXPECT_EQ(threadSpaces["Worker-2"], "new");
  EXPECT_EQ(threadSpaces["Worker-3"], "Unknown MemorySpace");
  EXPECT_EQ(threadSpaces["Worker-4"], "Class and VM Segments");
  EXPECT_EQ(threadSpaces["main"], "Class and VM Segments");

  // Memory segments: the VM's segments, then one record per memory space.
  ASSERT_TRUE(host.send(request(4)));
  Packet segments = host.next();
  ASSERT_EQ(segments.type, 4);
  ASSERT_GE(segments.count, 4);
  const uint8_t* seg = segments.payload.data();
  uint32_t n = segments.count;
  // Segment record i starts at i * 24; byte 20 is 1 in the first record and 2 and 3 in the last
  // two.
  EXPECT_EQ(seg[20], 1);
  EXPECT_EQ(seg[(n - 1) * 24 + 20], 3);
  EXPECT_EQ(seg[(n - 2) * 24 + 20], 2);
  EXPECT_EQ(be32(seg + 8) & 0x8, 0x8u) << "the new space's object segment comes first";
  EXPECT_EQ(be32(seg + 4), 1u) << "in memory space 1";
  EXPECT_GT(be32(seg + 12), be32(seg + 16)) << "size above free bytes";
  // The last two describe the memory spaces: a size, the space, the subspace kind.
  EXPECT_EQ(be32(seg + (n - 2) * 24 + 4), 1u);
  // These words are big-endian, unlike the single bytes read at offset 20.
  EXPECT_EQ(be32(seg + (n - 2) * 24 + 8), 73u);
  EXPECT_EQ(be32(seg + (n - 1) * 24 + 4), 2u);

  ASSERT_TRUE(host.send(request(13)));
  Packet spaces = host.next();
  ASSERT_EQ(spaces.type, 7);
  ASSERT_EQ(spaces.count, 2);
  // Memory-space records are 68 bytes: a big-endian number at 0, a name at 4 and a byte at 67, so
  // the second record's fields sit 68 further on.
  EXPECT_EQ(be32(&spaces.payload[0]), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&spaces.payload[4]), "new");
  EXPECT_STREQ(reinterpret_cast<const char*>(&spaces.payload[68 + 4]), "old");
  EXPECT_EQ(spaces.payload[67], 1);
  EXPECT_EQ(spaces.payload[68 + 67], 3);

  ASSERT_TRUE(host.send(request(19)));
  Packet images = host.next();
  ASSERT_EQ(images.type, 12);
  ASSERT_EQ(images.count, 2);
  const uint8_t* core = images.payload.data();
  // Image records are 128 bytes each, and the second starts at core + 128; the image given no uuid
  // or qxeName reads "Unknown" in both fields.
  EXPECT_EQ(core[24], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(core + 28), 36), "0123456789abcdef0123456789abcdef0123");
  EXPECT_STREQ(reinterpret_cast<const char*>(core + 64), "core.qxe");
  EXPECT_EQ(be32(core + 20), 3u) << "the header word at byte 12: its class count";
  const uint8_t* extra = core + 128;
  EXPECT_EQ(extra[24], 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(extra + 28), "Unknown");
  EXPECT_STREQ(reinterpret_cast<const char*>(extra + 64), "Unknown");

  // An unknown request gets no reply and the connection goes on.
  ASSERT_TRUE(host.send(request(99)));
  agent.play("gc\ngc\ngc local\n");
  ASSERT_TRUE(host.send(request(2)));
  Packet statistics = host.next();
  ASSERT_EQ(statistics.type, 2);
  ASSERT_EQ(statistics.length, 56u);
  const uint8_t* s = statistics.payload.data();
  // The workload played three gc lines, two plain and one local, so the counts are 2 and 1.
  EXPECT_EQ(be32(s), 2u) << "two collections of the first kind";
  EXPECT_EQ(be32(s + 12), 1u) << "one local collection";
  EXPECT_LT(be32(s + 8), 1000000000u) << "nanoseconds stay below a second";
  // Each pair is seconds then nanoseconds, combined into 64-bit nanoseconds so a carry between the
  // words cannot reverse the order.
  EXPECT_LE(be32(s + 24) * 1000000000ull + be32(s + 28), be32(s + 32) * 1000000000ull + be32(s + 36))
      << "shortest no longer than longest";
}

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

// The image is played after the connection but before the start request, so its records are sent
// at the start rather than as a load event.
TEST(AnalyzerTcp, NetworkModeStreamsRecordsInNativeOrderAndEndsWithNamesAndStop) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  agent.play("image boot uuid=fedcba9876543210fedcba9876543210abcd qxeName=boot.qxe\n");
  // realtime + jni in the record mask, user records and 52 to 59 in the control mask.
  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask | 0x1F0F00 | 0x18, kUserRecords | 0x1FF, 0)));
  // Waiting here keeps the workload from racing the start request, so its first events are not
  // lost.
  host.settle();
  agent.play(kTraceWorkload);
  // The stop request makes the agent end the trace with record 51, which untilStopRecord waits
  // for.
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
  // The record carries the first four characters of the uuid at byte 20, and the two type-61
  // records carry 16 characters each at byte 8, so the 36-character uuid arrives in pieces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[at].raw + 20), 4), "fedc");
  EXPECT_EQ(all[at + 1].type, 61);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[at + 1].raw + 8), 16), "ba9876543210fedc");
  EXPECT_EQ(all[at + 2].type, 61);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all[at + 2].raw + 8), 16), "ba9876543210abcd");

  // The workload's events in the order they happened.
  std::vector<uint16_t> events = typesOf(all, {4, 5, 9, 10, 17, 18, 19, 22, 23, 60, 100});
  // Order follows the workload: thread start, call and return, the lock and unlock records, gc,
  // the user event, the switch and the thread end.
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
    // Types 50 and up and the image record 24 are left out, since their time fields are not
    // required to be in order.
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
    // A type-56 record holds 16 name bytes and each following 57 adds 16 more; c_str() cuts at the
    // first NUL, so padding is dropped and short names compare equal.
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
  // Sequence numbers rise strictly across the trace packets, so a lost or repeated packet shows as
  // a gap or equal pair.
  for (size_t i = 1; i < packets.size(); i++) EXPECT_GT(packets[i].sequence, packets[i - 1].sequence);
}

TEST(AnalyzerTcp, TheThresholdSendsFullBuffersOnTheirOwnAndUserRecordsNeedTheirBit) {
  AnalyzerVM agent("bs=300,bt=100");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  // Default control mask: user records and thread switches are dropped.
  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, 0xFF, 0)));
  host.settle();
  agent.play(userEvents(100, 104) + "gc\nswitch\n");
  ASSERT_TRUE(host.send(request(6)));
  std::vector<Record> dropped = untilStopRecord(host);
  EXPECT_TRUE(typesOf(dropped, {100, 101, 102, 103, 104, 60}).empty());
  EXPECT_EQ(typesOf(dropped, {9, 10}), (std::vector<uint16_t>{9, 10}));

  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, 0, kUserRecords, 0)));
  host.settle();
  agent.play(userEvents(100, 139));  // no switch records: their bit is not set
  // Forty records with no request: a buffer goes out by itself once it holds more than 100
  // bytes (four records); the last four wait in the buffer until the host asks for them.
  std::vector<Packet> packets;
  std::vector<Record> all;
  // With bs=300 and bt=100 each packet carries four records: 100..135 is 36 records in nine
  // packets, so 135 is the last record the threshold sends on its own, and 136..139 stay behind.
  while (typesOf(all, {135}).empty()) {
    Packet packet = host.next();
    ASSERT_EQ(packet.type, 5) << "no data after " << all.size() << " records";
    packets.push_back(packet);
    for (const Record& record : records(packet)) all.push_back(record);
  }
  for (const Packet& packet : packets) EXPECT_EQ(packet.count, 4);
  // A 300 ms wait returns type 0, showing that the four buffered records are not sent without a
  // request.
  EXPECT_EQ(host.next(300).type, 0) << "nothing more without a request";
  // Request 7 fetches what is left in the buffer, the last four records.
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
  // Small buffers force many sends while the writers run, so records are handed over between
  // buffers under contention.
  AnalyzerVM agent("bs=200,bt=80");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, 0, kUserRecords, 0)));
  host.settle();
  typedef void (*UserEvent)(JNIEnv*, jclass, jint);
  // The native user-event entry point is found by symbol and called directly, so each writer
  // thread records without going through the workload player.
  auto userEvent = reinterpret_cast<UserEvent>(
      dlsym(RTLD_DEFAULT, "Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent"));
  ASSERT_NE(userEvent, nullptr);
  const int kThreads = 4, kEach = 500;
  std::vector<Record> all;
  // Only types 100 and up are kept; the loop ends after 4 × 500 = 2000 records or when a type-0
  // packet arrives.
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
      // Each writer attaches to the VM to get its JNIEnv and detaches when done; writer t always
      // sends type 100 + t, so the type names the thread.
      ASSERT_EQ(javaVM->functions->AttachCurrentThread(javaVM, reinterpret_cast<void**>(&env), nullptr), JNI_OK);
      for (int i = 0; i < kEach; i++) userEvent(env, nullptr, 100 + t);
      javaVM->functions->DetachCurrentThread(javaVM);
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Sent after all writers have joined, so the final partial buffer holds the last records and the
  // reader can reach 2000.
  ASSERT_TRUE(host.send(request(7)));
  reader.join();
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  std::map<uint16_t, int> perType;
  // Keyed by type and therefore by writer, so timestamps are only required to rise within one
  // thread, not across threads.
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
  // Capacity counts 24-byte records and the stop record 51 takes a slot: in the first case 20
  // events go into eight slots, leaving 113..119 and 51; in the second only four events are
  // played, so nothing wraps. The start and stop values carry the expected first and last types in
  // their low bits.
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
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host.send(startRequest(3, c.trigger, c.preTrigger, c.start, c.stop, 0, kUserRecords, c.capacity * 24)));
    host.settle();
    agent.play(userEvents(100, c.last));
    // The cases with a start or stop condition end tracing on their own and announce it with an
    // empty type-6 packet; the immediate cases need an explicit stop request.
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
    // The 200-record cap and the 5-second wait keep a missing 51 from hanging the case; the ring
    // is sent after the packet buffer, so 51 ends it.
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
    // Request 7 is answered with one packet, which must not hold event 200, since the case's
    // tracing has stopped.
    std::vector<Record> after = traceRecords({host.next()});
    EXPECT_TRUE(typesOf(after, {200}).empty());
  }
}

// Sending the ring while tracing goes on: the ring leaves the writers before it is sent and
// freed, so later records land in the packet buffer instead of freed memory.
TEST(AnalyzerTcp, TheRingCanBeSentWhileTracingGoesOn) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  // A 16-record ring is started and read back with request 18 while tracing stays on.
  ASSERT_TRUE(host.send(startRequest(3, 1, 0, 0, 0, 0, kUserRecords, 16 * 24)));
  host.settle();
  agent.play(userEvents(100, 103));
  ASSERT_TRUE(host.send(request(18)));
  std::vector<Record> ring;
  while (typesOf(ring, {103}).empty()) {
    Packet packet = host.next();
    ASSERT_EQ(packet.type, 5);
    // Packets are read until 103, the newest event, is seen, since the ring may arrive over
    // several packets.
    for (const Record& record : records(packet)) ring.push_back(record);
  }
  EXPECT_EQ(typesOf(ring, {100, 101, 102, 103}), (std::vector<uint16_t>{100, 101, 102, 103}));
  agent.play(userEvents(104, 105));
  ASSERT_TRUE(host.send(request(6)));
  ASSERT_TRUE(host.send(request(7)));
  // Events 104 and 105 arrive after the ring was sent and still reach the host once tracing stops,
  // so the writers have moved to the packet buffer.
  std::vector<Record> later = untilStopRecord(host);
  EXPECT_EQ(typesOf(later, {104, 105}), (std::vector<uint16_t>{104, 105}));
}

// A host that connects and leaves without a word does not end the agent's server.
TEST(AnalyzerTcp, TheServerOutlivesAHostThatLeavesWithoutARequest) {
  AnalyzerVM agent("");
  for (int i = 0; i < 2; i++) {
    Host silent;
    ASSERT_TRUE(silent.connectTCP(agent.port));
    // Five bytes of value 14 are only part of a request; the hosts then go out of scope with the
    // request unfinished.
    ASSERT_TRUE(silent.send(std::vector<uint8_t>(5, 14)));  // part of a request only
  }
  // The 100 ms pause gives the agent time to notice both closed connections before the real host
  // connects.
  usleep(100000);
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  EXPECT_EQ(host.next().type, 8);
}

TEST(AnalyzerTcp, ASecondHostIsRedirectedAndOverrideHandsTheAgentOver) {
  AnalyzerVM agent("");
  Host first;
  ASSERT_TRUE(first.connectTCP(agent.port));
  ASSERT_TRUE(first.send(request(14)));
  ASSERT_EQ(first.next().type, 8);

  Host second;
  ASSERT_TRUE(second.connectTCP(agent.port, "127.0.0.2"));
  ASSERT_TRUE(second.send(request(14)));
  Packet redirect = second.next();
  ASSERT_EQ(redirect.type, 9);
  ASSERT_EQ(redirect.length, 4u);
  EXPECT_EQ(std::vector<uint8_t>(redirect.payload.begin(), redirect.payload.end()),
            (std::vector<uint8_t>{127, 0, 0, 1})) << "the current host's address";
  EXPECT_TRUE(second.closedByPeer());

  Host third;
  ASSERT_TRUE(third.connectTCP(agent.port, "127.0.0.2"));
  ASSERT_TRUE(third.send(request(15)));
  Packet moved = first.next();
  ASSERT_EQ(moved.type, 9);
  EXPECT_EQ(moved.payload, (std::vector<uint8_t>{127, 0, 0, 2})) << "the new host's address";
  EXPECT_TRUE(first.closedByPeer());
  ASSERT_EQ(third.next().type, 8);
  ASSERT_TRUE(third.send(request(2)));
  EXPECT_EQ(third.next().type, 2) << "the new host is served";
}

TEST(AnalyzerTcp, DisconnectStopsTracingAndLetsTheNextHostIn) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords, 0)));
  host.settle();
  // Request 16 disconnects; the agent answers with a redirect to the host's own address and closes
  // the connection.
  ASSERT_TRUE(host.send(request(16)));
  std::vector<Packet> packets = host.until(9);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 9);
  EXPECT_EQ(packets.back().payload, (std::vector<uint8_t>{127, 0, 0, 1})) << "the host's own address";
  EXPECT_TRUE(host.closedByPeer());

  Host next;
  ASSERT_TRUE(next.connectTCP(agent.port, "127.0.0.2"));
  ASSERT_TRUE(next.send(request(14)));
  Packet info = next.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(info.payload[58] & 0x06, 0) << "tracing stopped with the disconnect";
  // The sequence counter carries on after the disconnect, so the new host's first packet is not
  // numbered 0.
  EXPECT_GT(info.sequence, 0u);
  agent.play(userEvents(100, 101));
  ASSERT_TRUE(next.send(request(7)));
  // Events played after the disconnect are not recorded, since the disconnect ended tracing.
  EXPECT_TRUE(typesOf(traceRecords({next.next()}), {100, 101}).empty());
}

TEST(AnalyzerTcp, ShutdownSendsTheLastRecordsAndARedirect) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords | 0xFF, 0)));
  host.settle();
  agent.play(userEvents(100, 102));
  // Hook state is checked before the host reads anything, so the agent must have unhooked itself
  // by the time shutdownOnly returns.
  agent.shutdownOnly();
  // The agent is unhooked: nothing reaches state it has freed.
  for (uintptr_t event : {K5HOOK_VM_THREAD_END, K5HOOK_VM_SHUTTING_DOWN, K5HOOK_VM_PACKAGED_IMAGE_LOADED})
    EXPECT_FALSE(k5hook_isHooked(agent.vm->vmHooks, event)) << event;
  EXPECT_FALSE(k5hook_isHooked(agent.vm->gcHooks, K5HOOK_GC_GLOBAL_START));
  // The records 100..102 and the stop record come before the final redirect, and the connection
  // then closes.
  std::vector<Packet> packets = host.until(9);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 9);
  std::vector<Record> all = traceRecords(packets);
  EXPECT_EQ(typesOf(all, {100, 101, 102, 51}), (std::vector<uint16_t>{100, 101, 102, 51}));
  EXPECT_TRUE(host.closedByPeer());
}

// Whatever the host sends, the agent goes on serving: random requests (all but disconnect)
// with events in between, then a plain statistics request still gets its answer.
TEST(AnalyzerTcp, RandomRequestsLeaveTheAgentServing) {
  AnalyzerVM agent("bs=300,bt=100");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  // The reader drains every reply so the agent never blocks on a full socket; it ends after 1.5 s
  // with nothing arriving.
  std::thread reader([&] {
    while (host.next(1500).type != 0) {
    }
  });
  uint32_t seed = 12345;
  auto random = [&] {
    // A linear congruential step; the shift drops the low bits, whose period is short, e.g. seed
    // 12345 becomes 12345 × 1103515245 + 12345 modulo 2^32.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Kind 5 is listed three times so start requests come up more often; 0, 99 and 255 stand for
  // requests with no handler, and 16 is left out.
  const uint8_t kinds[] = {2, 3, 4, 5, 5, 5, 6, 7, 13, 14, 15, 18, 19, 0, 99, 255};
  for (int i = 0; i < 200; i++) {
    // Every byte after the kind is random, so the start parameters vary with each request.
    std::vector<uint8_t> r(32);
    for (uint8_t& byte : r) byte = uint8_t(random());
    r[0] = kinds[random() % sizeof kinds];
    if (r[0] == 5 && r[1] == 3) r[28] = 0;  // rings up to 16 MB
    if (r[0] == 15) continue;  // an override on the polling connection only prints an error
    ASSERT_TRUE(host.send(r));
    // Every tenth request is followed by eleven user events and a gc, so tracing has data to
    // handle while requests change its state.
    if (i % 10 == 0) agent.play(userEvents(100, 110) + "gc\n");
  }
  ASSERT_TRUE(host.send(request(6)));
  // The join waits for 1.5 s with no replies, so the stop request's output is fully read before
  // the statistics request.
  reader.join();
  ASSERT_TRUE(host.send(request(2)));
  // until(2) reads past any leftover trace packets up to the statistics reply.
  std::vector<Packet> packets = host.until(2);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 2);
}

TEST(AnalyzerTcp, ShutdownInMemoryModeSendsTheRing) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  ASSERT_EQ(host.next().type, 8);
  // Six ring slots take the five newest events 105..109 and the stop record, out of ten events
  // played.
  ASSERT_TRUE(host.send(startRequest(3, 1, 0, 0, 0, 0, kUserRecords, 6 * 24)));
  host.settle();
  agent.play(userEvents(100, 109));
  // Shutdown sends the ring, oldest first, and then the redirect that until(9) waits for.
  agent.shutdown();
  std::vector<Packet> packets = host.until(9);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 9);
  EXPECT_EQ(typesOf(traceRecords(packets), {105, 106, 107, 108, 109, 51}),
            (std::vector<uint16_t>{105, 106, 107, 108, 109, 51}))
      << "the ring's newest records and the stop";
}

TEST(AnalyzerStartup, OverUdpTheAgentGreetsTheHostAtStartup) {
  Host host;
  // The host opens a UDP socket first, so its port is known before the agent starts and greets it.
  ASSERT_TRUE(host.openUDP(1));
  // The agent is pointed at the host's UDP port and sends connection information unasked; its own
  // port appears at payload byte 112.
  AnalyzerVM agent("tt=udp,ia=127.0.0.1,hp=" + std::to_string(host.localPort()));
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(be16(&info.payload[112]), agent.port);
}

TEST(AnalyzerStartup, ConnectsToTheHostAndTracesFromTheStart) {
  // The host listens; the agent connects at startup.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0, so bind takes any free port, and getsockname then reads back the port
  // chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  uint16_t hostPort = ntohs(address.sin_port);
  AnalyzerVM agent("ia=127.0.0.1,st=true,hp=" + std::to_string(hostPort));
  Host host;
  // The agent connects during its own startup, so accept returns its connection once the
  // AnalyzerVM has been constructed.
  host.fd = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(host.fd, 0);
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  // With st=true the status bits in byte 58 show tracing as on from the start.
  EXPECT_EQ(info.payload[58] & 0x06, 0x02) << "tracing from the start";
  // Every event type is on: user records come through.
  agent.play(userEvents(150, 150));
  ASSERT_TRUE(host.send(request(6)));
  EXPECT_EQ(typesOf(untilStopRecord(host), {150}), (std::vector<uint16_t>{150}));
}

TEST(AnalyzerStartup, HelpOrBadOptionsLeaveTheAgentOut) {
  // The three option strings are a help request, an et value and a tt value that the test expects
  // the agent to reject.
  for (const char* options : {"help", "et=realtime+cpu", "tt=ipx"}) {
    AnalyzerVM agent(options);
    ASSERT_NE(agent.vm, nullptr);
    EXPECT_NE(agent.vm->analyzerOptions, nullptr) << "the option text is kept";
    Host host;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(agent.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Nothing listens on agent.port, so the connect fails; the agent has not started its server.
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << options << ": nobody listens";
    close(fd);
    // Events played with the agent out must not fail.
    agent.play(userEvents(100, 100) + "gc\n");  // the hooks ignore events
  }
}

TEST(AnalyzerStartup, WithoutOptionsTheAgentWaitsOnTheDefaultPort) {
  {
    // Another run of this test (another build's) may hold the port right now.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(4820);
    // A failed bind shows the port is taken, and the test is skipped instead of failing.
    bool free = bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    close(probe);
    if (!free) GTEST_SKIP() << "port 4820 is in use";
  }
  std::string error;
  // -Xanalyze: is given with no options after the colon, so the agent's defaults apply: port 4820
  // and a buffer size of 1400.
  K5JavaVM* vm = k5sim_createVM({"-Xlibpath:" + buildDir() + "/lib", "-Xanalyze:"}, &error);
  ASSERT_NE(vm, nullptr) << error;
  ASSERT_EQ(k5sim_loadAgents(vm, &error), 0) << error;
  {
    Host host;
    // The host connects inside its own scope, so its socket is closed before the VM is shut down
    // and destroyed.
    ASSERT_TRUE(host.connectTCP(4820));
    ASSERT_TRUE(host.send(request(14)));
    Packet info = host.next();
    ASSERT_EQ(info.type, 8);
    EXPECT_EQ(be16(&info.payload[112]), 4820);
    EXPECT_EQ(be32(&info.payload[12]), 1400u);
  }
  // Shutdown comes before destroy.
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

TEST(AnalyzerUdp, ServesRequestsRedirectsOtherHostsAndDisconnects) {
  AnalyzerVM agent("tt=udp");
  Host host;
  ASSERT_TRUE(host.openUDP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(info.length, 120u);
  uint32_t marker;
  memcpy(&marker, info.payload.data(), 4);
  EXPECT_EQ(marker, 0x01020304u);

  agent.play(threads(2));
  ASSERT_TRUE(host.send(request(3)));
  Packet threadInfo = host.next();
  ASSERT_EQ(threadInfo.type, 3);
  // Two started threads plus main give three records; the third record's position byte at 2 × 228
  // + 154 is 3, the last.
  EXPECT_EQ(threadInfo.count, 3);
  EXPECT_EQ(threadInfo.payload[2 * 228 + 154], 3);

  Host other;
  ASSERT_TRUE(other.openUDP(agent.port, "127.0.0.2"));
  ASSERT_TRUE(other.send(request(14)));
  Packet redirect = other.next();
  ASSERT_EQ(redirect.type, 9);
  // Over UDP, too, a second host is redirected to the current host's address.
  EXPECT_EQ(redirect.payload, (std::vector<uint8_t>{127, 0, 0, 1}));

  ASSERT_TRUE(host.send(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords, 0)));
  host.settle();
  agent.play(userEvents(100, 104));
  ASSERT_TRUE(host.send(request(6)));
  EXPECT_EQ(typesOf(untilStopRecord(host), {100, 101, 102, 103, 104, 51}),
            (std::vector<uint16_t>{100, 101, 102, 103, 104, 51}));

  // The memory ring over UDP.
  ASSERT_TRUE(host.send(startRequest(3, 1, 0, 0, 0, 0, kUserRecords, 4 * 24)));
  host.settle();
  agent.play(userEvents(110, 119));
  ASSERT_TRUE(host.send(request(6)));
  ASSERT_TRUE(host.send(request(18)));
  std::vector<Record> ring = untilStopRecord(host);
  EXPECT_EQ(typesOf(ring, {117, 118, 119, 51}), (std::vector<uint16_t>{117, 118, 119, 51}));

  // After the disconnect's redirect, the other host can connect.
  ASSERT_TRUE(host.send(request(16)));
  Packet bye = host.next();
  ASSERT_EQ(bye.type, 9);
  EXPECT_EQ(bye.payload, (std::vector<uint8_t>{127, 0, 0, 1}));
  // Now the other host is welcome.
  ASSERT_TRUE(other.send(request(14)));
  EXPECT_EQ(other.next().type, 8);
  // The first host takes the agent back: the other one is told where it went.
  ASSERT_TRUE(host.send(request(15)));
  Packet moved = other.next();
  ASSERT_EQ(moved.type, 9);
  EXPECT_EQ(moved.payload, (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ(host.next().type, 8);
  ASSERT_TRUE(host.send(request(2)));
  EXPECT_EQ(host.next().type, 2);
}

}  // namespace
