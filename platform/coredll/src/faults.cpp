// Failure injection. Each kind keeps how many calls are still to succeed, how many are to fail
// after them and how many did; a bit per armed kind lets the seams pass at the cost of one load
// while nothing is armed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vork/control.h"
#include "vork/faults.h"

namespace {

// One record per kind, read and changed only while stateLock is held.
struct FaultState {
  unsigned toPass = 0;   // successful calls left before failures begin
  unsigned toFail = 0;   // failures left; 0 with `always` set fails every call
  bool always = false;
  unsigned fired = 0;
  bool reported = false;  // armed from VORK_FAULTS: reported at exit
};

// Bit k is set while kind k is armed; VorkFault_Fires reads it without the lock first.
std::atomic<unsigned> armedKinds{0};
std::mutex stateLock;
FaultState states[VORK_FAULT_KINDS];

const char* const kindNames[VORK_FAULT_KINDS] = {"memory", "file",  "serial",   "socket",
                                                 "radio",  "window", "vm-memory"};

bool validKind(int kind) { return kind >= 0 && kind < VORK_FAULT_KINDS; }

void arm(int kind, unsigned after, unsigned count) {
  std::lock_guard<std::mutex> guard(stateLock);
  FaultState& state = states[kind];
  bool reported = state.reported;
  // Arming again resets the counters and the fired count but keeps the reported mark, so a kind
  // armed from VORK_FAULTS is still reported at exit.
  state = FaultState{after, count, count == 0, 0, reported};
  armedKinds.fetch_or(1u << kind);
}

struct ParsedFault {
  int kind;
  unsigned after;
  unsigned count;
};

bool readNumber(const std::string& text, unsigned& value) {
  // Nine digits at most keeps strtoul's result within unsigned; empty text, signs and spaces are
  // refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// Parts are separated by commas, and empty ones such as after a trailing comma are skipped.
// "file@3*2" gives file, after 3, count 2; "serial@0" keeps the count of 1. A single bad part
// refuses the whole text, and callers arm nothing until the parse has succeeded.
bool parseFaults(const char* text, std::vector<ParsedFault>& out) {
  std::string all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string part = all.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    size_t at = part.find('@');
    if (at == std::string::npos) return false;
    std::string name = part.substr(0, at);
    std::string rest = part.substr(at + 1);
    ParsedFault fault{-1, 0, 1};
    for (int kind = 0; kind < VORK_FAULT_KINDS; ++kind) {
      if (name == kindNames[kind]) fault.kind = kind;
    }
    if (fault.kind < 0) return false;
    size_t star = rest.find('*');
    // A missing number, as in "radio@" or "file@*2", gives empty text, which is refused.
    if (!readNumber(rest.substr(0, star), fault.after)) return false;
    if (star != std::string::npos && !readNumber(rest.substr(star + 1), fault.count)) return false;
    out.push_back(fault);
  }
  return true;
}

void reportFaults() {
  std::lock_guard<std::mutex> guard(stateLock);
  for (int kind = 0; kind < VORK_FAULT_KINDS; ++kind) {
    if (states[kind].reported) std::fprintf(stderr, "vork-faults: %s fired %u\n", kindNames[kind], states[kind].fired);
  }
  std::fflush(stderr);
}

// The one place VORK_FAULTS is read: when the core library loads.
__attribute__((constructor)) void armFromEnvironment() {
  const char* text = std::getenv("VORK_FAULTS");
  if (!text || !*text) return;
  std::vector<ParsedFault> faults;
  if (!parseFaults(text, faults)) {
    std::fprintf(stderr, "vork-faults: cannot read VORK_FAULTS \"%s\" (kind@after or kind@after*count)\n", text);
    return;
  }
  for (const ParsedFault& fault : faults) {
    // The mark is set before arm so that arm keeps it.
    states[fault.kind].reported = true;
    arm(fault.kind, fault.after, fault.count);
  }
  std::atexit(reportFaults);
}

}  // namespace

extern "C" int VorkFault_Fires(VorkFaultKind kind) {
  if (!validKind(kind) || !(armedKinds.load(std::memory_order_relaxed) & (1u << kind))) return 0;
  std::lock_guard<std::mutex> guard(stateLock);
  FaultState& state = states[kind];
  // Checked again under the lock, because another thread may have disarmed the kind or used up its
  // failures after the first check.
  if (!(armedKinds.load() & (1u << kind))) return 0;
  if (state.toPass > 0) {
    --state.toPass;
    return 0;
  }
  ++state.fired;
  // With after 2 and count 1, calls one and two pass, call three fails and clears the bit, and
  // every call after it passes.
  if (!state.always && --state.toFail == 0) armedKinds.fetch_and(~(1u << kind));
  return 1;
}

extern "C" const char* VorkFault_Name(VorkFaultKind kind) { return validKind(kind) ? kindNames[kind] : "?"; }

extern "C" void VorkControl_ArmFault(VorkFaultKind kind, unsigned after, unsigned count) {
  if (validKind(kind)) arm(kind, after, count);
}

extern "C" void VorkControl_DisarmFault(VorkFaultKind kind) {
  // Only the bit is cleared; the fired count stays readable.
  if (validKind(kind)) armedKinds.fetch_and(~(1u << kind));
}

extern "C" unsigned VorkControl_FaultsFired(VorkFaultKind kind) {
  if (!validKind(kind)) return 0;
  std::lock_guard<std::mutex> guard(stateLock);
  return states[kind].fired;
}

extern "C" int VorkControl_ArmFaults(const char* text) {
  std::vector<ParsedFault> faults;
  // Null or unreadable text returns 0 and arms nothing; kinds armed here are reported at exit only
  // if VORK_FAULTS also armed them.
  if (!text || !parseFaults(text, faults)) return 0;
  for (const ParsedFault& fault : faults) arm(fault.kind, fault.after, fault.count);
  return 1;
}
