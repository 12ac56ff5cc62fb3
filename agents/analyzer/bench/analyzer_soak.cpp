// Soak: the analyzer streaming to a host for a long time (VORK_SOAK_SECONDS, default 600). A VM
// on the substitute runs the agent; a host on a thread of its own connects, starts tracing in
// network mode and drains the trace data while the workload starts threads that call methods
// and raise user events, over and over, and the host asks for statistics and thread lists now
// and then. Prints this process's descriptors, threads and resident memory before and after;
// fails when the host stopped receiving records or descriptors or threads were left behind.
#include <netinet/in.h>
#include <sys/socket.h>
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

// A loopback port nobody listens on now.
uint16_t freePort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

const char* const kClasses = R"(class soak/Meter source=Meter.java
  method read ()I native
  method poll ()V lines=0:12
end
load soak/Meter
)";

// One round: a thread that polls and reads a hundred times, raising a user event each time.
std::string roundWorkload() {
  std::string text = "start reader name=Meter-Reader\n";
  for (int i = 0; i < 100; ++i)
    text += "reader call soak/Meter.poll()V pc=4\nreader call soak/Meter.read()I\nreader return\n"
            "reader userevent 100\nreader return\n";
  return text + "reader end\n";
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
  uint16_t port = freePort();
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
  const std::string round = roundWorkload();
  if (k5sim_playText(vm, round, &error) != 0) {  // warm-up: the first thread's records and buffers
    std::fprintf(stderr, "analyzer_soak: %s\n", error.c_str());
    return 2;
  }
  vorktest::ProcessFigures before = vorktest::processFigures();
  vorktest::printFigures("before", before);

  unsigned long rounds = 0;
  uint64_t packetsAtHalf = 0;
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(seconds);
  bool halfSeen = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (k5sim_playText(vm, round, &error) != 0) {
      std::fprintf(stderr, "analyzer_soak: round %lu: %s\n", rounds, error.c_str());
      return 1;
    }
    ++rounds;
    if (!halfSeen && std::chrono::steady_clock::now() > start + std::chrono::seconds(seconds) / 2) {
      halfSeen = true;
      packetsAtHalf = host.tracePackets;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last sends and replies
  vorktest::ProcessFigures after = vorktest::processFigures();
  vorktest::printFigures("after", after);
  uint64_t packets = host.tracePackets, replies = host.replies;
  std::printf("%ld s, %lu rounds, %llu trace packets (%llu in the second half), %llu information replies; "
              "resident after / before %.3f\n",
              seconds, rounds, static_cast<unsigned long long>(packets),
              static_cast<unsigned long long>(packets - packetsAtHalf), static_cast<unsigned long long>(replies),
              before.residentKb ? static_cast<double>(after.residentKb) / before.residentKb : 0.0);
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
