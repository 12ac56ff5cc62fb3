// The cursor in screenshots.
#include <gtest/gtest.h>

#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(ControlServices, TheCurrentCursorShowsInScreenshotsAtThePointer) {
  HWND top = make(WS_VISIBLE, 0, 30, 100, 100);
  pump();
  SetCursorPos(50, 60);
  int32_t under = VorkControl_ScreenPixel(50, 60);
  SetCursor(nullptr);
  EXPECT_EQ(under, VorkControl_ScreenshotPixel(50, 60));  // no cursor: the screen alone

  SetCursor(LoadCursorW(nullptr, IDC_ARROW));  // the tip is the hot spot
  EXPECT_EQ(0x000000, VorkControl_ScreenshotPixel(50, 60));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenshotPixel(51, 62));
  EXPECT_EQ(under, VorkControl_ScreenshotPixel(49, 59));
  EXPECT_EQ(VorkControl_ScreenPixel(70, 90), VorkControl_ScreenshotPixel(70, 90));

  SetCursor(LoadCursorW(nullptr, IDC_WAIT));  // centred on the pointer
  EXPECT_EQ(0x000000, VorkControl_ScreenshotPixel(45, 53));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenshotPixel(50, 54));

  // The saved picture carries it too: the framebuffer itself is untouched.
  std::string path = std::string(VorkControl_DeviceRoot()) + "/cursor.png";
  ASSERT_EQ(1, VorkControl_SaveScreenPng(path.c_str()));
  EXPECT_EQ(under, VorkControl_ScreenPixel(50, 60));
  SetCursor(nullptr);
  (void)top;
}

}  // namespace
