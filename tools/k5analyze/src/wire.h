// The host side of the analyzer's wire protocol: requests, packets, records and their
// decoding into a readable timeline.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace k5analyze {

enum PacketType : uint16_t {
  kStatistics = 2,
  kThreads = 3,
  kSegments = 4,
  kTraceData = 5,
  kTriggerStop = 6,
  kSpaces = 7,
  kConnection = 8,
  kRedirect = 9,
  kImages = 12,
};

// Event types for the start request, as the agent's et option names them, plus "user".
struct TraceMasks {
  uint32_t recordMask = 0x41E00F00;
  uint32_t controlMask = 0xFF;
};
// Adds one word ("realtime", "jni", "class", "threadswitch", "user"); false when unknown.
bool addEvents(TraceMasks* masks, const std::string& word);

struct StartParameters {
  bool memoryMode = false;
  uint32_t memoryBytes = 0;
  uint8_t trigger = 1;  // 1 immediate, 2 pre-trigger capture, 3 start and stop conditions
  uint32_t preTrigger = 0;
  uint32_t startCondition = 0;
  uint32_t stopCondition = 0;
  TraceMasks masks;
};

std::vector<uint8_t> makeRequest(uint8_t type);
std::vector<uint8_t> makeStartRequest(const StartParameters& parameters);

struct Packet {
  uint16_t type = 0;
  uint16_t count = 0;
  uint32_t length = 0;
  uint32_t sequence = 0;
  std::vector<uint8_t> payload;
};

// The device's byte order, learnt from the connection information (little-endian until
// then, as on the target devices).
struct ByteOrder {
  bool deviceLittleEndian = true;
};

// Decodes a 12-byte header. Trace-data packets are in the device's order, the others in
// network order.
Packet decodeHeader(const uint8_t* header, const ByteOrder& order);

struct TraceRecord {
  uint16_t type;
  uint8_t priority;
  uint8_t extra;
  uint32_t handle;
  uint32_t time;
  uint32_t datum;
  uint32_t last;
  uint8_t body[16];  // bytes 8-23 (names and UUID pieces)
};
std::vector<TraceRecord> decodeTraceRecords(const Packet& packet, const ByteOrder& order);

// The name of a record type ("gc-start", "user-100", ...).
std::string recordTypeName(uint16_t type);

struct ConnectionInfo {
  bool littleEndian;
  uint32_t version, bufferSize;
  std::string build;
  uint8_t flags;
  uint32_t maxHeap;  // -Xmx
  uint64_t ticksPerSecond;
  uint16_t targetPort;
};
bool decodeConnectionInfo(const Packet& packet, ConnectionInfo* info);

// One line of output in the chosen format.
enum class Format { kText, kCsv, kJson };

// Turns records into a timeline: names are joined from their 56/57 pieces, images from their
// 24/61 records, and every event is printed with its thread's name.
class Timeline {
 public:
  explicit Timeline(Format format) : format_(format) {}
  // Lines for the records of one trace-data packet.
  std::vector<std::string> add(const std::vector<TraceRecord>& records);
  std::string header() const;
  // Names a thread ahead of its name records (from the thread information reply).
  void nameThread(uint32_t handle, const std::string& name) { names_[handle] = name; }
  const std::map<uint32_t, std::string>& threadNames() const { return names_; }

 private:
  std::string line(const TraceRecord& record, const std::string& detail);
  std::string threadOf(uint32_t handle) const;
  Format format_;
  std::map<uint32_t, std::string> names_;
  uint32_t pendingName_ = 0;  // handle whose name is being joined
  std::string nameSoFar_;
  std::string imageSoFar_;
  int imagePieces_ = 0;
  TraceRecord imageRecord_{};  // the 24 record whose UUID pieces follow
};

// Information replies in readable form, one line per record.
std::vector<std::string> describeInformation(const Packet& packet, Format format);

std::string ipv4Text(const uint8_t* bytes);

}  // namespace k5analyze
