// Failure loops over an operation.
#include "failure_loop.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vorktest {

int openDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  int count = 0;
  while (readdir(folder)) ++count;
  closedir(folder);
  return count;
}

bool faultStruck(VorkFaultKind kind) { return VorkControl_FaultsFired(kind) > 0; }

namespace {

// Waits (briefly) for the descriptors to come back to `before`; answers the last count.
int settledDescriptors(int before, unsigned settleMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
  int now = openDescriptors();
  while (now > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = openDescriptors();
  }
  return now;
}

// Counts a run and answers whether the loop is over: the run went through without an injected
// failure (then it must have succeeded; `failedWithout` says how it did not), or a fatal
// failure stopped the test.
bool countRunAndTellIfOver(FailureLoopResult& result, bool struck, bool succeeded, const std::string& failedWithout) {
  ++result.runs;
  if (!struck) {
    EXPECT_TRUE(succeeded) << failedWithout;
    result.completed = true;
    return true;
  }
  ++result.failedRuns;
  return ::testing::Test::HasFatalFailure();
}

}  // namespace

FailureLoopResult runFailureLoop(const FailureLoop& loop, const std::function<bool()>& operation) {
  FailureLoopResult result;
  // One run without failures first: what the operation opens once for the process (a library,
  // a cache) is then open before the counted runs.
  VorkControl_DisarmFault(loop.kind);
  EXPECT_TRUE(operation()) << "the operation fails without any injected failure";
  for (unsigned after = 0; after < loop.maxRuns; ++after) {
    int before = openDescriptors();
    VorkControl_ArmFault(loop.kind, after, loop.count);
    bool succeeded = operation();
    unsigned fired = VorkControl_FaultsFired(loop.kind);
    VorkControl_DisarmFault(loop.kind);
    int afterRun = settledDescriptors(before, loop.settleMs);
    EXPECT_LE(afterRun, before) << VorkFault_Name(loop.kind) << " failure after " << after
                                << " calls left descriptors open";
    if (countRunAndTellIfOver(result, fired != 0, succeeded,
                              std::string("the operation failed with no ") + VorkFault_Name(loop.kind) +
                                  " failure injected (after " + std::to_string(after) + " calls)"))
      return result;
  }
  ADD_FAILURE() << "the operation never completed within " << loop.maxRuns << " runs";
  return result;
}

unsigned faultsReported(const std::string& err) {
  unsigned total = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("vork-faults: ", 0) != 0) continue;
    size_t fired = line.find(" fired ");
    if (fired != std::string::npos) total += static_cast<unsigned>(std::strtoul(line.c_str() + fired + 7, nullptr, 10));
  }
  return total;
}

FailureLoopResult runProgramFailureLoop(const FailureLoop& loop,
                                        const std::function<ProgramRun(const std::string& environment)>& operation) {
  FailureLoopResult result;
  for (unsigned after = 0; after < loop.maxRuns; ++after) {
    std::string environment = std::string("VORK_FAULTS=") + VorkFault_Name(loop.kind) + "@" +
                              std::to_string(after) + "*" + std::to_string(loop.count);
    ProgramRun run = operation(environment);
    EXPECT_NE(run.err.find(std::string("vork-faults: ") + VorkFault_Name(loop.kind) + " fired "), std::string::npos)
        << "the program did not report its failures (" << environment << "):\n" << run.err;
    if (countRunAndTellIfOver(result, faultsReported(run.err) != 0, run.succeeded,
                              "the program failed with no failure injected (" + environment + "):\n" + run.err))
      return result;
  }
  ADD_FAILURE() << "the program never completed within " << loop.maxRuns << " runs";
  return result;
}

}  // namespace vorktest
