// Soak: the analyzer streaming to a host for a long time (VORK_SOAK_SECONDS, default 600). A VM
// on the substitute runs the agent; a host on a thread of its own connects, starts tracing in
// network mode and drains the trace data while a thread calls methods and raises user events
// over and over (and threads come and go now and then), and the host asks for statistics and
// thread lists now and then. Prints this process's descriptors, threads and resident memory
// before, at half time and after; fails when the host stopped receiving records or descriptors
// or threads were left behind.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "analyzer_host.h"
#include "k5sim.h"
#include "process_figures.h"

namespace {

std::string buildDir() { return getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build"; }

const char* const kClasses = R"(class soak/Meter source=Meter.java
  method read ()I native
  method poll ()V lines=0:12
end
load soak/Meter
)";

// One round: the long-lived reader polls and reads a hundred times, raising a user event each
// time; every hundredth round a short-lived thread comes and goes as well. (The substitute's
// thread library keeps a small record of every thread ever started, so a new thread every round
// would grow the process by itself.)
std::string roundWorkload(bool withThread) {
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "reader call soak/Meter.poll()V pc=4\nreader call soak/Meter.read()I\nreader return\n"
            "reader userevent 100\nreader return\n";
  if (withThread) text += "start passer name=Passer\npasser call soak/Meter.poll()V\npasser return\npasser end\n";
  return text;
}

// The host's side: trace data drained and counted, information asked for every 200 packets.
struct DrainingHost {
  vorktest::AnalyzerHost link;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> tracePackets{0}, replies{0};
  std::thread thread;

  bool start(uint16_t port) {
    if (!link.connectTo(port) || !link.send(link.request(14)) || !link.awaitPacket(8, 5000)) return false;
    if (!link.send(link.startTraceRequest())) return false;
    thread = std::thread([this] { drain(); });
    return true;
  }
  void drain() {
    vorktest::AnalyzerPacket packet;
    while (!stop) {
      if (!link.receive(&packet, 100)) {
        if (!link.connected()) return;
        continue;
      }
      if (packet.type != 5) {
        ++replies;
      } else if (++tracePackets % 200 == 0) {
        link.send(link.request(2));
        link.send(link.request(3));
      }
    }
  }
  void end() {
    stop = true;
    if (thread.joinable()) thread.join();
    link.disconnect();
  }
};

}  // namespace

int main() {
  const long seconds = vorktest::soakSeconds(600);
  char folder[] = "/tmp/analyzer-soak-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) return 2;
  uint16_t port = vorktest::freeLoopbackPort();
  std::string error;
  K5JavaVM* vm = k5sim_createVM({"-Xlibpath:" + buildDir() + "/lib", "-Xanalyze:tp=" + std::to_string(port)}, &error);
  if (!vm || k5sim_loadAgents(vm, &error) != 0 || k5sim_playText(vm, kClasses, &error) != 0) {
    std::fprintf(stderr, "analyzer_soak: no VM with the analyzer: %s\n", error.c_str());
    return 2;
  }
  DrainingHost host;
  if (!host.start(port)) {
    std::fprintf(stderr, "analyzer_soak: the host could not connect and start tracing\n");
    return 2;
  }
  const std::string plainRound = roundWorkload(false), threadRound = roundWorkload(true);
  // Warm-up: the reader's first records and the packet buffers.
  if (k5sim_playText(vm, "start reader name=Meter-Reader\n" + threadRound, &error) != 0) {
    std::fprintf(stderr, "analyzer_soak: %s\n", error.c_str());
    return 2;
  }
  uint64_t packetsAtHalf = 0;
  auto start = std::chrono::steady_clock::now();
  vorktest::ProcessFigures before, half, after;
  long rounds = vorktest::soakFor(seconds, [&](long round) {
    if (!packetsAtHalf && std::chrono::steady_clock::now() >= start + std::chrono::seconds(seconds) / 2)
      packetsAtHalf = host.tracePackets;
    if (k5sim_playText(vm, round % 100 == 99 ? threadRound : plainRound, &error) != 0) {
      std::fprintf(stderr, "analyzer_soak: round %ld: %s\n", round, error.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }, &before, &half, &after);
  if (rounds < 0) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last sends and replies
  uint64_t packets = host.tracePackets, replies = host.replies;
  std::printf("%ld s, %ld rounds, %llu trace packets (%llu in the second half), %llu information replies; "
              "resident after / before %.3f, after / half %.3f\n",
              seconds, rounds, static_cast<unsigned long long>(packets),
              static_cast<unsigned long long>(packets - packetsAtHalf), static_cast<unsigned long long>(replies),
              vorktest::residentRatio(after, before),
              vorktest::residentRatio(after, half));
  host.end();
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
  std::string command = std::string("rm -rf '") + folder + "'";
  (void)std::system(command.c_str());

  bool flowing = packets > packetsAtHalf && replies > 0;
  if (!flowing) std::printf("FAILED: the trace data stopped reaching the host\n");
  if (after.descriptors > before.descriptors || after.threads > before.threads)
    std::printf("FAILED: descriptors or threads were left behind\n");
  return flowing && after.descriptors <= before.descriptors && after.threads <= before.threads ? 0 : 1;
}
