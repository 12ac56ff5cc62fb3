// Failure injection: when armed kinds fire, how VORK_FAULTS is read, and how the core library's
// file seams fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "vork/control.h"
#include "windows.h"

namespace {

// Returns one character per VorkFault_Fires call for the file kind, 'F' when it fires and '.'
// otherwise, so a string shows exactly which calls failed: three calls where only the second fires
// give ".F.".
std::string firesOver(unsigned calls) {
  std::string pattern;
  for (unsigned i = 0; i < calls; ++i) pattern += VorkFault_Fires(VORK_FAULT_FILE) ? 'F' : '.';
  return pattern;
}

TEST(FaultsTest, ArmedKindFailsTheCallsItWasArmedFor) {
  // The first `after` calls pass, then `count` calls fail; a count of 0 fails every call from
  // there on, as {3, 0} gives "...FFF".
  struct Case {
    unsigned after, count;
    const char* pattern;
  } cases[] = {
      {0, 1, "F....."}, {2, 1, "..F..."}, {1, 2, ".FF..."}, {3, 0, "...FFF"},
  };
  for (const Case& c : cases) {
    VorkControl_ArmFault(VORK_FAULT_FILE, c.after, c.count);
    EXPECT_EQ(firesOver(6), c.pattern) << "after " << c.after << " count " << c.count;
    unsigned expected = 0;
    // Counts the 'F's in the pattern, e.g. 2 for ".FF...".
    for (const char* p = c.pattern; *p; ++p) expected += *p == 'F';
    // Each case expects only its own fires, so arming a kind starts its fired count again.
    EXPECT_EQ(VorkControl_FaultsFired(VORK_FAULT_FILE), expected);
    VorkControl_DisarmFault(VORK_FAULT_FILE);
    EXPECT_EQ(firesOver(3), "...");
    EXPECT_EQ(VorkControl_FaultsFired(VORK_FAULT_FILE), expected) << "disarming keeps the count";
  }
  // Other kinds are not touched by arming one.
  VorkControl_ArmFault(VORK_FAULT_SOCKET, 0, 0);
  EXPECT_EQ(firesOver(2), "..");
  VorkControl_DisarmFault(VORK_FAULT_SOCKET);
}

TEST(FaultsTest, ReadsFaultTexts) {
  // A text is comma-separated kind@after entries with an optional *count. "file@1" fails the
  // second call alone, and "vm-memory@0*0" fails every call.
  EXPECT_TRUE(VorkControl_ArmFaults("file@1,vm-memory@0*0"));
  EXPECT_EQ(firesOver(3), ".F.");
  EXPECT_TRUE(VorkFault_Fires(VORK_FAULT_VM_MEMORY));
  EXPECT_TRUE(VorkFault_Fires(VORK_FAULT_VM_MEMORY));
  VorkControl_DisarmFault(VORK_FAULT_VM_MEMORY);
  // An unknown kind, a missing, empty, non-numeric or negative after, or an empty or non-numeric
  // count is refused; one bad entry refuses the whole list.
  for (const char* bad : {"file", "disk@1", "file@", "file@x", "file@1*", "file@-1", "memory@1,file@1*x"}) {
    EXPECT_FALSE(VorkControl_ArmFaults(bad)) << bad;
  }
  EXPECT_EQ(firesOver(2), "..") << "an unreadable text arms nothing";
}

class FaultSeamsTest : public vorktest::DeviceTest {};

TEST_F(FaultSeamsTest, FilesFailWithTheDevicesErrors) {
  // Armed for one call, so only this open fails.
  VorkControl_ArmFault(VORK_FAULT_FILE, 0, 1);
  HANDLE h = CreateFileW(u"\\data.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));

  h = CreateFileW(u"\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  VorkControl_ArmFault(VORK_FAULT_FILE, 0, 1);
  // Set to 99 so the test sees the failing write overwrite it: half of the 8 bytes, 4.
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(h, "abcdefgh", 8, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
  EXPECT_EQ(done, 4u) << "a write failing half-way says what it wrote";
  EXPECT_EQ(readFile("\\data.bin"), "abcd");

  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  VorkControl_ArmFault(VORK_FAULT_FILE, 0, 1);
  char buffer[8];
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 4u);
  CloseHandle(h);
  // Three armings each fired once; the count is 1 because each arming starts it again.
  EXPECT_EQ(VorkControl_FaultsFired(VORK_FAULT_FILE), 1u);
}

TEST_F(FaultSeamsTest, ProgramsReportWhatFiredAtExit) {
  // socket@5 fails only from the sixth socket call, which this run never reaches, hence 0;
  // file@0*0 fails every file call, so only the line's start is checked.
  vorktest::RunResult result = run({"bin/install-package"}, {"VORK_FAULTS=file@0*0,socket@5"});
  EXPECT_NE(result.err.find("vork-faults: socket fired 0\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("vork-faults: file fired "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("vork-faults: memory"), std::string::npos) << "only armed kinds are reported";

  result = run({"bin/install-package"}, {"VORK_FAULTS=file@two"});
  EXPECT_NE(result.err.find("cannot read VORK_FAULTS"), std::string::npos) << result.err;
}

}  // namespace
