// Painting: update areas, the paint cycle, frames and clipping by other windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, PaintingComesLastAndDrawsIntoTheFramebuffer) {
  HWND w = make(WS_VISIBLE, 10, 40, 50, 30);
  auto taken = pump();
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(WM_PAINT, taken.back().message);
  EXPECT_TRUE(received(WM_ERASEBKGND));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenPixel(10, 40));  // the class brush
  EXPECT_NE(0xFFFFFF, VorkControl_ScreenPixel(9, 40));   // the desktop beside it
  HDC dc = GetDC(w);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT inside{0, 0, 5, 5}, outside{45, 25, 200, 200};
  FillRect(dc, &inside, red);
  FillRect(dc, &outside, red);  // clipped to the client area
  EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 1, 1));
  SetPixel(dc, 2, 2, RGB(0x13, 0x57, 0x9B));
  EXPECT_EQ(RGB(0x10, 0x55, 0x9C), GetPixel(dc, 2, 2));  // stored at 16 bits per pixel
  ReleaseDC(w, dc);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(10, 40));
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(59, 69));
  EXPECT_NE(0xFF0000, VorkControl_ScreenPixel(60, 70));

  std::string path = std::string(VorkControl_DeviceRoot()) + "/screen.png";
  ASSERT_EQ(1, VorkControl_SaveScreenPng(path.c_str()));
  FILE* png = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, png);
  unsigned char head[24];
  ASSERT_EQ(24u, std::fread(head, 1, 24, png));
  std::fclose(png);
  EXPECT_EQ(0, std::memcmp(head, "\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(240, head[18] << 8 | head[19]);  // width in the header
  EXPECT_EQ(320, head[22] << 8 | head[23]);
  EXPECT_EQ(0, VorkControl_SaveScreenPng("/nonexistent/dir/x.png"));
}

TEST_F(WindowSystem, UpdateAreasGrowShrinkAndPaintOnDemand) {
  HWND top = make(WS_VISIBLE, 0, 40, 200, 200);
  HWND kid = make(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top);
  pump();
  RECT r;
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  RECT a{0, 0, 5, 5}, b{15, 15, 70, 80};
  InvalidateRect(top, &a, FALSE);
  InvalidateRect(top, &b, FALSE);
  ASSERT_TRUE(GetUpdateRect(top, &r, FALSE));
  EXPECT_EQ(0, r.left);
  EXPECT_EQ(0, r.top);
  EXPECT_EQ(70, r.right);  // one rectangle around both
  EXPECT_EQ(80, r.bottom);
  EXPECT_TRUE(GetUpdateRect(kid, &r, FALSE));  // the parent does not clip its children
  RECT part{0, 0, 10, 10};
  ValidateRect(top, &part);  // leaves the rest
  EXPECT_TRUE(GetUpdateRect(top, nullptr, FALSE));
  seen.clear();
  UpdateWindow(top);  // paints at once, without the queue
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(WM_PAINT, seen.front().message);
  EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
  ValidateRect(kid, nullptr);
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  ShowWindow(kid, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(kid));
  EXPECT_TRUE(GetUpdateRect(top, &r, FALSE));  // where the child was
  EXPECT_EQ(10, r.left);
  EXPECT_EQ(-1, GetMessageW(&m, reinterpret_cast<HWND>(0x4444), 0, 0));
  EXPECT_EQ(nullptr, SetParent(top, kid));  // no window becomes its own ancestor
}

TEST_F(WindowSystem, TheSystemDrawsFramesAndCaptions) {
  HWND w = CreateWindowExW(0, u"Recorder", u"Meter", WS_VISIBLE | WS_CAPTION | WS_VSCROLL, 20, 40, 150, 120,
                           nullptr, nullptr, nullptr, nullptr);
  created.push_back(w);
  pump();
  auto rgb = [](int colour) {  // as a 16-bit screen stores it
    DWORD c = GetSysColor(colour);
    int r = GetRValue(c) >> 3, g = GetGValue(c) >> 2, b = GetBValue(c) >> 3;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
  };
  EXPECT_EQ(rgb(COLOR_WINDOWFRAME), VorkControl_ScreenPixel(20, 40));
  EXPECT_EQ(rgb(COLOR_ACTIVECAPTION), VorkControl_ScreenPixel(160, 42));
  int captionText = 0;
  for (int x = 21; x < 80; ++x) {
    for (int y = 41; y < 41 + GetSystemMetrics(SM_CYCAPTION); ++y) captionText += VorkControl_ScreenPixel(x, y) == rgb(COLOR_CAPTIONTEXT);
  }
  EXPECT_GT(captionText, 10);  // the title
  EXPECT_EQ(rgb(COLOR_SCROLLBAR), VorkControl_ScreenPixel(165, 100));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenPixel(100, 100));  // the client area, erased
}

TEST_F(WindowSystem, DrawingIsClippedBySiblingsAboveChildrenAndOtherWindows) {
  HWND top = make(WS_VISIBLE | WS_CLIPCHILDREN, 0, 40, 200, 200);
  HWND lower = make(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 10, 10, 50, 50, top);
  HWND upper = make(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 40, 40, 50, 50, top);
  pump();
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  RECT all{0, 0, 200, 200};
  HDC dc = GetDC(upper);
  FillRect(dc, &all, green);
  ReleaseDC(upper, dc);
  dc = GetDC(lower);
  FillRect(dc, &all, blue);
  ReleaseDC(lower, dc);
  EXPECT_EQ(0x0000FF, VorkControl_ScreenPixel(15, 55));   // the lower child
  EXPECT_EQ(0x00FF00, VorkControl_ScreenPixel(45, 85));   // the upper child covers the overlap
  dc = GetDC(top);
  FillRect(dc, &all, blue);
  ReleaseDC(top, dc);
  EXPECT_EQ(0x00FF00, VorkControl_ScreenPixel(80, 120));  // the parent clips its children
  EXPECT_EQ(0x0000FF, VorkControl_ScreenPixel(150, 150));

  HWND cover = make(WS_VISIBLE, 100, 100, 100, 100);
  pump();
  dc = GetDC(top);
  FillRect(dc, &all, green);
  ReleaseDC(top, dc);
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenPixel(150, 150));  // the window on top keeps its pixels
  int desktop = VorkControl_ScreenPixel(230, 300);
  DestroyWindow(cover);
  EXPECT_EQ(desktop, VorkControl_ScreenPixel(199, 250));   // the desktop shows where it was
  pump();                                                  // and the window under it repaints
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenPixel(150, 150));
  DeleteObject(blue);
  DeleteObject(green);
}

TEST_F(ControlServices, RedrawFlagsInvalidateEraseValidateAndPaintAtOnce) {
  HWND top = make(WS_VISIBLE | WS_CLIPCHILDREN, 0, 30, 100, 100);
  HWND child = make(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top);
  pump();
  seen.clear();
  RECT r;

  // Invalidate, erase, internal paint, all children: both wait with erase pending.
  ASSERT_TRUE(RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_INTERNALPAINT | RDW_ALLCHILDREN));
  EXPECT_TRUE(GetUpdateRect(top, &r, FALSE));
  EXPECT_TRUE(GetUpdateRect(child, &r, FALSE));
  EXPECT_EQ((RECT{0, 0, 20, 20}).right, r.right);
  pump();
  EXPECT_EQ(1, count(WM_ERASEBKGND, top));
  EXPECT_EQ(1, count(WM_ERASEBKGND, child));

  // Without RDW_ALLCHILDREN a window that clips its children leaves them alone.
  seen.clear();
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE);
  EXPECT_FALSE(GetUpdateRect(child, &r, FALSE));
  pump();
  EXPECT_EQ(1, count(WM_PAINT, top));
  EXPECT_EQ(0, count(WM_ERASEBKGND, top));  // no erase asked for

  // Validation drops what was waiting, children included.
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  RedrawWindow(top, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  EXPECT_FALSE(GetUpdateRect(child, &r, FALSE));

  // RDW_UPDATENOW paints before it returns, the parent before the child.
  seen.clear();
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ASSERT_EQ(2, count(WM_PAINT, top) + count(WM_PAINT, child));
  EXPECT_EQ(top, seen.front().hwnd);

  // An internal paint asks for WM_PAINT with an empty update area.
  RedrawWindow(child, nullptr, nullptr, RDW_VALIDATE);
  RedrawWindow(child, &r, nullptr, RDW_INVALIDATE | RDW_INTERNALPAINT);
  RECT empty{0, 0, 0, 0};
  RedrawWindow(child, nullptr, nullptr, RDW_VALIDATE);
  RedrawWindow(child, &empty, nullptr, RDW_INVALIDATE | RDW_INTERNALPAINT);
  EXPECT_TRUE(GetUpdateRect(child, &r, FALSE));
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_FALSE(RedrawWindow(reinterpret_cast<HWND>(0x7), nullptr, nullptr, RDW_INVALIDATE));
}

}  // namespace
