// The agent's printers: buffered file records and when they leave, the exit without a
// shut-down, and the socket printer, against a stand-in JVMPI table and port services.
#include <poll.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent_session_fixture.h"
#include "loopback.h"

namespace {

// File records leave in big writes: what was traced before the agent ends the process is
// in the file, a record longer than the buffer is written whole and in its place, and
// without memory for the buffer records are written one by one.
TEST_F(XmlTraceAgent, BufferedRecordsReachTheFileWholeAndInOrder) {
  for (bool bufferMemory : {true, false}) {
    world_.failAllocFrom = bufferMemory ? 0 : xt::kOutputBufferSize;
    startToFile();
    world_.failAllocFrom = 0;
    entry(env(1), 0x10);
    exitMethod(env(1), 0x10);
    world_.zeroDelta = true;
    send(JVMPI_EVENT_GC_START, env(1));  // ends the process (here ProfilerExit returns)
    world_.zeroDelta = false;
    send(JVMPI_EVENT_GC_FINISH, env(1));
    std::vector<Element> before = fake::elements(readFile("trace.xml"));
    ASSERT_GE(before.size(), 2u) << bufferMemory;
    EXPECT_EQ(before[0].name, "methodEntry");
    EXPECT_EQ(before[1].name, "methodExit");

    std::string huge = "big/" + std::string(3 * xt::kOutputBufferSize, 'N');
    loadClass(env(1), huge.c_str(), 0x100);
    entry(env(1), 0x101);
    std::vector<Element> all = finishTrace();
    ASSERT_EQ(all.size(), 8u) << bufferMemory;  // and gcStart, gcFinish between
    EXPECT_EQ(all[3].name, "gcFinish");
    EXPECT_EQ(all[all.size() - 4].get("name"), huge);
    EXPECT_EQ(all[all.size() - 3].name, "methodDef");
    EXPECT_EQ(all.back().name, "methodEntry");
    world_.exits.clear();
    world_.errors.clear();
    for (auto& entry : world_.tls) std::free(entry.second);
    world_.tls.clear();
    xt::agentReset();
    xt::agent.jvmpi = &table_;
  }
}

// Buffered records do not wait for more records, nor for the shut-down: when records stop
// coming they reach the file a flush period later, and a thread that ends leaves none of its
// records behind.
TEST_F(XmlTraceAgent, BufferedRecordsLeaveSoonAfterTheLastOne) {
  startToFile();
  entry(env(1), 0x10);
  exitMethod(env(1), 0x10);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fake::elements(readFile("trace.xml")).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::vector<Element> early = fake::elements(readFile("trace.xml"));
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[1].name, "methodExit");

  send(JVMPI_EVENT_THREAD_START, env(2));
  entry(env(2), 0x10);
  send(JVMPI_EVENT_THREAD_END, env(2));
  std::vector<Element> ended = fake::elements(readFile("trace.xml"));  // at once, no waiting
  ASSERT_EQ(ended.size(), 5u);
  EXPECT_EQ(ended.back().name, "threadEnd");

  std::vector<Element> all = finishTrace();
  EXPECT_EQ(all.size(), 5u);
}

// A process that ends without a shut-down event (an exit from native code, the VM's fatal
// error) still writes what the buffer holds, and a collection in progress on another thread
// (which holds the filter monitor) holds the exit up for a moment only.
TEST_F(XmlTraceAgent, ExitWithoutShutDownWritesTheBuffer) {
  for (bool collecting : {false, true}) {
    std::string trace = path(collecting ? "collecting.xml" : "plain.xml");
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      if (xt::agentStart(("file=" + trace + ",filters=" + path("none.txt")).c_str()) != 0) _exit(3);
      entry(env(1), 0x10);
      exitMethod(env(1), 0x10);
      if (collecting) {
        std::thread([] {
          send(JVMPI_EVENT_GC_START, env(9));
          for (;;) pause();
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      std::exit(7);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the exit hung, collecting=" << collecting;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Element> all = fake::elements(text.str());
    // While another thread holds the monitor the records may be lost; the exit is not held up.
    if (!collecting) {
      ASSERT_EQ(all.size(), 2u) << text.str();
      EXPECT_EQ(all[0].name, "methodEntry");
      EXPECT_EQ(all[1].name, "methodExit");
    }
  }
}

TEST_F(XmlTraceAgent, SocketPrinterByAddressAndByName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    loopback::Collector server;
    ASSERT_EQ(start(std::string("server=") + host + ":" + std::to_string(server.port) + ",filters=" + path("x")), 0)
        << world_.errors;
    loadClass(env(1), "pkg/<Odd>&\"Name\"", 0x100);
    entry(env(1), 0x101, 0x55);
    exitMethod(env(1), 0x101);
    send(JVMPI_EVENT_JVM_SHUT_DOWN, env(1));  // closes the connection
    std::string text = server.finish();
    EXPECT_EQ(xmlcheck::wellFormed(text), "") << text;
    std::vector<Element> all = fake::elements(text);
    ASSERT_EQ(all.size(), 5u) << host;
    EXPECT_EQ(all[0].get("name"), "pkg/&lt;Odd&gt;&amp;&quot;Name&quot;");
    EXPECT_EQ(all[4].name, "methodExit");
    xt::agentReset();
    xt::agent.jvmpi = &table_;
  }
}

// A reader of a server connection sees each burst of records while the VM runs on: nothing
// waits for the buffer to fill or for the shut-down.
TEST_F(XmlTraceAgent, SocketPrinterSendsEachBurst) {
  uint16_t port = 0;
  int listener = loopback::listenSocket(&port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(start("server=127.0.0.1:" + std::to_string(port) + ",filters=" + path("x")), 0) << world_.errors;
  int client = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(client, 0);
  std::string received;
  auto readLines = [&](size_t lines) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fake::elements(received).size() < lines && std::chrono::steady_clock::now() < deadline) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(client, buffer, sizeof(buffer));
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return fake::elements(received).size();
  };
  for (size_t burst = 1; burst <= 3; ++burst) {
    entry(env(1), 0x10);
    exitMethod(env(1), 0x10);
    EXPECT_EQ(readLines(2 * burst), 2 * burst) << "burst " << burst;
  }
  send(JVMPI_EVENT_JVM_SHUT_DOWN, env(1));
  ::close(client);
  ::close(listener);
}

TEST_F(XmlTraceAgent, SocketPrinterFailures) {
  uint16_t unusedPort = 0;
  int unused = loopback::bindSocket(&unusedPort);  // a port that nobody listens on
  ASSERT_GE(unused, 0);
  std::string closedPort = std::to_string(unusedPort);
  struct Case { std::string options; std::string message; };
  Case cases[] = {
      {"server=no-such-host.invalid:80", "Invalid hostname: no-such-host.invalid\n"},
      {"server=300.1.1.1:80", "Invalid hostname: 300.1.1.1\n"},
      {"server=127.0.0.1:http", "Failed to allocate remote Address/Port: -1\n"},
      {"server=127.0.0.1:" + closedPort, "Failed to connect to server: -214\n"},
  };
  for (const Case& c : cases) {
    world_.errors.clear();
    EXPECT_EQ(start(c.options), -1) << c.options;
    EXPECT_EQ(world_.errors, c.message) << c.options;
    xt::agentReset();
    xt::agent.jvmpi = &table_;
  }
  ::close(unused);
}

}  // namespace
