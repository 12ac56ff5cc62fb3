// The tool's decoding of packets and trace records into a timeline, on bytes made here.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "wire.h"

namespace {

TEST(HostWire, DecodesRecordsInTheDevicesOrderAndJoinsNames) {
  k5analyze::ByteOrder order;
  // A trace-data header is read in the device's order, little-endian by default. Bytes 5,0 give
  // type 5, and length 72 covers three 24-byte records.
  uint8_t header[12] = {5, 0, 3, 0, 72, 0, 0, 0, 9, 0, 0, 0};
  k5analyze::Packet packet = k5analyze::decodeHeader(header, order);
  EXPECT_EQ(packet.type, 5);
  EXPECT_EQ(packet.count, 3);
  EXPECT_EQ(packet.length, 72u);
  packet.payload.assign(72, 0);
  auto record = [&](int index, uint16_t type, uint32_t handle, const char* text) {
    // Record i starts at byte i * 24, with the type in bytes 0–1, the handle in bytes 4–7 and the
    // text in the body from byte 8.
    uint8_t* r = &packet.payload[index * 24];
    r[0] = uint8_t(type);
    r[1] = uint8_t(type >> 8);
    memcpy(r + 4, &handle, 4);
    if (text) memcpy(r + 8, text, strnlen(text, 16));
  };
  // The first piece fills all 16 body bytes with no terminator. Joined with the second piece it
  // gives "A rather long thread name".
  record(0, 56, 7, "A rather long th");
  record(1, 57, 7, "read name");
  record(2, 100, 7, nullptr);
  k5analyze::Timeline timeline(k5analyze::Format::kCsv);
  std::vector<std::string> lines = timeline.add(k5analyze::decodeTraceRecords(packet, order));
  // The two name pieces print nothing. Only the user record yields a line, already carrying the
  // joined name.
  ASSERT_EQ(lines.size(), 1u);
  // The CSV fields are time 0, the thread name, handle 7, priority 0, the event name and an empty
  // detail.
  EXPECT_EQ(lines[0], "0,A rather long thread name,7,0,user-100,");
  // Type 3 is not trace data, so the header is read in network order: {0,2} is count 2, and
  // {0,0,1,200} is 256 + 200 = 456.
  uint8_t information[12] = {0, 3, 0, 2, 0, 0, 1, 200, 0, 0, 0, 0};
  packet = k5analyze::decodeHeader(information, order);
  EXPECT_EQ(packet.type, 3);
  EXPECT_EQ(packet.count, 2);
  EXPECT_EQ(packet.length, 456u);
}

}  // namespace
