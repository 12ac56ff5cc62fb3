// Starting a real JVM as a child process of a test: the build folder the test runs from and,
// in a sanitizer build, the environment that hands the JVM the sanitizer runtime first.
#pragma once

#include <cstdlib>
#include <string>

namespace vorktest {

// The build folder (VORK_BUILD_DIR), or the current one.
inline std::string buildDir() {
  const char* dir = std::getenv("VORK_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

// Shell variable settings to put before the java command: in a sanitizer build (the runtime in
// VORK_JVM_PRELOAD) the JVM gets the runtime first, as in the JUnit runs, and the runtime lets
// the JVM use SIGSEGV for its own purposes and allocate on its own terms; "" otherwise.
inline std::string jvmSanitizerEnvironment() {
  const char* preload = std::getenv("VORK_JVM_PRELOAD");
  if (preload == nullptr || *preload == 0) return "";
  return std::string("LD_PRELOAD='") + preload +
         "' ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0 ";
}

}  // namespace vorktest
