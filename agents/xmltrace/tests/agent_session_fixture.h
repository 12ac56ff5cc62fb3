// The agent under test: the stand-in JVMPI table and port services installed, a scratch
// folder for traces and filters, and helpers that send the agent one event each.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "xml_check.h"

namespace {

using fake::Element;
using fake::idOf;

// Each test owns a World in world_ and reaches it through the global fake::world; the static
// helpers touch only that pointer and xt::agent, and every event they build goes straight into
// xt::agentNotifyEvent.
class XmlTraceAgent : public ::testing::Test {
 protected:
  // fake::world is set first, then the agent is given the address of table_, so table_ must stay
  // alive for as long as the agent can take events.
  void SetUp() override {
    fake::world = &world_;
    table_ = fake::makeInterface();
    xt::agent.jvmpi = &table_;
    xt::agent.port = fake::makePort();
    // mkdtemp rewrites the trailing XXXXXX in place, hence a writable array rather than a literal;
    // if it fails, the ASSERT ends SetUp before dir_ is set.
    char dir[] = "/tmp/xmltrace-agent-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // Frees each method stack still held in the world's thread storage; entries already released
    // are null, and free(nullptr) does nothing.
    for (auto& entry : world_.tls) std::free(entry.second);
    // The agent is reset before the world pointer is cleared, then the scratch folder is removed
    // with its traces and filters.
    xt::agentReset();
    fake::world = nullptr;
    std::string command = "rm -rf '" + dir_ + "'";
    (void)std::system(command.c_str());
  }

  std::string path(const char* name) const { return dir_ + "/" + name; }
  void writeFile(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string readFile(const char* name) const {
    std::ifstream in(path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns the agent's start result: 0 when it is ready for events, -1 when it printed help or
  // failed.
  jint start(const std::string& options) { return xt::agentStart(options.c_str()); }
  // Starts with a file printer and the given filters text.
  void startToFile(const std::string& extra = "", const char* filters = nullptr) {
    // Without a filters text the option names none.txt, which is never written, instead of leaving
    // the default filters.txt in force.
    std::string options = "file=" + path("trace.xml");
    if (filters != nullptr) {
      writeFile("filters.txt", filters);
      options += ",filters=" + path("filters.txt");
    } else {
      options += ",filters=" + path("none.txt");
    }
    if (!extra.empty()) options += "," + extra;
    ASSERT_EQ(start(options), 0) << world_.errors;
  }
  // Shut-down from thread 1 ends the trace; the file is then checked as well-formed XML before it
  // is split into elements.
  std::vector<Element> finishTrace() {
    send(JVMPI_EVENT_JVM_SHUT_DOWN, env(1));
    std::string text = readFile("trace.xml");
    EXPECT_EQ(xmlcheck::wellFormed(text), "") << text;
    return fake::elements(text);
  }

  // Thread n gets an address-shaped id 0x100 apart from the next: env(1) is 0x7f1200000100, env(2)
  // is 0x7f1200000200.
  static JNIEnv* env(int n) { return idOf<JNIEnv*>(0x7f1200000000ull + static_cast<uintptr_t>(n) * 0x100); }
  static JVMPI_Event event(jint type, JNIEnv* e) {
    JVMPI_Event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.event_type = type;
    ev.env_id = e;
    return ev;
  }
  static void send(jint type, JNIEnv* e) {
    JVMPI_Event ev = event(type, e);
    xt::agentNotifyEvent(&ev);
  }
  static void entry(JNIEnv* e, uintptr_t method, uintptr_t receiver = 0) {
    JVMPI_Event ev = event(JVMPI_EVENT_METHOD_ENTRY2, e);
    ev.u.method_entry2.method_id = idOf<jmethodID>(method);
    ev.u.method_entry2.obj_id = idOf<jobjectID>(receiver);
    xt::agentNotifyEvent(&ev);
  }
  static void exitMethod(JNIEnv* e, uintptr_t method) {
    JVMPI_Event ev = event(JVMPI_EVENT_METHOD_EXIT, e);
    ev.u.method.method_id = idOf<jmethodID>(method);
    xt::agentNotifyEvent(&ev);
  }
  static void alloc(JNIEnv* e, uintptr_t object, uintptr_t klass, jint isArray = 0, jint size = 24) {
    JVMPI_Event ev = event(JVMPI_EVENT_OBJECT_ALLOC, e);
    ev.u.obj_alloc.obj_id = idOf<jobjectID>(object);
    ev.u.obj_alloc.class_id = idOf<jobjectID>(klass);
    ev.u.obj_alloc.is_array = isArray;
    ev.u.obj_alloc.size = size;
    xt::agentNotifyEvent(&ev);
  }
  static void freeObject(JNIEnv* e, uintptr_t object) {
    JVMPI_Event ev = event(JVMPI_EVENT_OBJECT_FREE, e);
    ev.u.obj_free.obj_id = idOf<jobjectID>(object);
    xt::agentNotifyEvent(&ev);
  }
  static void moveObject(JNIEnv* e, uintptr_t from, uintptr_t to) {
    JVMPI_Event ev = event(JVMPI_EVENT_OBJECT_MOVE, e);
    ev.u.obj_move.obj_id = idOf<jobjectID>(from);
    ev.u.obj_move.new_obj_id = idOf<jobjectID>(to);
    xt::agentNotifyEvent(&ev);
  }
  // A class with two methods: <init> (id klass+1) and run (id klass+2).
  static void loadClass(JNIEnv* e, const char* name, uintptr_t klass, const char* source = "Some.java") {
    // The methods array lives only in this stack frame, so whatever the agent keeps of it must be
    // taken during agentNotifyEvent.
    JVMPI_Method methods[2] = {
        {const_cast<char*>("<init>"), const_cast<char*>("()V"), 0, 0, idOf<jmethodID>(klass + 1)},
        {const_cast<char*>("run"), const_cast<char*>("(Ljava/lang/String;)V"), 3, 9, idOf<jmethodID>(klass + 2)}};
    JVMPI_Event ev = event(JVMPI_EVENT_CLASS_LOAD, e);
    ev.u.class_load.class_name = name;
    ev.u.class_load.source_name = const_cast<char*>(source);
    ev.u.class_load.num_methods = 2;
    ev.u.class_load.methods = methods;
    ev.u.class_load.class_id = idOf<jobjectID>(klass);
    xt::agentNotifyEvent(&ev);
    // After the event, each method id is mapped to its class in the world's methodClass map.
    world()->methodClass[idOf<jmethodID>(klass + 1)] = idOf<jobjectID>(klass);
    world()->methodClass[idOf<jmethodID>(klass + 2)] = idOf<jobjectID>(klass);
  }
  static fake::World* world() { return fake::world; }
  static std::string id(uintptr_t value) { return std::to_string(static_cast<long long>(value)); }
  // The thread id written in records is expected to be the env address plus 0x10000, printed in
  // decimal; for env(1) that is 0x7f1200010100.
  static std::string threadId(int n) { return id(reinterpret_cast<uintptr_t>(env(n)) + 0x10000); }
  static std::vector<const Element*> named(const std::vector<Element>& all, const std::string& name) {
    // Returns pointers into all, valid only as long as that vector lives.
    std::vector<const Element*> out;
    for (const Element& e : all)
      if (e.name == name) out.push_back(&e);
    return out;
  }

  fake::World world_;
  JVMPI_Interface table_;
  std::string dir_;
};

}  // namespace
