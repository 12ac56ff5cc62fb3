// Tests that work in a temporary folder of their own (/tmp/<name>-XXXXXX in dir_), made before
// each test and removed after it, and the reading back of the files a run left there.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace vorktest {

// The whole content of a file ("" when it cannot be read).
inline std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ScratchFolderTest : public ::testing::Test {
 protected:
  // What becomes of the folder after a failed test: removed like any other, or kept for a look.
  enum class AfterFailure { kRemove, kKeep };

  explicit ScratchFolderTest(std::string name, AfterFailure afterFailure = AfterFailure::kRemove)
      : name_(std::move(name)), afterFailure_(afterFailure) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + name_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << pattern;
    dir_ = pattern;
  }
  void TearDown() override {
    if (dir_.empty() || (afterFailure_ == AfterFailure::kKeep && HasFailure())) return;
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::string name_;
  AfterFailure afterFailure_;
};

}  // namespace vorktest
