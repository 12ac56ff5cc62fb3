// libQTPROF.so on a real OpenJDK through the JVMTI host (java -agentpath:libk5jvmti.so=QTPROF:...):
// cpu mode on a program of ours with one hot method and a sleeping thread, and on javac; the
// user-event native bound by the host; calls mode; the TCP transport. JNI checks are on: a JNI
// warning is a fault.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "jvm_child.h"
#include "listen_client.h"
#include "loopback.h"
#include "scratch_folder.h"
#include "xml_check.h"

namespace {

using vorktest::fileText;

// Samples (icount + ncount) per "class.method" of an XML profile.
std::map<std::string, long> samplesPerMethod(const std::string& xml) {
  std::map<std::string, long> counts;
  std::string owner;
  std::regex classTag(R"re(^<class name="([^"]*)">)re"), methodTag(R"re(^<method name="([^"]*)")re"),
      count(R"re( [in]count="(\d+)")re");
  std::istringstream lines(xml);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, classTag)) owner = m[1];
    if (!std::regex_search(line, m, methodTag)) continue;
    std::string key = owner + "." + std::string(m[1]);
    for (std::sregex_iterator it(line.begin(), line.end(), count), end; it != end; ++it)
      counts[key] += std::stol((*it)[1]);
  }
  return counts;
}

long total(const std::map<std::string, long>& counts) {
  long sum = 0;
  for (const auto& entry : counts) sum += entry.second;
  return sum;
}

class SamplerOnJvm : public vorktest::ScratchFolderTest {
 protected:
  SamplerOnJvm() : ScratchFolderTest("qtprof-jvm", AfterFailure::kKeep) {}
  // java with the profiler's options and the rest of the command line; the exit code, with
  // the error output in err_.
  int profile(const std::string& options, const std::string& program) {
    std::string preload = vorktest::jvmSanitizerEnvironment();
    std::string agent = "'-agentpath:" + build_ + "/lib/libk5jvmti.so=QTPROF:fn=" + path("p") + "," + options + "'";
    std::string line = "cd '" + dir_ + "' && " + preload + "'" VORK_JAVA_EXECUTABLE "' -Xcheck:jni " + agent + " " +
                       program + " > out.txt 2> err.txt";
    int status = std::system(line.c_str());
    err_ = fileText(path("err.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string hotLoop(const std::string& arguments) const {
    return "-cp '" + build_ + "/java/sampler_jvm_programs' HotLoop " + arguments;
  }
  // The XML profile, checked well-formed; no JNI warning on the way.
  std::string checkedProfile() {
    EXPECT_EQ(err_.find("WARNING"), std::string::npos) << err_;
    std::string xml = fileText(path("p.fdo"));
    const std::string declaration = "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    EXPECT_EQ(xml.compare(0, declaration.size(), declaration), 0) << xml.substr(0, 200);
    EXPECT_EQ(xmlcheck::wellFormed(xml.substr(std::min(xml.size(), declaration.size()))), "") << xml.substr(0, 2000);
    return xml;
  }

  std::string build_ = vorktest::buildDir(), err_;
};

// The worker's hot method carries most samples and their CPU; the thread that sleeps, and main
// waiting for the worker, carry none; the CSV lists the same methods.
TEST_F(SamplerOnJvm, CpuModeChargesTheHotMethodAndNothingToSleepers) {
  ASSERT_EQ(profile("sp=5,of=both", hotLoop("1500")), 0) << err_;
  std::map<std::string, long> counts = samplesPerMethod(checkedProfile());
  long hot = counts["HotLoop.hot"];
  EXPECT_GE(hot * 10, total(counts) * 7) << "hot " << hot << " of " << total(counts);
  EXPECT_GT(hot, 20);
  EXPECT_EQ(counts["java/lang/Thread.sleep"], 0);
  EXPECT_EQ(counts["java/lang/Thread.join"], 0);
  EXPECT_EQ(counts["java/lang/Object.wait"], 0);
  EXPECT_TRUE(std::regex_search(err_, std::regex(R"(QTPROF: Elapsed=\d+\(ms\), cpu=\d+\(ms\), samples taken=\d+ \(\d+ active\)\n)")))
      << err_;
  std::string csv = fileText(path("p.csv"));
  EXPECT_EQ(csv.find("Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu\n"), 0u);
  EXPECT_NE(csv.find("\nHotLoop,hot,(J)J,"), std::string::npos);
}

// Tracing off at start: only the user event (100) from Java, bound by the host to the
// profiler's native, lets the hot method be sampled.
TEST_F(SamplerOnJvm, UserEventNativeIsBoundAndSwitchesTracing) {
  struct Case {
    const char* arguments;
    bool sampled;
  } cases[] = {{"600 switch", true}, {"600", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(profile("sp=5,st=false", hotLoop(c.arguments)), 0) << c.arguments << "\n" << err_;
    EXPECT_EQ(err_.find("UnsatisfiedLinkError"), std::string::npos) << err_;
    long hot = samplesPerMethod(checkedProfile())["HotLoop.hot"];
    EXPECT_EQ(hot > 0, c.sampled) << c.arguments << ": " << hot;
  }
}

// Calls mode through the host's method events: entries per method and the callsite of the
// worker's loop.
TEST_F(SamplerOnJvm, CallsModeCountsEntriesAndCallsites) {
  ASSERT_EQ(profile("pm=calls", hotLoop("200")), 0) << err_;
  std::string xml = checkedProfile();
  EXPECT_GT(samplesPerMethod(xml)["HotLoop.hot"], 10) << xml.substr(0, 2000);
  std::smatch site;
  // Within the worker's own element: a pattern over the whole profile recurses too deep in std::regex.
  size_t work = xml.find("<method name=\"work\" sig=\"(J)V\"");
  ASSERT_NE(work, std::string::npos) << xml.substr(0, 2000);
  std::string element = xml.substr(work, xml.find("</method>", work) - work);
  ASSERT_TRUE(std::regex_search(element, site, std::regex(R"re(<method name="work" sig="\(J\)V"[^>]*>\n(<callsite [^\n]*\n)*<callsite class="HotLoop" name="hot" sig="\(J\)J" count="(\d+)" lineno="(\d+)")re")))
      << element;
  EXPECT_GT(std::stol(site[2]), 10);
  EXPECT_TRUE(std::regex_search(err_, std::regex(R"(QTPROF: Elapsed=\d+\(ms\), cpu=\d+\(ms\), calls traced=\d+\n)")));
}

// javac compiling a small tree: a valid profile whose samples fall in javac's own methods.
TEST_F(SamplerOnJvm, CpuModeProfilesJavac) {
  std::system(("mkdir -p '" + path("src/p") + "'").c_str());
  std::string sources;
  for (int i = 0; i < 30; i++) {
    std::string name = "C" + std::to_string(i);
    std::ofstream(path("src/p/" + name + ".java"))
        << "package p;\nimport java.util.*;\npublic class " << name << " {\n  List<String> names = new ArrayList<>();\n"
        << "  int f(int x) { return x > 0 ? f(x - 1) + names.size() : " << i << "; }\n"
        << "  String g() { return String.join(\",\", names) + Objects.hash(" << i << "); }\n}\n";
    sources += " src/p/" + name + ".java";
  }
  ASSERT_EQ(profile("sp=2,of=both", "-m jdk.compiler/com.sun.tools.javac.Main -d out" + sources), 0) << err_;
  EXPECT_TRUE(std::ifstream(path("out/p/C29.class")).good());
  std::map<std::string, long> counts = samplesPerMethod(checkedProfile());
  long javac = 0;
  for (const auto& entry : counts)
    if (entry.first.rfind("com/sun/tools/javac/", 0) == 0) javac += entry.second;
  EXPECT_GT(javac, 0) << total(counts);
  EXPECT_NE(fileText(path("p.csv")).find("\ncom/sun/tools/javac/"), std::string::npos);
}

// Listen mode on the JVM: a client with the wrong greeting is dropped, the next one gets the
// greeting back, both profiles after their headers, and the close.
TEST_F(SamplerOnJvm, ListenModeSendsBothProfilesToTheClientThatGreets) {
  uint16_t port = loopback::freePort();
  int exitCode = -1;
  std::thread jvm([&] { exitCode = profile("of=both,tt=tcp,tp=" + std::to_string(port), hotLoop("100")); });
  ASSERT_NO_FATAL_FAILURE(listenclient::expectAWrongGreetingDropped(port, 6));
  int client = loopback::connectWithRetry(port);
  ASSERT_GE(client, 0);
  std::string data = listenclient::greetAndReceive(client);
  close(client);
  jvm.join();
  EXPECT_EQ(exitCode, 0) << err_;
  EXPECT_EQ(data.find("QTPF-FILE-BEGIN\n" + path("p") + ".fdo\n<?xml version=\"1.0\" standalone=\"yes\"?>\n<fdoProfile "), 0u)
      << data.substr(0, 300);
  EXPECT_NE(data.find("</fdoProfile>\nQTPF-FILE-BEGIN\n" + path("p") + ".csv\nClass name,"), std::string::npos);
  EXPECT_EQ(data.substr(data.size() - 11), std::string("QTPF-Close\0", 11));
  EXPECT_FALSE(std::ifstream(path("p.fdo")).good());
}

}  // namespace
