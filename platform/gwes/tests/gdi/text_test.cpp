// Drawing text: with the selected font, and formatted with breaks, tabs and mnemonics.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, TextIsDrawnWithTheFont) {
  HDC dc = GetDC(nullptr);
  RECT area{0, 100, 100, 120};
  FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  ExtTextOutW(dc, 2, 102, 0, nullptr, u"Hello", 5, nullptr);
  int dark = 0;
  for (int y = 100; y < 120; ++y) {
    for (int x = 0; x < 100; ++x) dark += (VorkControl_ScreenPixel(x, y) & 0xFF) < 0x80;
  }
  EXPECT_GT(dark, 20);
  RECT calc{0, 0, 0, 0};
  EXPECT_GT(DrawTextW(dc, u"two\nlines", -1, &calc, DT_CALCRECT), 0);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  EXPECT_EQ(2 * tm.tmHeight, calc.bottom);
  ReleaseDC(nullptr, dc);
}

TEST(Raster, FormattedTextBreaksExpandsAndMarksMnemonics) {
  Canvas c(200, 100, 24);
  RECT wide{0, 0, 1000, 1000};
  DrawTextW(c.dc, u"one two three", -1, &wide, DT_CALCRECT | DT_SINGLELINE);
  int lineHeight = wide.bottom;
  int fullWidth = wide.right;
  RECT narrow{0, 0, fullWidth * 2 / 3, 1000};
  DrawTextW(c.dc, u"one two three", -1, &narrow, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(narrow.bottom, 2 * lineHeight);
  EXPECT_LT(narrow.right, fullWidth);
  RECT lines{0, 0, 1000, 1000};
  EXPECT_EQ(DrawTextW(c.dc, u"a\r\nb\nc", -1, &lines, DT_CALCRECT), 3 * lineHeight);
  // "&&" is one ampersand; a single one only marks the next character.
  RECT a{0, 0, 1000, 1000}, b{0, 0, 1000, 1000}, p{0, 0, 1000, 1000};
  DrawTextW(c.dc, u"&File", -1, &a, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(c.dc, u"File", -1, &b, DT_CALCRECT | DT_SINGLELINE);
  DrawTextW(c.dc, u"&File", -1, &p, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(a.right, b.right);
  EXPECT_GT(p.right, b.right);
  // A tab goes to the next stop of eight average characters.
  TEXTMETRICW tm;
  GetTextMetricsW(c.dc, &tm);
  RECT t{0, 0, 1000, 1000};
  DrawTextW(c.dc, u"\tx", -1, &t, DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS);
  SIZE x;
  GetTextExtentPoint32W(c.dc, u"x", 1, &x);
  EXPECT_EQ(t.right, 8 * tm.tmAveCharWidth + x.cx);
  // Drawn with a prefix, the mnemonic is underlined under the baseline.
  c.fill(white);
  RECT draw{0, 0, 200, 100};
  SetBkMode(c.dc, TRANSPARENT);
  DrawTextW(c.dc, u"&_", -1, &draw, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_EQ(GetPixel(c.dc, 1, tm.tmAscent + 1), black);
}

}  // namespace
