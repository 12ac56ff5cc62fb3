// The raster engine: bitmaps of every depth, pixels, lines and shapes with their edge rules,
// mix modes, block transfers with colour conversion and raster operations, clip regions,
// colour tables and formatted text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vork/window_control.h"
#include "winuser.h"

namespace {

// A memory DC holding a fresh DIB section.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  // The object the new DC held before the bitmap went in; the destructor puts it back so that the
  // bitmap has left the DC before it is deleted, since a bitmap that is still selected cannot be
  // deleted.
  HGDIOBJ displaced = nullptr;
  // Start of the pixel storage that CreateDIBSection hands back; tests read and write bytes here
  // directly, and it stays null if the bitmap was refused.
  uint8_t* bits = nullptr;
  int width, height, bpp;

  Canvas(int w, int h, int depth, const std::vector<RGBQUAD>& table = {}, bool topDown = true)
      : width(w), height(h), bpp(depth) {
    // Room for the header plus the 256 entries that an 8-bit table can hold; the vector starts
    // zeroed, so any entries past the given table are zero.
    std::vector<uint8_t> storage(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
    // A negative height asks for a top-down bitmap, whose row 0 comes first in memory; biClrUsed
    // is the size of the given table, which is zero for the direct depths.
    info->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, topDown ? -h : h, 1, static_cast<WORD>(depth),
                                       BI_RGB, 0, 0, 0, static_cast<DWORD>(table.size()), 0};
    if (!table.empty()) std::memcpy(info->bmiColors, table.data(), table.size() * sizeof(RGBQUAD));
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    displaced = SelectObject(dc, bitmap);
  }
  // The bitmap is swapped out first, then the DC goes, and the bitmap is deleted last.
  ~Canvas() {
    SelectObject(dc, displaced);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // Every pixel goes through SetPixel, so the colour is rounded at this depth exactly as a single
  // SetPixel would round it.
  void fill(COLORREF c) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) SetPixel(dc, x, y, c);
  }
  // The picture as text, one character per pixel: '#' for `ink`, '.' otherwise.
  std::string picture(COLORREF ink) const {
    std::string out;
    for (int y = 0; y < height; ++y) {
      // The comparison is exact, so a colour that rounds to some other value counts as '.', and so
      // does a grey brush interior.
      for (int x = 0; x < width; ++x) out += GetPixel(dc, x, y) == ink ? '#' : '.';
      out += '\n';
    }
    return out;
  }
};

const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);

// Makes n evenly spaced greys from black to white; n must be at least 2, because the step divides
// by n - 1. For n = 16, entry i is i * 17, so entry 8 is 136.
std::vector<RGBQUAD> greys(int n) {
  std::vector<RGBQUAD> t(n);
  for (int i = 0; i < n; ++i) {
    BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
    // RGBQUAD holds blue, green and red, then a reserved byte.
    t[i] = RGBQUAD{v, v, v, 0};
  }
  return t;
}

TEST(Raster, EveryDepthKeepsItsPixelsInTheDeviceLayout) {
  struct Case {
    int bpp;
    // What SetPixel is given, and the colour that comes back. At 4 bits, 130 lies between entries
    // 119 and 136 and goes to the nearer one, 136. At 16 bits each channel keeps its top five
    // bits, and those bits are repeated in the low three when read: green 0x34 keeps 6, which
    // reads back as 6 << 3 | 6 >> 2 = 0x31.
    COLORREF written, read;
    // Bytes per row for a width of 3, padded to a multiple of four: 3 bits, 12 bits and 3 bytes
    // each round up to 4, 6 bytes round to 8, 9 bytes to 12, and 12 stays as it is.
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
    // Depths up to 8 get a grey table with 2 to the bpp entries, one for each index; the deeper
    // depths take no table.
    Canvas canvas(3, 2, c.bpp, c.bpp <= 8 ? greys(1 << c.bpp) : std::vector<RGBQUAD>{});
    ASSERT_NE(canvas.bits, nullptr);
    DIBSECTION d{};
    ASSERT_EQ(GetObjectW(canvas.bitmap, sizeof d, &d), static_cast<int>(sizeof d));
    EXPECT_EQ(d.dsBm.bmWidthBytes, c.stride);
    EXPECT_EQ(d.dsBm.bmBitsPixel, c.bpp);
    // SetPixel returns the colour it actually stored, which is the same colour GetPixel then
    // reads.
    EXPECT_EQ(SetPixel(canvas.dc, 2, 1, c.written), c.read);
    EXPECT_EQ(GetPixel(canvas.dc, 2, 1), c.read);
    // A pixel that was never written reads black: index 0 of each grey table is black, and so is
    // value 0 at the direct depths.
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), black);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 1), CLR_INVALID);  // outside
  }
  // Byte layout: 24 bits blue, green, red; 16 bits 5-5-5 little-endian; 4 bits high nibble first.
  Canvas rgb(3, 2, 24);
  SetPixel(rgb.dc, 1, 1, RGB(0x11, 0x22, 0x33));
  // Row 1 starts at the 12-byte stride, and pixel 1 starts three bytes into it; of bytes 15 to 17,
  // the first holds blue 0x33 and the last holds red 0x11.
  EXPECT_EQ(rgb.bits[12 + 3], 0x33);
  EXPECT_EQ(rgb.bits[12 + 5], 0x11);
  Canvas high(2, 1, 16);
  SetPixel(high.dc, 1, 0, RGB(255, 0, 0));
  // Pure red fills the top five-bit field, 31 << 10 = 0x7C00, stored in bytes 2 and 3 of pixel 1
  // with the low byte first.
  EXPECT_EQ(high.bits[2] | (high.bits[3] << 8), 0x7C00);
  Canvas nibbles(3, 1, 4, greys(16));
  SetPixel(nibbles.dc, 0, 0, white);
  SetPixel(nibbles.dc, 1, 0, RGB(17, 17, 17));
  // White is index 15, in the high nibble, and grey 17 is index 1, in the low one, which gives
  // 0xF1.
  EXPECT_EQ(nibbles.bits[0], 0xF1);
  // A bottom-up bitmap stores its last row first.
  Canvas upside(2, 2, 24, {}, false);
  SetPixel(upside.dc, 0, 0, white);
  // A 2-pixel row at 24 bits pads 6 bytes to 8, so row 0 sits at byte 8 and row 1, which was never
  // written, sits at byte 0.
  EXPECT_EQ(upside.bits[8], 0xFF);
  EXPECT_EQ(upside.bits[0], 0);
}

TEST(Raster, BadBitmapsAreRefused) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, -4, 1, 2, BI_RGB, 0, 0, 0, 0, 0};
  // A non-null start value shows that a refusal writes null back.
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);  // 2 bits
  EXPECT_EQ(bits, nullptr);
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biWidth = 0;
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  info.bmiHeader.biWidth = 30000;
  info.bmiHeader.biHeight = -30000;
  // 30000 x 30000 pixels of 3 bytes each come to 2.7 billion bytes, and the request is refused as
  // out of memory.
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Raster, ABitmapLivesInOneDcAtATime) {
  // The object count is taken before and after the scope to show that the canvas and the extra DC
  // give back everything they made.
  int before = VorkControl_GdiObjectCount();
  {
    Canvas a(2, 2, 24);
    HDC other = CreateCompatibleDC(nullptr);
    // A bitmap already selected into a.dc cannot enter a second DC, so the call gives null.
    EXPECT_EQ(SelectObject(other, a.bitmap), nullptr);
    EXPECT_FALSE(DeleteObject(a.bitmap));  // still selected
    HGDIOBJ back = SelectObject(a.dc, a.displaced);
    EXPECT_EQ(back, a.bitmap);
    // Now free, the bitmap enters other, which hands back the bitmap it held before.
    HGDIOBJ displaced = SelectObject(other, a.bitmap);
    EXPECT_NE(displaced, nullptr);
    EXPECT_EQ(GetObjectType(displaced), static_cast<DWORD>(OBJ_BITMAP));
    // other has to give the bitmap up before a.dc can take it back, so the canvas destructor finds
    // the state it set up.
    SelectObject(other, displaced);
    SelectObject(a.dc, a.bitmap);
    DeleteDC(other);
  }
  EXPECT_EQ(VorkControl_GdiObjectCount(), before);
}

TEST(Raster, LinesLeaveOutTheirEndPoint) {
  Canvas c(6, 3, 24);
  c.fill(white);
  MoveToEx(c.dc, 0, 1, nullptr);
  // Drawn from x 0 up to but not including x 4: four pixels.
  LineTo(c.dc, 4, 1);
  MoveToEx(c.dc, 5, 0, nullptr);
  LineTo(c.dc, 5, 0);  // to itself: nothing
  EXPECT_EQ(c.picture(black), "......\n####..\n......\n");
  POINT points[] = {{0, 0}, {2, 2}, {4, 0}};
  Canvas p(5, 3, 24);
  p.fill(white);
  // Each segment leaves out its end point, but (2, 2) is drawn as the start of the second segment,
  // so only the final point (4, 0) stays white.
  Polyline(p.dc, points, 3);
  EXPECT_EQ(p.picture(black), "#....\n.#.#.\n..#..\n");
}

TEST(Raster, WidePensAndStyles) {
  Canvas c(9, 5, 24);
  c.fill(white);
  HPEN wide = CreatePen(PS_SOLID, 3, black);
  HGDIOBJ old = SelectObject(c.dc, wide);
  MoveToEx(c.dc, 1, 2, nullptr);
  LineTo(c.dc, 7, 2);
  // A round nib of three pixels: the ends reach one pixel beyond the first and last dots.
  EXPECT_EQ(c.picture(black), ".........\n########.\n########.\n########.\n.........\n");
  HPEN dashed = CreatePen(PS_DASH, 1, black);
  SelectObject(c.dc, dashed);
  // The wide pen is deleted only after the dashed pen has replaced it in c.dc.
  DeleteObject(wide);
  Canvas d(12, 1, 24);
  d.fill(white);
  SelectObject(d.dc, dashed);
  MoveToEx(d.dc, 0, 0, nullptr);
  LineTo(d.dc, 12, 0);
  // Dashes of six pixels with gaps of three, the pattern starting again at x 9.
  EXPECT_EQ(d.picture(black), "######...###\n");
  // The dashed pen is taken out of both DCs it sits in before the delete, which is expected to
  // succeed.
  SelectObject(d.dc, GetStockObject(BLACK_PEN));
  SelectObject(c.dc, old);
  EXPECT_TRUE(DeleteObject(dashed));
}

TEST(Raster, XorMixTwiceRestoresThePixels) {
  Canvas c(8, 8, 32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetPixel(c.dc, x, y, RGB(x * 30, y * 30, 99));
  std::vector<uint8_t> before(c.bits, c.bits + 8 * 32);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 100, 50));
  HBRUSH brush = CreateSolidBrush(RGB(7, 77, 177));
  HGDIOBJ oldPen = SelectObject(c.dc, pen), oldBrush = SelectObject(c.dc, brush);
  // SetROP2 returns the mode it replaces; copy is the starting mode.
  EXPECT_EQ(SetROP2(c.dc, R2_XORPEN), R2_COPYPEN);
  POINT tri[] = {{0, 0}, {7, 2}, {2, 7}};
  // In both passes each pixel is XORed with the same pen and brush colours, so the second pass
  // undoes the first as long as every shape covers exactly the same pixels each time, overlaps
  // included.
  for (int pass = 0; pass < 2; ++pass) {
    MoveToEx(c.dc, 0, 7, nullptr);
    LineTo(c.dc, 7, 0);
    Ellipse(c.dc, 1, 1, 7, 6);
    Polygon(c.dc, tri, 3);
    RoundRect(c.dc, 0, 0, 8, 8, 4, 4);
    if (pass == 0) {
      // The first pass has to change something, or else the final equality would prove nothing.
      EXPECT_NE(std::vector<uint8_t>(c.bits, c.bits + 8 * 32), before);
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(c.bits, c.bits + 8 * 32), before);
  SelectObject(c.dc, oldPen);
  SelectObject(c.dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

TEST(Raster, ShapesKeepInsideTheirBox) {
  Canvas c(7, 6, 24);
  c.fill(white);
  HGDIOBJ brush = SelectObject(c.dc, GetStockObject(GRAY_BRUSH));
  // Right and bottom are exclusive, so the box covers x 1 to 5 and y 1 to 4, outlined by the black
  // pen and filled with the grey brush.
  Rectangle(c.dc, 1, 1, 6, 5);
  EXPECT_EQ(c.picture(black), ".......\n.#####.\n.#...#.\n.#...#.\n.#####.\n.......\n");
  // The interior reads 128, 128, 128, which picture counts as '.'.
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(128, 128, 128));
  // Reversed corners draw the same rectangle; a zero-sized rounded corner is a rectangle.
  Canvas r(7, 6, 24);
  r.fill(white);
  Rectangle(r.dc, 6, 5, 1, 1);
  EXPECT_EQ(r.picture(black), c.picture(black));
  r.fill(white);
  RoundRect(r.dc, 1, 1, 6, 5, 0, 0);
  EXPECT_EQ(r.picture(black), c.picture(black));
  SelectObject(c.dc, brush);

  Canvas e(9, 7, 24);
  e.fill(white);
  SelectObject(e.dc, GetStockObject(NULL_BRUSH));
  Ellipse(e.dc, 0, 0, 9, 7);
  EXPECT_EQ(e.picture(black),
            "..#####..\n"
            ".#.....#.\n"
            "#.......#\n"
            "#.......#\n"
            "#.......#\n"
            ".#.....#.\n"
            "..#####..\n");
  // Filled with the null pen: the brush covers the whole ellipse.
  e.fill(white);
  SelectObject(e.dc, GetStockObject(BLACK_BRUSH));
  // With NULL_PEN no outline is drawn, yet the fill reaches the same outer pixels that the outline
  // did.
  SelectObject(e.dc, GetStockObject(NULL_PEN));
  Ellipse(e.dc, 0, 0, 9, 7);
  EXPECT_EQ(e.picture(black),
            "..#####..\n"
            ".#######.\n"
            "#########\n"
            "#########\n"
            "#########\n"
            ".#######.\n"
            "..#####..\n");
}

TEST(Raster, PolygonFillModes) {
  // Two overlapping squares drawn as one path: alternate leaves the overlap empty.
  POINT path[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
  Canvas c(6, 6, 24);
  c.fill(white);
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  // Under the starting alternate mode, the 2 x 2 overlap at x 2 to 3 and y 2 to 3 is crossed twice
  // and left empty; the lines joining (0, 0) and (2, 2) enclose nothing.
  Polygon(c.dc, path, 10);
  EXPECT_EQ(c.picture(black), "####..\n####..\n##..##\n##..##\n..####\n..####\n");
  c.fill(white);
  EXPECT_EQ(SetPolyFillMode(c.dc, WINDING), ALTERNATE);
  Polygon(c.dc, path, 10);
  EXPECT_EQ(c.picture(black), "####..\n####..\n######\n######\n..####\n..####\n");
}

TEST(Raster, BlitsConvertColoursAndApplyRasterOperations) {
  Canvas source(2, 1, 24), target(2, 1, 24);
  SetPixel(source.dc, 0, 0, RGB(0xF0, 0x0F, 0x33));
  SetPixel(source.dc, 1, 0, white);
  struct Case {
    DWORD rop;
    // The target pixel before the blit, and the result. SRCINVERT XORs each byte: 0xF0 ^ 0xFF =
    // 0x0F, 0x0F ^ 0xFF = 0xF0, 0x33 ^ 0x00 = 0x33. SRCAND and SRCPAINT are AND and OR, and
    // DSTINVERT ignores the source and flips every bit of the target.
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
    SetPixel(target.dc, 0, 0, c.before);
    EXPECT_TRUE(BitBlt(target.dc, 0, 0, 1, 1, source.dc, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(target.dc, 0, 0), c.after);
  }
  // Patterns come from the brush.
  HBRUSH brush = CreateSolidBrush(RGB(0x0F, 0x0F, 0x0F));
  HGDIOBJ old = SelectObject(target.dc, brush);
  SetPixel(target.dc, 0, 0, RGB(0xFF, 0, 0x0F));
  PatBlt(target.dc, 0, 0, 1, 1, PATINVERT);
  // PATINVERT XORs in the brush colour: 0xFF ^ 0x0F = 0xF0, 0x00 ^ 0x0F = 0x0F, and 0x0F ^ 0x0F =
  // 0.
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0xF0, 0x0F, 0));
  PatBlt(target.dc, 0, 0, 1, 1, PATCOPY);
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(0x0F, 0x0F, 0x0F));
  SelectObject(target.dc, old);
  DeleteObject(brush);
  // Into an indexed bitmap: the nearest entry.
  Canvas grey(2, 1, 8, greys(256));
  BitBlt(grey.dc, 0, 0, 2, 1, source.dc, 0, 0, SRCCOPY);
  // White matches entry 255 of the grey table exactly.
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
  // The colour that turns into 1 is the background colour of the source DC, not that of the mask's
  // DC.
  SetBkColor(colour.dc, RGB(255, 0, 255));
  BitBlt(maskDc, 0, 0, 3, 1, colour.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(maskDc, 0, 0), white);
  EXPECT_EQ(GetPixel(maskDc, 1, 0), black);
  // Mono to colour: 0 takes the target's text colour, 1 its background colour.
  Canvas target(3, 1, 24);
  SetTextColor(target.dc, RGB(1, 2, 3));
  SetBkColor(target.dc, RGB(4, 5, 6));
  BitBlt(target.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(target.dc, 0, 0), RGB(4, 5, 6));
  EXPECT_EQ(GetPixel(target.dc, 1, 0), RGB(1, 2, 3));
  // The transparent composition: image XOR, mask AND, image XOR leaves the background where
  // the mask is 1.
  Canvas scene(3, 1, 24);
  scene.fill(RGB(50, 60, 70));
  BitBlt(scene.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCINVERT);
  BitBlt(scene.dc, 0, 0, 3, 1, maskDc, 0, 0, SRCAND);
  // Where the mask is 1, the AND keeps every bit and the two XORs cancel, leaving the scene; where
  // it is 0, the AND clears the pixel and the second XOR leaves the image. Pixel 0: (50, 60, 70) ^
  // (255, 0, 255) = (205, 60, 185), and the second XOR gives (50, 60, 70) back.
  BitBlt(scene.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(GetPixel(scene.dc, 0, 0), RGB(50, 60, 70));
  EXPECT_EQ(GetPixel(scene.dc, 1, 0), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(scene.dc, 2, 0), RGB(50, 60, 70));
  SelectObject(maskDc, old);
  DeleteObject(mask);
  DeleteDC(maskDc);
  // A compatible bitmap of a fresh memory DC is monochrome; of size 0 it is 1 x 1.
  HDC fresh = CreateCompatibleDC(nullptr);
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
  // Origin (2, 1) with a size of -3 by -2 covers x 2 down to 0 and y 1 down to 0, so both axes are
  // mirrored.
  StretchBlt(turned.dc, 2, 1, -3, -2, source.dc, 0, 0, 3, 2, SRCCOPY);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(GetPixel(turned.dc, x, y), colours[1 - y][2 - x]) << x << "," << y;
  Canvas doubled(6, 4, 24);
  StretchBlt(doubled.dc, 0, 0, 6, 4, source.dc, 0, 0, 3, 2, SRCCOPY);
  // Each source pixel becomes a 2 x 2 block: target (5, 3) comes from source (2, 1), and target
  // (2, 1) comes from source (1, 0).
  EXPECT_EQ(GetPixel(doubled.dc, 5, 3), colours[1][2]);
  EXPECT_EQ(GetPixel(doubled.dc, 2, 1), colours[0][1]);
  // Copying within one bitmap over an overlapping area moves the picture as a whole.
  Canvas strip(4, 1, 24);
  for (int x = 0; x < 4; ++x) SetPixel(strip.dc, x, 0, RGB(x + 1, 0, 0));
  // Source x 0 to 2 goes to x 1 to 3 of the same row. The result 1, 1, 2, 3 shows that each pixel
  // was read before an earlier write in the same copy reached it; pixel 0 is left alone.
  BitBlt(strip.dc, 1, 0, 3, 1, strip.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(strip.dc, 3, 0), RGB(3, 0, 0));
  EXPECT_EQ(GetPixel(strip.dc, 1, 0), RGB(1, 0, 0));
}

TEST(Raster, TheScreenTakesColoursWithoutAlphaAndAtItsDepth) {
  ASSERT_EQ(VorkControl_SetScreen(8, 4, 16, 96), 1);
  Canvas source(2, 1, 32);
  // A 32-bit pixel holds blue in its low byte, then green and red, with 0x7F in the top byte.
  reinterpret_cast<uint32_t*>(source.bits)[0] = 0x7F123456;  // alpha 0x7F
  reinterpret_cast<uint32_t*>(source.bits)[1] = 0xFFFFFFFF;
  HDC screen = GetDC(nullptr);
  EXPECT_TRUE(BitBlt(screen, 1, 1, 2, 1, source.dc, 0, 0, SRCCOPY));
  // ScreenPixel gives red in the high byte: red 0x12 keeps five bits and reads 0x10, green 0x34
  // keeps six and stays 0x34, and blue 0x56 reads 0x52.
  EXPECT_EQ(VorkControl_ScreenPixel(1, 1), 0x103452);  // rounded to 5-6-5, no alpha
  EXPECT_EQ(VorkControl_ScreenPixel(2, 1), 0xFFFFFF);
  HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
  HGDIOBJ old = SelectObject(screen, brush);
  PatBlt(screen, 0, 3, 8, 1, PATCOPY);
  EXPECT_EQ(VorkControl_ScreenPixel(7, 3), 0x103452);
  SelectObject(screen, old);
  DeleteObject(brush);
  // A bitmap compatible with the screen rounds like the screen.
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP compatible = CreateCompatibleBitmap(screen, 2, 2);
  HGDIOBJ displaced = SelectObject(memory, compatible);
  // The same colour stored in the compatible bitmap comes back with the screen's rounding,
  // returned by SetPixel in COLORREF order.
  EXPECT_EQ(SetPixel(memory, 0, 0, RGB(0x12, 0x34, 0x56)), RGB(0x10, 0x34, 0x52));
  SelectObject(memory, displaced);
  DeleteObject(compatible);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Puts back the 240 x 320 screen of 16 bits that the shared fixtures also set.
  VorkControl_SetScreen(240, 320, 16, 96);
}

TEST(Raster, ClipRegionsLimitDrawing) {
  Canvas c(6, 4, 24);
  c.fill(white);
  HRGN region = CreateRectRgn(2, 1, 10, 3);
  EXPECT_EQ(SelectClipRgn(c.dc, region), SIMPLEREGION);
  DeleteObject(region);  // the DC keeps its own copy
  RECT box;
  // The box is the region cut to the bitmap, so its right edge is 6, not 10.
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 3);
  // Only x 2 to 5 of rows 1 and 2 turn black.
  PatBlt(c.dc, 0, 0, 6, 4, BLACKNESS);
  EXPECT_EQ(c.picture(black), "......\n..####\n..####\n......\n");
  // Reading a pixel outside the clip gives CLR_INVALID, even though the pixel lies inside the
  // bitmap.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), CLR_INVALID);
  HRGN outside = CreateRectRgn(10, 10, 20, 20);
  // A region wholly outside the bitmap leaves nothing to draw in.
  EXPECT_EQ(SelectClipRgn(c.dc, outside), NULLREGION);
  EXPECT_EQ(GetClipBox(c.dc, &box), NULLREGION);
  DeleteObject(outside);
  SelectClipRgn(c.dc, nullptr);
  PatBlt(c.dc, 0, 0, 6, 4, BLACKNESS);
  EXPECT_EQ(c.picture(black), "######\n######\n######\n######\n");
}

TEST(Raster, ColourTablesCanBeReadAndReplaced) {
  Canvas c(2, 1, 8, greys(256));
  SetPixel(c.dc, 0, 0, RGB(255, 255, 255));
  EXPECT_EQ(c.bits[0], 255);
  RGBQUAD table[256];
  EXPECT_EQ(GetDIBColorTable(c.dc, 0, 256, table), 256u);
  // Entry 128 is 128 * 255 / 255 = 128.
  EXPECT_EQ(table[128].rgbRed, 128);
  RGBQUAD red{0, 0, 255, 0};
  // Asking for five entries from 255 sets only the one that exists, and the returned count says
  // so; pixel 0 keeps index 255 and now reads red without its bits changing.
  EXPECT_EQ(SetDIBColorTable(c.dc, 255, 5, &red), 1u);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 0, 0));
  // A start of 256 is past the end of the table, so nothing is read.
  EXPECT_EQ(GetDIBColorTable(c.dc, 256, 1, table), 0u);
  Canvas direct(1, 1, 24);
  EXPECT_EQ(GetDIBColorTable(direct.dc, 0, 1, table), 0u);
}

TEST(Raster, FormattedTextBreaksExpandsAndMarksMnemonics) {
  Canvas c(200, 100, 24);
  RECT wide{0, 0, 1000, 1000};
  // With DT_CALCRECT the text is measured and the rectangle set, but nothing is drawn; the bottom
  // then gives one line's height.
  DrawTextW(c.dc, u"one two three", -1, &wide, DT_CALCRECT | DT_SINGLELINE);
  int lineHeight = wide.bottom;
  int fullWidth = wide.right;
  RECT narrow{0, 0, fullWidth * 2 / 3, 1000};
  DrawTextW(c.dc, u"one two three", -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(narrow.bottom, 2 * lineHeight);
  EXPECT_LT(narrow.right, fullWidth);
  RECT lines{0, 0, 1000, 1000};
  // \r\n and \n each end a line, and DrawTextW returns the height of the text.
  EXPECT_EQ(DrawTextW(c.dc, u"a\r\nb\nc", -1, &lines, DT_CALCRECT), 3 * lineHeight);
  // "&&" is one ampersand; a single one only marks the next character.
  RECT a{0, 0, 1000, 1000}, b{0, 0, 1000, 1000}, p{0, 0, 1000, 1000};
  DrawTextW(c.dc, u"&File", -1, &a, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(c.dc, u"File", -1, &b, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(c.dc, u"&File", -1, &p, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(a.right, b.right);
  // With DT_NOPREFIX the ampersand is measured as text, so the line is wider.
  EXPECT_GT(p.right, b.right);
  // A tab goes to the next stop of eight average characters.
  TEXTMETRICW tm;
  GetTextMetricsW(c.dc, &tm);
  RECT t{0, 0, 1000, 1000};
  DrawTextW(c.dc, u"\tx", -1, &t, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
  SIZE x;
  GetTextExtentPoint32W(c.dc, u"x", 1, &x);
  // The tab carries x from 0 to the first stop, and then x adds its own width.
  EXPECT_EQ(t.right, 8 * tm.tmAveCharWidth + x.cx);
  // Drawn with a prefix, the mnemonic is underlined under the baseline.
  c.fill(white);
  RECT draw{0, 0, 200, 100};
  SetBkMode(c.dc, TRANSPARENT);
  DrawTextW(c.dc, u"&_", -1, &draw, DT_SINGLELINE | DT_NOCLIP);
  // One row below the ascent, the underline has to be black; with the transparent background mode,
  // only ink changes the white fill.
  EXPECT_EQ(GetPixel(c.dc, 1, tm.tmAscent + 1), black);
}

}  // namespace
