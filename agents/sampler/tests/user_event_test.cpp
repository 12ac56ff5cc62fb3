// The profiler in one VM (it loads once per process), in calls mode with tracing off at start:
// threads with the excluded names are not profiled, and Java switches tracing with
// TargetProfiling.profUserEvent, 100 on and 101 off (only the low 16 bits count); the native
// is called as Java would between workloads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "k5sim.h"
#include "k5vm.h"

namespace {

using UserEvent = jint (*)(JNIEnv*, jclass, jint);

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SamplerInOneVm, ExcludedThreadNamesAndUserEventsSwitchingTracing) {
  std::string build = getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build";
  char dir[] = "/tmp/qtprof-event-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = std::string(dir) + "/events";
  std::string error;
  K5JavaVM* vm = k5sim_createVM({"-Xlibpath:" + build + "/lib"}, &error);
  ASSERT_NE(vm, nullptr) << error;
  ASSERT_EQ(k5sim_loadAgent(vm, "QTPROF", "pm=calls,of=csv,st=false,fn=" + base, &error), 0) << error;
  void* library = dlopen((build + "/lib/libQTPROF.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto userEvent = reinterpret_cast<UserEvent>(
      dlsym(library, "Java_com_zel_uxa_qtprofiler_runtime_TargetProfiling_profUserEvent"));
  ASSERT_NE(userEvent, nullptr);
  k5sim_initialized(vm);
  JNIEnv* env = reinterpret_cast<JNIEnv*>(vm->mainThread);

  // Threads with the excluded names get no record (their thread-local word stays empty);
  // names that only resemble them are profiled.
  struct Named {
    const char* name;
    bool profiled;
  } names[] = {{"Gc Thread", false}, {"SymcJIT-1", false}, {"SymcJIT-", false}, {"QTPROF-Sampler", false},
               {"Gc Threads", true}, {"SymcJIT", true},    {"gc thread", true}};
  for (const Named& n : names) {
    bool profiled = false;
    std::thread([&] {
      K5VMThread* attached = nullptr;
      if (k5vm_attachSystemDaemonThread(vm, &attached, n.name) != JNI_OK) return;
      profiled = attached->profilerTlsWord != nullptr;
      k5vm_detachCurrentThread(vm);
    }).join();
    EXPECT_EQ(profiled, n.profiled) << n.name;
  }

  auto calls = [&](const char* method) {
    std::string text = std::string("t1 call app/A.") + method + "()V\nt1 return\n";
    ASSERT_EQ(k5sim_playText(vm, text, &error), 0) << error;
  };
  ASSERT_EQ(k5sim_playText(vm, "class app/A\n  method off ()V\n  method on ()V\n  method later ()V\nend\n"
                               "load app/A\nstart t1 name=Worker\n",
                           &error),
            0)
      << error;
  calls("off");
  // Work done while tracing is off is not charged once it is on again.
  ASSERT_EQ(k5sim_playText(vm, "t1 call app/A.off()V\nt1 spin 150\nt1 return\n", &error), 0) << error;
  userEvent(env, nullptr, 100);
  calls("on");
  calls("on");
  userEvent(env, nullptr, 101);
  calls("later");
  userEvent(env, nullptr, 0x10064);  // 100 in the low 16 bits
  calls("later");
  userEvent(env, nullptr, 7);  // nothing
  calls("later");
  userEvent(env, nullptr, 0x10065);
  calls("off");
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);

  std::string raw = readFile(base + ".csv");
  size_t on = raw.find("app/A,on,()V,2,0,");
  ASSERT_NE(on, std::string::npos) << raw;
  EXPECT_LT(std::stol(raw.substr(on + 17)), 50000) << raw;  // microseconds
  // CPU columns depend on timing.
  std::string csv = std::regex_replace(readFile(base + ".csv"), std::regex(R"(,\d+,\d+\n)"), ",N,N\n");
  EXPECT_EQ(csv,
            "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu,"
            "Called class name,Called method name,Called method signature,Callsite count,Callsite lineno\n"
            "app/A,later,()V,2,0,N,N\n"
            "app/A,on,()V,2,0,N,N\n"
            "app/A,off,()V,0,0,N,N\n");
  std::string command = std::string("rm -rf '") + dir + "'";
  (void)std::system(command.c_str());
}

}  // namespace
