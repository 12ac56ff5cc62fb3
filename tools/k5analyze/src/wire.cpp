// Requests, packet and record decoding, and the timeline of the host tool.
#include "wire.h"

#include <stdio.h>
#include <string.h>

namespace k5analyze {

namespace {

// Only trace data headers and records come in the device byte order, through device32 and
// device16; every other field on the wire is read big-endian.
uint32_t big32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t little32(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t device32(const uint8_t* p, const ByteOrder& order) { return order.deviceLittleEndian ? little32(p) : big32(p); }
uint16_t device16(const uint8_t* p, const ByteOrder& order) { return order.deviceLittleEndian ? little16(p) : big16(p); }

void putBig32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Reads a fixed-width, NUL-padded text field: it stops at the first NUL or after most bytes, so a
// field filled to its full width needs no terminator.
std::string paddedText(const uint8_t* p, size_t most) {
  size_t length = strnlen(reinterpret_cast<const char*>(p), most);
  return std::string(reinterpret_cast<const char*>(p), length);
}

// Always eight uppercase hex digits, for example 255 gives 0x000000FF.
std::string hex(uint32_t value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%08X", value);
  return buffer;
}

// A field for CSV (quoted when needed) or JSON (always a string).
std::string quoted(const std::string& value, Format format) {
  std::string out;
  if (format == Format::kCsv) {
    if (value.find_first_of(",\"\n") == std::string::npos) return value;
    out = "\"";
    for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  }
  out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Joins key/value pairs into one output line.
std::string row(const std::vector<std::pair<std::string, std::string>>& fields, Format format) {
  std::string out;
  if (format == Format::kJson) {
    out = "{";
    for (size_t i = 0; i < fields.size(); i++)
      out += (i ? ", " : "") + quoted(fields[i].first, format) + ": " + quoted(fields[i].second, format);
    return out + "}";
  }
  for (size_t i = 0; i < fields.size(); i++) {
    if (format == Format::kCsv)
      out += (i ? "," : "") + quoted(fields[i].second, format);
    else
      out += (i ? " " : "") + fields[i].first + "=" + fields[i].second;
  }
  return out;
}

}  // namespace

// Bits are only ever added, never cleared, so repeated or overlapping words are harmless; realtime
// and user both set control bit 0x40000000. An unknown word returns false and leaves the masks
// unchanged.
bool addEvents(TraceMasks* masks, const std::string& word) {
  if (word == "realtime") {
    masks->recordMask |= 0x1F0F00;
    masks->controlMask |= 0x40000000;
  } else if (word == "jni") {
    masks->recordMask |= 0x18;
  } else if (word == "class") {
    masks->controlMask |= 0x200;
  } else if (word == "threadswitch") {
    masks->controlMask |= 0x100;
  } else if (word == "user") {
    masks->controlMask |= 0x40000000;
  } else {
    return false;
  }
  return true;
}

// Every request is 32 bytes, with the type in byte 0 and all other bytes zero.
std::vector<uint8_t> makeRequest(uint8_t type) {
  std::vector<uint8_t> request(32, 0);
  request[0] = type;
  return request;
}

// Type 5 with byte 1 set to 3 for memory mode or 1 for network mode and byte 2 holding the trigger
// code; the 32-bit fields are written big-endian at offsets 4, 12, 16, 20, 24 and 28, and bytes 3
// and 8 to 11 stay zero.
std::vector<uint8_t> makeStartRequest(const StartParameters& p) {
  std::vector<uint8_t> request = makeRequest(5);
  request[1] = p.memoryMode ? 3 : 1;
  request[2] = p.trigger;
  putBig32(&request[4], p.preTrigger);
  putBig32(&request[12], p.startCondition);
  putBig32(&request[16], p.stopCondition);
  putBig32(&request[20], p.masks.recordMask);
  putBig32(&request[24], p.masks.controlMask);
  putBig32(&request[28], p.memoryBytes);
  return request;
}

Packet decodeHeader(const uint8_t* header, const ByteOrder& order) {
  Packet packet;
  // The type is read first in device order: only when that gives kTraceData is the rest of the
  // header read the same way, and every other packet header is read big-endian.
  if (device16(header, order) == kTraceData) {
    packet.type = kTraceData;
    packet.count = device16(header + 2, order);
    packet.length = device32(header + 4, order);
    packet.sequence = device32(header + 8, order);
  } else {
    packet.type = big16(header);
    packet.count = big16(header + 2);
    packet.length = big32(header + 4);
    packet.sequence = big32(header + 8);
  }
  return packet;
}

// Each record is 24 bytes, and a trailing partial record is ignored. body copies bytes 8 to 23, so
// it overlaps time, datum and last and also holds the four bytes at 12 to 15 that no named field
// takes; name and image records read their text from it.
std::vector<TraceRecord> decodeTraceRecords(const Packet& packet, const ByteOrder& order) {
  std::vector<TraceRecord> out;
  for (size_t at = 0; at + 24 <= packet.payload.size(); at += 24) {
    const uint8_t* r = &packet.payload[at];
    TraceRecord record{};
    record.type = device16(r, order);
    record.priority = r[2];
    record.extra = r[3];
    record.handle = device32(r + 4, order);
    record.time = device32(r + 8, order);
    record.datum = device32(r + 16, order);
    record.last = device32(r + 20, order);
    memcpy(record.body, r + 8, 16);
    out.push_back(record);
  }
  return out;
}

std::string recordTypeName(uint16_t type) {
  static const std::map<uint16_t, const char*> names = {
      {4, "native-enter"},
      {5, "native-return"},
      {9, "gc-start"},
      {10, "gc-end"},
      {11, "local-gc-start"},
      {12, "local-gc-end"},
      {17, "monitor-contended-enter"},
      {18, "monitor-contended-entered"},
      {19, "monitor-contended-exit"},
      {20, "monitor-wait"},
      {21, "monitor-waited"},
      {22, "thread-start"},
      {23, "thread-end"},
      {24, "image-load"},
      {33, "class-load"},
      {35, "class-unload"},
      {51, "trace-stop"},
      {52, "send-begin"},
      {53, "send-end"},
      {54, "request-begin"},
      {55, "request-end"},
      {56, "thread-name"},
      {57, "thread-name-more"},
      {60, "thread-switch"},
      {61, "image-uuid"},
  };
  auto found = names.find(type);
  if (found != names.end()) return found->second;
  // Unnamed types from 100 up are shown as user events, for example user-120, and lower ones as
  // type-N.
  if (type >= 100) return "user-" + std::to_string(type);
  return "type-" + std::to_string(type);
}

// Needs at least 120 bytes. The first word must read 0x01020304 in one of the two byte orders,
// which sets littleEndian; when neither matches, false is returned and info is left unchanged. The
// remaining fields are read big-endian in either case.
bool decodeConnectionInfo(const Packet& packet, ConnectionInfo* info) {
  if (packet.type != kConnection || packet.payload.size() < 120) return false;
  const uint8_t* r = packet.payload.data();
  if (little32(r) == 0x01020304)
    info->littleEndian = true;
  else if (big32(r) == 0x01020304)
    info->littleEndian = false;
  else
    return false;
  info->version = big32(r + 4);
  info->bufferSize = big32(r + 12);
  info->build = paddedText(r + 16, 28);
  info->flags = r[58];
  info->maxHeap = big32(r + 84);
  // Ticks per second is 64 bits, made from two big-endian words with the high word first.
  info->ticksPerSecond = (uint64_t(big32(r + 88)) << 32) | big32(r + 92);
  info->targetPort = big16(r + 112);
  return true;
}

// Four bytes in network order as a dotted address, for example bytes 10 0 0 5 give 10.0.0.5.
std::string ipv4Text(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string Timeline::header() const {
  // The column order must stay the same as the field order in Timeline::line.
  if (format_ == Format::kCsv) return "time_us,thread,handle,priority,event,detail";
  return "";
}

std::string Timeline::threadOf(uint32_t handle) const {
  // 0xFFFFFFFF means no thread and shows as "-"; a handle with no known name shows as "#" followed
  // by its decimal value, for example #4096.
  if (handle == 0xFFFFFFFFu) return "-";
  auto found = names_.find(handle);
  return found != names_.end() ? found->second : "#" + std::to_string(handle);
}

// Text lines use fixed columns (time 10 wide, thread 20, event 26) followed by the detail, and
// trailing spaces are trimmed so a line with no detail ends at its last word. The other formats go
// through row.
std::string Timeline::line(const TraceRecord& record, const std::string& detail) {
  std::string event = recordTypeName(record.type);
  std::string thread = threadOf(record.handle);
  if (format_ == Format::kText) {
    char buffer[96];
    snprintf(buffer, sizeof buffer, "%10u  %-20s %-26s", record.time, thread.c_str(), event.c_str());
    std::string out = buffer;
    out += detail;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  return row({{"time_us", std::to_string(record.time)},
              {"thread", thread},
              {"handle", std::to_string(record.handle)},
              {"priority", std::to_string(record.priority)},
              {"event", event},
              {"detail", detail}},
             format_);
}

// State carries over from one call to the next, so a thread name or an image UUID split across
// packets is still put back together.
std::vector<std::string> Timeline::add(const std::vector<TraceRecord>& records) {
  std::vector<std::string> out;
  for (const TraceRecord& record : records) {
    switch (record.type) {
      case 56:
      case 57: {
        // Each name record carries up to 16 characters: type 56 starts a new name and 57 appends
        // to it. The name map is updated after every piece, so lines printed between pieces use
        // the partial name.
        std::string piece(reinterpret_cast<const char*>(record.body), strnlen(reinterpret_cast<const char*>(record.body), 16));
        if (record.type == 56) nameSoFar_.clear();
        nameSoFar_ += piece;
        names_[record.handle] = nameSoFar_;
        pendingName_ = record.handle;
        break;
      }
      case 24: {
        // Printed once its two UUID pieces have come.
        char uuid[5] = {};
        memcpy(uuid, record.body + 12, 4);
        imageSoFar_ = uuid;
        imagePieces_ = 0;
        imageRecord_ = record;
        break;
      }
      case 61: {
        imageSoFar_ += std::string(reinterpret_cast<const char*>(record.body), 16);
        // Printing happens exactly when the second piece arrives; the count resets only on the
        // next image-load, so a third piece prints nothing.
        if (++imagePieces_ == 2)
          out.push_back(line(imageRecord_, "image " + std::to_string(imageRecord_.extra) + " uuid " +
                                               paddedText(reinterpret_cast<const uint8_t*>(imageSoFar_.c_str()), 36) +
                                               " word " + hex(imageRecord_.datum)));
        break;
      }
      case 4:
      case 5:
        out.push_back(line(record, "method " + hex(record.datum)));
        break;
      case 9:
      case 10:
      case 17:
      case 18:
      case 19:
      case 20:
      case 21:
      case 22:
      case 23:
        out.push_back(line(record, "pc " + std::to_string(record.datum) + " heap " +
                                       std::to_string(static_cast<int32_t>(record.last))));
        break;
      case 33:
        // A datum below 10 is shown as a primitive type number rather than a class address, and a
        // nonzero extra byte adds the array dimensions.
        out.push_back(line(record, (record.datum < 10 ? "primitive " + std::to_string(record.datum)
                                                      : "class " + hex(record.datum)) +
                                       (record.extra ? " dims " + std::to_string(record.extra) : "")));
        break;
      case 35:
        out.push_back(line(record, "class " + hex(record.datum)));
        break;
      case 52:
      case 53:
        out.push_back(line(record, "heap " + std::to_string(static_cast<int32_t>(record.last))));
        break;
      default:
        out.push_back(line(record, ""));
        break;
    }
  }
  return out;
}

// Produces one output row per reply record; every multi-byte field is read big-endian, and a
// trailing partial record is ignored. Types not listed produce no rows.
std::vector<std::string> describeInformation(const Packet& packet, Format format) {
  std::vector<std::string> out;
  const std::vector<uint8_t>& p = packet.payload;
  auto emit = [&](std::vector<std::pair<std::string, std::string>> fields) { out.push_back(row(fields, format)); };
  switch (packet.type) {
    case kStatistics:
      if (p.size() >= 56) {
        // Fourteen big-endian words, hence the 56-byte minimum.
        const char* names[] = {"global_count", "global_s", "global_ns", "local_count", "local_s", "local_ns",
                               "global_min_s", "global_min_ns", "global_max_s", "global_max_ns", "local_min_s",
                               "local_min_ns", "local_max_s", "local_max_ns"};
        std::vector<std::pair<std::string, std::string>> fields = {{"kind", "gc-statistics"}};
        for (int i = 0; i < 14; i++) fields.push_back({names[i], std::to_string(big32(&p[4 * i]))});
        emit(fields);
      }
      break;
    case kThreads:
      for (size_t at = 0; at + 228 <= p.size(); at += 228) {
        const uint8_t* r = &p[at];
        emit({{"kind", "thread"},
              {"name", paddedText(r, 64)},
              {"group", paddedText(r + 64, 64)},
              {"handle", std::to_string(big32(r + 128))},
              {"flags", hex(big32(r + 132))},
              {"stack", std::to_string(big32(r + 136))},
              {"stack_used", std::to_string(big32(r + 140))},
              {"priority", std::to_string(r[152])},
              {"os_priority", std::to_string(r[153])},
              {"cpu_ms", std::to_string(big32(r + 156))},
              {"space", paddedText(r + 164, 64)}});
      }
      break;
    case kSegments:
      for (size_t at = 0; at + 24 <= p.size(); at += 24) {
        const uint8_t* r = &p[at];
        emit({{"kind", "segment"},
              {"base", hex(big32(r))},
              {"space", std::to_string(big32(r + 4))},
              {"type", hex(big32(r + 8))},
              {"size", std::to_string(big32(r + 12))},
              {"free", std::to_string(big32(r + 16))}});
      }
      break;
    case kSpaces:
      for (size_t at = 0; at + 68 <= p.size(); at += 68) {
        const uint8_t* r = &p[at];
        emit({{"kind", "memory-space"}, {"id", std::to_string(big32(r))}, {"name", paddedText(r + 4, 63)}});
      }
      break;
    case kImages:
      for (size_t at = 0; at + 128 <= p.size(); at += 128) {
        const uint8_t* r = &p[at];
        emit({{"kind", "image"},
              {"first_class", hex(big32(r))},
              {"word", hex(big32(r + 8))},
              {"size", std::to_string(big32(r + 16))},
              {"classes", std::to_string(big32(r + 20))},
              {"uuid", paddedText(r + 28, 36)},
              {"name", paddedText(r + 64, 64)}});
      }
      break;
    case kRedirect:
      if (p.size() >= 4) emit({{"kind", "redirect"}, {"address", ipv4Text(p.data())}});
      break;
    case kTriggerStop:
      emit({{"kind", "trigger-stop"}});
      break;
    default:
      break;
  }
  return out;
}

}  // namespace k5analyze
