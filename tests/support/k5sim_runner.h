// Tests that play workloads through the substitute VM's runner (bin/k5sim of the build in
// VORK_BUILD_DIR) with an agent loaded by a -X option: each test works in a temporary folder
// of its own, where the runner starts and the agent writes its files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class K5simRunnerTest : public ::testing::Test {
 protected:
  // prefix names the temporary folders (/tmp/<prefix>-XXXXXX).
  explicit K5simRunnerTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    const char* build = std::getenv("VORK_BUILD_DIR");
    runner_ = std::string(build != nullptr ? build : "build") + "/bin/k5sim";
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::string command = "rm -rf '" + dir_ + "'";
    (void)std::system(command.c_str());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }
  void writeFile(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string readFile(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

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
  std::string prefix_;
  std::string dir_, runner_;
};
