// System colours and the system's message texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, SystemColoursAndMessageTexts) {
  // Or-ing SYS_COLOR_INDEX_FLAG into the index must not change the colour answered.
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOW | SYS_COLOR_INDEX_FLAG));
  EXPECT_EQ(RGB(255, 255, 255), GetSysColor(COLOR_WINDOW));
  // Index 27 is out of range, so the answer is 0 and the next line checks that the last error
  // became ERROR_INVALID_PARAMETER.
  EXPECT_EQ(0u, GetSysColor(27));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_NE(nullptr, GetSysColorBrush(COLOR_BTNFACE));

  LPWSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text itself and stores its
  // pointer through the buffer argument, hence &text cast to LPWSTR; that text must be released
  // with LocalFree.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(u"The system cannot find the file specified.\r\n", std::u16string(text));
  LocalFree(text);
  // Message number 99999 has no system text, so the call answers 0.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0,
                               reinterpret_cast<LPWSTR>(&text), 0, nullptr));
  EXPECT_EQ(317u, GetLastError());
  WCHAR small[4];
  // Four characters cannot hold the access-denied text, so the call answers 0.
  EXPECT_EQ(0u, FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 4, nullptr));

  MessageBeep(0);
  // The beep is checked through the device's sound log, whose first line names the beep type.
  std::string log = std::string(VorkControl_DeviceRoot()) + "/sound.log";
  FILE* in = std::fopen(log.c_str(), "r");
  ASSERT_NE(nullptr, in);
  char line[32] = {};
  ASSERT_NE(nullptr, std::fgets(line, sizeof line, in));
  std::fclose(in);
  EXPECT_STREQ("beep 0\n", line);
}

}  // namespace
