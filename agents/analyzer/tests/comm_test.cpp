// The analyzer's connections over loopback TCP and UDP: hosts that leave, redirects,
// override, disconnect, shutdown, random requests, and the agent's startup modes.
#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "analyzer_fixture.h"
#include "failure_loop.h"
#include "loopback.h"

using namespace analyzer_test;

namespace {

// A host that connects and leaves without a word does not end the agent's server.
TEST(AnalyzerTcp, TheServerOutlivesAHostThatLeavesWithoutARequest) {
  AnalyzerVM agent("");
  for (int i = 0; i < 2; i++) {
    Host silent;
    ASSERT_TRUE(silent.connectTCP(agent.port));
    ASSERT_TRUE(silent.send(std::vector<uint8_t>(5, 14)));  // part of a request only
  }
  usleep(100000);
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  EXPECT_EQ(host.next().type, 8);
}

// Peers that connect and stay silent (nothing, or part of a request) do not keep a host
// waiting: it is served at once while they wait, and they are dropped after a few seconds.
TEST(AnalyzerTcp, SilentPeersNeitherHoldThePortNorStay) {
  AnalyzerVM agent("");
  Host quiet, partial;
  ASSERT_TRUE(quiet.connectTCP(agent.port));
  ASSERT_TRUE(partial.connectTCP(agent.port));
  ASSERT_TRUE(partial.send(std::vector<uint8_t>(5, 14)));
  usleep(100000);
  Host host;
  ASSERT_TRUE(host.connectTCP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  EXPECT_EQ(host.next(1000).type, 8) << "the host is served while the silent peers wait";
  // The silent peers are still connected when the host has its answer, and are then dropped.
  EXPECT_TRUE(quiet.closedByPeer());
  EXPECT_TRUE(partial.closedByPeer());
  ASSERT_TRUE(host.send(request(2)));
  EXPECT_EQ(host.next().type, 2);
}

TEST(AnalyzerTcp, ASecondHostIsRedirectedAndOverrideHandsTheAgentOver) {
  AnalyzerVM agent("");
  Host first;
  ASSERT_NO_FATAL_FAILURE(first.connectAndGreet(agent.port));

  Host second;
  ASSERT_NO_FATAL_FAILURE(second.connectAndSend(agent.port, request(14), "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(expectRedirect(second.next(), {127, 0, 0, 1}, "the current host's address"));
  EXPECT_TRUE(second.closedByPeer());

  Host third;
  ASSERT_NO_FATAL_FAILURE(third.connectAndSend(agent.port, request(15), "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(expectRedirect(first.next(), {127, 0, 0, 2}, "the new host's address"));
  EXPECT_TRUE(first.closedByPeer());
  ASSERT_EQ(third.next().type, 8);
  ASSERT_TRUE(third.send(request(2)));
  EXPECT_EQ(third.next().type, 2) << "the new host is served";
}

TEST(AnalyzerTcp, DisconnectStopsTracingAndLetsTheNextHostIn) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndStartTrace(agent.port,
      startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords, 0)));
  ASSERT_TRUE(host.send(request(16)));
  std::vector<Packet> packets = host.until(9);
  ASSERT_FALSE(packets.empty());
  ASSERT_NO_FATAL_FAILURE(expectRedirect(packets.back(), {127, 0, 0, 1}, "the host's own address"));
  EXPECT_TRUE(host.closedByPeer());

  Host next;
  ASSERT_NO_FATAL_FAILURE(next.connectAndSend(agent.port, request(14), "127.0.0.2"));
  Packet info = next.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(info.payload[58] & 0x06, 0) << "tracing stopped with the disconnect";
  EXPECT_GT(info.sequence, 0u);
  agent.play(userEvents(100, 101));
  ASSERT_TRUE(next.send(request(7)));
  EXPECT_TRUE(typesOf(traceRecords({next.next()}), {100, 101}).empty());
}

TEST(AnalyzerTcp, ShutdownSendsTheLastRecordsAndARedirect) {
  AnalyzerVM agent("");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndStartTrace(agent.port,
      startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords | 0xFF, 0)));
  agent.play(userEvents(100, 102));
  agent.shutdownOnly();
  // The agent is unhooked: nothing reaches state it has freed.
  for (uintptr_t event : {K5HOOK_VM_THREAD_END, K5HOOK_VM_SHUTTING_DOWN, K5HOOK_VM_PACKAGED_IMAGE_LOADED})
    EXPECT_FALSE(k5hook_isHooked(agent.vm->vmHooks, event)) << event;
  EXPECT_FALSE(k5hook_isHooked(agent.vm->gcHooks, K5HOOK_GC_GLOBAL_START));
  std::vector<Packet> packets = host.until(9);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 9);
  std::vector<Record> all = traceRecords(packets);
  EXPECT_EQ(typesOf(all, {100, 101, 102, 51}), (std::vector<uint16_t>{100, 101, 102, 51}));
  EXPECT_TRUE(host.closedByPeer());
}

// The VM's memory failing at one allocation after another while a VM starts with the analyzer
// and a host holds a session (information, tracing, trace data, disconnect): the VM or the agent
// refuses to start with its message, or the session gets what it asked for; a VM that started
// shuts down and goes without a leak.
TEST(AnalyzerTcp, StartAndSessionUnderFailingVmMemory) {
  auto result = vorktest::runFailureLoop({VORK_FAULT_VM_MEMORY}, [&] {
    uint16_t port = freshPort();
    std::string error;
    K5JavaVM* vm = k5sim_createVM({"-Xlibpath:" + buildDir() + "/lib", "-Xanalyze:tp=" + std::to_string(port)}, &error);
    if (!vm) {
      EXPECT_NE(error, "");
      return false;
    }
    bool whole = false;
    if (k5sim_loadAgents(vm, &error) != 0) {
      EXPECT_NE(error, "");
    } else {
      k5sim_initialized(vm);
      Host host;
      if (host.connectTCP(port) && host.send(request(14)) && host.next(2000).type == 8 &&
          host.send(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords, 0))) {
        host.settle();
        EXPECT_EQ(k5sim_playText(vm, userEvents(100, 103), &error), 0) << error;
        if (host.send(request(7))) {
          std::vector<uint16_t> types = typesOf(traceRecords({host.next(2000)}), {100, 101, 102, 103});
          whole = types == std::vector<uint16_t>{100, 101, 102, 103};
        }
      }
    }
    k5sim_shutdown(vm, 0);
    k5sim_destroyVM(vm);
    return whole;
  });
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failedRuns, 0u);
}

// Whatever the host sends, the agent goes on serving: random requests (all but disconnect)
// with events in between, then a plain statistics request still gets its answer.
TEST(AnalyzerTcp, RandomRequestsLeaveTheAgentServing) {
  AnalyzerVM agent("bs=300,bt=100");
  Host host;
  ASSERT_NO_FATAL_FAILURE(host.connectAndGreet(agent.port));
  std::thread reader([&] {
    while (host.next(1500).type != 0) {
    }
  });
  uint32_t seed = 12345;
  auto random = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const uint8_t kinds[] = {2, 3, 4, 5, 5, 5, 6, 7, 13, 14, 15, 18, 19, 0, 99, 255};
  for (int i = 0; i < 200; i++) {
    std::vector<uint8_t> r(32);
    for (uint8_t& byte : r) byte = uint8_t(random());
    r[0] = kinds[random() % sizeof kinds];
    if (r[0] == 5 && r[1] == 3) r[28] = 0;  // rings up to 16 MB
    if (r[0] == 15) continue;  // an override on the polling connection only prints an error
    ASSERT_TRUE(host.send(r));
    if (i % 10 == 0) agent.play(userEvents(100, 110) + "gc\n");
  }
  ASSERT_TRUE(host.send(request(6)));
  reader.join();
  ASSERT_TRUE(host.send(request(2)));
  std::vector<Packet> packets = host.until(2);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 2);
}


TEST(AnalyzerStartup, OverUdpTheAgentGreetsTheHostAtStartup) {
  Host host;
  ASSERT_TRUE(host.openUDP(1));
  AnalyzerVM agent("tt=udp,ia=127.0.0.1,hp=" + std::to_string(host.localPort()));
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(be16(&info.payload[112]), agent.port);
}

TEST(AnalyzerStartup, ConnectsToTheHostAndTracesFromTheStart) {
  // The host listens; the agent connects at startup.
  uint16_t hostPort = 0;
  int listener = loopback::listenSocket(&hostPort);
  ASSERT_GE(listener, 0);
  AnalyzerVM agent("ia=127.0.0.1,st=true,hp=" + std::to_string(hostPort));
  Host host;
  host.fd = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(host.fd, 0);
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(info.payload[58] & 0x06, 0x02) << "tracing from the start";
  // Every event type is on: user records come through.
  agent.play(userEvents(150, 150));
  ASSERT_TRUE(host.send(request(6)));
  EXPECT_EQ(typesOf(untilStopRecord(host), {150}), (std::vector<uint16_t>{150}));
}

TEST(AnalyzerStartup, HelpOrBadOptionsLeaveTheAgentOut) {
  for (const char* options : {"help", "et=realtime+cpu", "tt=ipx"}) {
    AnalyzerVM agent(options);
    ASSERT_NE(agent.vm, nullptr);
    EXPECT_NE(agent.vm->analyzerOptions, nullptr) << "the option text is kept";
    Host host;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(agent.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << options << ": nobody listens";
    close(fd);
    agent.play(userEvents(100, 100) + "gc\n");  // the hooks ignore events
  }
}

TEST(AnalyzerStartup, WithoutOptionsTheAgentWaitsOnTheDefaultPort) {
  {
    // Another run of this test (another build's) may hold the port right now.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(4820);
    bool free = bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    close(probe);
    if (!free) GTEST_SKIP() << "port 4820 is in use";
  }
  std::string error;
  K5JavaVM* vm = k5sim_createVM({"-Xlibpath:" + buildDir() + "/lib", "-Xanalyze:"}, &error);
  ASSERT_NE(vm, nullptr) << error;
  ASSERT_EQ(k5sim_loadAgents(vm, &error), 0) << error;
  {
    Host host;
    ASSERT_TRUE(host.connectTCP(4820));
    ASSERT_TRUE(host.send(request(14)));
    Packet info = host.next();
    ASSERT_EQ(info.type, 8);
    EXPECT_EQ(be16(&info.payload[112]), 4820);
    EXPECT_EQ(be32(&info.payload[12]), 1400u);
  }
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
}

TEST(AnalyzerUdp, ServesRequestsRedirectsOtherHostsAndDisconnects) {
  AnalyzerVM agent("tt=udp");
  Host host;
  ASSERT_TRUE(host.openUDP(agent.port));
  ASSERT_TRUE(host.send(request(14)));
  Packet info = host.next();
  ASSERT_EQ(info.type, 8);
  EXPECT_EQ(info.length, 120u);
  uint32_t marker;
  memcpy(&marker, info.payload.data(), 4);
  EXPECT_EQ(marker, 0x01020304u);

  agent.play(threads(2));
  ASSERT_TRUE(host.send(request(3)));
  Packet threadInfo = host.next();
  ASSERT_EQ(threadInfo.type, 3);
  EXPECT_EQ(threadInfo.count, 3);
  EXPECT_EQ(threadInfo.payload[2 * 228 + 154], 3);

  Host other;
  ASSERT_TRUE(other.openUDP(agent.port, "127.0.0.2"));
  ASSERT_TRUE(other.send(request(14)));
  ASSERT_NO_FATAL_FAILURE(expectRedirect(other.next(), {127, 0, 0, 1}));

  ASSERT_NO_FATAL_FAILURE(host.startTrace(startRequest(1, 1, 0, 0, 0, kDefaultRecordMask, kUserRecords, 0)));
  agent.play(userEvents(100, 104));
  ASSERT_TRUE(host.send(request(6)));
  EXPECT_EQ(typesOf(untilStopRecord(host), {100, 101, 102, 103, 104, 51}),
            (std::vector<uint16_t>{100, 101, 102, 103, 104, 51}));

  // The memory ring over UDP.
  ASSERT_NO_FATAL_FAILURE(host.startTrace(startRequest(3, 1, 0, 0, 0, 0, kUserRecords, 4 * 24)));
  agent.play(userEvents(110, 119));
  ASSERT_TRUE(host.send(request(6)));
  ASSERT_TRUE(host.send(request(18)));
  std::vector<Record> ring = untilStopRecord(host);
  EXPECT_EQ(typesOf(ring, {117, 118, 119, 51}), (std::vector<uint16_t>{117, 118, 119, 51}));

  ASSERT_TRUE(host.send(request(16)));
  ASSERT_NO_FATAL_FAILURE(expectRedirect(host.next(), {127, 0, 0, 1}));
  // Now the other host is welcome.
  ASSERT_TRUE(other.send(request(14)));
  EXPECT_EQ(other.next().type, 8);
  // The first host takes the agent back: the other one is told where it went.
  ASSERT_TRUE(host.send(request(15)));
  ASSERT_NO_FATAL_FAILURE(expectRedirect(other.next(), {127, 0, 0, 1}));
  EXPECT_EQ(host.next().type, 8);
  ASSERT_TRUE(host.send(request(2)));
  EXPECT_EQ(host.next().type, 2);
}

}  // namespace
