// Fonts: metrics of real faces.
#include <gtest/gtest.h>

#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// Copies the face name character by character into the zeroed lfFaceName, so a null face leaves
// the name empty and the font is chosen by weight, height and the family in lfPitchAndFamily
// alone.
LOGFONTW logical(const char16_t* face, LONG height, LONG weight = FW_NORMAL, BYTE family = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfPitchAndFamily = family;
  lf.lfCharSet = DEFAULT_CHARSET;
  for (int i = 0; face && face[i]; ++i) lf.lfFaceName[i] = face[i];
  return lf;
}

struct Measured {
  TEXTMETRICW metrics;
  std::u16string face;
  LONG wide, narrow;
};

// Selects the font into a screen DC and reads its metrics, the face it got and the widths of four
// W and four i; equal widths mean fixed pitch, and a W run far wider than an i run means
// proportional.
Measured measure(const LOGFONTW& lf) {
  Measured out{};
  HFONT font = CreateFontIndirectW(&lf);
  EXPECT_NE(nullptr, font);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  GetTextMetricsW(dc, &out.metrics);
  WCHAR face[LF_FACESIZE];
  // Asked with no buffer, GetTextFaceW answers the length including the terminator, one more than
  // the count it copies into a buffer.
  EXPECT_EQ(GetTextFaceW(dc, 0, nullptr), GetTextFaceW(dc, LF_FACESIZE, face) + 1);
  out.face = face;
  SIZE s;
  GetTextExtentPoint32W(dc, u"WWWW", 4, &s);
  out.wide = s.cx;
  GetTextExtentPoint32W(dc, u"iiii", 4, &s);
  out.narrow = s.cx;
  EXPECT_EQ(out.metrics.tmHeight, s.cy);
  // A font selected into a DC cannot be deleted; it can once the old object is selected back.
  EXPECT_FALSE(DeleteObject(font));  // still selected
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  EXPECT_TRUE(DeleteObject(font));
  return out;
}

TEST_F(WindowSystem, FontsHaveRealMetricsFromTheirFaces) {
  Measured tahoma = measure(logical(u"Tahoma", 13));
  EXPECT_EQ(13, tahoma.metrics.tmHeight);
  EXPECT_EQ(tahoma.metrics.tmHeight, tahoma.metrics.tmAscent + tahoma.metrics.tmDescent);
  EXPECT_GT(tahoma.metrics.tmAscent, tahoma.metrics.tmDescent);
  EXPECT_GT(tahoma.wide, 2 * tahoma.narrow);  // proportional
  EXPECT_EQ(u"Tahoma", tahoma.face);
  EXPECT_EQ(FF_SWISS, tahoma.metrics.tmPitchAndFamily & 0xF0);
  EXPECT_EQ(FW_NORMAL, tahoma.metrics.tmWeight);

  Measured mono = measure(logical(nullptr, 13, FW_NORMAL, FF_MODERN));
  EXPECT_EQ(mono.wide, mono.narrow);  // fixed pitch
  EXPECT_EQ(u"Courier New", mono.face);
  // The TMPF_FIXED_PITCH bit is set for variable-pitch fonts, so a fixed-pitch face reads 0 here.
  EXPECT_EQ(0, mono.metrics.tmPitchAndFamily & TMPF_FIXED_PITCH);

  Measured serif = measure(logical(u"NoSuchFace", 13, FW_NORMAL, FF_ROMAN));
  EXPECT_EQ(u"Times New Roman", serif.face);

  Measured bold = measure(logical(u"Tahoma", 13, FW_BOLD));
  EXPECT_GT(bold.wide, tahoma.wide);  // the bold face is wider
  Measured semibold = measure(logical(u"Tahoma", 13, 600));
  EXPECT_EQ(600, semibold.metrics.tmWeight);

  // A negative height asks for the em rather than the cell, so -11 yields a cell of 13 with the
  // space above the letters.
  Measured em = measure(logical(u"Tahoma", -11));
  EXPECT_EQ(13, em.metrics.tmHeight);  // an 11-pixel em makes a 13-pixel cell
  Measured big = measure(logical(u"Tahoma", 26));
  EXPECT_NEAR(2 * tahoma.wide, big.wide, 4);

  // A height this large is refused outright instead of being clamped.
  LOGFONTW impossible = logical(u"Tahoma", 100000);
  EXPECT_EQ(nullptr, CreateFontIndirectW(&impossible));
}

}  // namespace
