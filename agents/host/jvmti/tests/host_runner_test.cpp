// libk5jvmti.so in a real OpenJDK: JVMPI agents loaded through it on small programs of ours
// and on javac. Every test starts a JVM with -agentpath.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jvm_child.h"
#include "scratch_folder.h"
#include "xml_check.h"
#include "xt_core.h"

namespace {

using vorktest::buildDir;
using vorktest::fileText;

std::string hostLibrary() { return buildDir() + "/lib/libk5jvmti.so"; }
std::string programs() { return buildDir() + "/java/jvmti_host_programs"; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct JvmRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs java with the arguments (quoted for the shell by the caller) in a fresh folder, with
// JNI checks on: a JNI warning is a fault.
class HostRun : public vorktest::ScratchFolderTest {
 protected:
  HostRun() : ScratchFolderTest("k5jvmti-test", AfterFailure::kKeep) {}
  JvmRun java(const std::string& arguments) {
    std::string sanitizer = vorktest::jvmSanitizerEnvironment();
    if (!methods_.empty()) sanitizer += "K5JVMTI_METHODS=" + methods_ + " ";
    std::string command = "cd '" + dir_ + "' && " + sanitizer + "'" VORK_JAVA_EXECUTABLE "' -Xcheck:jni " + arguments +
                          " > out.txt 2> err.txt";
    JvmRun run;
    int status = std::system(command.c_str());
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = fileText(dir_ + "/out.txt");
    run.err = fileText(dir_ + "/err.txt");
    return run;
  }
  std::string agent(const std::string& agentOptions) { return "'-agentpath:" + hostLibrary() + "=" + agentOptions + "'"; }
  void write(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }

  std::string methods_;  // where method events come from: "bytecode" (the default) or "jvmti"
};

// The instance classes -Xlog:class+load reported, in JVMPI's form (hidden classes without
// their address suffix).
std::multiset<std::string> loggedClasses(const std::string& log, const std::string& prefix) {
  std::multiset<std::string> names;
  std::regex line(R"(\]\s*(\S+) source:)");
  for (const std::string& text : linesOf(log)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    std::string name = m[1];
    for (char& c : name) c = c == '.' ? '/' : c;
    size_t suffix = name.find("/0x");
    if (suffix != std::string::npos) name.erase(suffix);
    if (name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
  }
  return names;
}

std::string attribute(const std::string& line, const std::string& name) {
  std::string key = " " + name + "=\"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  return line.substr(start, line.find('"', start) - start);
}

// Per thread, entries and exits nest: the depth never goes below zero and ends at zero.
void expectBalanced(const std::string& trace, size_t* entries) {
  std::map<std::string, long> depth;
  std::map<std::string, std::vector<std::string>> stacks;
  *entries = 0;
  for (const std::string& line : linesOf(trace)) {
    if (line.rfind("<methodEntry ", 0) == 0) {
      stacks[attribute(line, "threadIdRef")].push_back(attribute(line, "methodIdRef"));
      ++*entries;
    } else if (line.rfind("<methodExit ", 0) == 0) {
      auto& stack = stacks[attribute(line, "threadIdRef")];
      ASSERT_FALSE(stack.empty()) << "exit without entry: " << line;
      EXPECT_EQ(stack.back(), attribute(line, "methodIdRef")) << line;
      stack.pop_back();
    }
  }
  for (auto& thread : stacks) EXPECT_TRUE(thread.second.empty()) << "thread " << thread.first << " left methods open";
}

std::multiset<std::string> classDefs(const std::string& trace, const std::string& prefix) {
  std::multiset<std::string> names;
  for (const std::string& line : linesOf(trace)) {
    if (line.rfind("<classDef ", 0) != 0) continue;
    std::string name = attribute(line, "name");
    if (name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
  }
  return names;
}

TEST_F(HostRun, ThreadsAndClassesAreReportedOnceEach) {
  std::string log = path("events.txt");
  JvmRun run = java(agent("k5logprof:" + log + ",33,34,42,46,47") + " -Xlog:class+load:file=classes.txt -cp " +
                 programs() + " CallTree");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "total 162300\n");
  EXPECT_EQ(run.err, "");
  std::vector<std::string> events = linesOf(fileText(log));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "47");
  std::multiset<std::string> classes;
  std::multiset<std::string> threads;
  int inits = 0;
  for (const std::string& e : events) {
    if (e.rfind("42 ", 0) == 0) classes.insert(e.substr(3, e.find(' ', 3) - 3));
    if (e.rfind("33 ", 0) == 0) threads.insert(e.substr(3, e.find(' ', 3) - 3));
    if (e == "46") ++inits;
  }
  EXPECT_EQ(inits, 1);
  for (const char* name : {"main", "worker", "Reference", "Finalizer", "Signal"}) {
    EXPECT_EQ(threads.count(name), 1u) << name;
  }
  // Every class the VM logged, once, and nothing else (no arrays, no primitive classes).
  std::multiset<std::string> logged = loggedClasses(fileText(path("classes.txt")), "");
  // (Hidden classes of one defining name, such as LambdaForm$MH, count once each.)
  EXPECT_EQ(classes, logged);
  EXPECT_EQ(classes.count("CallTree$Square"), 1u);
  EXPECT_EQ(classes.count("java/lang/String"), 1u);
  for (const std::string& name : classes) {
    EXPECT_EQ(name.find('['), std::string::npos) << name;
    EXPECT_EQ(name.find("0x"), std::string::npos) << name;
  }
  size_t lambdas = 0;
  for (const std::string& name : classes) lambdas += name.rfind("CallTree$$Lambda$", 0) == 0 ? 1 : 0;
  EXPECT_GE(lambdas, 2u);  // hidden classes, reported by their defining name
}

TEST_F(HostRun, CollectionsAndMonitorWaitsArePaired) {
  std::string log = path("events.txt");
  JvmRun run = java(agent("k5logprof:" + log + ",57,58,60,61") + " -cp " + programs() + " CallTree");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  int waits = 0, waiteds = 0, open = 0, collections = 0;
  for (const std::string& e : linesOf(fileText(log))) {
    if (e == "57") ++waits;
    if (e == "58") ++waiteds;
    if (e == "60") {
      EXPECT_EQ(open, 0) << "a collection started inside another";
      open = 1;
    }
    if (e.rfind("61", 0) == 0) {
      EXPECT_EQ(open, 1) << "a collection finished that had not started";
      open = 0;
      ++collections;
      EXPECT_EQ(e, "61 objects=-1");  // the figures are not known to JVMTI there
    }
  }
  // main's lock.wait(20) ends; the JVM's own threads may still wait when it shuts down.
  EXPECT_GE(waiteds, 1);
  EXPECT_LE(waiteds, waits);
  EXPECT_GE(collections, 1);  // System.gc()
  EXPECT_EQ(open, 0);
}

TEST_F(HostRun, AnEventJvmtiCannotGiveIsNotAvailable) {
  // Instruction starts and JNI global reference events have no JVMTI counterpart.
  for (const char* event : {"9", "38", "56"}) {
    JvmRun run = java(agent("k5logprof:" + path("events.txt") + "," + event) + " -cp " + programs() + " CallTree");
    EXPECT_NE(run.exitCode, 0) << event;
    EXPECT_NE(run.err.find(std::string("k5logprof: cannot enable ") + event), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("JVM_OnLoad of"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("total"), std::string::npos);
  }
}

TEST_F(HostRun, BadAgentNamesEndTheVmWithAMessage) {
  struct Case {
    std::string agentOptions;
    std::string expected;
  };
  const Case cases[] = {
      {"", "no agent given"},
      {"NoSuchAgent", "cannot load agent library"},
      {"/nonexistent/libx.so:opt", "cannot load agent library /nonexistent/libx.so"},
  };
  for (const Case& c : cases) {
    JvmRun run = java(agent(c.agentOptions) + " -cp " + programs() + " CallTree");
    EXPECT_NE(run.exitCode, 0) << c.agentOptions;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.agentOptions << ": " << run.err;
  }
}

TEST_F(HostRun, OnlyOneJvmpiProfilerPerVm) {
  JvmRun run = java(agent("k5logprof:" + path("a.txt") + ",46;k5logprof:" + path("b.txt") + ",46") + " -cp " +
                 programs() + " CallTree");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("only one JVMPI profiler"), std::string::npos) << run.err;
}

TEST_F(HostRun, XmlTraceHelpPrintsItsTextAndEndsTheVm) {
  for (const char* options : {"K5PROFILE:help", "K5PROFILE:nonsense", "K5PROFILE"}) {
    JvmRun run = java(agent(options) + " -cp " + programs() + " CallTree");
    EXPECT_EQ(run.exitCode, 0) << options;
    EXPECT_EQ(run.err, xt::kOptionsText) << options;
    EXPECT_EQ(run.out, "") << options;
  }
  JvmRun run = java(agent("K5PROFILE:filters-help") + " -cp " + programs() + " CallTree");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, xt::kFiltersText);
}

// The remote analyzer reads its options from the -Xanalyze: argument the host answers; bad
// options get the help text, good ones install it, and the program runs on either way.
TEST_F(HostRun, TheAnalyzerFindsItsOptionsThroughTheHost) {
  struct Case {
    std::string agentOptions;
    std::string expected;
  };
  const Case cases[] = {
      {"K5PRF24:help", "The Kaltview run-time arguments are:"},
      {buildDir() + "/lib/libK5PRF24.so:st=true,zz=1", "Invalid analyzer command line arguments."},
      {"K5PRF24:bs=70000", "The given buffer size 70000 is too large, using maximum allowable size."},
      {"K5PRF24:tp=0", "Kaltview 2.0 Installed."},
  };
  for (const Case& c : cases) {
    JvmRun run = java(agent(c.agentOptions) + " -cp " + programs() + " CallTree");
    EXPECT_EQ(run.exitCode, 0) << c.agentOptions << ": " << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.agentOptions << ": " << run.out;
    EXPECT_NE(run.out.find("total 162300\n"), std::string::npos) << c.agentOptions;
  }
}

// k5dumpprof asks for heap dumps at each level, an object dump of the graph's root and a
// monitor dump while HeapGraph's graph is complete, and decodes every record of them with
// what the class load events told it.
TEST_F(HostRun, DumpsDecodeToTheKnownGraph) {
  JvmRun run = java(agent("k5dumpprof:" + path("dumps.txt")) + " -cp " + programs() + " HeapGraph");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "graph true\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fileText(path("dumps.txt")),
            "level 2:\n"
            "root=N1\n"
            "N1 HeapGraph$Node next=N2 label=1 kids=[N2,null,N3] numbers=[7,8,9] link=N3 weight=0\n"
            "N2 HeapGraph$Node next=N3 label=2 kids=[] numbers=null link=null weight=42\n"
            "N3 HeapGraph$Node next=N1 label=3 kids=null numbers=null link=java/lang/String weight=0\n"
            "roots: 3+ 5+ 6+\n"
            "level 1:\n"
            "root=N1\n"
            "N1 HeapGraph$Node next=N2 kids=[N2,null,N3] numbers=I[3] link=N3\n"
            "N2 HeapGraph$Node next=N3 kids=[] numbers=null link=null\n"
            "N3 HeapGraph$Node next=N1 kids=null numbers=null link=java/lang/String\n"
            "roots: 3+ 5+ 6+\n"
            "level 0: N1=0 N1.kids=2 N1.numbers=10 N2=0 N2.kids=2 N3=0\n"
            "level 0 lacks none\n"
            "object dump: next=N2 label=1 kids=[N2,null,N3] numbers=[7,8,9] link=N3 weight=0\n"
            "monitor dump: lock owner=main count=1 traces ok\n");
}

// A name as written in the trace: constructors are "&lt;init&gt;".
std::string unescaped(std::string text) {
  for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}}) {
    for (size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at)) text.replace(at, escape.size(), plain);
  }
  return text;
}

// Entries and exits per method, named "Class.method" from the trace's definitions.
struct MethodCalls {
  size_t entries = 0, exits = 0;
};
std::map<std::string, MethodCalls> callsPerMethod(const std::string& trace) {
  std::map<std::string, std::string> classNames, methodNames;
  std::map<std::string, MethodCalls> byId;
  for (const std::string& line : linesOf(trace)) {
    if (line.rfind("<classDef ", 0) == 0) {
      classNames[attribute(line, "classId")] = attribute(line, "name");
    } else if (line.rfind("<methodDef ", 0) == 0) {
      methodNames[attribute(line, "methodId")] = classNames[attribute(line, "classIdRef")] + "." + unescaped(attribute(line, "name"));
    } else if (line.rfind("<methodEntry ", 0) == 0) {
      byId[attribute(line, "methodIdRef")].entries += 1;
    } else if (line.rfind("<methodExit ", 0) == 0) {
      byId[attribute(line, "methodIdRef")].exits += 1;
    }
  }
  std::map<std::string, MethodCalls> byName;
  for (const auto& [id, calls] : byId) {
    MethodCalls& named = byName[methodNames.count(id) != 0 ? methodNames[id] : "?" + id];
    named.entries += calls.entries;
    named.exits += calls.exits;
  }
  return byName;
}

// Both sources of method events: instrumented bytecode and JVMTI's events. A lambda's
// proxy is a hidden class, which is not instrumented: its call is traced only by JVMTI.
TEST_F(HostRun, XmlTraceOfASmallProgram) {
  struct Case {
    const char* methods;
    size_t minimumEntries;
  };
  // Two threads' work of 50 rounds: Square's constructor and area, depth 6 deep, thrower 4
  // deep (left by an exception), the lambda's body and (JVMTI only) its proxy.
  for (const Case& c : {Case{"bytecode", 1300}, Case{"jvmti", 1400}}) {
    SCOPED_TRACE(c.methods);
    methods_ = c.methods;
    write("filters.txt", "+ CallTree*\n- *\n");
    JvmRun run = java(agent("K5PROFILE:file=trace.xml,filters=filters.txt") +
                   " -Xlog:class+load:file=classes.txt -cp " + programs() + " CallTree");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "total 162300\n");
    EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;
    // The JVM's own threads leave frames they entered before the start: no exit without entry.
    EXPECT_EQ(run.err.find("k5profile: Error"), std::string::npos) << run.err;
    std::string trace = fileText(path("trace.xml"));
    EXPECT_EQ(xmlcheck::wellFormed(trace), "");
    size_t entries = 0;
    expectBalanced(trace, &entries);
    EXPECT_GE(entries, c.minimumEntries);
    std::map<std::string, MethodCalls> calls = callsPerMethod(trace);
    EXPECT_EQ(calls["CallTree$Square.<init>"].entries, 100u);
    EXPECT_EQ(calls["CallTree.thrower"].exits, 400u);
    EXPECT_EQ(classDefs(trace, "CallTree"), loggedClasses(fileText(path("classes.txt")), "CallTree"));
    EXPECT_EQ(trace.find("<objMove "), std::string::npos);  // tags never move
    EXPECT_NE(trace.find("<gcFinish "), std::string::npos);
    // Threads: main and worker among the started ones, each once.
    std::multiset<std::string> started;
    for (const std::string& line : linesOf(trace)) {
      if (line.rfind("<threadStart ", 0) == 0) started.insert(attribute(line, "threadName"));
    }
    EXPECT_EQ(started.count("main"), 1u);
    EXPECT_EQ(started.count("worker"), 1u);
  }
}

// Exceptions leaving methods are exits, whichever way method events come: through recursion,
// a constructor, a synchronized method and a finally block; an exception caught where it was
// thrown is none. Constructors that make objects before their this() or super() call are
// entered once, after it.
TEST_F(HostRun, ExitsByExceptionAreBalanced) {
  const std::map<std::string, size_t> expected = {
      {"Unwinding.deep", 100},  // 4 + 3 + 2 + 1 frames a round
      {"Unwinding$Fragile.<init>", 20},
      {"Unwinding$Base.<init>", 30},
      {"Unwinding$Wrapped.<init>", 20},
      {"Unwinding.locked", 10},
      {"Unwinding.withFinally", 10},
      {"Unwinding.catchesItsOwn", 10},
      {"Unwinding.attempt", 40},
      {"Unwinding.main", 1},
  };
  for (const char* methods : {"bytecode", "jvmti"}) {
    SCOPED_TRACE(methods);
    methods_ = methods;
    write("filters.txt", "+ Unwinding*\n- *\n");
    JvmRun run = java(agent("K5PROFILE:file=trace.xml,filters=filters.txt") + " -cp " + programs() + " Unwinding");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "caught 50\n");
    EXPECT_EQ(run.err, "");
    std::string trace = fileText(path("trace.xml"));
    size_t entries = 0;
    expectBalanced(trace, &entries);
    std::map<std::string, MethodCalls> calls = callsPerMethod(trace);
    for (const auto& [method, count] : expected) {
      EXPECT_EQ(calls[method].entries, count) << method;
      EXPECT_EQ(calls[method].exits, count) << method;
    }
  }
}

TEST_F(HostRun, XmlTraceOfJavacOnItsMainPackage) {
  std::system(("mkdir -p '" + path("src/p") + "'").c_str());
  write("src/p/A.java", "package p;\npublic class A { int f(B b) { return b.g() + 1; } }\n");
  write("src/p/B.java", "package p;\npublic class B { int g() { return new C().h(); } }\n");
  write("src/p/C.java", "package p;\nimport java.util.*;\npublic class C { int h() { return List.of(1, 2).size(); } }\n");
  write("filters.txt", "+ com/sun/tools/javac/main/*\n- *\n");
  JvmRun run = java(agent("K5PROFILE:file=trace.xml,filters=filters.txt") +
                 " -Xlog:class+load:file=classes.txt -m jdk.compiler/com.sun.tools.javac.Main -d out src/p/A.java "
                 "src/p/B.java src/p/C.java");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(std::ifstream(path("out/p/C.class")).good());
  EXPECT_EQ(run.err, "");
  std::string trace = fileText(path("trace.xml"));
  EXPECT_EQ(xmlcheck::wellFormed(trace), "");
  size_t entries = 0;
  expectBalanced(trace, &entries);
  EXPECT_GT(entries, 100u);
  std::multiset<std::string> logged = loggedClasses(fileText(path("classes.txt")), "com/sun/tools/javac/main/");
  EXPECT_FALSE(logged.empty());
  EXPECT_EQ(classDefs(trace, "com/sun/tools/javac/main/"), logged);
  // xmllint agrees.
  write("wrapped.xml", "<trace>\n" + trace + "</trace>\n");
  EXPECT_EQ(std::system(("xmllint --noout '" + path("wrapped.xml") + "'").c_str()), 0);
}

}  // namespace
