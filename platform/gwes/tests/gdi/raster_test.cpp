// The raster engine: bitmaps of every depth, block transfers with colour conversion and
// raster operations, stretching and colour tables.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// Each row is padded to a multiple of 4 bytes: 3 pixels take 3 bits at 1 bpp (4), 6 bytes at 16
// bpp (8), and 9 at 24 bpp (12). SetPixel answers the colour actually stored: at 16 bits each
// 8-bit channel keeps its top 5 bits, and reading expands them again by repeating their top bits
// below them, so 0x34 becomes 6, then (6 << 3) | (6 >> 2) = 0x31. At 4 bits, 130 becomes the grey
// 136 = 8 x 17.
TEST(Raster, EveryDepthKeepsItsPixelsInTheDeviceLayout) {
  struct Case {
    int bpp;
    COLORREF written, read;
    int stride;
  } cases[] = {
      {1, white, white, 4},
      {4, RGB(130, 130, 130), RGB(136, 136, 136), 4},  // nearest of 16 greys
      {8, RGB(10, 10, 10), RGB(10, 10, 10), 4},
      {16, RGB(0x12, 0x34, 0x56), RGB(0x10, 0x31, 0x52), 8},  // 5-5-5
      {24, RGB(1, 2, 3), RGB(1, 2, 3), 12},
      {32, RGB(1, 2, 3), RGB(1, 2, 3), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    // Indexed depths get a grey table of 2, 16 or 256 entries; direct depths take none.
    Canvas canvas(3, 2, c.bpp, c.bpp <= 8 ? greys(1 << c.bpp) : std::vector<RGBQUAD>{});
    ASSERT_NE(canvas.bits, nullptr);
    DIBSECTION d{};
    ASSERT_EQ(GetObjectW(canvas.bitmap, sizeof d, &d), static_cast<int>(sizeof d));
    EXPECT_EQ(d.dsBm.bmWidthBytes, c.stride);
    EXPECT_EQ(d.dsBm.bmBitsPixel, c.bpp);
    EXPECT_EQ(SetPixel(canvas.dc, 2, 1, c.written), c.read);
    EXPECT_EQ(GetPixel(canvas.dc, 2, 1), c.read);
    // A pixel never written reads black.
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), black);
    // The bitmap is 3 wide, so x 3 lies outside it and reads CLR_INVALID.
    EXPECT_EQ(GetPixel(canvas.dc, 3, 1), CLR_INVALID);  // outside
  }
  // Byte layout: 24 bits blue, green, red; 16 bits 5-5-5 little-endian; 4 bits high nibble first.
  Canvas rgb(3, 2, 24);
  // Row 1 begins at byte 12, and pixel 1 at byte 15, holding blue first and red two bytes later.
  SetPixel(rgb.dc, 1, 1, RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(rgb.bits[12 + 3], 0x33);
  EXPECT_EQ(rgb.bits[12 + 5], 0x11);
  Canvas high(2, 1, 16);
  SetPixel(high.dc, 1, 0, RGB(255, 0, 0));
  // Pure red is 31 << 10 = 0x7C00, and pixel 1 occupies bytes 2 and 3, low byte first.
  EXPECT_EQ(high.bits[2] | (high.bits[3] << 8), 0x7C00);
  Canvas nibbles(3, 1, 4, greys(16));
  SetPixel(nibbles.dc, 0, 0, white);
  SetPixel(nibbles.dc, 1, 0, RGB(17, 17, 17));
  // White is entry 15 and RGB(17, 17, 17) entry 1, and pixel 0 goes in the high nibble, so the
  // byte is 0xF1.
  EXPECT_EQ(nibbles.bits[0], 0xF1);
  // A bottom-up bitmap stores its last row first.
  Canvas upside(2, 2, 24, {}, false);
  // Two 24-bit pixels pad to an 8-byte row, so the top row, stored second, starts at byte 8.
  SetPixel(upside.dc, 0, 0, white);
  EXPECT_EQ(upside.bits[8], 0xFF);
  EXPECT_EQ(upside.bits[0], 0);
}

// Two bits per pixel is not an accepted depth; the out pointer starts non-null so that its reset
// to null on failure shows.
TEST(Raster, BadBitmapsAreRefused) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, -4, 1, 2, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);  // 2 bits
  EXPECT_EQ(bits, nullptr);
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biWidth = 0;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  // 30000 x 30000 pixels at 3 bytes each comes to about 2.7 GB, which fails with
  // ERROR_NOT_ENOUGH_MEMORY.
  info.bmiHeader.biWidth = 30000;
  info.bmiHeader.biHeight = -30000;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Raster, ABitmapLivesInOneDcAtATime) {
  // The GDI object count before and after the block shows that the canvas and the extra DC leave
  // nothing behind.
  int before = VorkControl_GdiObjectCount();
  {
    Canvas a(2, 2, 24);
    HDC other = CreateCompatibleDC(nullptr);
    // While the bitmap is selected into a.dc, selecting it elsewhere fails and answers null.
    EXPECT_EQ(SelectObject(other, a.bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(a.bitmap));  // still selected
    HGDIOBJ back = SelectObject(a.dc, a.displaced);
    EXPECT_EQ(back, a.bitmap);
    // With a.dc holding its first bitmap again, the bitmap can move into other, which answers its
    // own first bitmap.
    HGDIOBJ displaced = SelectObject(other, a.bitmap);
    EXPECT_NE(displaced, nullptr);
    EXPECT_EQ(GetObjectType(displaced), static_cast<DWORD>(OBJ_BITMAP));
    // Each DC gets back what it held before, so a.dc owns its bitmap again when a goes out of
    // scope.
    SelectObject(other, displaced);
    SelectObject(a.dc, a.bitmap);
    DeleteDC(other);
  }
  EXPECT_EQ(VorkControl_GdiObjectCount(), before);
}

// The cases work channel by channel: SRCINVERT gives 0xFF ^ 0xF0 = 0x0F; SRCAND gives 0x3C & 0xF0
// = 0x30; SRCPAINT gives 0x0F | 0xF0 = 0xFF. BLACKNESS, WHITENESS and DSTINVERT ignore the source.
TEST(Raster, BlitsConvertColoursAndApplyRasterOperations) {
  Canvas source(2, 1, 24), target(2, 1, 24);
  SetPixel(source.dc, 0, 0, RGB(0xF0, 0x0F, 0x33));
  SetPixel(source.dc, 1, 0, white);
  struct Case {
    DWORD rop;
    COLORREF before, after;
  } cases[] = {
      {SRCCOPY, RGB(1, 2, 3), RGB(0xF0, 0x0F, 0x33)},
      {SRCINVERT, RGB(0xFF, 0xFF, 0x00), RGB(0x0F, 0xF0, 0x33)},
      {SRCAND, RGB(0x3C, 0xFF, 0xFF), RGB(0x30, 0x0F, 0x33)},
      {SRCPAINT, RGB(0x0F, 0, 0), RGB(0xFF, 0x0F, 0x33)},
      {BLACKNESS, RGB(9, 9, 9), black},
      {WHITENESS, RGB(9, 9, 9), white},
      {DSTINVERT, RGB(0, 0xFF, 0x0F), RGB(0xFF, 0, 0xF0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rop);
    // Each case starts from its own target pixel so that no result carries over into the next.
    SetPixel(target.dc, 0, 0, c.before);
    EXPECT_TRUE(BitBlt(target.dc, 0, 0, 1, 1, source.dc, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(target.dc, 0, 0), c.after);
  }
  // Patterns come from the brush.
  HBRUSH brush = CreateSolidBrush(RGB(0x0F, 0x0F, 0x0F));
  HGDIOBJ old = SelectObject(target.dc, brush);
  SetPixel(target.dc, 0, 0, RGB(0xFF, 0, 0x0F));
  // PATINVERT XORs the brush in: 0xFF ^ 0x0F = 0xF0, 0 ^ 0x0F = 0x0F and 0x0F ^ 0x0F = 0.
  PatBlt(target.dc, 0, 0, 1, 1, PATINVERT);
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0xF0, 0x0F, 0));
  PatBlt(target.dc, 0, 0, 1, 1, PATCOPY);
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0x0F, 0x0F, 0x0F));
  SelectObject(target.dc, old);
  DeleteObject(brush);
  // Into an indexed bitmap: the nearest entry.
  Canvas grey(2, 1, 8, greys(256));
  // White from the 24-bit source maps to the nearest grey entry, which is exactly white.
  BitBlt(grey.dc, 0, 0, 2, 1, source.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(grey.dc, 1, 0), white);
}

TEST(Raster, MonochromeMasksFollowTheTextAndBackgroundColours) {
  // Colour to mono: the source background colour becomes 1.
  Canvas colour(3, 1, 24);
  SetPixel(colour.dc, 0, 0, RGB(255, 0, 255));
  SetPixel(colour.dc, 1, 0, RGB(10, 20, 30));
  SetPixel(colour.dc, 2, 0, RGB(255, 0, 255));
  HDC maskDc = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateBitmap(3, 1, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(maskDc, mask);
  // The background colour of the source DC decides which colour pixels become 1 in the mask; here
  // the magenta ones do.
  SetBkColor(colour.dc, RGB(255, 0, 255));
  BitBlt(maskDc, 0, 0, 3, 1, colour.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(maskDc, 0, 0), white);
  EXPECT_EQ(GetPixel(maskDc, 1, 0), black);
  // Mono to colour: 0 takes the target's text colour, 1 its background colour.
  Canvas target(3, 1, 24);
  SetTextColor(target.dc, RGB(1, 2, 3));
  SetBkColor(target.dc, RGB(4, 5, 6));
  // The mask reads 1, 0, 1, so the ends take the background colour and the middle takes the text
  // colour.
  BitBlt(target.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(4, 5, 6));
  EXPECT_EQ(GetPixel(target.dc, 1, 0), RGB(1, 2, 3));
  // The transparent composition: image XOR, mask AND, image XOR leaves the background where
  // the mask is 1.
  Canvas scene(3, 1, 24);
  // Where the mask is 1 (white), scene ^ image ^ image restores the scene. Where it is 0, the AND
  // clears the pixel to black and the second XOR leaves the image.
  scene.fill(RGB(50, 60, 70));
  BitBlt(scene.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCINVERT);
  BitBlt(scene.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCAND);
  BitBlt(scene.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(GetPixel(scene.dc, 0, 0), RGB(50, 60, 70));
  EXPECT_EQ(GetPixel(scene.dc, 1, 0), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(scene.dc, 2, 0), RGB(50, 60, 70));
  SelectObject(maskDc, old);
  DeleteObject(mask);
  DeleteDC(maskDc);
  // A compatible bitmap of a fresh memory DC is monochrome; of size 0 it is 1 x 1.
  HDC fresh = CreateCompatibleDC(nullptr);
  // A fresh memory DC holds a 1 x 1 monochrome bitmap, so a compatible bitmap is monochrome, and a
  // size of 0 gives 1 x 1.
  HBITMAP compatible = CreateCompatibleBitmap(fresh, 0, 0);
  BITMAP b{};
  GetObjectW(compatible, sizeof b, &b);
  EXPECT_EQ(b.bmWidth, 1);
  EXPECT_EQ(b.bmBitsPixel, 1);
  DeleteObject(compatible);
  DeleteDC(fresh);
}

TEST(Raster, StretchingAndMirroring) {
  Canvas source(3, 2, 24);
  const COLORREF colours[2][3] = {{RGB(1, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0)}, {RGB(4, 0, 0), RGB(5, 0, 0), RGB(6, 0, 0)}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetPixel(source.dc, x, y, colours[y][x]);
  // A negative size starting at the last pixel turns the picture round.
  Canvas turned(3, 2, 24);
  // With origin (2, 1) and extents -3 and -2, the destination runs from x 2 down to 0 and from y 1
  // down to 0, so pixel (x, y) takes source (2 - x, 1 - y).
  StretchBlt(turned.dc, 2, 1, -3, -2, source.dc, 0, 0, 3, 2, SRCCOPY);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(GetPixel(turned.dc, x, y), colours[1 - y][2 - x]) << x << "," << y;
  Canvas doubled(6, 4, 24);
  // Each source pixel covers a 2 x 2 block: (5, 3) comes from (2, 1) and (2, 1) from (1, 0).
  StretchBlt(doubled.dc, 0, 0, 6, 4, source.dc, 0, 0, 3, 2, SRCCOPY);
  EXPECT_EQ(GetPixel(doubled.dc, 5, 3), colours[1][2]);
  EXPECT_EQ(GetPixel(doubled.dc, 2, 1), colours[0][1]);
  // Copying within one bitmap over an overlapping area moves the picture as a whole.
  Canvas strip(4, 1, 24);
  for (int x = 0; x < 4; ++x) SetPixel(strip.dc, x, 0, RGB(x + 1, 0, 0));
  // The copy shifts the strip right by one and leaves 1, 1, 2, 3, as if the source were read whole
  // before writing; copying pixel by pixel from the left would spread 1 along the row.
  BitBlt(strip.dc, 1, 0, 3, 1, strip.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(strip.dc, 3, 0), RGB(3, 0, 0));
  EXPECT_EQ(GetPixel(strip.dc, 1, 0), RGB(1, 0, 0));
}

TEST(Raster, ColourTablesCanBeReadAndReplaced) {
  Canvas c(2, 1, 8, greys(256));
  SetPixel(c.dc, 0, 0, RGB(255, 255, 255));
  EXPECT_EQ(c.bits[0], 255);
  RGBQUAD table[256];
  EXPECT_EQ(GetDIBColorTable(c.dc, 0, 256, table), 256u);
  EXPECT_EQ(table[128].rgbRed, 128);
  RGBQUAD red{0, 0, 255, 0};
  // Only entry 255 lies in the table, so one of the five entries asked for is written. RGBQUAD is
  // blue, green, red, so this entry is red, and pixel 0, which holds index 255, now reads red.
  EXPECT_EQ(SetDIBColorTable(c.dc, 255, 5, &red), 1u);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 0, 0));
  // Starting past the last entry, and a 24-bit bitmap with no table, both answer 0 entries.
  EXPECT_EQ(GetDIBColorTable(c.dc, 256, 1, table), 0u);
  Canvas direct(1, 1, 24);
  EXPECT_EQ(GetDIBColorTable(direct.dc, 0, 1, table), 0u);
}

}  // namespace
