// Soak: the sampler at its smallest period (1 ms, cpu mode) for a long time (VORK_SOAK_SECONDS,
// default 600). A VM on the substitute runs the profiler while two threads call into a few
// methods and work there, over and over (and threads come and go now and then). Prints this
// process's descriptors, threads and resident memory before, at half time and after; fails when
// a round fails, the profile is missing at the end, or descriptors or threads were left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "k5sim.h"
#include "process_figures.h"

namespace {

std::string buildDir() { return getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build"; }

const char* const kClasses = R"(class soak/Report source=Report.java
  method build ()V lines=0:20,8:22
  method sum (I)J static lines=0:40
  method format ()Ljava/lang/String; lines=0:50
end
load soak/Report
)";

// One round: the long-lived worker sums and formats and the helper formats, both doing real
// work; every hundredth round a short-lived thread comes and goes as well. (The substitute's
// thread library keeps a small record of every thread ever started, so new threads every round
// would grow the process by themselves.)
const char* const kRound = R"(worker call soak/Report.build()V pc=8
worker call soak/Report.sum(I)J
worker spin 15
worker return
worker call soak/Report.format()Ljava/lang/String;
worker spin 5
worker return
worker return
helper call soak/Report.format()Ljava/lang/String;
helper spin 10
helper return
)";
const char* const kPasser = R"(start passer name=Passer
passer call soak/Report.format()Ljava/lang/String;
passer spin 2
passer return
passer end
)";

}  // namespace

int main() {
  const long seconds = vorktest::soakSeconds(600);
  char folder[] = "/tmp/sampler-soak-XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) return 2;
  std::string error;
  K5JavaVM* vm = k5sim_createVM({"-Xlibpath:" + buildDir() + "/lib", "-Xrunqtprof:pm=cpu,sp=1,of=xml,fn=soak"}, &error);
  if (!vm || k5sim_loadAgents(vm, &error) != 0) {
    std::fprintf(stderr, "sampler_soak: no VM with the sampler: %s\n", error.c_str());
    return 2;
  }
  k5sim_initialized(vm);
  if (k5sim_playText(vm, kClasses, &error) != 0 ||
      k5sim_playText(vm, std::string("start worker name=Worker\nstart helper name=Helper\n") + kRound + kPasser,
                     &error) != 0) {
    std::fprintf(stderr, "sampler_soak: %s\n", error.c_str());
    return 2;
  }
  vorktest::ProcessFigures before, half, after;
  long rounds = vorktest::soakFor(seconds, [&](long round) {
    if (k5sim_playText(vm, kRound, &error) != 0 || (round % 100 == 99 && k5sim_playText(vm, kPasser, &error) != 0)) {
      std::fprintf(stderr, "sampler_soak: round %ld: %s\n", round, error.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
  }, &before, &half, &after);
  if (rounds < 0) return 1;
  k5sim_shutdown(vm, 0);
  k5sim_destroyVM(vm);
  struct stat profile {};
  bool written = stat("soak.fdo", &profile) == 0 && profile.st_size > 0;
  std::printf("%ld s, %ld rounds, profile %lld bytes; resident after / before %.3f, after / half %.3f\n", seconds,
              rounds, written ? static_cast<long long>(profile.st_size) : 0LL,
              vorktest::residentRatio(after, before),
              vorktest::residentRatio(after, half));
  std::string command = std::string("rm -rf '") + folder + "'";
  (void)std::system(command.c_str());

  if (!written) std::printf("FAILED: no profile at the end\n");
  if (after.descriptors > before.descriptors || after.threads > before.threads)
    std::printf("FAILED: descriptors or threads were left behind\n");
  return written && after.descriptors <= before.descriptors && after.threads <= before.threads ? 0 : 1;
}
