// Trace records: the record writer with its slots in the two network packet buffers and the
// memory ring, the triggers and event masks, and the thread-name and image records.
#include <string.h>

#include "agent_utf8.h"
#include "analyzer.h"
#include "analyzer_records.h"

namespace {

const uint32_t kRecordMaskTypes = 32;

}  // namespace

void emptyBuffer(PacketBuffer* buffer) {
  buffer->length = kHeaderSize;
  buffer->count = 0;
  setAwaitingSend(buffer, false);
}

namespace {

// A reserved slot: where to write, and whose pending count to release.
struct Slot {
  uint8_t* at;
  PacketBuffer* buffer;  // NULL for a ring slot
  uint32_t ringIndex;    // index of a ring slot
};

uintptr_t objectUsage(AnalyzerState* state) { return state->vm.objectUsage(state->vm.context); }

void sendBuffer(AnalyzerState* state, PacketBuffer* buffer);

}  // namespace

// Takes the buffer that is full and has no pending writer for sending, if any. Hold the lock.
PacketBuffer* claimReadyBuffer(AnalyzerState* state) {
  for (PacketBuffer& buffer : state->buffers) {
    if (awaitingSend(&buffer) && !buffer.sending && buffer.pending == 0) {
      buffer.sending = true;
      return &buffer;
    }
  }
  return nullptr;
}

namespace {

// Reserves a record slot. In networkMode the buffers change roles once the current one holds
// more than the threshold (and at least one record); a writer waits while the other buffer
// is still being sent. noSwap: the records around a send take a slot only when one is free,
// so they never wait on the send they describe. Hold the lock; answers false when no slot.
bool takeSlot(AnalyzerState* state, Destination destination, bool noSwap, Slot* slot, PacketBuffer** toSend) {
  if (destination == kToRing) {
    if (!ringOf(state) || state->ringCapacity == 0) return false;
    if (state->ringIndex >= state->ringCapacity) {
      state->ringIndex = 0;
      state->ringWrapped = true;
    }
    slot->ringIndex = state->ringIndex;
    slot->at = state->ring + static_cast<size_t>(state->ringIndex) * kRecordSize;
    slot->buffer = nullptr;
    state->ringIndex++;
    state->ringPending++;
    return true;
  }
  for (;;) {
    PacketBuffer* buffer = &state->buffers[state->current];
    if (!buffer->data) return false;
    bool overThreshold = buffer->length > state->settings.threshold;
    bool noRoom = buffer->length + kRecordSize > state->settings.bufferSize;
    // Into the current buffer while it is under the threshold, or holds no record yet (no room
    // then cannot happen for bs >= 36), or the writer never swaps.
    if (!(overThreshold || noRoom) || buffer->count == 0 || noSwap) {
      if (noRoom) return false;
      slot->at = buffer->data + buffer->length;
      slot->buffer = buffer;
      buffer->length += kRecordSize;
      buffer->count++;
      buffer->pending++;
      return true;
    }
    PacketBuffer* other = &state->buffers[1 - state->current];
    if (awaitingSend(other)) {
      // The other buffer is still on its way out: wait for it.
      unlockRecords(state);
      enterMonitor(state, state->swapMonitor);
      bool stillBusy = awaitingSend(other);
      if (stillBusy) {
        int32_t result = waitMonitor(state, state->swapMonitor, 100);
        if (result != 0)
          consolePrintf(state, "Monitor wait error - %i.\n", result);
      }
      exitMonitor(state, state->swapMonitor);
      lockRecords(state);
      if (!state->buffers[0].data) return false;  // freed meanwhile
      continue;
    }
    setAwaitingSend(buffer, true);
    state->current = 1 - state->current;
    emptyBuffer(&state->buffers[state->current]);
    if (!*toSend) *toSend = claimReadyBuffer(state);
  }
}

// Releases a slot; answers a packet buffer that is now ready to send.
PacketBuffer* releaseSlot(AnalyzerState* state, const Slot& slot) {
  if (!slot.buffer) {
    state->ringPending--;
    return nullptr;
  }
  slot.buffer->pending--;
  return claimReadyBuffer(state);
}

void writeRecordHeader(uint8_t* at, uint16_t type, uint8_t priority, uint8_t extra, uint32_t handle, uint32_t time,
          uint32_t datum, uint32_t usageChange) {
  putNative16(at, type);
  at[2] = priority;
  at[3] = extra;
  putNative32(at + 4, handle);
  putNative32(at + 8, time);
  putNative32(at + 12, 0);
  putNative32(at + 16, datum);
  putNative32(at + 20, usageChange);
}

}  // namespace

Destination destinationNow(AnalyzerState* state) {
  return (modeOf(state) == kMemoryMode && isTracing(state) && ringOf(state)) ? kToRing : kToPacket;
}

// Sends whatever became ready, then the record before and after it.
void sendReady(AnalyzerState* state, PacketBuffer* ready) {
  while (ready) {
    sendBuffer(state, ready);
    lockRecords(state);
    ready = claimReadyBuffer(state);
    unlockRecords(state);
  }
}

namespace {

uint8_t agentThreadPriority(AnalyzerState* state) {
  return static_cast<uint8_t>(state->settings.priority);
}

// A record around a send (52 before, 53 after): written into the current buffer when there is
// room, never waiting.
void writeSendRecord(AnalyzerState* state, uint16_t type) {
  uintptr_t usage = objectUsage(state);
  lockRecords(state);
  if (!isTracing(state) || !keptByMasks(loadMasks(state), type) || destinationNow(state) != kToPacket) {
    unlockRecords(state);
    return;
  }
  Slot slot{};
  PacketBuffer* ready = nullptr;
  if (!takeSlot(state, kToPacket, true, &slot, &ready)) {
    unlockRecords(state);
    return;
  }
  uint32_t change = static_cast<uint32_t>(usage - state->lastUsage);
  state->lastUsage = usage;
  unlockRecords(state);
  writeRecordHeader(slot.at, type, agentThreadPriority(state), 0, selfHandle(state), 0, 0, change);
  lockRecords(state);
  releaseSlot(state, slot);
  unlockRecords(state);
}

void sendBuffer(AnalyzerState* state, PacketBuffer* buffer) {
  writeSendRecord(state, kRecordBeforeSend);
  putNative16(buffer->data, kPacketTraceData);
  putNative16(buffer->data + 2, static_cast<uint16_t>(buffer->count));
  putNative32(buffer->data + 4, buffer->length - kHeaderSize);
  putNative32(buffer->data + 8, __atomic_fetch_add(&state->sequence, 1, __ATOMIC_SEQ_CST));
  if (isConnected(state)) sendPacket(state, buffer->data, buffer->length);
  lockRecords(state);
  emptyBuffer(buffer);
  buffer->sending = false;
  unlockRecords(state);
  enterMonitor(state, state->swapMonitor);
  notifyMonitor(state, state->swapMonitor);
  exitMonitor(state, state->swapMonitor);
  writeSendRecord(state, kRecordAfterSend);
}

}  // namespace

// Writes one record into a slot taken now. Answers the ring index it got (for the triggers).
bool putRecord(AnalyzerState* state, Destination destination, uint16_t type, uint8_t priority, uint8_t extra,
               uint32_t handle, uint32_t time, uint32_t datum, uint32_t usageChange, const uint8_t* body16) {
  Slot slot{};
  PacketBuffer* ready = nullptr;
  if (!takeSlot(state, destination, false, &slot, &ready)) {
    unlockRecords(state);
    sendReady(state, ready);
    lockRecords(state);
    return false;
  }
  unlockRecords(state);
  writeRecordHeader(slot.at, type, priority, extra, handle, time, datum, usageChange);
  if (body16) memcpy(slot.at + 8, body16, 16);
  lockRecords(state);
  PacketBuffer* more = releaseSlot(state, slot);
  if (!ready) ready = more;
  unlockRecords(state);
  sendReady(state, ready);
  lockRecords(state);
  return true;
}

bool inEventFilter(const EventMasks& masks, uint16_t type) {
  if (type >= 1 && type <= 32) return (masks.filterA >> (type - 1)) & 1;
  if (type >= 33 && type <= 64) return (masks.filterB >> (type - 33)) & 1;
  return false;
}

bool keptByMasks(const EventMasks& masks, uint16_t type) {
  if (type >= 1 && type <= kRecordMaskTypes && ((masks.record1 >> (type - 1)) & 1)) return true;
  if (type >= 33 && type <= 64 && ((masks.record2 >> (type - 33)) & 1)) return true;
  if (type >= 52 && type <= 83 && ((masks.control >> (type - 52)) & 1)) return true;
  if (type >= kRecordUserFirst && (masks.control & 0x40000000)) return true;
  return false;
}

bool meetsCondition(uint32_t condition, uint16_t type) {
  if (condition & 0x80000000u) return (condition & 0x7FFFFFFFu) == type;
  return (condition & type) != 0;
}

void resetEventMasks(AnalyzerState* state) {
  lockRecords(state);
  storeMasks(state, defaultEventMasks());
  unlockRecords(state);
}

uint32_t selfHandle(AnalyzerState* state) { return state->services.threadHandle(state->services.context); }

EventThread selfEventThread(AnalyzerState* state) { return EventThread{selfHandle(state), 0}; }

bool writeEventRecord(AnalyzerState* state, uint16_t type, const EventThread& thread, uint8_t extra, uint32_t datum,
                      bool skipMaskTest, const uint32_t* lastWord) {
  if (!isTracing(state)) return false;
  uint32_t handle = thread.handle;
  uint8_t priority = thread.priority;
  uint32_t time = static_cast<uint32_t>(microsNow(state));
  uintptr_t usage = objectUsage(state);
  bool stopNow = false;
  bool triggerStopPacket = false;
  lockRecords(state);
  if (!isTracing(state) || (!skipMaskTest && !keptByMasks(loadMasks(state), type))) {
    unlockRecords(state);
    return false;
  }
  Destination destination = destinationNow(state);
  // The trigger decides whether this record is kept and whether tracing stops after it.
  switch (state->triggerMode) {
    case 1:
      break;
    case 2:
      if (!state->triggerStarted && meetsCondition(state->startCondition, type)) {
        state->triggerStarted = true;
        // The trigger record's slot: the ring wraps for it when it is full.
        bool wraps = state->ringIndex >= state->ringCapacity;
        uint32_t index = wraps ? 0 : state->ringIndex;
        int64_t remaining;
        if (state->ringWrapped || wraps || index >= state->preTriggerCount)
          remaining = int64_t(state->ringCapacity) - state->preTriggerCount - 2;
        else
          remaining = int64_t(state->ringCapacity) - index - 2;
        if (remaining <= 0) {
          stopNow = true;
        } else {
          state->triggerArmed = true;
          state->triggerStopIndex =
              state->ringCapacity ? static_cast<uint32_t>((index + remaining) % state->ringCapacity) : 0;
        }
      }
      break;
    default:
      if (!state->triggerStarted) {
        if (!meetsCondition(state->startCondition, type)) {
          unlockRecords(state);
          return false;
        }
        state->triggerStarted = true;
      } else if (meetsCondition(state->stopCondition, type)) {
        stopNow = true;
      }
      break;
  }
  uint32_t change = static_cast<uint32_t>(usage - state->lastUsage);
  state->lastUsage = usage;
  if (lastWord) change = *lastWord;
  bool kept = putRecord(state, destination, type, priority, extra, handle, time, datum, change, nullptr);
  if (state->triggerArmed && destination == kToRing && state->ringIndex % (state->ringCapacity ? state->ringCapacity : 1) ==
                                                            state->triggerStopIndex) {
    state->triggerArmed = false;
    stopNow = true;
  }
  if (stopNow) triggerStopPacket = modeOf(state) == kMemoryMode;
  unlockRecords(state);
  if (stopNow) stopTracing(state, triggerStopPacket);
  return kept;
}

void writeAgentRecord(AnalyzerState* state, uint16_t type, uint8_t priority, uint8_t extra, uint32_t handle,
                      const uint8_t* body16, bool forced) {
  lockRecords(state);
  if (!forced && (!isTracing(state) || !keptByMasks(loadMasks(state), type))) {
    unlockRecords(state);
    return;
  }
  putRecord(state, destinationNow(state), type, priority, extra, handle, 0, 0, 0, body16);
  unlockRecords(state);
}

void writeThreadNameRecords(AnalyzerState* state, const char* name, uint32_t handle, uint8_t priority, bool forced) {
  size_t length = strlen(name);
  size_t offset = 0;
  do {
    uint8_t body[16] = {};
    size_t take = length - offset < 16 ? length - offset : 16;
    memcpy(body, name + offset, take);
    writeAgentRecord(state, offset == 0 ? kRecordThreadName : kRecordThreadNameMore, priority, 0, handle, body,
                     forced);
    offset += 16;
  } while (offset < length);
}

void utf16ToUtf8(const uint16_t* chars, uint32_t count, char* out, size_t size) {
  if (size == 0) return;
  size_t used = 0;
  for (uint32_t i = 0; i < count && chars; i++) {
    char bytes[kUtf8MaxBytes];
    size_t n = putUtf8(chars[i], bytes);
    if (used + n + 1 > size) break;
    memcpy(out + used, bytes, n);
    used += n;
  }
  out[used] = 0;
}

void writeAllThreadNames(AnalyzerState* state, bool forced) {
  uint8_t priority = agentThreadPriority(state);
  uint32_t polling = loadWord(&state->pollHandle), server = loadWord(&state->serverHandle);
  if (polling) writeThreadNameRecords(state, "Analyzer Polling", polling, priority, forced);
  if (server) writeThreadNameRecords(state, "Analyzer TCP Server", server, priority, forced);
  // The VM's threads: the list is taken first, the records are written after it.
  uint32_t count = 0;
  AnalyzerThreadInfo* threads = state->vm.listThreads(state->vm.context, false, &count);
  for (uint32_t i = 0; i < count; i++)
    writeThreadNameRecords(state, threads[i].name, threads[i].handle, threads[i].priority, forced);
  if (threads) freeMemory(state, threads);
}

namespace {

struct ImageWalk {
  AnalyzerState* state;
  uint8_t priority;
  uint32_t handle;
};

void writeImageGroup(AnalyzerState* state, const ImageEntry* entry, uint8_t priority, uint32_t handle,
                     const EventThread* thread) {
  uint32_t uuidHead;
  memcpy(&uuidHead, entry->uuid, 4);
  bool kept;
  if (thread) {
    // An image load: through the record writer, masks and triggers apply.
    kept = writeEventRecord(state, kRecordImageLoad, *thread, entry->index, entry->eventWord, false, &uuidHead);
  } else {
    // Bytes 8-23 of the type-24 record: timestamp 0, 0, pool word, first UUID bytes.
    uint8_t body[16] = {};
    memcpy(body + 8, &entry->eventWord, 4);
    memcpy(body + 12, &uuidHead, 4);
    writeAgentRecord(state, kRecordImageLoad, priority, entry->index, handle, body, true);
    kept = true;
  }
  if (!kept) return;
  for (int part = 0; part < 2; part++) {
    uint8_t uuid[16];
    memcpy(uuid, entry->uuid + 4 + part * 16, 16);
    // The continuation carries the second pool word where the handle would be.
    writeAgentRecord(state, kRecordImageUUID, priority, entry->index, entry->recordWord, uuid, true);
  }
}

bool writeOneImage(void* element, void* userData) {
  auto* walk = static_cast<ImageWalk*>(userData);
  writeImageGroup(walk->state, static_cast<ImageEntry*>(element), walk->priority, walk->handle, nullptr);
  return true;
}

}  // namespace

void writeImageRecords(AnalyzerState* state) {
  ImageWalk walk{state, 255, 0xFFFFFFFFu};
  // The pool is only added to by image loads; copy its entries first so no lock is held
  // while writing.
  lockRecords(state);
  size_t count = poolCount(&state->images);
  ImageEntry* copies = count ? static_cast<ImageEntry*>(
                                   allocateMemory(state, count * sizeof(ImageEntry)))
                             : nullptr;
  size_t n = 0;
  if (copies) {
    struct Copy {
      ImageEntry* to;
      size_t* n;
    } copy{copies, &n};
    poolForEach(
        &state->images,
        [](void* element, void* user) {
          auto* c = static_cast<Copy*>(user);
          c->to[(*c->n)++] = *static_cast<ImageEntry*>(element);
          return true;
        },
        &copy);
  }
  unlockRecords(state);
  for (size_t i = 0; i < n; i++) writeOneImage(&copies[i], &walk);
  if (copies) freeMemory(state, copies);
}

void recordImageLoad(AnalyzerState* state, ImageEntry entry, const EventThread& thread) {
  lockRecords(state);
  entry.index = ++state->imageCounter;
  auto* stored = static_cast<ImageEntry*>(poolNewElement(&state->images));
  if (stored) *stored = entry;
  unlockRecords(state);
  writeImageGroup(state, &entry, 0, 0, &thread);
}
