// The screen: its settings and the colours it keeps.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, ScreenSettingsReachDeviceCapsMetricsAndTheWorkArea) {
  // The arguments are width 480, height 640, 16 bits per pixel and 192 dots per inch; 1 means the
  // setting was taken, 0 (as at the end) means it was refused.
  ASSERT_EQ(1, VorkControl_SetScreen(480, 640, 16, 192));
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(480, GetDeviceCaps(dc, HORZRES));
  EXPECT_EQ(640, GetDeviceCaps(dc, VERTRES));
  EXPECT_EQ(192, GetDeviceCaps(dc, LOGPIXELSY));
  EXPECT_EQ(16, GetDeviceCaps(dc, BITSPIXEL));
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(480, GetSystemMetrics(SM_CXSCREEN));
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(52, work.top);  // the task bar scales with the resolution
  EXPECT_EQ(640, work.bottom);
  UINT lines = 0;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(3u, lines);
  // The setting reaches SPI_GETWHEELSCROLLLINES unchanged, even the special WHEEL_PAGESCROLL
  // value.
  VorkControl_SetWheelScrollLines(WHEEL_PAGESCROLL);
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  EXPECT_EQ(WHEEL_PAGESCROLL, lines);
  // Puts the default of three lines back so later tests see it.
  VorkControl_SetWheelScrollLines(3);
  // A zero width is refused, and so is a depth of 8 bits per pixel.
  EXPECT_EQ(0, VorkControl_SetScreen(0, 10, 16, 96));
  EXPECT_EQ(0, VorkControl_SetScreen(240, 320, 8, 96));
}

TEST(Raster, TheScreenTakesColoursWithoutAlphaAndAtItsDepth) {
  ASSERT_EQ(VorkControl_SetScreen(8, 4, 16, 96), 1);
  Canvas source(2, 1, 32);
  // On a 32-bit surface the word's low bytes are blue 0x56, green 0x34 and red 0x12; the screen
  // drops the top byte.
  reinterpret_cast<uint32_t*>(source.bits)[0] = 0x7F123456;  // alpha 0x7F
  reinterpret_cast<uint32_t*>(source.bits)[1] = 0xFFFFFFFF;
  HDC screen = GetDC(nullptr);
  EXPECT_TRUE(BitBlt(screen, 1, 1, 2, 1, source.dc, 0, 0, SRCCOPY));
  // Blue 0x56 keeps its top five bits, 10, and 10<<3 | 10>>2 gives 0x52; green 0x34 keeps six
  // bits, 13, which widen back to 0x34.
  EXPECT_EQ(VorkControl_ScreenPixel(1, 1), 0x103452);  // rounded to 5-6-5, no alpha
  EXPECT_EQ(VorkControl_ScreenPixel(2, 1), 0xFFFFFF);
  HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  HGDIOBJ old = SelectObject(screen, brush);
  // The brush colour takes the same 5-6-5 rounding as copied pixels, so the last pixel of row 3
  // also reads 0x103452.
  PatBlt(screen, 0, 3, 8, 1, PATCOPY);
  EXPECT_EQ(VorkControl_ScreenPixel(7, 3), 0x103452);
  SelectObject(screen, old);
  DeleteObject(brush);
  // A bitmap compatible with the screen rounds like the screen.
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP compatible = CreateCompatibleBitmap(screen, 2, 2);
  HGDIOBJ displaced = SelectObject(memory, compatible);
  // SetPixel returns the colour actually stored, here as a COLORREF, so it shows the same
  // rounding.
  EXPECT_EQ(SetPixel(memory, 0, 0, RGB(0x12, 0x34, 0x56)), RGB(0x10, 0x34, 0x52));
  SelectObject(memory, displaced);
  DeleteObject(compatible);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Puts back the 240x320 screen the other tests assume.
  VorkControl_SetScreen(240, 320, 16, 96);
}

}  // namespace
