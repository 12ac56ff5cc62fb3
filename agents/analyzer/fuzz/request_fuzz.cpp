// Fuzz target: requests from a host to the remote analyzer agent, through its TCP port, as a
// host tool sends them. One VM with the agent serves the whole run. An input is cut into 32-byte
// requests (the last one padded with zeros); an input whose first byte is odd goes out on a
// fresh connection, so that its first request meets the agent's server thread, the others on
// the connection the agent has adopted. After each input the host stops tracing and asks for
// the statistics: the agent must answer (or, when the input ended the connection, take a new
// host) in time. The ring a start request asks for in memory mode is kept to at most 1 MB, as
// the fuzzer refuses allocations past its memory limit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analyzer_host.h"
#include "k5sim.h"

namespace {

const uint32_t kLargestRing = 1u << 20;
const int kAnswerMs = 5000;

struct Agent {
  K5JavaVM* vm = nullptr;
  uint16_t port = 0;
  vorktest::AnalyzerHost host;

  Agent() {
    port = vorktest::freeLoopbackPort();
    std::string error;
    vm = k5sim_createVM({std::string("-Xlibpath:") + VORK_LIB_DIR, "-Xanalyze:tp=" + std::to_string(port)}, &error);
    if (!vm || k5sim_loadAgents(vm, &error) != 0) {
      std::fprintf(stderr, "request_fuzz: no VM with the analyzer: %s\n", error.c_str());
      std::abort();
    }
  }

  // Connects as the host; a previous host's connection may take a moment to be let go of.
  void adopt() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (host.connectTo(port) && host.send(host.request(14)) && host.awaitPacket(8, kAnswerMs)) return;
      host.disconnect();
      usleep(20000);
    }
    std::fprintf(stderr, "request_fuzz: the agent no longer takes a host\n");
    std::abort();
  }
};

void keepRingSmall(uint8_t* request) {
  if (request[0] != 5 || request[1] != 3) return;
  uint32_t bytes = uint32_t(request[28]) << 24 | uint32_t(request[29]) << 16 | uint32_t(request[30]) << 8 | request[31];
  bytes = std::min(bytes, kLargestRing);
  for (int i = 0; i < 4; ++i) request[28 + i] = static_cast<uint8_t>(bytes >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Agent agent;
  if (size == 0 || size > 32 * 64) return 0;
  std::vector<uint8_t> requests(data, data + size);
  requests.resize((size + 31) / 32 * 32, 0);
  for (size_t at = 0; at < requests.size(); at += 32) keepRingSmall(&requests[at]);

  if (data[0] & 1) {
    agent.host.disconnect();
    agent.host.connectTo(agent.port);
  } else if (!agent.host.connected()) {
    agent.adopt();
  }
  agent.host.send(requests);
  // Settle: tracing off, then a reply that shows the agent still serves its host.
  if (agent.host.connected() && agent.host.send(agent.host.request(6)) && agent.host.send(agent.host.request(2)) &&
      agent.host.awaitPacket(2, kAnswerMs))
    return 0;
  agent.adopt();
  if (!agent.host.send(agent.host.request(2)) || !agent.host.awaitPacket(2, kAnswerMs)) {
    std::fprintf(stderr, "request_fuzz: the agent did not answer a statistics request\n");
    std::abort();
  }
  return 0;
}
