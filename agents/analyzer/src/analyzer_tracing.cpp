// Tracing: the packet buffers and the memory ring, flushing the current buffer, starting,
// stopping and dropping tracing, sending the memory ring, and the collections seen while tracing.
#include <string.h>

#include "analyzer.h"
#include "analyzer_records.h"

// Each buffer gets bufferSize zeroed bytes and is then emptied. The first failed allocation
// returns false at once, and the buffers after it keep no data.
bool allocatePacketBuffers(AnalyzerState* state) {
  for (PacketBuffer& buffer : state->buffers) {
    buffer.data = static_cast<uint8_t*>(
        allocateMemory(state, state->settings.bufferSize));
    if (!buffer.data) return false;
    memset(buffer.data, 0, state->settings.bufferSize);
    emptyBuffer(&buffer);
  }
  return true;
}

// The old ring is detached under the record lock, so writers see no ring before it is freed
// outside the lock. Capacity counts whole records, so a size below one record gives 0 and returns
// false with no ring left. The new ring's capacity is set with it under the same lock.
bool allocateRing(AnalyzerState* state, uint32_t bytes) {
  lockRecords(state);
  uint8_t* old = state->ring;
  setRing(state, nullptr);
  state->ringCapacity = 0;
  state->ringIndex = 0;
  state->ringWrapped = false;
  unlockRecords(state);
  if (old) freeMemory(state, old);
  uint32_t capacity = bytes / kRecordSize;
  if (capacity == 0) return false;
  auto* ring = static_cast<uint8_t*>(
      allocateMemory(state, static_cast<uintptr_t>(capacity) * kRecordSize));
  if (!ring) return false;
  lockRecords(state);
  state->ringCapacity = capacity;
  setRing(state, ring);
  unlockRecords(state);
  return true;
}

// Marks the current buffer as awaiting send, switches writers to the other one and empties it.
// Whatever claimReadyBuffer hands back is sent after the record lock is released.
void flushCurrentBuffer(AnalyzerState* state) {
  lockRecords(state);
  PacketBuffer* buffer = &state->buffers[state->current];
  PacketBuffer* other = &state->buffers[1 - state->current];
  // With no data, the buffers were never allocated and there is nothing to swap.
  if (!buffer->data) {
    unlockRecords(state);
    return;
  }
  // Wait for the other buffer to come back, then swap.
  while (awaitingSend(other)) {
    unlockRecords(state);
    enterMonitor(state, state->swapMonitor);
    if (awaitingSend(other)) waitMonitor(state, state->swapMonitor, 100);
    exitMonitor(state, state->swapMonitor);
    lockRecords(state);
  }
  setAwaitingSend(buffer, true);
  state->current = 1 - state->current;
  emptyBuffer(&state->buffers[state->current]);
  PacketBuffer* ready = claimReadyBuffer(state);
  unlockRecords(state);
  sendReady(state, ready);
  // A buffer with pending writers goes out when its last writer lets go.
}

// Request layout: byte 1 is the mode (3 means memory), byte 2 the trigger mode, and big-endian
// words at 4, 12, 16, 20, 24 and 28. A start while tracing is ignored. The ring is allocated
// before the record lock is taken, because allocateRing takes that lock itself.
void startTracing(AnalyzerState* state, const uint8_t* request) {
  if (isTracing(state)) return;
  int mode = request[1] == 3 ? kMemoryMode : kNetworkMode;
  uint32_t memorySize = getBE32(request + 28);
  if (mode == kMemoryMode && !allocateRing(state, memorySize)) {
    // Without a ring there is nowhere to record: tracing stays off.
    consolePrintf(state, "Error allocating memory for trace buffers, try a smaller buffer size.\n");
    return;
  }
  lockRecords(state);
  // Only buffers that are neither being sent nor held by a writer are cleared; the others finish
  // on their own.
  for (PacketBuffer& buffer : state->buffers)
    if (!buffer.sending && buffer.pending == 0) emptyBuffer(&buffer);
  setMode(state, mode);
  state->triggerMode = request[2];
  state->preTriggerCount = getBE32(request + 4);
  state->startCondition = getBE32(request + 12);
  state->stopCondition = getBE32(request + 16);
  state->triggerStarted = false;
  state->triggerArmed = false;
  unlockRecords(state);
  // The masks are changed outside the lock and stored together with the tracing flag, so writers
  // never see one without the other. record2 becomes 5 when control bit 0x200 is set, else 0. The
  // filters only gain bits here.
  EventMasks masks = loadMasks(state);
  masks.record1 = getBE32(request + 20);
  masks.control = getBE32(request + 24);
  masks.record2 = (masks.control & 0x200) ? 5 : 0;
  masks.filterA |= masks.record1;
  masks.filterB |= masks.record2;
  lockRecords(state);
  storeMasks(state, masks);
  setTracing(state, true);
  unlockRecords(state);
  // Image records are written after tracing is on, so they reach the packet buffer.
  if (mode == kNetworkMode) writeImageRecords(state);
}

// Returns at once when not tracing.
void stopTracing(AnalyzerState* state, bool triggerStop) {
  lockRecords(state);
  if (!isTracing(state)) {
    unlockRecords(state);
    return;
  }
  bool memory = modeOf(state) == kMemoryMode;
  if (memory) {
    // The stop record is the ring's last; later records go to the packet buffer.
    putRecord(state, destinationNow(state), kRecordTraceStop, 0, 0, selfHandle(state), 0, 0, 0, nullptr);
  }
  setTracing(state, false);
  storeMasks(state, defaultEventMasks());
  state->triggerArmed = false;
  unlockRecords(state);
  // In network mode the thread names and stop record go into the packet buffer, and the flush
  // sends them.
  if (!memory) {
    writeAllThreadNames(state, true);
    writeAgentRecord(state, kRecordTraceStop, 0, 0, selfHandle(state), nullptr, true);
    flushCurrentBuffer(state);
  } else if (triggerStop && isConnected(state)) {
    // A trigger stop is announced with a header-only packet: count 1, length 0.
    uint8_t packet[kHeaderSize] = {};
    putBE16(packet, kPacketTriggerStop);
    putBE16(packet + 2, 1);
    sendPacket(state, packet, sizeof packet);
  }
}

// Like stopTracing but writes and sends nothing. The notify wakes a flushCurrentBuffer caller
// waiting on the swap monitor so it checks the flag again.
void dropTracing(AnalyzerState* state) {
  lockRecords(state);
  setTracing(state, false);
  storeMasks(state, defaultEventMasks());
  state->triggerArmed = false;
  for (PacketBuffer& buffer : state->buffers)
    if (!buffer.sending && buffer.pending == 0) emptyBuffer(&buffer);
  unlockRecords(state);
  enterMonitor(state, state->swapMonitor);
  notifyMonitor(state, state->swapMonitor);
  exitMonitor(state, state->swapMonitor);
}

void sendMemoryBuffer(AnalyzerState* state) {
  if (modeOf(state) != kMemoryMode || !ringOf(state)) return;
  int expected = 0;
  // The 0-to-1 exchange lets only one send run at a time; ringSending is reset to 0 at the end.
  if (!__atomic_compare_exchange_n(&state->ringSending, &expected, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
    return;  // a send is running
  // Images and thread names go first: into the ring while tracing runs, else into the buffer.
  writeImageRecords(state);
  writeAllThreadNames(state, true);
  flushCurrentBuffer(state);
  // Take the ring away from the writers, then wait for the ones still filling a slot.
  lockRecords(state);
  uint8_t* ring = ringOf(state);
  uint32_t capacity = state->ringCapacity;
  uint32_t index = state->ringIndex;
  bool wrapped = state->ringWrapped;
  setRing(state, nullptr);
  state->ringCapacity = 0;
  state->ringIndex = 0;
  state->ringWrapped = false;
  // Writers still filling a slot of the detached ring are waited out, polling every 500.
  while (state->ringPending > 0) {
    unlockRecords(state);
    pause(state, 500);
    lockRecords(state);
  }
  unlockRecords(state);
  if (ring) {
    uint32_t perPacket = state->settings.bufferSize / kRecordSize;
    if (perPacket == 0) perPacket = 1;
    auto* packet = static_cast<uint8_t*>(
        allocateMemory(state, kHeaderSize + perPacket * kRecordSize));
    if (packet) {
      // Oldest first: from the write position to the end when wrapped, then from the start.
      uint32_t spans[2][2] = {{0, 0}, {0, 0}};
      // For example, with capacity 10 and index 4, a wrapped ring sends [4,10) then [0,4). An
      // unwrapped ring sends [0,4) and leaves the second span empty.
      if (wrapped) {
        spans[0][0] = index;
        spans[0][1] = capacity;
        spans[1][0] = 0;
        spans[1][1] = index;
      } else {
        spans[0][0] = 0;
        spans[0][1] = index;
      }
      for (auto& span : spans) {
        for (uint32_t at = span[0]; at < span[1];) {
          // With perPacket 3, the span [4,10) goes out as two packets of 3 records.
          uint32_t n = span[1] - at < perPacket ? span[1] - at : perPacket;
          // Trace-data headers use native byte order, like their records, unlike the big-endian
          // reply packets.
          putNative16(packet, kPacketTraceData);
          putNative16(packet + 2, static_cast<uint16_t>(n));
          putNative32(packet + 4, n * kRecordSize);
          putNative32(packet + 8, __atomic_fetch_add(&state->sequence, 1, __ATOMIC_SEQ_CST));
          memcpy(packet + kHeaderSize, ring + static_cast<size_t>(at) * kRecordSize, n * kRecordSize);
          // Sequence numbers are taken even when nothing is sent.
          if (isConnected(state)) sendPacket(state, packet, kHeaderSize + n * kRecordSize);
          if (state->connection.protocol == kTransportUDP) pause(state, 100);
          at += n;
        }
      }
      freeMemory(state, packet);
    }
    freeMemory(state, ring);
  }
  __atomic_store_n(&state->ringSending, 0, __ATOMIC_SEQ_CST);
}

void gcStarted(AnalyzerState* state, int kind) {
  lockRecords(state);
  // 0 means no collection has started, so a reading of 0 is stored as 1.
  state->gcStart[kind] = microsNow(state);
  if (state->gcStart[kind] == 0) state->gcStart[kind] = 1;
  unlockRecords(state);
}

void gcEnded(AnalyzerState* state, int kind) {
  // The time is read before the lock, so waiting for the lock is not counted in the duration.
  uint64_t now = microsNow(state);
  lockRecords(state);
  if (state->gcStart[kind] == 0) {
    unlockRecords(state);
    return;
  }
  uint64_t micros = now - state->gcStart[kind];
  state->gcStart[kind] = 0;
  uint32_t seconds = static_cast<uint32_t>(micros / 1000000);
  uint32_t nanos = static_cast<uint32_t>(micros % 1000000) * 1000;
  // Kind 0 uses words 0-2 (count, seconds, nanoseconds), other kinds use words 3-5. For example,
  // 2,500,000 µs adds 2 s and 500,000,000 ns; with 700,000,000 ns already stored, the
  // 1,200,000,000 total carries 1 s and leaves 200,000,000. Both addends stay below 1e9, so the
  // sum fits in 32 bits.
  uint32_t* w = state->statistics.words + (kind == 0 ? 0 : 3);
  w[0]++;
  w[2] += nanos;
  w[1] += seconds + w[2] / 1000000000u;
  w[2] %= 1000000000u;
  uint32_t* shortest = state->statistics.words + (kind == 0 ? 6 : 10);
  uint32_t* longest = shortest + 2;
  // A shortest time of 0 s 0 ns means no collection yet, so the first duration always becomes the
  // shortest.
  bool none = shortest[0] == 0 && shortest[1] == 0;
  auto less = [](uint32_t s1, uint32_t n1, uint32_t s2, uint32_t n2) { return s1 < s2 || (s1 == s2 && n1 < n2); };
  if (none || less(seconds, nanos, shortest[0], shortest[1])) {
    shortest[0] = seconds;
    shortest[1] = nanos;
  }
  if (less(longest[0], longest[1], seconds, nanos)) {
    longest[0] = seconds;
    longest[1] = nanos;
  }
  unlockRecords(state);
}
