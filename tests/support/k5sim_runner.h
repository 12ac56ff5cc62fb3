// Tests that play workloads through the substitute VM's runner (bin/k5sim of the build in
// VORK_BUILD_DIR) with an agent loaded by a -X option: each test works in a temporary folder
// of its own, where the runner starts and the agent writes its files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "scratch_folder.h"

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class K5simRunnerTest : public vorktest::ScratchFolderTest {
 protected:
  // prefix names the temporary folders (/tmp/<prefix>-XXXXXX).
  explicit K5simRunnerTest(std::string prefix) : ScratchFolderTest(std::move(prefix)) {}

  void SetUp() override {
    ScratchFolderTest::SetUp();
    const char* build = std::getenv("VORK_BUILD_DIR");
    runner_ = std::string(build != nullptr ? build : "build") + "/bin/k5sim";
  }

  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }
  void writeFile(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string readFile(const std::string& name) const { return vorktest::fileText(path(name)); }

  // Plays the workload (saved as workload.k5w) with the one runner option that loads the agent,
  // e.g. "-Xrunqtprof:pm=calls"; the runner's output goes to out.txt and err.txt.
  RunResult runWorkload(const std::string& agentOption, const std::string& workload) {
    writeFile("workload.k5w", workload);
    std::string command = "cd '" + dir_ + "' && '" + runner_ + "' '" + agentOption + "' '" + path("workload.k5w") +
                          "' > '" + path("out.txt") + "' 2> '" + path("err.txt") + "'";
    int status = std::system(command.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile("out.txt");
    r.err = readFile("err.txt");
    return r;
  }

 private:
  std::string runner_;
};
