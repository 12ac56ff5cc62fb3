// Clip regions.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST(Raster, ClipRegionsLimitDrawing) {
  Canvas c(6, 4, 24);
  c.fill(white);
  // The region reaches x 10 on a canvas only 6 wide, so the clip box reported next is cut at the
  // surface and has right 6, not 10.
  HRGN region = CreateRectRgn(2, 1, 10, 3);
  EXPECT_EQ(SelectClipRgn(c.dc, region), SIMPLEREGION);
  DeleteObject(region);  // the DC keeps its own copy
  RECT box;
  EXPECT_EQ(GetClipBox(c.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(box.bottom, 3);
  PatBlt(c.dc, 0, 0, 6, 4, BLACKNESS);
  EXPECT_EQ(c.picture(black), "......\n..####\n..####\n......\n");
  // A pixel that exists on the bitmap but lies outside the clip region reads back as CLR_INVALID.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), CLR_INVALID);
  HRGN outside = CreateRectRgn(10, 10, 20, 20);
  EXPECT_EQ(SelectClipRgn(c.dc, outside), NULLREGION);
  EXPECT_EQ(GetClipBox(c.dc, &box), NULLREGION);
  DeleteObject(outside);
  // A null region removes the clipping, so the next PatBlt covers all 24 pixels.
  SelectClipRgn(c.dc, nullptr);
  PatBlt(c.dc, 0, 0, 6, 4, BLACKNESS);
  EXPECT_EQ(c.picture(black), "######\n######\n######\n######\n");
}

}  // namespace
