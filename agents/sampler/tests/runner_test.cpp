// libQTPROF.so in the substitute VM: the runner k5sim loads it with -Xrunqtprof and plays
// workloads whose threads call methods and burn CPU; the profiles it writes to files or sends
// over TCP are checked byte for byte where they do not depend on timing.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "failure_loop.h"
#include "k5sim_runner.h"
#include "listen_client.h"
#include "loopback.h"

namespace {

// One class with a constructor, an instance method with two lines and a static worker;
// Worker-1 runs them. The callsite from run to work comes twice: first from the thread's last
// entered method (line 0), then, after work returned, from the stack (run at pc 10: line 14).
const char* const kClasses = R"(class app/Main source=Main.java
  method <init> ()V lines=0:3
  method run ()V lines=0:12,10:14
  method work (I)I static lines=0:30
  method idle ()V
end
load app/Main
start t1 name=Worker-1
)";

const char* const kCalls = R"(t1 alloc m app/Main
t1 call app/Main.<init>()V this=m
t1 return
t1 call app/Main.run()V this=m pc=10
t1 call app/Main.work(I)I
t1 spin 60
t1 return
t1 call app/Main.work(I)I
t1 return
t1 jitload app/Main.work(I)I addr=0x1000 size=64
t1 call app/Main.work(I)I
t1 return
t1 return
t1 end
shutdown
)";

class SamplerRunner : public K5simRunnerTest {
 protected:
  SamplerRunner() : K5simRunnerTest("qtprof-runner") {}
  RunResult run(const std::string& options, const std::string& workload) {
    return runWorkload("-Xrunqtprof:" + options, workload);
  }
  // Plays the calls workload in connect mode against a server of the test's on a free port
  // (*port), which hands the profiler's connection to talk.
  RunResult runAgainstServer(const std::string& options, const std::function<void(int)>& talk, uint16_t* port) {
    int server = loopback::listenSocket(port);
    EXPECT_GE(server, 0);
    RunResult r;
    std::thread vm = runCallsInBackground(
        (options.empty() ? "" : options + ",") + "tt=tcp,ia=127.0.0.1,tp=" + std::to_string(*port), &r);
    int s = accept(server, nullptr, nullptr);
    EXPECT_GE(s, 0);
    if (s >= 0) talk(s);
    close(s);
    vm.join();
    close(server);
    return r;
  }
  // Plays the calls workload on a thread of its own while the test is the profiler's TCP
  // peer; *result is there once the thread is joined.
  std::thread runCallsInBackground(const std::string& options, RunResult* result) {
    return std::thread([this, options, result] { *result = run(options, std::string(kClasses) + kCalls); });
  }
};

// Timing-dependent numbers out of the way: elapsed and cpu of the root, icpu and ncpu.
std::string xmlShape(std::string text) {
  text = std::regex_replace(text, std::regex(R"( [in]cpu="\d+")"), "");
  return std::regex_replace(text, std::regex(R"( (elapsed|cpu)="\d+")"), " $1=\"N\"");
}
std::string csvShape(const std::string& text) {
  // Method lines: class,name,sig,icount,ncount,icpu,ncpu
  return std::regex_replace(text, std::regex(R"(^([^,\n]*,[^,\n]*,[^,\n]*,\d+,\d+),\d+,\d+$)", std::regex::multiline),
                            "$1,N,N");
}
long attribute(const std::string& text, const std::string& element, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(element + R"([^>]* )" + name + R"(="(\d+)\")"))) return -1;
  return std::stol(m[1]);
}

TEST_F(SamplerRunner, CallsModeWritesBothProfilesWithCallsites) {
  RunResult r = run("pm=calls,of=both", std::string(kClasses) + kCalls);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(exists("out.fdo") && exists("out.csv")) << r.err;
  std::string xml = readFile("out.fdo");
  // Newest method first; callsites of run newest first; the compiled call counts as native.
  EXPECT_EQ(xmlShape(xml),
            "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
            "<fdoProfile elapsed=\"N\" cpu=\"N\" calls=\"5\">\n"
            "<class name=\"app/Main\">\n"
            "<method name=\"idle\" sig=\"()V\">\n"
            "</method>\n"
            "<method name=\"work\" sig=\"(I)I\" icount=\"2\" ncount=\"1\">\n"
            "</method>\n"
            "<method name=\"run\" sig=\"()V\" icount=\"1\">\n"
            "<callsite class=\"app/Main\" name=\"work\" sig=\"(I)I\" count=\"2\" lineno=\"14\" />\n"
            "<callsite class=\"app/Main\" name=\"work\" sig=\"(I)I\" count=\"1\"/>\n"
            "</method>\n"
            "<method name=\"&lt;init&gt;\" sig=\"()V\" icount=\"1\">\n"
            "</method>\n"
            "</class>\n"
            "</fdoProfile>\n")
      << xml;
  // The 60 ms of CPU spent in work are charged to it.
  EXPECT_GE(attribute(xml, "<method name=\"work\"", "icpu"), 50000) << xml;
  EXPECT_GE(attribute(xml, "<fdoProfile", "cpu"), 50) << xml;

  EXPECT_EQ(csvShape(readFile("out.csv")),
            "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu,"
            "Called class name,Called method name,Called method signature,Callsite count,Callsite lineno\n"
            "app/Main,idle,()V,0,0,N,N\n"
            "app/Main,work,(I)I,2,1,N,N\n"
            "app/Main,run,()V,1,0,N,N\n"
            "app/Main,run,()V,,,,,app/Main,work,(I)I,2,14\n"
            "app/Main,run,()V,,,,,app/Main,work,(I)I,1,0\n"
            "app/Main,<init>,()V,1,0,N,N\n");
  EXPECT_NE(r.err.find("Quillet Profiler started - options: \"pm=calls,of=both\"\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QTPROF: Writing profile to file \"out.fdo\"\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(QTPROF: Elapsed=\d+\(ms\), cpu=\d+\(ms\), calls traced=5\n)")))
      << r.err;
}

TEST_F(SamplerRunner, CpuModeSamplesRunnableProfiledThreadsOnly) {
  // Threads with the excluded names spin in methods of their own; only Worker-1 is charged.
  std::string workload = std::string(kClasses) + R"(class app/Hidden
  method gc ()V
  method jit ()V
end
load app/Hidden
start g name=Gc
start j name=SymcJIT-7
start q name=QTPROF-Sampler
g call app/Hidden.gc()V
j call app/Hidden.jit()V
q call app/Hidden.gc()V
t1 call app/Main.run()V
t1 call app/Main.work(I)I
g spin 40
j spin 40
q spin 40
t1 spin 150
t1 return
t1 jitload app/Main.idle()V addr=0x2000 size=16
t1 call app/Main.idle()V
t1 spin 60
t1 return
t1 return
g return
j return
q return
shutdown
)";
  RunResult r = run("vb,fn=cpu", workload);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(exists("cpu.csv"));
  std::string xml = readFile("cpu.fdo");
  ASSERT_FALSE(xml.empty()) << r.err;
  EXPECT_GT(attribute(xml, "<fdoProfile", "samples"), 0) << xml;
  EXPECT_GT(attribute(xml, "<fdoProfile", "activeSamples"), 0) << xml;
  EXPECT_GT(attribute(xml, "<method name=\"work\"", "icount"), 0) << xml;
  EXPECT_GE(attribute(xml, "<method name=\"work\"", "icpu"), 50000) << xml;
  // Samples of compiled code go to the native columns.
  EXPECT_GT(attribute(xml, "<method name=\"idle\"", "ncount"), 0) << xml;
  EXPECT_GT(attribute(xml, "<method name=\"idle\"", "ncpu"), 0) << xml;
  EXPECT_EQ(attribute(xml, "<method name=\"idle\"", "icount"), -1) << xml;
  // Excluded threads are never sampled.
  EXPECT_EQ(xml.find("<method name=\"jit\" sig=\"()V\">\n"), xml.find("<method name=\"jit\""));
  EXPECT_EQ(attribute(xml, "<method name=\"jit\"", "icount"), -1) << xml;
  EXPECT_NE(r.err.find("QTPROF: Excluded thread SymcJIT-7 from profiling\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QTPROF: Excluded thread QTPROF-Sampler from profiling\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QTPROF: Profiling thread Worker-1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("QTPROF: Profiling thread Gc\n"), std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(samples taken=\d+ \(\d+ active\)\n)"))) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(QTPROF: 2 classes, 6 methods\(1 compiled\) and \d+ strings using \d+ bytes of profiling RAM\n)")))
      << r.err;
}

TEST_F(SamplerRunner, CpuModeGivesASleepingThreadNoSamples) {
  // Worker-1 sleeps 300 ms in idle, then works in work. Sampled every millisecond, a sleeper
  // taken for a running thread would give idle hundreds of samples; the moments between two
  // workload steps (the thread is runnable in idle just before and after its sleep) may catch
  // one or two on a busy machine.
  std::string workload = std::string(kClasses) + R"(t1 call app/Main.run()V
t1 call app/Main.idle()V
t1 sleep 300
t1 return
t1 call app/Main.work(I)I
t1 spin 60
t1 return
t1 return
t1 end
shutdown
)";
  RunResult r = run("fn=sleep", workload);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string xml = readFile("sleep.fdo");
  ASSERT_FALSE(xml.empty()) << r.err;
  EXPECT_GT(attribute(xml, "<method name=\"work\"", "icount"), 0) << xml;
  long idleSamples = attribute(xml, "<method name=\"idle\"", "icount");
  EXPECT_LE(idleSamples, 5) << xml;
}

TEST_F(SamplerRunner, ExcludedThreadNamesAreNeverSampled) {
  std::string workload = std::string(kClasses) + R"(class app/Hidden
  method gc ()V
end
load app/Hidden
start g name=Gc
start j name=SymcJIT-7
j call app/Hidden.gc()V
j spin 100
j return
j end
shutdown
)";
  // A SymcJIT- thread works for 100 ms and nothing is charged ("Gc Thread" has a blank, which
  // workloads cannot name: SamplerInOneVm attaches threads with each excluded name).
  RunResult r = run("of=csv", workload);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile("out.csv"),
            "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu\n"
            "app/Hidden,gc,()V,0,0,0,0\n"
            "app/Main,idle,()V,0,0,0,0\n"
            "app/Main,work,(I)I,0,0,0,0\n"
            "app/Main,run,()V,0,0,0,0\n"
            "app/Main,<init>,()V,0,0,0,0\n");
}

TEST_F(SamplerRunner, MovedClassObjectsStayKnownToUnloads) {
  // The class object moves in a collection; the unload still finds the class by its new ID.
  // java/lang/String was loaded before the profiler: its unload is reported.
  RunResult r = run("pm=calls,of=csv,xt,vb", std::string(kClasses) + R"(classobject co app/Main
gc move=co
t1 call app/Main.run()V
t1 return
unload app/Main
unload java/lang/String
t1 end
shutdown
)");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t first = r.err.find("QTPROF: Unloaded class ");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("QTPROF: Unloaded class ", first + 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" not loaded\n", first), std::string::npos) << r.err;
  EXPECT_EQ(csvShape(readFile("out.csv")),
            "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu,"
            "Called class name,Called method name,Called method signature,Callsite count,Callsite lineno\n"
            "app/Main,idle,()V,0,0,N,N\n"
            "app/Main,work,(I)I,0,0,N,N\n"
            "app/Main,run,()V,1,0,N,N\n"
            "app/Main,<init>,()V,0,0,N,N\n");
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex(R"(QTPROF: 1 classes, 4 methods\(0 compiled\), 0 callsites and \d+ strings using \d+ bytes of profiling RAM\n)")))
      << r.err;
}

TEST_F(SamplerRunner, BadOptionsEndTheVmWithTheirMessage) {
  const std::string arguments =
      "\nThe Quillet Profiler arguments are:\n\n"
      "fn=[File name for output, without extension - default is \"out\"]\n"
      "ia=[InternetAddress - host to send results to - default to listen mode if unspecified]\n"
      "of=[Output Format - either \"xml\", \"csv\" or \"both\" - default is xml]\n"
      "pm=[Profiling mode- either \"cpu\" or \"calls\" - default is cpu]\n"
      "sp=[Sample Period for cpu mode - in milliseconds, default is 1 ms.]\n"
      "st=[Startup Tracing - either \"true\" or \"false\" - default is true]\n"
      "tp=[Target Port - The tcp port to connect to or listen on - default is 6000]\n"
      "tt=[Transport Type - either \"file\" or \"tcp\" - default is file]\n"
      "vb [Enable verbose output to console]\n"
      "xt [Xtreme, allocate small profiler hashtables (decreases performance)]\n"
      "\nThese arguments should be separated with commas (ie. -Xrunqtprof:pm=cpu,fn=myapp.xml)\n";
  struct Case {
    const char* options;
    std::string message;
  } cases[] = {
      {"pm=Fast", "QTPROF Error: unrecognized profiling mode: fast\n"},
      {"of=HTML", "QTPROF Error: unrecognized output format: html\n"},
      {"tt=udp", "QTPROF Error: unrecognized transport type: udp\n"},
      {"st=TRUE", "Error - unrecognized startup tracing value: TRUE\n"},
      {"ia=1.2.3.300", "QTPROF Error: socket addresss creation failed for host \"1.2.3.300\": "},
      {"zz=1", arguments},
      {"pm", arguments},
      {"sp=0", arguments},
      {"tp=70000", arguments},
      {"fn=", "QTPROF Error: output file name must have 1 to 251 characters: \n"},
  };
  std::string longName = "fn=" + std::string(252, 'n');
  RunResult tooLong = run(longName, "shutdown\n");
  EXPECT_EQ(tooLong.exitCode, 1);
  EXPECT_NE(tooLong.err.find("QTPROF Error: output file name must have 1 to 251 characters: "), std::string::npos)
      << tooLong.err;
  for (const Case& c : cases) {
    RunResult r = run(c.options, "shutdown\n");
    EXPECT_EQ(r.exitCode, 1) << c.options;
    EXPECT_EQ(r.err.find(c.message), 0u) << c.options << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("Unknown profiling option in \"") + c.options + "\""), std::string::npos)
        << c.options << "\n" << r.err;
    EXPECT_FALSE(exists("out.fdo")) << c.options;
  }
}

TEST_F(SamplerRunner, KeysAndChoicesIgnoreCaseAndNullMeansNoOptions) {
  RunResult r = run("PM=Calls,OF=Csv,FN=mixed", std::string(kClasses) + kCalls);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(exists("mixed.csv"));
  EXPECT_NE(readFile("mixed.csv").find(",Callsite lineno\n"), std::string::npos);
  r = run("NULL", "shutdown\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No profiled thread: the sampler wakes (samples) but is never active.
  EXPECT_EQ(std::regex_replace(xmlShape(readFile("out.fdo")), std::regex(R"( samples="\d+")"), " samples=\"N\""),
            "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
            "<fdoProfile elapsed=\"N\" cpu=\"N\" samples=\"N\" activeSamples=\"0\">\n"
            "</fdoProfile>\n");
}

TEST_F(SamplerRunner, PiecesLongerThanTheFormattingBufferAreWrittenWhole) {
  std::string longClass = "app/" + std::string(1400, 'L');
  std::string longMethod = std::string(1300, 'm');
  RunResult r = run("pm=calls,of=both,fn=" + std::string(251, 'f'),
                    "class " + longClass + "\n  method " + longMethod + " ()V\nend\nload " + longClass +
                        "\nstart t1\nt1 call " + longClass + "." + longMethod + "()V\nt1 return\nt1 end\nshutdown\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string xml = readFile(std::string(251, 'f') + ".fdo");
  EXPECT_NE(xml.find("<class name=\"" + longClass + "\">\n<method name=\"" + longMethod + "\" sig=\"()V\" icount=\"1\""),
            std::string::npos)
      << xml.substr(0, 200);
  EXPECT_EQ(readFile(std::string(251, 'f') + ".csv").find(longClass + "," + longMethod + ",()V,1,0,"),
            std::string(
                "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu,"
                "Called class name,Called method name,Called method signature,Callsite count,Callsite lineno\n")
                .size());
}

TEST_F(SamplerRunner, UnwritableOutputIsReportedAndTheVmEndsNormally) {
  RunResult r = run("fn=" + path("missing/dir/p"), std::string(kClasses) + "shutdown\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("QTPROF Error: opening profiler data output file \"" + path("missing/dir/p") +
                       ".fdo\" for writing\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("QTPROF: Elapsed="), std::string::npos);
}

// The profile files and the VM's memory failing one call after another: the VM always ends
// (with 1 and a fatal error only when the profiler cannot start), a profile file that could
// not be opened or written whole is reported as such, and a profile the profiler thinned because
// its memory ran short (a thread, class or callsite left out) says so.
TEST_F(SamplerRunner, FailingMemoryAndFileCallsEndEveryRunAsDocumented) {
  const std::string workload = std::string(kClasses) + kCalls;
  for (VorkFaultKind kind : {VORK_FAULT_FILE, VORK_FAULT_VM_MEMORY}) {
    auto result = vorktest::runProgramFailureLoop({kind}, [&](const std::string& faults) {
      std::remove(path("p.fdo").c_str());
      std::remove(path("p.csv").c_str());
      setenv("VORK_FAULTS", faults.substr(faults.find('=') + 1).c_str(), 1);
      RunResult r = run("pm=calls,of=both,fn=" + path("p"), workload);
      unsetenv("VORK_FAULTS");
      if (r.exitCode == 1) {
        EXPECT_NE(r.err.find("JVM: fatal error: "), std::string::npos) << faults << "\n" << r.err;
        return vorktest::ProgramRun{false, r.err};
      }
      EXPECT_EQ(r.exitCode, 0) << faults << "\n" << r.err;
      std::string xml = readFile("p.fdo"), csv = readFile("p.csv");
      bool xmlWhole = xml.size() >= 14 && xml.substr(xml.size() - 14) == "</fdoProfile>\n";
      bool csvWhole = csv.find("app/Main,work,(I)I,2,1,") != std::string::npos;
      for (const char* file : {"p.fdo", "p.csv"}) {
        bool whole = std::string(file) == "p.fdo" ? xmlWhole : csvWhole;
        bool reported = r.err.find("QTPROF Error: opening profiler data output file \"" + path(file)) != std::string::npos ||
                        r.err.find("QTPROF Error: writing profiler data output file \"" + path(file)) != std::string::npos;
        if (kind == VORK_FAULT_FILE && !whole) {
          EXPECT_TRUE(reported) << faults << " " << file << "\n" << r.err;
        }
      }
      // (The VM's own class loading may fail first and hand the profiler less to see: only a
      // profile that lists the workload's methods and lacks their counts is the profiler's.)
      bool methodsListed = csv.find("\napp/Main,work,(I)I,") != std::string::npos;
      if (kind == VORK_FAULT_VM_MEMORY && methodsListed && !csvWhole) {
        EXPECT_NE(r.err.find("QTPROF Error: "), std::string::npos) << faults << "\n" << csv << r.err;
      }
      return vorktest::ProgramRun{xmlWhole && csvWhole, r.err};
    });
    EXPECT_TRUE(result.completed) << VorkFault_Name(kind);
    EXPECT_GT(result.failedRuns, 0u) << VorkFault_Name(kind);
  }
}

// ---- TCP ------------------------------------------------------------------------------------

// What the profiler sends after the handshake: each file after its header, then the close.
void expectTransfer(const std::string& data, const std::string& base) {
  size_t close = data.rfind(std::string("QTPF-Close\0", 11));
  ASSERT_NE(close, std::string::npos) << data;
  EXPECT_EQ(close + 11, data.size());
  size_t xml = data.find("QTPF-FILE-BEGIN\n" + base + ".fdo\n");
  size_t csv = data.find("QTPF-FILE-BEGIN\n" + base + ".csv\n");
  ASSERT_EQ(xml, 0u) << data;
  ASSERT_NE(csv, std::string::npos) << data;
  std::string xmlText = data.substr(xml + 16 + base.size() + 5, csv - (xml + 16 + base.size() + 5));
  EXPECT_EQ(xmlText.find("<?xml version=\"1.0\" standalone=\"yes\"?>\n<fdoProfile"), 0u) << xmlText;
  EXPECT_EQ(xmlText.substr(xmlText.size() - 14), "</fdoProfile>\n");
  std::string csvText = data.substr(csv + 16 + base.size() + 5, close - (csv + 16 + base.size() + 5));
  EXPECT_EQ(csvText.find("Class name,Method name,"), 0u) << csvText;
  EXPECT_NE(csvText.find("app/Main,work,(I)I,2,1,"), std::string::npos) << csvText;
}

using listenclient::greetAndReceive;

TEST_F(SamplerRunner, ListenModeWaitsForAClientThatCompletesTheHandshake) {
  uint16_t port = loopback::freePort();
  RunResult r;
  std::thread vm = runCallsInBackground("pm=calls,of=both,tt=tcp,fn=net,tp=" + std::to_string(port), &r);
  // A client with the wrong greeting is dropped; the profiler waits for the next.
  ASSERT_NO_FATAL_FAILURE(listenclient::expectAWrongGreetingDropped(port));
  int s = loopback::connectWithRetry(port);
  ASSERT_GE(s, 0);
  std::string data = greetAndReceive(s);
  close(s);
  vm.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("QTPROF: waiting for client on port=" + std::to_string(port) + "\n"), std::string::npos) << r.err;
  expectTransfer(data, "net");
  EXPECT_FALSE(exists("net.fdo"));
}

// True when the profiler closes the connection within the time (it sends nothing first).
bool closedByProfiler(int s, int millis) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, millis) <= 0) return false;
  char byte;
  return read(s, &byte, 1) == 0;
}

// Clients that connect and send nothing, or part of the handshake, keep neither a real
// client nor the VM's end waiting: the real one is served at once, the silent ones are dropped
// after a few seconds. (Where a check fails, the test lets go of the silent clients itself, so
// the VM can still end.)
TEST_F(SamplerRunner, ListenModeServesAClientWhileSilentOnesWait) {
  uint16_t port = loopback::freePort();
  RunResult r;
  std::thread vm = runCallsInBackground("pm=calls,of=both,tt=tcp,fn=net,tp=" + std::to_string(port), &r);
  int quiet = loopback::connectWithRetry(port);
  ASSERT_GE(quiet, 0);
  int partial = loopback::connectWithRetry(port);
  ASSERT_GE(partial, 0);
  ASSERT_EQ(write(partial, "QTPF", 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int s = loopback::connectWithRetry(port);
  ASSERT_GE(s, 0);
  timeval wait{1, 0};  // at once: well before a silent client could be dropped
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_EQ(write(s, "QTPF-Handshake", 14), 14);
  std::string greeting = loopback::readExactly(s, 14);
  EXPECT_EQ(greeting, "QTPF-Handshake") << "served while the silent clients wait";
  EXPECT_TRUE(closedByProfiler(quiet, 10000));
  EXPECT_TRUE(closedByProfiler(partial, 10000));
  close(quiet);
  close(partial);
  wait = timeval{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (greeting.empty()) loopback::readExactly(s, 14);
  std::string data = loopback::readToEnd(s);
  close(s);
  vm.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  expectTransfer(data, "net");

  // Alone, a silent client holds the VM's end up only until it is dropped; then the profiler
  // waits for a client that greets it.
  std::thread again = runCallsInBackground("of=csv,tt=tcp,fn=alone,tp=" + std::to_string(port), &r);
  partial = loopback::connectWithRetry(port);
  ASSERT_GE(partial, 0);
  ASSERT_EQ(write(partial, "QTPF", 4), 4);
  EXPECT_TRUE(closedByProfiler(partial, 10000)) << "a silent client is dropped";
  close(partial);
  s = loopback::connectWithRetry(port);
  ASSERT_GE(s, 0);
  EXPECT_NE(greetAndReceive(s).find("QTPF-FILE-BEGIN\nalone.csv\n"), std::string::npos);
  close(s);
  again.join();
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(SamplerRunner, ConnectModeSendsToTheServerAfterTheHandshake) {
  std::string data;
  uint16_t port = 0;
  RunResult r = runAgainstServer("pm=calls,of=both,fn=up", [&](int s) { data = greetAndReceive(s); }, &port);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("QTPROF: connecting to server on port " + std::to_string(port) + "\n"), std::string::npos);
  expectTransfer(data, "up");
}

TEST_F(SamplerRunner, ConnectModeWithAWrongGreetingSendsNothing) {
  uint16_t port = 0;
  RunResult r = runAgainstServer("", [](int s) {
    ASSERT_EQ(write(s, "hello, there!!", 14), 14);
    EXPECT_EQ(loopback::readToEnd(s), "");
  }, &port);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("QTPROF: Elapsed="), std::string::npos) << r.err;
}

TEST_F(SamplerRunner, ConnectModeWithoutAServerReportsTheFailure) {
  RunResult r = run("tt=tcp,ia=127.0.0.1,tp=" + std::to_string(loopback::freePort()), std::string(kClasses) + kCalls);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\nQTPROF Error: failed to connect\n"), std::string::npos) << r.err;
}

}  // namespace
