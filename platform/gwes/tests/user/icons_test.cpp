// Icons: made from a mask and an image, drawn transparent where the mask says, the system
// icons, and the handles' lifetime.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/gwes_fixture.h"
#include "support/screenshots.h"

namespace {

using namespace gwestest;

const COLORREF blue = RGB(0, 0, 255), red = RGB(255, 0, 0);

// A 4 x 4 monochrome bitmap from one byte per row (the high four bits, leftmost first).
HBITMAP monochrome(const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> bits(rows.size() * 2, 0);  // rows given padded to two bytes
  for (size_t i = 0; i < rows.size(); ++i) bits[i * 2] = rows[i];
  return CreateBitmap(4, static_cast<int>(rows.size()), 1, 1, bits.data());
}

// A 4 x 4 colour icon whose left half is transparent and right half red.
HICON halfRedIcon() {
  HBITMAP mask = monochrome({0xC0, 0xC0, 0xC0, 0xC0});  // 1: keep what is there
  std::vector<uint32_t> pixels(16, 0);
  for (int y = 0; y < 4; ++y) pixels[y * 4 + 2] = pixels[y * 4 + 3] = 0x00FF0000;
  HBITMAP image = CreateBitmap(4, 4, 1, 32, pixels.data());
  ICONINFO info{TRUE, 0, 0, mask, image};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);  // the icon keeps copies
  DeleteObject(image);
  return icon;
}

std::string row(const Canvas& canvas, int y, COLORREF ink) { return canvas.picture(ink).substr(y * (canvas.width + 1), canvas.width); }

TEST(Icons, ColourIconsDrawTheirImageWhereTheMaskIsClear) {
  int before = VorkControl_GdiObjectCount();
  HICON icon = halfRedIcon();
  ASSERT_NE(nullptr, icon);
  struct Case {
    UINT flags;
    int size;
    const char* redRow;
    const char* blueRow;
  } cases[] = {
      {DI_NORMAL, 0, "..##", "##.."},                  // the icon's own size
      {DI_NORMAL, 8, "....####", "####...."},          // stretched
      {DI_IMAGE, 0, "..##", "...."},                   // the image alone covers everything
      {DI_MASK, 0, "....", "##.."},                    // the mask alone clears the opaque part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    int side = c.size ? c.size : 4;
    Canvas canvas(side, side, 32);
    canvas.fill(blue);
    EXPECT_TRUE(DrawIconEx(canvas.dc, 0, 0, icon, c.size, c.size, 0, nullptr, c.flags));
    EXPECT_EQ(c.redRow, row(canvas, side - 1, red));
    EXPECT_EQ(c.blueRow, row(canvas, side - 1, blue));
  }
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP mask{};
  GetObjectW(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(4, mask.bmWidth);
  EXPECT_NE(nullptr, info.hbmColor);
  DeleteObject(info.hbmMask);
  DeleteObject(info.hbmColor);
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(before, VorkControl_GdiObjectCount());  // nothing of the icon is left behind
}

TEST(Icons, MonochromeIconsKeepInvertClearOrSet) {
  // The mask above the image: per pixel (mask, image) = (1, 0) keeps, (1, 1) inverts,
  // (0, 0) draws black, (0, 1) draws white.
  HBITMAP both = monochrome({0xC0, 0xC0, 0xC0, 0xC0, 0x50, 0x50, 0x50, 0x50});
  ICONINFO info{TRUE, 0, 0, both, nullptr};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(both);
  ASSERT_NE(nullptr, icon);
  Canvas canvas(4, 4, 32);
  canvas.fill(blue);
  ASSERT_TRUE(DrawIconEx(canvas.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(blue, GetPixel(canvas.dc, 0, 0));
  EXPECT_EQ(RGB(255, 255, 0), GetPixel(canvas.dc, 1, 0));
  EXPECT_EQ(black, GetPixel(canvas.dc, 2, 0));
  EXPECT_EQ(white, GetPixel(canvas.dc, 3, 0));
  DestroyIcon(icon);
}

TEST(Icons, BadDescriptionsAndHandlesAreRefused) {
  HBITMAP oneRow = monochrome({0xF0});
  ICONINFO noMask{TRUE, 0, 0, nullptr, nullptr}, tooLow{TRUE, 0, 0, oneRow, nullptr};
  ICONINFO notABitmap{TRUE, 0, 0, reinterpret_cast<HBITMAP>(GetStockObject(WHITE_BRUSH)), nullptr};
  for (PICONINFO bad : {static_cast<PICONINFO>(nullptr), &noMask, &tooLow, &notABitmap}) {
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateIconIndirect(bad));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  DeleteObject(oneRow);

  Canvas canvas(4, 4, 32);
  HICON gone = halfRedIcon();
  ASSERT_TRUE(DestroyIcon(gone));
  for (HICON bad : {gone, static_cast<HICON>(nullptr), LoadCursorW(nullptr, IDC_ARROW)}) {  // a cursor is no icon
    SetLastError(0);
    EXPECT_FALSE(DrawIcon(canvas.dc, 0, 0, bad));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(DestroyIcon(bad));
  }
  HICON icon = halfRedIcon();
  SetLastError(0);
  EXPECT_FALSE(DrawIconEx(canvas.dc, 0, 0, icon, 0, 0, 0, nullptr, 0));  // neither mask nor image
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  DestroyIcon(icon);
}

TEST(Icons, SystemIconsAreSharedAndDrawnTransparent) {
  HICON warning = LoadIconW(nullptr, IDI_WARNING);
  ASSERT_NE(nullptr, warning);
  EXPECT_EQ(warning, LoadIconW(nullptr, IDI_EXCLAMATION));
  std::vector<HICON> all;
  for (LPCWSTR id : {IDI_APPLICATION, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK}) {
    all.push_back(LoadIconW(nullptr, id));
    ASSERT_NE(nullptr, all.back());
    for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_NE(all[i], all.back());
  }
  EXPECT_TRUE(DestroyIcon(warning));  // shared: it stays
  Canvas canvas(32, 32, 32);
  canvas.fill(white);
  ASSERT_TRUE(DrawIcon(canvas.dc, 0, 0, warning));
  EXPECT_EQ(white, GetPixel(canvas.dc, 0, 0));            // outside the triangle
  EXPECT_EQ(RGB(255, 208, 0), GetPixel(canvas.dc, 10, 26));  // the triangle
  EXPECT_EQ(black, GetPixel(canvas.dc, 16, 15));           // its mark

  SetLastError(0);
  EXPECT_EQ(nullptr, LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(32600))));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, LoadIconW(reinterpret_cast<HINSTANCE>(1), IDI_WARNING));
}

TEST_F(SystemControls, SystemIconsAsTheScreenShowsThem) {
  pump();  // the white form painted first
  HDC dc = GetDC(top);
  const LPCWSTR ids[] = {IDI_APPLICATION, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK};
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(DrawIcon(dc, 4 + 36 * i, 4, LoadIconW(nullptr, ids[i])));
  // Drawn at another size, the icon is stretched to it.
  EXPECT_TRUE(DrawIconEx(dc, 4, 40, LoadIconW(nullptr, IDI_QUESTION), 48, 24, 0, nullptr, DI_NORMAL));
  ReleaseDC(top, dc);
  expectScreenMatchesReference("system-icons", 0, 0, 184, 68);
}

}  // namespace
