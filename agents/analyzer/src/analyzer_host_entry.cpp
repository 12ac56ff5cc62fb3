// The analyzer's entry point as an agent of a VM host other than the K5 VM (K5PRF24 through
// the JVMTI host on OpenJDK). The K5 VM installs the analyzer through K5VMDllMain and calls
// this entry with its own record, where there is nothing to do. Through a host the analyzer
// reads its options where it always does, the -Xanalyze: argument, which the host answers:
// a bad option list gets the help text, as in the K5 VM. The tracing itself needs the K5
// VM's hooks and does not run in such a VM yet: the analyzer stays out and says so.
#include <cstdio>
#include <cstring>
#include <string>

#include "analyzer.h"
#include "host_vm.h"

extern "C" __attribute__((visibility("default"))) jint JNICALL JVM_OnLoad(JavaVM* vm, char*, void*) {
  const HostVmServices* services = hostVmServices(vm);
  if (services == nullptr) return 0;
  const char* argument = services->findArgument != nullptr ? services->findArgument("-Xanalyze:") : nullptr;
  const char* colon = argument != nullptr ? std::strchr(argument, ':') : nullptr;
  const char* optionText = colon != nullptr ? colon + 1 : "NULL";
  std::string text;
  AnalyzerSettings settings = defaultAnalyzerSettings();
  MessageSink sink{nullptr, &text};
  if (parseAnalyzerOptions(optionText, &settings, sink)) {
    text += "Kaltview cannot trace in this VM yet: not installed.\n";
  } else {
    text += "Invalid analyzer command line arguments.\n";
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
