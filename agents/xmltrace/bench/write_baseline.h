// The write baselines of the trace benchmarks, per record of a record's bytes written to a
// fresh file: one write(2) each (what a tracer that writes each record pays at least), and
// the same bytes leaving in 64 KiB writes (what the agent's buffer pays).
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// A method entry record as the agent writes it for the small identifiers of the benchmarks
// that feed it events directly, and as it writes it in the VM (identifiers of a 64-bit host).
const char kFakeIdsEntryRecord[] =
    "<methodEntry threadIdRef=\"139638380167168\" methodIdRef=\"20482\" objIdRef=\"36864\" "
    "classIdRef=\"20480\" stackDepth=\"0\" time=\"1700000000.123456789\" threadCpuTime=\"777\" />\n";
const char kVmEntryRecord[] =
    "<methodEntry threadIdRef=\"94372118237312\" methodIdRef=\"94372118243728\" objIdRef=\"94372118391808\" "
    "classIdRef=\"94372118391616\" stackDepth=\"1\" time=\"1765556400.123456789\" threadCpuTime=\"123456789\" />\n";

template <size_t N> void measureWritePerRecord(benchmark::State& state, const char (&record)[N]) {
  char path[] = "/tmp/xmltrace-bench-write-XXXXXX";
  int fd = mkstemp(path);
  for (auto _ : state) {
    if (::write(fd, record, N - 1) < 0) state.SkipWithError("write failed");
  }
  ::close(fd);
  std::remove(path);
  state.SetItemsProcessed(state.iterations());
}

template <size_t N> void measureBufferedWrites(benchmark::State& state, const char (&record)[N]) {
  const size_t length = N - 1;
  std::string buffer;
  while (buffer.size() + length <= 64 * 1024) buffer.append(record, length);
  const size_t perWrite = buffer.size() / length;
  char path[] = "/tmp/xmltrace-bench-write-XXXXXX";
  int fd = mkstemp(path);
  size_t pending = 0;
  for (auto _ : state) {
    if (++pending == perWrite) {
      if (::write(fd, buffer.data(), buffer.size()) < 0) state.SkipWithError("write failed");
      pending = 0;
    }
  }
  ::close(fd);
  std::remove(path);
  state.SetItemsProcessed(state.iterations());
}
