// What the record writer (analyzer_records.cpp) shares with tracing (analyzer_tracing.cpp):
// the record lock, the packet buffers' send state and where a record goes.
#pragma once

#include <string.h>

#include "analyzer.h"

inline void lockRecords(AnalyzerState* state) { enterMonitor(state, state->recordLock); }
inline void unlockRecords(AnalyzerState* state) { exitMonitor(state, state->recordLock); }

inline void putNative32(uint8_t* at, uint32_t value) { memcpy(at, &value, 4); }
inline void putNative16(uint8_t* at, uint16_t value) { memcpy(at, &value, 2); }

// A buffer's awaitingSend changes under the record lock, but a writer waiting for the other
// buffer to come back checks it under the swap monitor only (so that the sender's notify,
// given after the change, cannot slip between the check and the wait). It is therefore
// always stored and loaded atomically; the other buffer fields stay under the record lock.
inline bool awaitingSend(const PacketBuffer* buffer) { return __atomic_load_n(&buffer->awaitingSend, __ATOMIC_ACQUIRE); }
inline void setAwaitingSend(PacketBuffer* buffer, bool value) {
  __atomic_store_n(&buffer->awaitingSend, value, __ATOMIC_RELEASE);
}


// A buffer with no records, ready to be written.
void emptyBuffer(PacketBuffer* buffer);
// Takes the buffer that is full and has no pending writer for sending, if any. Hold the lock.
PacketBuffer* claimReadyBuffer(AnalyzerState* state);
// Sends whatever became ready, then the record before and after it.
void sendReady(AnalyzerState* state, PacketBuffer* ready);

// Where a record goes right now.
enum Destination { kToPacket, kToRing };
Destination destinationNow(AnalyzerState* state);
// Writes one record into a slot taken now (hold the lock; it is let go while writing).
bool putRecord(AnalyzerState* state, Destination destination, uint16_t type, uint8_t priority, uint8_t extra,
               uint32_t handle, uint32_t time, uint32_t datum, uint32_t usageChange, const uint8_t* body16);
