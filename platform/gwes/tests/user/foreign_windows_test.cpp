// Other processes' windows beside the process's own, and null windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "device_fixture.h"
#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// Uses the device fixture, whose writeFile and readFile work under the device root.
class ForeignWindows : public vorktest::DeviceTest {};

TEST_F(ForeignWindows, AreFoundByClassAndTitleAndRecordWhatTheyAreSent) {
  // A file in windows/ named after a class declares a foreign window. Its first line, with the
  // line ending stripped, is the title, so "more" is ignored.
  writeFile("windows/WCE_BTTRAY", "Bluetooth Console\r\nmore\n");
  EXPECT_EQ(FindWindowW(u"WCE_BTTRAY", u"Other"), nullptr);
  EXPECT_EQ(FindWindowW(u"NoSuchClass", nullptr), nullptr);
  HWND tray = FindWindowW(u"WCE_BTTRAY", u"Bluetooth Console");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(FindWindowW(u"WCE_BTTRAY", nullptr), tray);  // any title
  // A send answers 0 and a post answers TRUE, and each appends a line to the class's .messages
  // file: message number, wParam unsigned, lParam signed. WM_COMMAND is 273 and WM_USER + 1 is
  // 1025.
  EXPECT_EQ(SendMessageW(tray, WM_COMMAND, 4097, 0), 0);
  EXPECT_TRUE(PostMessageW(tray, WM_USER + 1, 0xFFFFFFFFu, -5));
  EXPECT_EQ(readFile("windows/WCE_BTTRAY.messages"), "273 4097 0\n1025 4294967295 -5\n");
  // A class name that climbs out of the windows folder finds nothing.
  EXPECT_EQ(FindWindowW(u"../registry.reg", nullptr), nullptr);  // class names are not paths
}

TEST_F(WindowSystem, OtherProcessesWindowsStillWorkBesideOwnOnes) {
  std::string folder = std::string(VorkControl_DeviceRoot()) + "/windows";
  // Here the folder and the declaration are written by hand under VorkControl_DeviceRoot, with a
  // title line only.
  std::system(("mkdir -p " + folder).c_str());
  FILE* declared = std::fopen((folder + "/Tray").c_str(), "w");
  ASSERT_NE(nullptr, declared);
  std::fputs("Tray Window\n", declared);
  std::fclose(declared);
  HWND tray = FindWindowW(u"Tray", nullptr);
  ASSERT_NE(nullptr, tray);
  EXPECT_TRUE(IsWindow(tray));
  EXPECT_EQ(0, SendMessageW(tray, WM_USER + 9, 1, 2));
  EXPECT_TRUE(PostMessageW(tray, WM_USER + 9, 3, 4));
  FILE* log = std::fopen((folder + "/Tray.messages").c_str(), "r");
  ASSERT_NE(nullptr, log);
  char line[64];
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, log));
  std::fclose(log);
  // Only the first logged line is read, which is the send. WM_USER + 9 is 1033.
  EXPECT_STREQ("1033 1 2\n", line);
}

// No fixture is needed: calls on a null window fail and set ERROR_INVALID_WINDOW_HANDLE.
TEST(NullWindows, AreHarmless) {
  EXPECT_FALSE(ShowWindow(nullptr, SW_HIDE));
  EXPECT_EQ(SendMessageW(nullptr, WM_COMMAND, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
