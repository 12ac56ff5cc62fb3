// The VM events every binding reports, turned into records: the event filter, the record
// masks and the collection statistics decide here, the same for each VM.
#include "analyzer.h"

void recordSimpleEvent(AnalyzerState* state, uint16_t type, const EventThread& thread, uint32_t datum) {
  if (inEventFilter(loadMasks(state), type)) writeEventRecord(state, type, thread, 0, datum, false);
}

void recordThreadEnd(AnalyzerState* state, const char* name, const EventThread& thread, uint32_t datum) {
  if (!inEventFilter(loadMasks(state), kRecordThreadEnd)) return;
  // After a stop in memory mode the ring still takes the names of threads that end.
  bool afterStop = !isTracing(state) && modeOf(state) == kMemoryMode && ringOf(state);
  if (!isTracing(state) && !afterStop) return;
  writeThreadNameRecords(state, name, thread.handle, thread.priority, afterStop);
  writeEventRecord(state, kRecordThreadEnd, thread, 0, datum, false);
}

void recordClassEvent(AnalyzerState* state, uint16_t type, const EventThread& thread, uint8_t dimensions,
                      uint32_t datum) {
  // Class records are asked for by the start request's class bit (record mask 2: 1 loads, 4 unloads).
  uint32_t bit = type == kRecordClassLoad ? 1 : 4;
  if (!inEventFilter(loadMasks(state), type) || !isTracing(state) || !(loadMasks(state).record2 & bit)) return;
  writeEventRecord(state, type, thread, dimensions, datum, true);
}

void recordCollection(AnalyzerState* state, uint16_t type, const EventThread& thread, uint32_t datum) {
  if (!inEventFilter(loadMasks(state), type)) return;
  int kind = type <= kRecordGlobalGCEnd ? 0 : 1;
  if (type == kRecordGlobalGCStart || type == kRecordLocalGCStart)
    gcStarted(state, kind);
  else
    gcEnded(state, kind);
  writeEventRecord(state, type, thread, 0, datum, false);
}
