// Failure loops: an operation is run with a kind of failure armed to strike after 0, 1, 2, ...
// successful calls, until a run completes without one. The operation says whether it succeeded
// and checks, when it did not, that it ended with its documented error; the loop checks that no
// run left a descriptor open and that a run without an injected failure succeeded.
#pragma once

#include <functional>
#include <string>

#include "vork/control.h"

namespace vorktest {

struct FailureLoop {
  VorkFaultKind kind;
  // How many calls fail once the failure strikes (0: every call from then on).
  unsigned count = 1;
  // Runs tried before the loop gives up (the operation never completed).
  unsigned maxRuns = 500;
  // Descriptors may be released by threads that end shortly after the operation returns: the
  // check waits up to this long for their number to come back.
  unsigned settleMs = 2000;
};

struct FailureLoopResult {
  unsigned runs = 0;          // runs made, the completing one included
  unsigned failedRuns = 0;    // runs in which an injected failure struck
  bool completed = false;     // a run went through without one
};

// The operation answers true when it succeeded; when it did not, it checks its error (with
// faultStruck telling whether the injected failure has struck in this run).
FailureLoopResult runFailureLoop(const FailureLoop& loop, const std::function<bool()>& operation);

// The same over a program run under VORK_FAULTS (the loop runs no warm-up: each program starts
// afresh). The operation gets the environment entry to start the program with
// ("VORK_FAULTS=kind@after*count") and answers whether the run succeeded and the program's
// standard error, from which the loop reads how many failures struck (in it and in the
// processes it started).
struct ProgramRun {
  bool succeeded;
  std::string err;
};
FailureLoopResult runProgramFailureLoop(const FailureLoop& loop,
                                        const std::function<ProgramRun(const std::string& environment)>& operation);
// The failures the `vork-faults:` lines of a standard error report, all processes together.
unsigned faultsReported(const std::string& err);

// Whether an injected failure of the kind has struck in the current run.
bool faultStruck(VorkFaultKind kind);

// Descriptors this process holds.
int openDescriptors();

}  // namespace vorktest
