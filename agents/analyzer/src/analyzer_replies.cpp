// Information replies (connection information, statistics, threads, memory segments, memory
// spaces, packaged images) and the handling of the host's requests.
#include <string.h>

#include "analyzer.h"

namespace {

// The agent's fixed build text: the VM version, a comma and a blank, then the build
// identifier (27 characters).
const char kBuildText[] = "2.4, 20261212_0013_vorksim1";
static_assert(sizeof kBuildText == 28, "the build text is 27 characters and a NUL");

// Builds a reply of fixed-size records in packets of at most bs bytes.
struct ReplyBuilder {
  AnalyzerState* state;
  uint16_t type;
  uint32_t recordSize;
  uint32_t total;    // records in the whole reply
  uint32_t written;  // records so far
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t length;
  uint32_t count;
};

bool beginReply(ReplyBuilder* reply, AnalyzerState* state, uint16_t type, uint32_t recordSize, uint32_t total) {
  memset(reply, 0, sizeof *reply);
  reply->state = state;
  reply->type = type;
  reply->recordSize = recordSize;
  reply->total = total;
  // A record larger than a packet still goes out whole, alone in its packet.
  reply->capacity = state->settings.bufferSize;
  if (reply->capacity < kHeaderSize + recordSize) reply->capacity = kHeaderSize + recordSize;
  reply->buffer = static_cast<uint8_t*>(allocateMemory(state, reply->capacity));
  if (!reply->buffer) return false;
  memset(reply->buffer, 0, reply->capacity);
  reply->length = kHeaderSize;
  return true;
}

void flushReply(ReplyBuilder* reply) {
  if (reply->count == 0) return;
  putBE16(reply->buffer, reply->type);
  putBE16(reply->buffer + 2, static_cast<uint16_t>(reply->count));
  putBE32(reply->buffer + 4, reply->length - kHeaderSize);
  putBE32(reply->buffer + 8, 0);
  sendPacket(reply->state, reply->buffer, reply->length);
  reply->length = kHeaderSize;
  reply->count = 0;
  memset(reply->buffer, 0, reply->capacity);
  if (reply->state->connection.protocol == kTransportUDP) pause(reply->state, 100);
}

// The next record's place (zero-filled), its position byte already known.
uint8_t* nextRecord(ReplyBuilder* reply, uint8_t* position) {
  if (reply->length + reply->recordSize >= reply->state->settings.bufferSize) flushReply(reply);
  uint8_t* record = reply->buffer + reply->length;
  reply->length += reply->recordSize;
  reply->count++;
  reply->written++;
  if (reply->written == reply->total)
    *position = 3;
  else if (reply->written == 1)
    *position = 1;
  else
    *position = 2;
  return record;
}

void endReply(ReplyBuilder* reply) {
  flushReply(reply);
  freeMemory(reply->state, reply->buffer);
  reply->buffer = nullptr;
}

// Sends records made beforehand as a reply, each with its position in the reply at the byte
// `positionAt`.
void sendPreparedRecords(AnalyzerState* state, uint16_t type, uint32_t recordSize, const uint8_t* records,
                         uint32_t total, size_t positionAt) {
  ReplyBuilder reply;
  if (!beginReply(&reply, state, type, recordSize, total)) return;
  for (uint32_t i = 0; i < total; i++) {
    uint8_t position = 0;
    uint8_t* r = nextRecord(&reply, &position);
    memcpy(r, records + static_cast<size_t>(i) * recordSize, recordSize);
    r[positionAt] = position;
  }
  endReply(&reply);
}

void copyName(uint8_t* to, const char* name, size_t most) {
  size_t length = strnlen(name, most);
  memcpy(to, name, length);
  to[length] = 0;
}

// Sends the records of a reply the VM made, then frees them.
void sendVmRecords(AnalyzerState* state, uint16_t type, uint32_t recordSize, size_t positionAt,
                   uint8_t* (*records)(void* context, uint32_t* count)) {
  uint32_t count = 0;
  uint8_t* made = records(state->vm.context, &count);
  if (made && count) sendPreparedRecords(state, type, recordSize, made, count, positionAt);
  if (made) freeMemory(state, made);
}

}  // namespace

void sendConnectionInformation(AnalyzerState* state) {
  uint8_t packet[kHeaderSize + kConnectionRecordSize] = {};
  putBE16(packet, kPacketConnection);
  putBE16(packet + 2, 1);
  putBE32(packet + 4, kConnectionRecordSize);
  putBE32(packet + 8, __atomic_fetch_add(&state->sequence, 1, __ATOMIC_SEQ_CST));
  uint8_t* r = packet + kHeaderSize;
  uint32_t marker = 0x01020304;
  memcpy(r, &marker, 4);  // native order: tells the host the device's byte order
  putBE32(r + 4, kProtocolVersion);
  putBE32(r + 12, state->settings.bufferSize);
  memcpy(r + 16, kBuildText, sizeof kBuildText);
  putBE16(r + 56, 32);
  uint8_t flags = 0;
  if (isTracing(state)) flags = modeOf(state) == kMemoryMode ? 0x06 : 0x02;
  flags |= state->vm.connectionFacts(state->vm.context, r);
  r[58] = flags;
  r[59] = 1;
  memcpy(r + 112, &state->settings.targetPort, 2);  // kept in network order
  sendPacket(state, packet, sizeof packet);
}

void sendStatistics(AnalyzerState* state) {
  uint8_t packet[kHeaderSize + kStatisticsRecordSize] = {};
  putBE16(packet, kPacketStatistics);
  putBE16(packet + 2, 1);
  putBE32(packet + 4, kStatisticsRecordSize);
  enterMonitor(state, state->recordLock);
  for (int i = 0; i < 14; i++) putBE32(packet + kHeaderSize + 4 * i, state->statistics.words[i]);
  exitMonitor(state, state->recordLock);
  sendPacket(state, packet, sizeof packet);
}

void sendThreadInformation(AnalyzerState* state) {
  uint32_t total = 0;
  AnalyzerThreadInfo* threads = state->vm.listThreads(state->vm.context, true, &total);
  auto* records = static_cast<uint8_t*>(allocateMemory(state, static_cast<uintptr_t>(total ? total : 1) * kThreadRecordSize));
  if (!threads || !records) {
    if (threads) freeMemory(state, threads);
    if (records) freeMemory(state, records);
    consolePrintf(state, "Error - Could not allocate memory to send thread info.\n");
    return;
  }
  memset(records, 0, static_cast<size_t>(total) * kThreadRecordSize);
  for (uint32_t i = 0; i < total; i++) {
    const AnalyzerThreadInfo& t = threads[i];
    uint8_t* r = records + static_cast<size_t>(i) * kThreadRecordSize;
    copyName(r, t.name, 63);
    copyName(r + 64, t.group, 63);
    putBE32(r + 128, t.handle);
    putBE32(r + 132, t.flags);
    putBE32(r + 136, t.stackSize);
    putBE32(r + 140, t.stackUsage);
    r[152] = t.priority;
    r[153] = t.osPriority;
    // Bytes 144-151, the Java stack's size and use, stay 0: neither VM keeps a separate one.
    int64_t cpu = t.cpuNanos < 0 ? 0 : t.cpuNanos;
    // Milliseconds, then the rest of the millisecond's nanoseconds times 1000 (the device's layout).
    putBE32(r + 156, static_cast<uint32_t>(cpu / 1000000));
    putBE32(r + 160, static_cast<uint32_t>(cpu % 1000000) * 1000);
    copyName(r + 164, t.space, 62);
  }
  freeMemory(state, threads);
  sendPreparedRecords(state, kPacketThreads, kThreadRecordSize, records, total, 154);
  freeMemory(state, records);
}

void sendSegmentInformation(AnalyzerState* state) {
  sendVmRecords(state, kPacketSegments, kSegmentRecordSize, 20, state->vm.segmentRecords);
}

void sendSpaceInformation(AnalyzerState* state) {
  sendVmRecords(state, kPacketSpaces, kSpaceRecordSize, 67, state->vm.spaceRecords);
}

void sendImageInformation(AnalyzerState* state) {
  sendVmRecords(state, kPacketImages, kImageRecordSize, 24, state->vm.imageRecords);
}

void processRequest(AnalyzerState* state, const uint8_t* request) {
  switch (request[0]) {
    case kRequestStatistics:
      sendStatistics(state);
      break;
    case kRequestThreads:
      sendThreadInformation(state);
      break;
    case kRequestSegments:
      sendSegmentInformation(state);
      break;
    case kRequestStartTrace:
      startTracing(state, request);
      break;
    case kRequestStopTrace:
      stopTracing(state, false);
      break;
    case kRequestSendBuffer:
      flushCurrentBuffer(state);
      break;
    case kRequestSpaces:
      sendSpaceInformation(state);
      break;
    case kRequestMemoryBuffer:
      if (modeOf(state) == kMemoryMode && ringOf(state)) sendMemoryBuffer(state);
      break;
    case kRequestImages:
      sendImageInformation(state);
      break;
    default:
      consolePrintf(state, "\nIn processRequest default\n");
      consolePrintf(state, "Unknown Request(%i)\n", request[0]);
      break;
  }
}
