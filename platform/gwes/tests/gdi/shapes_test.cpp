// Lines and shapes: edge rules, pens, mix modes and fill modes.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST(Raster, LinesLeaveOutTheirEndPoint) {
  Canvas c(6, 3, 24);
  c.fill(white);
  MoveToEx(c.dc, 0, 1, nullptr);
  // The line fills x 0 to 3 only; the point it ends on is left out.
  LineTo(c.dc, 4, 1);
  MoveToEx(c.dc, 5, 0, nullptr);
  LineTo(c.dc, 5, 0);  // to itself: nothing
  EXPECT_EQ(c.picture(black), "......\n####..\n......\n");
  POINT points[] = {{0, 0}, {2, 2}, {4, 0}};
  Canvas p(5, 3, 24);
  p.fill(white);
  // Each segment leaves out its end point, but the next segment starts on it, so only the last
  // point (4,0) stays white.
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
  // `wide` is deleted only after `dashed` has replaced it in the DC, so it is not selected
  // anywhere when deleted.
  DeleteObject(wide);
  Canvas d(12, 1, 24);
  d.fill(white);
  SelectObject(d.dc, dashed);
  MoveToEx(d.dc, 0, 0, nullptr);
  LineTo(d.dc, 12, 0);
  // Over 12 pixels the dash pattern gives six pixels on, three off, then on again.
  EXPECT_EQ(d.picture(black), "######...###\n");
  // Stock pens replace `dashed` in both DCs, so it is selected nowhere when DeleteObject is
  // expected to succeed.
  SelectObject(d.dc, GetStockObject(BLACK_PEN));
  SelectObject(c.dc, old);
  EXPECT_TRUE(DeleteObject(dashed));
}

TEST(Raster, XorMixTwiceRestoresThePixels) {
  Canvas c(8, 8, 32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetPixel(c.dc, x, y, RGB(x * 30, y * 30, 99));
  // 8 rows of 8 pixels at 4 bytes each: 256 bytes, the whole canvas.
  std::vector<uint8_t> before(c.bits, c.bits + 8 * 32);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(200, 100, 50));
  HBRUSH brush = CreateSolidBrush(RGB(7, 77, 177));
  HGDIOBJ oldPen = SelectObject(c.dc, pen), oldBrush = SelectObject(c.dc, brush);
  // SetROP2 returns the previous mix, and copy-pen is the one a new DC starts with.
  EXPECT_EQ(SetROP2(c.dc, R2_XORPEN), R2_COPYPEN);
  POINT tri[] = {{0, 0}, {7, 2}, {2, 7}};
  // The second pass XORs the same pen and brush colours into the same pixels again, and XOR with
  // one value twice gives back the original.
  for (int pass = 0; pass < 2; ++pass) {
    MoveToEx(c.dc, 0, 7, nullptr);
    LineTo(c.dc, 7, 0);
    Ellipse(c.dc, 1, 1, 7, 6);
    Polygon(c.dc, tri, 3);
    RoundRect(c.dc, 0, 0, 8, 8, 4, 4);
    if (pass == 0) {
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
  // The box runs from 1,1 to 6,5, but its right and bottom edges are left out, so the outline
  // covers x 1 to 5 and y 1 to 4.
  Rectangle(c.dc, 1, 1, 6, 5);
  EXPECT_EQ(c.picture(black), ".......\n.#####.\n.#...#.\n.#...#.\n.#####.\n.......\n");
  // The inside is filled with the gray stock brush, 128 in each channel.
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(128, 128, 128));
  // Reversed corners draw the same rectangle; a zero-sized rounded corner is a rectangle.
  Canvas r(7, 6, 24);
  r.fill(white);
  Rectangle(r.dc, 6, 5, 1, 1);
  EXPECT_EQ(r.picture(black), c.picture(black));
  r.fill(white);
  RoundRect(r.dc, 1, 1, 6, 5, 0, 0);
  EXPECT_EQ(r.picture(black), c.picture(black));
  // Puts the DC's first brush back.
  SelectObject(c.dc, brush);

  // The outline alone, then filled with the null pen: the brush covers the whole ellipse.
  struct EllipseCase {
    // Indices passed to GetStockObject.
    int brush, pen;
    const char* picture;
  } ellipses[] = {
      {NULL_BRUSH, BLACK_PEN, "..#####..\n.#.....#.\n#.......#\n#.......#\n#.......#\n.#.....#.\n..#####..\n"},
      {BLACK_BRUSH, NULL_PEN, "..#####..\n.#######.\n#########\n#########\n#########\n.#######.\n..#####..\n"},
  };
  Canvas e(9, 7, 24);
  for (const EllipseCase& k : ellipses) {
    e.fill(white);
    SelectObject(e.dc, GetStockObject(k.brush));
    SelectObject(e.dc, GetStockObject(k.pen));
    // The ellipse touches every side of the 9x7 box at columns 0 and 8 and rows 0 and 6; the box's
    // right and bottom edges stay outside.
    Ellipse(e.dc, 0, 0, 9, 7);
    // The message names the failing case by its stock indices.
    EXPECT_EQ(e.picture(black), k.picture) << "brush " << k.brush << ", pen " << k.pen;
  }
}

TEST(Raster, PolygonFillModes) {
  // Two overlapping squares drawn as one path: alternate leaves the overlap empty.
  POINT path[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}};
  Canvas c(6, 6, 24);
  c.fill(white);
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  // Alternate is the starting mode, as the return of SetPolyFillMode shows: the 2x2 overlap lies
  // inside both squares, so it is crossed twice and left empty.
  Polygon(c.dc, path, 10);
  EXPECT_EQ(c.picture(black), "####..\n####..\n##..##\n##..##\n..####\n..####\n");
  c.fill(white);
  // Both squares go round the same way (right, down, left, up), so in winding mode the overlap
  // counts twice and is filled.
  EXPECT_EQ(SetPolyFillMode(c.dc, WINDING), ALTERNATE);
  Polygon(c.dc, path, 10);
  EXPECT_EQ(c.picture(black), "####..\n####..\n######\n######\n..####\n..####\n");
}

}  // namespace
