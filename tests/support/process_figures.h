// What a soak prints before and after its cycles: this process's descriptors, threads and
// resident memory, read from /proc; and timed soaks, which print them at half time too.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace vorktest {

struct ProcessFigures {
  int descriptors = 0;
  int threads = 0;
  long residentKb = 0;
};

inline ProcessFigures processFigures() {
  ProcessFigures figures;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder)) ++figures.descriptors;
    closedir(folder);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) figures.threads = std::stoi(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) figures.residentKb = std::stol(line.substr(6));
  }
  return figures;
}

// Resident memory of `later` as a ratio to `earlier`; 0 when the earlier figure is missing.
inline double residentRatio(const ProcessFigures& later, const ProcessFigures& earlier) {
  return earlier.residentKb ? static_cast<double>(later.residentKb) / earlier.residentKb : 0.0;
}

inline void printFigures(const char* when, const ProcessFigures& figures) {
  std::printf("%-7s descriptors %d, threads %d, resident %ld KiB\n", when, figures.descriptors, figures.threads,
              figures.residentKb);
  std::fflush(stdout);
}

// Runs `round` over and over for `seconds`, printing the figures before, at half time and after;
// answers the number of rounds, or -1 when a round failed. The figures go to the three records.
template <typename Round>
long soakFor(long seconds, Round round, ProcessFigures* before, ProcessFigures* half, ProcessFigures* after) {
  *before = processFigures();
  printFigures("before", *before);
  long rounds = 0;
  auto start = std::chrono::steady_clock::now();
  bool halfSeen = false;
  while (std::chrono::steady_clock::now() < start + std::chrono::seconds(seconds)) {
    if (!round(rounds)) return -1;
    ++rounds;
    if (!halfSeen && std::chrono::steady_clock::now() >= start + std::chrono::seconds(seconds) / 2) {
      halfSeen = true;
      *half = processFigures();
      printFigures("half", *half);
    }
  }
  *after = processFigures();
  printFigures("after", *after);
  return rounds;
}

// How long a timed soak runs: VORK_SOAK_SECONDS when set (a short run for the default test
// run), otherwise its full length.
inline long soakSeconds(long full) {
  const char* text = std::getenv("VORK_SOAK_SECONDS");
  long seconds = text ? std::atol(text) : 0;
  return seconds > 0 ? seconds : full;
}

}  // namespace vorktest
