// The analyzer in a real OpenJDK through the JVMTI host, watched by k5analyze over TCP and
// UDP: a program of ours with contending, waiting and ending threads, a known number of
// System.gc() calls and user events, and javac compiling a small source tree in a small heap.
// Every thread the program sees must appear, and the collections in the trace must match the
// JVM's own GC log.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "jvm_child.h"
#include "scratch_folder.h"

namespace {

using vorktest::buildDir;
using vorktest::fileText;

size_t countOf(const std::string& text, const std::regex& pattern) {
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

// A port nobody listens on now, of the kind the transport needs.
int freePort(bool udp) {
  int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

struct Watch {
  std::string tool;     // k5analyze's output
  int toolExit = -1;
  std::string program;  // the program's standard output
  std::string gcLog;
  int programExit = -1;
};

class AnalyzerOnOpenJdk : public vorktest::ScratchFolderTest {
 protected:
  AnalyzerOnOpenJdk() : ScratchFolderTest("k5prf24-jvmti", AfterFailure::kKeep) {}

  // Starts Watched with the analyzer, waits until the program runs, runs k5analyze with
  // the steps until the agent leaves, then lets the program go on (its go file) and waits.
  Watch watch(bool udp, const std::string& jvmOptions, const std::string& programArguments) {
    Watch result;
    unlink((dir_ + "/go").c_str());
    unlink((dir_ + "/out.txt").c_str());
    int port = freePort(udp);
    std::string sanitizer = vorktest::jvmSanitizerEnvironment();
    std::string agent = "'-agentpath:" + buildDir() + "/lib/libk5jvmti.so=K5PRF24:tp=" + std::to_string(port) +
                        (udp ? ",tt=udp" : "") + "'";
    std::string command = "cd '" + dir_ + "' && exec env " + sanitizer + "'" VORK_JAVA_EXECUTABLE "' -Xcheck:jni " +
                          "-Xlog:gc:file=gc.log " + jvmOptions + " " + agent + " -cp '" + buildDir() +
                          "/java/analyzer_jvmti_programs' Watched go " + programArguments + " > out.txt 2> err.txt";
    pid_t java = fork();
    if (java == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 600 && fileText(dir_ + "/out.txt").find("ready\n") == std::string::npos; i++)
      usleep(50000);
    std::string tool = buildDir() + "/bin/k5analyze " + (udp ? "--udp " : "") + "--port " + std::to_string(port) +
                       " connect threads spaces segments start:events=realtime+class+user receive 2>&1";
    FILE* pipe = popen(tool.c_str(), "r");
    char line[4096];
    bool released = false;
    while (pipe && fgets(line, sizeof line, pipe)) {
      result.tool += line;
      if (!released && result.tool.find("k5analyze: tracing in network mode") != std::string::npos) {
        // The tool says so once the start request is sent; the agent takes it a moment later.
        usleep(500000);
        std::ofstream(dir_ + "/go").put('\n');
        released = true;
      }
    }
    if (!released) std::ofstream(dir_ + "/go").put('\n');
    int status = pipe ? pclose(pipe) : -1;
    result.toolExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int javaStatus = 0;
    waitpid(java, &javaStatus, 0);
    result.programExit = WIFEXITED(javaStatus) ? WEXITSTATUS(javaStatus) : -1;
    result.program = fileText(dir_ + "/out.txt") + fileText(dir_ + "/err.txt");
    result.gcLog = fileText(dir_ + "/gc.log");
    return result;
  }

  // The checks every watch must pass: a clean end, every thread the program saw, and the
  // collections of the GC log.
  void expectComplete(const Watch& w, const std::string& what) {
    EXPECT_EQ(w.toolExit, 0) << what << "\n" << w.tool << w.program;
    EXPECT_EQ(w.programExit, 0) << what << "\n" << w.program;
    EXPECT_EQ(w.program.find("WARNING"), std::string::npos) << what << "\n" << w.program;
    std::smatch match;
    std::regex threadLine("thread: ([^\n]+)\n");
    size_t threads = 0;
    for (auto it = std::sregex_iterator(w.program.begin(), w.program.end(), threadLine); it != std::sregex_iterator();
         ++it, ++threads) {
      // The analyzer's own thread is among them once it has asked Java for the heap's figures.
      if ((*it)[1] == "Analyzer Polling") continue;
      EXPECT_NE(w.tool.find((*it)[1].str()), std::string::npos) << what << ": thread " << (*it)[1] << "\n" << w.tool;
    }
    EXPECT_GE(threads, 5u) << what << "\n" << w.program;
    size_t pauses = countOf(w.gcLog, std::regex("\\] GC\\(\\d+\\) Pause "));
    EXPECT_GT(pauses, 0u) << what << "\n" << w.gcLog;
    EXPECT_EQ(countOf(w.tool, std::regex(" gc-start ")), pauses) << what << "\n" << w.gcLog << w.tool;
    EXPECT_EQ(countOf(w.tool, std::regex(" gc-end ")), pauses) << what;
    EXPECT_NE(w.tool.find("kind=memory-space id=1 name=Java Heap"), std::string::npos) << what;
  }
};

TEST_F(AnalyzerOnOpenJdk, WatchesThreadsMonitorsAndCollectionsOverTcpAndUdp) {
  for (bool udp : {false, true}) {
    std::string what = udp ? "udp" : "tcp";
    Watch w = watch(udp, "", "threads 3");
    expectComplete(w, what);
    EXPECT_EQ(countOf(w.gcLog, std::regex("Pause Full \\(System.gc\\(\\)\\)")), 3u) << what << "\n" << w.gcLog;
    // Each worker starts (named by the start event) and ends under its name.
    for (const char* worker : {"Worker-1", "Worker-2", "Worker-3"})
      EXPECT_TRUE(std::regex_search(w.tool, std::regex(std::string(worker) + " +thread-end"))) << what << " " << worker;
    EXPECT_GE(countOf(w.tool, std::regex(" thread-start ")), 3u) << what;
    // The workers hold the lock while they sleep: the others contend, and all of them wait.
    EXPECT_GE(countOf(w.tool, std::regex(" monitor-contended-enter ")), 1u) << what;
    EXPECT_EQ(countOf(w.tool, std::regex(" monitor-contended-enter ")),
              countOf(w.tool, std::regex(" monitor-contended-entered ")))
        << what;
    EXPECT_GE(countOf(w.tool, std::regex(" monitor-wait ")), 3u) << what;
    EXPECT_GE(countOf(w.tool, std::regex(" class-load ")), 1u) << what;
    // No library path is given: the host binds TargetProfiling's native to the analyzer it loaded,
    // and the native records on the calling thread.
    // In order, each searched after the last (one pattern across the whole output recurses as
    // deep as the text is long in std::regex).
    size_t from = 0;
    for (const char* event : {"user-100", "user-101", "user-102"}) {
      std::smatch found;
      std::string rest = from < w.tool.size() ? w.tool.substr(from) : std::string();
      ASSERT_TRUE(std::regex_search(rest, found, std::regex(std::string("main +") + event))) << what << " " << event;
      from += static_cast<size_t>(found.position(0) + found.length(0));
    }
  }
}

// javac, which nobody here wrote, compiling 25 classes in a heap small enough that it
// collects as it goes, young pauses and the remark and cleanup pauses of concurrent cycles.
TEST_F(AnalyzerOnOpenJdk, WatchesJavacOverTcpAndUdp) {
  std::string sources;
  std::system(("mkdir -p '" + dir_ + "/src/p' '" + dir_ + "/out'").c_str());
  for (int i = 0; i < 25; i++) {
    std::ofstream source(dir_ + "/src/p/C" + std::to_string(i) + ".java");
    source << "package p;\nimport java.util.*;\npublic class C" << i << " {\n";
    for (int m = 0; m < 30; m++)
      source << "  public List<Map<String, Integer>> m" << m << "(int x) { List<Map<String, Integer>> l = new ArrayList<>();"
             << " for (int i = 0; i < x; i++) { Map<String, Integer> h = new HashMap<>(); h.put(\"k\" + i, i * " << m
             << "); l.add(h); } return l; }\n";
    source << "}\n";
    sources += " src/p/C" + std::to_string(i) + ".java";
  }
  for (bool udp : {false, true}) {
    std::string what = udp ? "udp" : "tcp";
    Watch w = watch(udp, "-Xmx20m", "javac -d out" + sources);
    expectComplete(w, what);
    EXPECT_NE(w.program.find("javac: 0"), std::string::npos) << what << "\n" << w.program;
    EXPECT_GE(countOf(w.tool, std::regex(" class-load ")), 100u) << what;
  }
}

}  // namespace
