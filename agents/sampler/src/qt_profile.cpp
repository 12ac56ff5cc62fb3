// The profile: the tables of classes, methods and callsites and the JVMPI events that fill
// them.
#include <ctype.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include "qtprof.h"

namespace qt {

namespace {

// ---- Tables ---------------------------------------------------------------------------------------------

uint32_t bucketsFor(uint32_t normal, uint32_t small) { return state->smallTables ? small : normal; }

}  // namespace

// Creates the tables in order and stops at the first failure. Bucket counts come from bucketsFor,
// which gives the smaller set when xt asked for small tables, and the callsite table exists only
// in calls mode.
bool createTables(ProfilerState* s) {
  bool ok = stringsInit(&s->strings, &services, bucketsFor(5003, 1021));
  ok = ok && tableInit(&s->classTable, &services, bucketsFor(1021, 311), sizeof(ClassEntry), 90);
  ok = ok && tableInit(&s->loadedClassTable, &services, bucketsFor(1021, 311), sizeof(LoadedClassEntry), 90);
  ok = ok && tableInit(&s->methodTable, &services, bucketsFor(5003, 1021), sizeof(MethodEntry), 900);
  ok = ok && tableInit(&s->methodIdTable, &services, bucketsFor(5003, 1021), sizeof(MethodIdEntry), 900);
  if (ok && s->mode == kCalls)
    ok = tableInit(&s->callsiteTable, &services, bucketsFor(9973, 5003), sizeof(CallsiteEntry), 900);
  // The thread pool is initialised even when a table failed, and its outcome does not affect the
  // returned value.
  poolInit(&s->threadPool, &services, sizeof(ThreadRecord), 30);
  return ok;
}

void releaseTables(ProfilerState* s) {
  stringsRelease(&s->strings);
  tableRelease(&s->classTable);
  tableRelease(&s->loadedClassTable);
  tableRelease(&s->methodTable);
  tableRelease(&s->methodIdTable);
  // The callsite table is released only if it was created, which its non-null bucket array shows;
  // an uncreated table must therefore keep null buckets.
  if (s->callsiteTable.buckets) tableRelease(&s->callsiteTable);
  poolRelease(&s->threadPool);
}

namespace {

// The entry of the bucket's chain that matches, or NULL; notes the length searched.
template <typename Entry, typename Match>
Entry* searchChain(Table* t, uint32_t bucket, Match matches) {
  // Counts every entry visited and reports that length through tableSearched on both a hit and a
  // miss. A match at the third entry reports 3; a miss in a chain of five reports 5.
  uint32_t length = 0;
  for (Element* e = t->buckets[bucket]; e; e = e->next) {
    length++;
    auto* entry = reinterpret_cast<Entry*>(e);
    if (matches(entry)) {
      tableSearched(t, length);
      return entry;
    }
  }
  tableSearched(t, length);
  return nullptr;
}

// The entry of the bucket's chain that matches, or else a new one from the table's pool,
// filled in and put in the chain; NULL when the pool is out of room.
template <typename Entry, typename Match, typename Fill>
Entry* findOrAdd(Table* t, uint32_t bucket, Match matches, Fill fill) {
  // Entries come from the table's own pool. Filling happens before the insert, so the chain never
  // holds an unfilled entry.
  if (Entry* found = searchChain<Entry>(t, bucket, matches)) return found;
  auto* entry = static_cast<Entry*>(poolTake(&t->pool));
  if (!entry) return nullptr;
  fill(entry);
  tableInsert(t, bucket, reinterpret_cast<Element*>(entry));
  return entry;
}

// The class table is keyed by the interned name; its buckets follow the name's text, so the
// profile lists classes in the same order from run to run.
ClassEntry* classFor(const char* name) {
  Table* t = &state->classTable;
  // Hashes the text to pick the bucket but matches by pointer, so callers must pass the pointer
  // that intern returned; two different pointers to the same text would make two entries.
  uint32_t bucket = hashText(name, strlen(name), t->bucketCount);
  return findOrAdd<ClassEntry>(
      t, bucket, [&](const ClassEntry* entry) { return entry->name == name; },
      [&](ClassEntry* entry) { entry->name = name; });
}

LoadedClassEntry* findLoaded(jobjectID id, uint32_t* bucketOut) {
  Table* t = &state->loadedClassTable;
  // Loaded classes are keyed by the pointer value of the class object id. The bucket is handed
  // back so that callers can unlink the entry without hashing again.
  uint32_t bucket = hashPointer(reinterpret_cast<uintptr_t>(id), t->bucketCount);
  if (bucketOut) *bucketOut = bucket;
  return searchChain<LoadedClassEntry>(t, bucket, [&](const LoadedClassEntry* entry) { return entry->classId == id; });
}

MethodEntry* methodFor(ClassEntry* owner, const char* name, const char* signature) {
  Table* t = &state->methodTable;
  // A method's identity is its three interned pointers, owner, name and signature.
  uint32_t bucket = hashTriple(reinterpret_cast<uintptr_t>(owner), reinterpret_cast<uintptr_t>(name),
                               reinterpret_cast<uintptr_t>(signature), t->bucketCount);
  auto sameMethod = [&](const MethodEntry* entry) {
    return entry->owner == owner && entry->name == name && entry->signature == signature;
  };
  return findOrAdd<MethodEntry>(t, bucket, sameMethod, [&](MethodEntry* entry) {
    entry->owner = owner;
    entry->name = name;
    entry->signature = signature;
    // A new method is pushed at the head of its class's list, so the profile lists a class's
    // methods newest first.
    entry->nextInClass = owner->methods;
    owner->methods = entry;
  });
}

}  // namespace

MethodIdEntry* findMethodId(jmethodID id) {
  Table* t = &state->methodIdTable;
  // Maps a VM method id to its entry; returns NULL for ids of classes never seen or already
  // unloaded.
  uint32_t bucket = hashPointer(reinterpret_cast<uintptr_t>(id), t->bucketCount);
  return searchChain<MethodIdEntry>(t, bucket, [&](const MethodIdEntry* entry) { return entry->id == id; });
}

namespace {

CallsiteEntry* callsiteFor(MethodEntry* caller, int32_t line, MethodEntry* callee) {
  Table* t = &state->callsiteTable;
  // The line is reinterpreted as unsigned for hashing, so -1 becomes 4294967295; the match still
  // compares the signed line.
  uint32_t bucket = hashTriple(reinterpret_cast<uintptr_t>(caller), static_cast<uintptr_t>(static_cast<uint32_t>(line)),
                               reinterpret_cast<uintptr_t>(callee), t->bucketCount);
  auto sameCallsite = [&](const CallsiteEntry* entry) {
    return entry->caller == caller && entry->line == line && entry->callee == callee;
  };
  // A site is the triple of caller, line and callee, so the same call made from two source lines
  // makes two sites; new sites go at the head of the caller's list.
  return findOrAdd<CallsiteEntry>(t, bucket, sameCallsite, [&](CallsiteEntry* entry) {
    entry->caller = caller;
    entry->line = line;
    entry->callee = callee;
    entry->nextOfCaller = caller->callsites;
    caller->callsites = entry;
  });
}

}  // namespace

void chargeCpu(MethodEntry* method, bool compiled, int64_t cpu) {
  // CPU of compiled methods counts as native and all other CPU as interpreted; totalCpu takes
  // both.
  if (compiled)
    method->nativeCpu += cpu;
  else
    method->interpretedCpu += cpu;
  state->totalCpu += cpu;
}

// Call counts are split the same way: a compiled method's calls count as native.
void countCall(MethodEntry* method, bool compiled) {
  if (compiled)
    method->nativeCount++;
  else
    method->interpretedCount++;
}

// The CPU growth of a thread since its stamp, or false (with the stamp renewed) when the
// stamp was taken before tracing was last switched on.
bool growthSinceStamp(ThreadRecord* record, int64_t now, int64_t* growth) {
  // For example, a stamp of 5,000,000 and a now of 7,500,000 in the same epoch give a growth of
  // 2,500,000. Callers renew the stamp only when they charge the growth.
  uint32_t epoch = state->tracingEpoch.load();
  if (record->stampEpoch != epoch) {
    record->stampEpoch = epoch;
    // The stamp is reset to now, so CPU used while tracing was off is never charged.
    record->cpuStamp = now;
    return false;
  }
  *growth = now - record->cpuStamp;
  return true;
}

// ---- Events -----------------------------------------------------------------------------------------

void onClassLoad(JVMPI_Event* event) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  // The whole load runs under the tables monitor because it changes the string, class,
  // loaded-class and method-id tables together.
  jvmpi->RawMonitorEnter(state->tables);
  // A missing class name is interned as an empty name.
  const char* className = event->u.class_load.class_name ? event->u.class_load.class_name : "";
  const char* name = intern(&state->strings, className);
  // A failed intern (NULL) or a full pool leaves no loaded entry and counts the class as lost.
  ClassEntry* entry = name ? classFor(name) : nullptr;
  LoadedClassEntry* loaded = entry ? static_cast<LoadedClassEntry*>(poolTake(&state->loadedClassTable.pool)) : nullptr;
  bool failed = !loaded;
  if (loaded) {
    loaded->classId = event->u.class_load.class_id;
    loaded->entry = entry;
    uint32_t bucket = hashPointer(reinterpret_cast<uintptr_t>(loaded->classId), state->loadedClassTable.bucketCount);
    // The loaded entry is inserted before its methods, so a class that runs out of room partway
    // through stays loaded with the ids added so far.
    tableInsert(&state->loadedClassTable, bucket, reinterpret_cast<Element*>(loaded));
    // A null methods array is treated as no methods.
    for (jint i = 0; i < event->u.class_load.num_methods && event->u.class_load.methods; i++) {
      const JVMPI_Method& m = event->u.class_load.methods[i];
      const char* methodName = intern(&state->strings, m.method_name ? m.method_name : "");
      const char* signature = methodName ? intern(&state->strings, m.method_signature ? m.method_signature : "") : nullptr;
      MethodEntry* method = signature ? methodFor(entry, methodName, signature) : nullptr;
      // Each method gets its own id entry. A failure to intern, to find or add the method, or to
      // get an id entry ends the loop and marks the class lost.
      auto* mid = method ? static_cast<MethodIdEntry*>(poolTake(&state->methodIdTable.pool)) : nullptr;
      if (!mid) {
        failed = true;
        break;
      }
      mid->id = m.method_id;
      mid->method = method;
      // Id entries also hang off their loaded class, which is how unload finds them.
      mid->nextInClass = loaded->methodIds;
      loaded->methodIds = mid;
      tableInsert(&state->methodIdTable, hashPointer(reinterpret_cast<uintptr_t>(mid->id), state->methodIdTable.bucketCount),
                  reinterpret_cast<Element*>(mid));
    }
  }
  if (failed) {
    // lostClasses counts every class with any shortfall, whether none or only some of its methods
    // were recorded.
    state->lostClasses++;
    errorf("QTPROF Error: Insufficient memory, class %s cannot be (fully) profiled\n", className);
  }
  jvmpi->RawMonitorExit(state->tables);
}

void onClassUnload(JVMPI_Event* event) {
  state->jvmpi->RawMonitorEnter(state->tables);
  uint32_t bucket = 0;
  // Finds the class by its id, together with its bucket for the unlink.
  LoadedClassEntry* loaded = findLoaded(event->u.class_unload.class_id, &bucket);
  if (!loaded) {
    errorf("QTPROF: Unloaded class %p not loaded\n", static_cast<void*>(event->u.class_unload.class_id));
  } else {
    // Each id entry is unhashed and given back to the pool, so `next` is saved first. Class and
    // method entries stay, so their counts still appear in the profile.
    for (MethodIdEntry* mid = loaded->methodIds; mid;) {
      MethodIdEntry* next = mid->nextInClass;
      tableUnlink(&state->methodIdTable, hashPointer(reinterpret_cast<uintptr_t>(mid->id), state->methodIdTable.bucketCount),
                  reinterpret_cast<Element*>(mid));
      poolGive(&state->methodIdTable.pool, mid);
      mid = next;
    }
    tableUnlink(&state->loadedClassTable, bucket, reinterpret_cast<Element*>(loaded));
    poolGive(&state->loadedClassTable.pool, loaded);
  }
  state->jvmpi->RawMonitorExit(state->tables);
}

void onCompiled(jmethodID id, bool loaded) {
  state->jvmpi->RawMonitorEnter(state->tables);
  MethodIdEntry* mid = findMethodId(id);
  // Unknown ids are ignored, yet compiledMethods counts every event with loaded true; an event
  // with loaded false marks the method interpreted again.
  if (mid) mid->compiled = loaded;
  if (loaded) state->compiledMethods++;
  state->jvmpi->RawMonitorExit(state->tables);
}

void onObjectMove(JVMPI_Event* event) {
  state->jvmpi->RawMonitorEnter(state->tables);
  uint32_t bucket = 0;
  // Class ids are object ids, which change when the object moves: the entry is unlinked from the
  // old id's bucket, given the new id, and inserted under the new id's hash.
  LoadedClassEntry* loaded = findLoaded(event->u.obj_move.obj_id, &bucket);
  if (loaded) {
    tableUnlink(&state->loadedClassTable, bucket, reinterpret_cast<Element*>(loaded));
    loaded->classId = event->u.obj_move.new_obj_id;
    tableInsert(&state->loadedClassTable,
                hashPointer(reinterpret_cast<uintptr_t>(loaded->classId), state->loadedClassTable.bucketCount),
                reinterpret_cast<Element*>(loaded));
  }
  state->jvmpi->RawMonitorExit(state->tables);
}

namespace {

bool excludedThread(const char* name) {
  // The first name is matched as an 8-character prefix and the others exactly.
  return strncmp(name, "SymcJIT-", 8) == 0 || strcmp(name, "Gc Thread") == 0 || strcmp(name, "QTPROF-Sampler") == 0;
}

}  // namespace

void onThreadStart(JVMPI_Event* event) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  const char* name = event->u.thread_start.thread_name ? event->u.thread_start.thread_name : "";
  // Excluded threads get no record, no list place and no thread-local storage entry.
  if (excludedThread(name)) {
    if (state->verbose) errorf("QTPROF: Excluded thread %s from profiling\n", name);
    return;
  }
  // The adder monitor guards the thread list and count. The tables monitor is taken inside it only
  // for interning, because the string table is shared with class events.
  jvmpi->RawMonitorEnter(state->adder);
  auto* record = static_cast<ThreadRecord*>(poolTake(&state->threadPool));
  if (record) {
    record->threadId = event->u.thread_start.thread_id;
    record->env = event->u.thread_start.thread_env_id;
    jvmpi->RawMonitorEnter(state->tables);
    record->name = intern(&state->strings, name);
    jvmpi->RawMonitorExit(state->tables);
    record->osThread = sampling.threadHandle ? sampling.threadHandle() : nullptr;
    // The CPU stamp and the current epoch are set here, so the first method event measures from
    // this event.
    record->cpuStamp = jvmpi->GetCurrentThreadCpuTime();
    record->stampEpoch = state->tracingEpoch.load();
    // The record is pushed at the head of the doubly linked list, and the old head's previous is
    // pointed back at it.
    record->next = state->threads;
    if (state->threads) state->threads->previous = record;
    state->threads = record;
    state->threadCount++;
    // The record is stored in the thread's local storage, which is how later events on this env
    // find it.
    jvmpi->SetThreadLocalStorage(record->env, record);
  }
  // lostThreads counts threads that got no record; the messages are printed after the monitor is
  // released.
  if (!record) state->lostThreads++;
  jvmpi->RawMonitorExit(state->adder);
  if (!record) errorf("QTPROF Error: Insufficient memory, thread %s cannot be profiled\n", name);
  if (record && state->verbose) errorf("QTPROF: Profiling thread %s\n", name);
}

void onThreadEnd(JVMPI_Event* event) {
  JVMPI_Interface* jvmpi = state->jvmpi;
  // Threads without a record, such as excluded ones, need no cleanup.
  auto* record = static_cast<ThreadRecord*>(jvmpi->GetThreadLocalStorage(event->env_id));
  if (!record) return;
  // Both remover and adder are held while unlinking, taken in this order.
  jvmpi->RawMonitorEnter(state->remover);
  jvmpi->RawMonitorEnter(state->adder);
  // No previous means the record is the head of the list.
  if (record->previous)
    record->previous->next = record->next;
  else
    state->threads = record->next;
  if (record->next) record->next->previous = record->previous;
  state->threadCount--;
  // Local storage is cleared before the record goes back to the pool, so later lookups for this
  // env find nothing rather than a reused record.
  jvmpi->SetThreadLocalStorage(event->env_id, nullptr);
  poolGive(&state->threadPool, record);
  jvmpi->RawMonitorExit(state->adder);
  jvmpi->RawMonitorExit(state->remover);
}

void onMethodEntry(JVMPI_Event* event) {
  // Nothing is counted or charged while tracing is off, and threads without a record are skipped.
  if (!state->tracingEnabled) return;
  JVMPI_Interface* jvmpi = state->jvmpi;
  auto* record = static_cast<ThreadRecord*>(jvmpi->GetThreadLocalStorage(event->env_id));
  if (!record) return;
  // CPU time is read before waiting for the tables monitor, so the wait is not charged to any
  // method.
  int64_t now = jvmpi->GetCurrentThreadCpuTime();
  // lastEntered is the method this thread entered last with no exit since, so it is the caller of
  // this entry; in that case the line stays 0.
  MethodIdEntry* callerId = record->lastEntered;
  jmethodID callerMethod = nullptr;
  int32_t line = 0;
  // Without a cached caller, a two-frame call trace, taken outside the monitor, gives the caller
  // in frame 1 together with its line; a shorter trace leaves no caller.
  if (!callerId) {
    JVMPI_CallFrame frames[2];
    JVMPI_CallTrace trace{event->env_id, 0, frames};
    jvmpi->GetCallTrace(&trace, 2);
    if (trace.num_frames == 2) {
      callerMethod = frames[1].method_id;
      line = frames[1].lineno;
    }
  }
  jvmpi->RawMonitorEnter(state->tables);
  // The caller's id is looked up only once the monitor is held.
  if (!callerId && callerMethod) callerId = findMethodId(callerMethod);
  // An unknown callee is neither counted nor remembered, but CPU growth is still charged to the
  // caller.
  MethodIdEntry* callee = findMethodId(event->u.method.method_id);
  if (callee) {
    // The callee becomes the caller of this thread's next entry.
    record->lastEntered = callee;
    countCall(callee->method, callee->compiled);
    state->callsTraced++;
    // A callsite is recorded only when the caller is known; a full callsite pool adds to
    // lostCallsites instead.
    if (callerId) {
      CallsiteEntry* site = callsiteFor(callerId->method, line, callee->method);
      if (site) {
        site->count++;
      } else {
        state->lostCallsites++;
        errorf("QTPROF Error: Insufficient memory, callsite %s.%s%s cannot be profiled\n", callee->method->owner->name,
               callee->method->name, callee->method->signature);
      }
    }
  }
  int64_t growth = 0;
  // CPU used since the stamp ran in the caller, so it is charged there. When the growth is not
  // positive or there is no caller, the stamp stays and the growth carries over to the next event.
  if (growthSinceStamp(record, now, &growth) && callerId && growth > 0) {
    chargeCpu(callerId->method, callerId->compiled, growth);
    record->cpuStamp = now;
  }
  jvmpi->RawMonitorExit(state->tables);
}

void onMethodExit(JVMPI_Event* event) {
  if (!state->tracingEnabled) return;
  JVMPI_Interface* jvmpi = state->jvmpi;
  auto* record = static_cast<ThreadRecord*>(jvmpi->GetThreadLocalStorage(event->env_id));
  if (!record) return;
  int64_t now = jvmpi->GetCurrentThreadCpuTime();
  jvmpi->RawMonitorEnter(state->tables);
  // If a method was entered and not yet exited, that method is the one leaving; otherwise the
  // exiting method's id is looked up. Clearing lastEntered makes the next entry find its caller
  // through a call trace.
  MethodIdEntry* running = record->lastEntered;
  record->lastEntered = nullptr;
  if (!running) running = findMethodId(event->u.method.method_id);
  int64_t growth = 0;
  // Charges the CPU used since the stamp to the exiting method, under the same stamp rule as
  // entry.
  if (growthSinceStamp(record, now, &growth) && running && growth > 0) {
    chargeCpu(running->method, running->compiled, growth);
    record->cpuStamp = now;
  }
  jvmpi->RawMonitorExit(state->tables);
}

}  // namespace qt
