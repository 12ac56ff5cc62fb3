// The static class's pictures: SS_BITMAP shows the bitmap it is given, placed at the top left or
// centred, SS_ICON its icon, sized to it, centred or stretched; only pictured statics take an
// image, and only of their kind.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"
#include "support/screenshots.h"

namespace {

using namespace gwestest;

// A 4 x 3 bitmap: red, with a blue top-left pixel.
HBITMAP smallPicture() {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 3);
  ReleaseDC(nullptr, screen);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ displaced = SelectObject(dc, bitmap);
  RECT all{0, 0, 4, 3};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  DeleteObject(red);
  SetPixel(dc, 0, 0, RGB(0, 0, 255));
  SelectObject(dc, displaced);
  DeleteDC(dc);
  return bitmap;
}

TEST_F(SystemControls, BitmapStaticsShowTheirImage) {
  HBITMAP picture = smallPicture();
  HWND corner = child(u"STATIC", SS_BITMAP, 10, 10, 20, 20, 1);
  HWND centred = child(u"STATIC", SS_BITMAP | SS_CENTERIMAGE, 40, 10, 20, 21, 2);
  EXPECT_EQ(0, SendMessageW(corner, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
  SendMessageW(centred, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
  pump();
  EXPECT_EQ(0x0000FF, VorkControl_ScreenPixel(10, 10));
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(13, 12));
  auto background = static_cast<int32_t>(GetSysColor(COLOR_STATIC));
  EXPECT_EQ(background, VorkControl_ScreenPixel(14, 10));  // beside the image: the background
  EXPECT_EQ(background, VorkControl_ScreenPixel(10, 13));
  EXPECT_EQ(0x0000FF, VorkControl_ScreenPixel(40 + 8, 10 + 9));  // (20 - 4) / 2, (21 - 3) / 2
  EXPECT_EQ(background, VorkControl_ScreenPixel(40 + 7, 10 + 9));
  // Setting answers the image replaced; the control never owns it.
  EXPECT_EQ(reinterpret_cast<LRESULT>(picture), SendMessageW(corner, STM_GETIMAGE, IMAGE_BITMAP, 0));
  EXPECT_EQ(reinterpret_cast<LRESULT>(picture), SendMessageW(corner, STM_SETIMAGE, IMAGE_BITMAP, 0));
  pump();
  EXPECT_EQ(background, VorkControl_ScreenPixel(10, 10));
  DestroyWindow(centred);
  BITMAP still{};
  EXPECT_EQ(static_cast<int>(sizeof still), GetObjectW(picture, sizeof still, &still));
  DeleteObject(picture);
}

TEST_F(SystemControls, OnlyPicturedStaticsTakeAnImageOfTheirKind) {
  HBITMAP picture = smallPicture();
  struct Case {
    DWORD style;
    WPARAM kind;
    bool taken;
  } cases[] = {
      {SS_BITMAP, IMAGE_BITMAP, true},
      {SS_BITMAP, IMAGE_ICON, false},
      {SS_ICON, IMAGE_ICON, true},
      {SS_ICON, IMAGE_BITMAP, false},
      {SS_LEFT, IMAGE_BITMAP, false},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " " << c.kind);
    HWND label = child(u"STATIC", c.style, 10, 40, 20, 20, id++, u"text");
    SendMessageW(label, STM_SETIMAGE, c.kind, reinterpret_cast<LPARAM>(picture));
    EXPECT_EQ(c.taken ? reinterpret_cast<LRESULT>(picture) : 0, SendMessageW(label, STM_GETIMAGE, c.kind, 0));
    DestroyWindow(label);
  }
  DeleteObject(picture);
}

TEST_F(SystemControls, IconStaticsFitTheirIconOrCentreOrStretchIt) {
  HBITMAP picture = smallPicture();
  const uint8_t opaque[6] = {0, 0, 0, 0, 0, 0};  // three rows of four 0 bits, given padded to two bytes
  HBITMAP mask = CreateBitmap(4, 3, 1, 1, opaque);
  ICONINFO info{TRUE, 0, 0, mask, picture};
  HICON icon = CreateIconIndirect(&info);
  ASSERT_NE(nullptr, icon);
  const COLORREF blueOnScreen = 0x0000FF, redOnScreen = 0xFF0000;
  struct Case {
    DWORD style;
    RECT asked;
    SIZE kept;
    POINT blue, red;  // where the icon's blue corner and a red pixel land on the screen
  } cases[] = {
      {0, {10, 10, 60, 50}, {4, 3}, {10, 10}, {13, 12}},
      {SS_CENTERIMAGE, {10, 60, 60, 100}, {50, 40}, {10 + 23, 60 + 18}, {10 + 26, 60 + 20}},
      {SS_REALSIZECONTROL, {10, 110, 50, 140}, {40, 30}, {10 + 9, 110 + 9}, {10 + 39, 110 + 29}},
  };
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    HWND label = child(u"STATIC", SS_ICON | c.style, c.asked.left, c.asked.top, c.asked.right - c.asked.left,
                       c.asked.bottom - c.asked.top, id++);
    EXPECT_EQ(0, SendMessageW(label, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(label, STM_GETICON, 0, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(label, STM_GETIMAGE, IMAGE_ICON, 0));
    RECT r;
    GetWindowRect(label, &r);
    EXPECT_EQ(c.kept.cx, r.right - r.left);
    EXPECT_EQ(c.kept.cy, r.bottom - r.top);
    pump();
    EXPECT_EQ(blueOnScreen, VorkControl_ScreenPixel(c.blue.x, c.blue.y));
    EXPECT_EQ(redOnScreen, VorkControl_ScreenPixel(c.red.x, c.red.y));
    DestroyWindow(label);
  }
  // Only an icon static takes the icon messages; the control never owns the icon.
  HWND bitmapStatic = child(u"STATIC", SS_BITMAP, 10, 10, 20, 20, 30);
  EXPECT_EQ(0, SendMessageW(bitmapStatic, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
  EXPECT_EQ(0, SendMessageW(bitmapStatic, STM_GETICON, 0, 0));
  EXPECT_TRUE(DestroyIcon(icon));
  DeleteObject(mask);
  DeleteObject(picture);
}

TEST_F(SystemControls, IconStaticsAsTheScreenShowsThem) {
  // Sized to the icon, the icon in the middle of a larger control, and stretched to the control.
  HICON question = LoadIconW(nullptr, IDI_QUESTION), warning = LoadIconW(nullptr, IDI_WARNING);
  HWND fitted = child(u"STATIC", SS_ICON, 4, 4, 60, 60, 20);
  HWND centred = child(u"STATIC", SS_ICON | SS_CENTERIMAGE, 40, 4, 60, 60, 21);
  HWND stretched = child(u"STATIC", SS_ICON | SS_REALSIZECONTROL, 104, 4, 64, 40, 22);
  SendMessageW(fitted, STM_SETICON, reinterpret_cast<WPARAM>(question), 0);
  SendMessageW(centred, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(warning));
  SendMessageW(stretched, STM_SETICON, reinterpret_cast<WPARAM>(question), 0);
  pump();
  expectScreenMatchesReference("icon-statics", 0, 0, 172, 68);
}

}  // namespace
