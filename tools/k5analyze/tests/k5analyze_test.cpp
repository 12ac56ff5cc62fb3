// The host tool k5analyze against the agent in a VM: a traced workload end to end over TCP
// and UDP, its output formats, redirects and override.
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "analyzer_fixture.h"

using namespace analyzer_test;

namespace {

// Runs the tool with the arguments; its standard output and error come back line by line.
class ToolRun {
 public:
  // The 2>&1 sends the tool's standard error into the same pipe, so waitFor and has see both
  // streams in the order the tool wrote them.
  explicit ToolRun(const std::string& arguments) {
    std::string command = buildDir() + "/bin/k5analyze " + arguments + " 2>&1";
    pipe_ = popen(command.c_str(), "r");
  }
  ~ToolRun() { finish(); }
  // Reads lines until one contains the text (true) or the tool ends (false).
  bool waitFor(const std::string& text) {
    char line[4096];
    // A null pipe_, from a failed popen or an earlier finish, ends the wait at once with false.
    // fgets keeps each line's newline, and a line longer than 4095 characters is split over
    // several entries.
    while (pipe_ && fgets(line, sizeof line, pipe_)) {
      lines.push_back(line);
      if (lines.back().find(text) != std::string::npos) return true;
    }
    return false;
  }
  int finish() {
    // Calling finish again, as the destructor does, returns the exit code it already recorded.
    if (!pipe_) return exitCode;
    char line[4096];
    while (fgets(line, sizeof line, pipe_)) lines.push_back(line);
    // pclose waits for the tool to exit and yields its wait status.
    int status = pclose(pipe_);
    pipe_ = nullptr;
    // A tool killed by a signal is not WIFEXITED and gets -1, so a crash never looks like exit
    // code 0 or 1.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode;
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
  }
  bool has(const std::string& text) const { return all().find(text) != std::string::npos; }
  std::vector<std::string> lines;
  int exitCode = -1;

 private:
  FILE* pipe_ = nullptr;
};

// The workload's steps produce the events the TCP test looks for in order: a native call,
// gc-start, user-100 and user-101.
const char* kWorkload = R"(
class demo/Native
  method work ()V native
end
load demo/Native
w call demo/Native.work()V
w return
gc
w userevent 100
w userevent 101
w end
)";

TEST(HostTool, TracesAWorkloadOverTcpAsATimeline) {
  AnalyzerVM agent("");
  // This is played before the tool connects, so the thread and image replies already carry the
  // thread name Tracer and the image's uuid and name.
  agent.play("start w name=Tracer\nimage core uuid=0123456789abcdef0123456789abcdef0123 qxeName=core.qxe\n");
  ToolRun tool("--port " + std::to_string(agent.port) +
               " connect info threads images start:events=realtime+jni+user receive");
  // The workload must not be played until the tool reports tracing, or its events would fall
  // before the start and never reach the timeline.
  ASSERT_TRUE(tool.waitFor("k5analyze: tracing in network mode")) << tool.all();
  usleep(500000);
  agent.play(kWorkload);
  agent.shutdown();  // the agent stops tracing, sends the rest and says goodbye
  EXPECT_EQ(tool.finish(), 0) << tool.all();
  EXPECT_TRUE(tool.has("byte-order=little")) << tool.all();
  EXPECT_TRUE(tool.has("tracing=off"));
  EXPECT_TRUE(tool.has("name=Tracer group=main"));
  EXPECT_TRUE(tool.has("uuid=0123456789abcdef0123456789abcdef0123 name=core.qxe"));
  // The timeline names the thread from the thread reply, and every event of the workload.
  auto lineWith = [&](const char* a, const char* b) {
    for (size_t i = 0; i < tool.lines.size(); i++)
      if (tool.lines[i].find(a) != std::string::npos && tool.lines[i].find(b) != std::string::npos) return i;
    return tool.lines.size();
  };
  size_t native = lineWith("Tracer", "native-enter");
  // A space occurs in any timeline line, so this finds gc-start whatever thread name it is printed
  // with.
  size_t gc = lineWith(" ", "gc-start");
  size_t user = lineWith("Tracer", "user-100");
  size_t stop = lineWith(" ", "trace-stop");
  EXPECT_LT(native, gc) << tool.all();
  EXPECT_LT(gc, user);
  EXPECT_LT(user, stop);
  // Together with the chain above, this proves that all four events were found. For example, a
  // missing native-enter gives native == lines.size(), which can never be less than gc.
  EXPECT_LT(stop, tool.lines.size());
  EXPECT_TRUE(tool.has("image 1 uuid 0123456789abcdef0123456789abcdef0123"));
  EXPECT_TRUE(tool.has("kind=redirect address=127.0.0.1"));
  EXPECT_TRUE(tool.has("k5analyze: the agent left"));
}

TEST(HostTool, TracesIntoTheMemoryRingOverUdpAsJson) {
  AnalyzerVM agent("tt=udp");
  // The process id in the name keeps concurrent runs apart. The file is removed at the end of the
  // test.
  std::string output = buildDir() + "/tests/k5analyze-udp-" + std::to_string(getpid()) + ".json";
  ToolRun tool("--udp --port " + std::to_string(agent.port) + " --format json --output " + output +
               " connect start:events=user,size=2400 sleep:2 stop dump stats disconnect");
  // The user events are played only after the tool reports memory mode, so they land in the ring
  // that dump later reads.
  ASSERT_TRUE(tool.waitFor("k5analyze: tracing in memory mode")) << tool.all();
  usleep(300000);
  agent.play("userevent 100\nuserevent 101\ngc\n");
  EXPECT_EQ(tool.finish(), 0) << tool.all();
  std::ifstream file(output);
  std::string line, users;
  int lines = 0;
  bool statistics = false;
  while (std::getline(file, line)) {
    lines++;
    // In JSON format each output line must be exactly one object, opening with { and closing with
    // }.
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
    if (line.find("\"event\": \"user-") != std::string::npos)
      users += line.substr(line.find("user-"), 8) + " ";
    // A global_count of 1 matches the single gc that was played.
    if (line.find("\"kind\": \"gc-statistics\", \"global_count\": \"1\"") != std::string::npos) statistics = true;
  }
  EXPECT_EQ(users, "user-100 user-101 ") << "the ring holds the user records once";
  EXPECT_TRUE(statistics);
  EXPECT_GT(lines, 3);
  EXPECT_TRUE(tool.has("k5analyze: disconnected"));
  unlink(output.c_str());
}

TEST(HostTool, ReportsARedirectAndTakesTheAgentOverOnOverride) {
  AnalyzerVM agent("");
  Host other;
  ASSERT_TRUE(other.connectTCP(agent.port, "127.0.0.2"));
  ASSERT_TRUE(other.send(request(14)));
  ASSERT_EQ(other.next().type, 8);

  ToolRun refused("--no-follow --port " + std::to_string(agent.port) + " connect");
  // With --no-follow the tool does not act on the redirect and exits with 1.
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_TRUE(refused.has("redirected: the agent is serving 127.0.0.2")) << refused.all();

  // The override takes the agent from the other host, and the stats reply is printed as CSV below
  // its header line.
  ToolRun takeover("--format csv --port " + std::to_string(agent.port) + " override stats");
  EXPECT_EQ(takeover.finish(), 0) << takeover.all();
  EXPECT_TRUE(takeover.has("time_us,thread,handle,priority,event,detail"));
  // The statistics line carries zeros in the time, thread, handle and priority columns.
  EXPECT_TRUE(takeover.has("gc-statistics,0,0,0,"));
  Packet moved = other.next();
  // The other host is told of the takeover with a packet of type 9.
  EXPECT_EQ(moved.type, 9);
}

TEST(HostTool, RejectsBadArgumentsWithUsage) {
  // Each case is prefixed by "--port 1". The empty case therefore leaves the tool with no command
  // at all.
  for (const char* arguments : {"", "--format xml info", "--port 0 info", "start:events=cpu", "--bogus"}) {
    ToolRun tool(std::string("--port 1 ") + arguments);
    EXPECT_NE(tool.finish(), 0) << arguments;
  }
}

// A peer that is no agent: whatever it answers, the tool ends with a failure, not a crash.
TEST(HostTool, SurvivesAPeerThatSendsNonsense) {
  const std::vector<std::vector<uint8_t>> answers = {
      {0, 8, 0, 1, 0, 0, 0, 50},                          // connection information cut short
      {0, 8, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},  // a length no packet has
      {0, 9, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 10, 0},       // a redirect without its address
      {0, 3, 0, 9, 0, 0, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4},  // a thread reply of four bytes
  };
  for (const std::vector<uint8_t>& answer : answers) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 4);
    std::thread peer([&] {
      for (int connection = 0; connection < 4; connection++) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return;
        int fd = accept(listener, nullptr, nullptr);
        uint8_t request[32];
        recv(fd, request, sizeof request, MSG_WAITALL);
        // Only the request that follows a good connection starts with byte 3. Any other first
        // request is a connection attempt.
        if (request[0] == 3) {
          // The information request after a good connection: answer it with the nonsense.
          send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        } else if (answer[1] == 3) {
          // This is a well-formed connection reply: a 12-byte header announcing type 8, count 1
          // and a 120-byte payload, 12 + 120 = 132 bytes in all. It lets the four-byte thread
          // reply be reached after a successful connect.
          std::vector<uint8_t> info(132, 0);
          info[1] = 8;
          info[3] = 1;
          info[7] = 120;
          info[12] = 4, info[13] = 3, info[14] = 2, info[15] = 1;
          send(fd, info.data(), info.size(), MSG_NOSIGNAL);
          recv(fd, request, sizeof request, MSG_WAITALL);
          send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        } else {
          send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        close(fd);
      }
    });
    ToolRun tool("--no-follow --port " + std::to_string(ntohs(address.sin_port)) + " connect threads");
    int code = tool.finish();
    // An exit code of 0 or 1 means the tool ended on its own. A crash would give -1 from finish.
    EXPECT_TRUE(code == 0 || code == 1) << tool.all();
    // The listener is shut down before the join, so the peer thread stops waiting for further
    // connections instead of running out its poll timeouts.
    shutdown(listener, SHUT_RDWR);
    peer.join();
    close(listener);
  }
}

}  // namespace
