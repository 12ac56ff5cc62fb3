// What the analyzer asks of the VM it watches. The core (records, tracing, replies, the
// connection) knows the VM only through this table; one binding fills it:
//   analyzer_k5vm.cpp  the K5 VM (its hooks, thread list, segments and packaged images),
//   analyzer_jvmti.cpp OpenJDK through the JVMTI host (its JVMPI events and JNI).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <jni.h>

// The thread a record is written for.
struct EventThread {
  uint32_t handle;
  uint8_t priority;
};

// One thread of the VM as the thread reply and the name records describe it.
struct AnalyzerThreadInfo {
  char name[64];   // UTF-8, at most 63 bytes
  char group[64];  // details only
  char space[64];  // details only: the memory space it allocates in
  uint32_t handle;
  uint32_t flags, stackSize, stackUsage;  // details only
  uint8_t priority, osPriority;
  int64_t cpuNanos;  // details only; -1 when unknown
};

struct AnalyzerVm {
  void* context;
  // Bytes of object memory in use now (each record carries the change); the same value every
  // time when the VM cannot tell it cheaply on any thread.
  uintptr_t (*objectUsage)(void* context);
  // The VM's threads, main thread first, in memory of the services (the caller frees it);
  // details adds group, stack, CPU time and memory space. Null (count 0) when out of memory.
  AnalyzerThreadInfo* (*listThreads)(void* context, bool details, uint32_t* count);
  // The VM's part of the connection record: the JIT bit of byte 58 (answered, 0 or 0x08) and
  // the words at bytes 60 to 111 (memory options, runtime flags, stack size).
  uint8_t (*connectionFacts)(void* context, uint8_t* record);
  // The records of the segment (24 bytes), space (68) and image (128) replies, position bytes
  // left 0, in memory of the services; null and 0 when the VM has none to list.
  uint8_t* (*segmentRecords)(void* context, uint32_t* count);
  uint8_t* (*spaceRecords)(void* context, uint32_t* count);
  uint8_t* (*imageRecords)(void* context, uint32_t* count);
  // Whether a user event from Java on this thread is recorded, and for which thread.
  bool (*userEventThread)(void* context, JNIEnv* env, EventThread* thread);
  // An agent thread ends: it leaves the VM if it entered it for a lookup.
  void (*agentThreadEnds)(void* context);
  // The analyzer leaves: no more events, references let go.
  void (*shutdown)(void* context);
};
