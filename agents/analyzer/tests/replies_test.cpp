// The analyzer's replies over loopback TCP, checked byte by byte with the test's own decoder:
// connection information and the information replies split at the buffer size.
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "analyzer_fixture.h"

using namespace analyzer_test;

namespace {

// The connection-information request is the first request, so its reply has sequence 0; the
// 120-byte payload is read at fixed offsets, big-endian through be32 and be16 except the marker.
TEST(AnalyzerTcp, ConnectionInformationCarriesTheByteOrderMarkerAndSettings) {
  // bs=1200 comes back at payload byte 12, -Xmx64m at byte 84 and -Xmos4096k at byte 68.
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
  // wrote it unswapped.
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
  // 64 << 20 is 67108864 bytes and 4096 << 10 is 4194304 bytes.
  EXPECT_EQ(be32(r + 84), 64u << 20) << "-Xmx";
  EXPECT_EQ(be32(r + 68), 4096u << 10) << "-Xmos";
  EXPECT_EQ(be32(r + 60), 0xFFFFFFFFu) << "-Xmnx not given";
  EXPECT_EQ(be32(r + 88), 0u);
  EXPECT_EQ(be32(r + 92), 1000000u) << "clock ticks per second";
  EXPECT_EQ(be16(r + 112), agent.port);
}

TEST(AnalyzerTcp, InformationRepliesAreSplitAtTheBufferSizeWithPositionBytes) {
  AnalyzerVM agent("");
  // Nine workers plus main give ten thread records; Worker-1..3 get space keys 2, 1 and the
  // unknown 7, and the others get none.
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
  // 12 + length is the whole packet with its 12-byte header: 6 × 228 + 12 = 1380, while seven
  // records would make 1608, over 1400.
  EXPECT_EQ(12 + first.length, 1380u);
  EXPECT_EQ(second.count, 4);
  // 4 × 228 = 912, plus 12 is 924.
  EXPECT_EQ(12 + second.length, 924u);
  std::vector<uint8_t> positions;
  std::map<std::string, std::string> groups, threadSpaces;
  std::set<uint32_t> handles;
  for (const Packet* packet : {&first, &second}) {
    for (uint32_t i = 0; i < packet->count; i++) {
      // Records are back to back, so record i starts at i * 228.
      const uint8_t* r = packet->payload.data() + i * 228;
      positions.push_back(r[154]);
      groups[reinterpret_cast<const char*>(r)] = reinterpret_cast<const char*>(r + 64);
      handles.insert(be32(r + 128));
      EXPECT_GE(r[152], 1);
      EXPECT_LE(r[152], 10);
      threadSpaces[reinterpret_cast<const char*>(r)] = reinterpret_cast<const char*>(r + 164);
    }
  }
  // 1 marks the first record of the whole reply, 3 the last, 2 every record between, across both
  // packets.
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
  // Segment record i starts at i * 24; byte 20 is 1 in the first record and 2, 3 in the last two.
  EXPECT_EQ(seg[20], 1);
  EXPECT_EQ(seg[(n - 1) * 24 + 20], 3);
  EXPECT_EQ(seg[(n - 2) * 24 + 20], 2);
  EXPECT_EQ(be32(seg + 8) & 0x8, 0x8u) << "the new space's object segment comes first";
  EXPECT_EQ(be32(seg + 4), 1u) << "in memory space 1";
  EXPECT_GT(be32(seg + 12), be32(seg + 16)) << "size above free bytes";
  // The last two describe the memory spaces: a size, the space, the subspace kind.
  EXPECT_EQ(be32(seg + (n - 2) * 24 + 4), 1u);
  EXPECT_EQ(be32(seg + (n - 2) * 24 + 8), 73u);
  EXPECT_EQ(be32(seg + (n - 1) * 24 + 4), 2u);

  ASSERT_TRUE(host.send(request(13)));
  Packet spaces = host.next();
  ASSERT_EQ(spaces.type, 7);
  ASSERT_EQ(spaces.count, 2);
  // Memory-space records are 68 bytes: a number at 0, a name at 4 and a byte at 67.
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
  // Image records are 128 bytes, so the second image starts at core + 128.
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
  // If request 99 had been answered, that reply would be read instead of the statistics reply and
  // fail the type check.
  agent.play("gc\ngc\ngc local\n");
  ASSERT_TRUE(host.send(request(2)));
  Packet statistics = host.next();
  ASSERT_EQ(statistics.type, 2);
  ASSERT_EQ(statistics.length, 56u);
  const uint8_t* s = statistics.payload.data();
  // Of the three gc lines, two are plain and one is local.
  EXPECT_EQ(be32(s), 2u) << "two collections of the first kind";
  EXPECT_EQ(be32(s + 12), 1u) << "one local collection";
  EXPECT_LT(be32(s + 8), 1000000000u) << "nanoseconds stay below a second";
  // Each pair is seconds then nanoseconds, combined into 64-bit nanoseconds so the comparison is
  // exact.
  EXPECT_LE(be32(s + 24) * 1000000000ull + be32(s + 28), be32(s + 32) * 1000000000ull + be32(s + 36))
      << "shortest no longer than longest";
}

}  // namespace
