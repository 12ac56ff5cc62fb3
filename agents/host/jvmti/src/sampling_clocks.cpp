// OS CPU clocks for the Java threads the host never saw on themselves (the JVM's threads alive
// at start: Reference Handler, Finalizer, Signal Dispatcher, ...). Their clocks would otherwise
// be read through JVMTI at every sampling round. HotSpot reads a thread's CPU time from the
// thread's own OS clock, so a thread standing still shows the same nanoseconds through JVMTI
// and on exactly one of the process's OS threads: that thread's clock is taken for it. The
// search lists the process's threads, so it runs at most once a second while some thread is
// unmatched; a thread that never stands still long enough (or a JVM that reads CPU times some
// other way) keeps being read through JVMTI.
#include <dirent.h>
#include <time.h>

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host.h"

namespace jh {

namespace {

constexpr int64_t kSearchInterval = 1000000000;  // nanoseconds between two searches

struct Unmatched {
  const void* envId;
  jlong cpu;  // through JVMTI, in this round
};

// Used by the sampling rounds alone, which never overlap.
struct ClockSearch {
  std::unordered_map<const void*, clockid_t> found;  // by env_id
  std::unordered_set<long> takenThreads;  // OS thread ids already matched
  std::vector<Unmatched> unmatched;  // of the round under way
  int64_t nextSearchAt = 0;
};

ClockSearch& search = *new ClockSearch;

// The CPU clock of an OS thread of this process by its id, as the C library's
// pthread_getcpuclockid makes it (the kernel's per-thread scheduler clock).
clockid_t cpuClockOfThreadId(long tid) {
  return static_cast<clockid_t>((~static_cast<unsigned long>(tid) << 3) | 6u);
}

bool readClock(clockid_t clock, jlong* nanos) {
  timespec now;
  if (clock_gettime(clock, &now) != 0) return false;
  *nanos = static_cast<jlong>(now.tv_sec) * 1000000000L + now.tv_nsec;
  return true;
}

struct OsThreadClock {
  long tid;
  clockid_t clock;
  jlong cpu;
};

// The process's OS threads not matched yet, with their CPU clocks now.
std::vector<OsThreadClock> unmatchedOsThreads() {
  std::vector<OsThreadClock> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || search.takenThreads.count(tid) != 0) continue;
    OsThreadClock thread{tid, cpuClockOfThreadId(tid), 0};
    if (readClock(thread.clock, &thread.cpu)) threads.push_back(thread);
  }
  closedir(tasks);
  return threads;
}

}  // namespace

bool unseenThreadClock(const void* envId, jlong* cpu) {
  auto found = search.found.find(envId);
  return found != search.found.end() && readClock(found->second, cpu);
}

void noteUnseenThreadCpu(const void* envId, jlong cpu) { search.unmatched.push_back(Unmatched{envId, cpu}); }

void matchUnseenThreadClocks(int64_t now) {
  if (search.unmatched.empty() || now < search.nextSearchAt) {
    search.unmatched.clear();
    return;
  }
  search.nextSearchAt = now + kSearchInterval;
  std::vector<OsThreadClock> threads = unmatchedOsThreads();
  for (const Unmatched& thread : search.unmatched) {
    const OsThreadClock* match = nullptr;
    int matches = 0;
    for (const OsThreadClock& os : threads) {
      if (os.cpu == thread.cpu) {
        match = &os;
        matches++;
      }
    }
    if (matches != 1 || search.takenThreads.count(match->tid) != 0) continue;
    search.found[thread.envId] = match->clock;
    search.takenThreads.insert(match->tid);
  }
  search.unmatched.clear();
}

}  // namespace jh
