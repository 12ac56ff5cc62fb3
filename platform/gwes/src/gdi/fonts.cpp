// Fonts: real font files (Debian's DejaVu faces) read through FreeType, so metrics
// and measured widths are those of real glyphs.
//
// Which face stands for which family:
//   swiss / "Tahoma", "Arial", "Helvetica", "MS Sans Serif", "Segoe UI", "Verdana"  DejaVu Sans
//   roman / "Times New Roman", "Times", "Georgia"                                  DejaVu Serif
//   modern / fixed pitch / "Courier New", "Courier", "Lucida Console"             DejaVu Sans Mono
// Bold (weight 600 and more) and italic pick the matching DejaVu file. A face name the device
// does not know falls back to the family's face ("Tahoma", "Times New Roman", "Courier New").
#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gdi/fonts.h"
#include "gwes.h"
#include "vork/text.h"

using namespace gdi;

namespace {
// The library is created once on first use. A failed init is kept as null, and callers test for
// that before loading faces.
FT_Library freetypeLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) l = nullptr;
    return l;
  }();
  return lib;
}

std::string fontDirectory() {
  const char* dir = std::getenv("VORK_FONT_DIR");
  return dir ? dir : "/usr/share/fonts/truetype/dejavu";
}

enum Family { Sans, Serif, Mono };

// The match is case-insensitive because the name is upper-cased first. For example "arial" and
// "Arial" both map to Sans, and an unlisted name returns false without changing family.
bool knownFace(const std::u16string& name, Family& family) {
  static const struct {
    const char16_t* name;
    Family family;
  } faces[] = {
      {u"TAHOMA", Sans},         {u"ARIAL", Sans},          {u"HELVETICA", Sans},     {u"MS SANS SERIF", Sans},
      {u"SEGOE UI", Sans},       {u"VERDANA", Sans},        {u"DEJAVU SANS", Sans},   {u"TIMES NEW ROMAN", Serif},
      {u"TIMES", Serif},         {u"GEORGIA", Serif},       {u"DEJAVU SERIF", Serif}, {u"COURIER NEW", Mono},
      {u"COURIER", Mono},        {u"LUCIDA CONSOLE", Mono}, {u"DEJAVU SANS MONO", Mono},
  };
  std::u16string key = gwes::upper(name);
  for (const auto& f : faces) {
    if (key == f.name) {
      family = f.family;
      return true;
    }
  }
  return false;
}

// Serif files use "Italic" and the other families use "Oblique". For example Mono with bold and
// italic gives DejaVuSansMono-BoldOblique.ttf in the font directory.
std::string faceFile(Family family, bool bold, bool italic) {
  const char* base = family == Sans ? "DejaVuSans" : family == Serif ? "DejaVuSerif" : "DejaVuSansMono";
  std::string style;
  if (bold && italic) style = family == Serif ? "-BoldItalic" : "-BoldOblique";
  else if (bold) style = "-Bold";
  else if (italic) style = family == Serif ? "-Italic" : "-Oblique";
  return fontDirectory() + "/" + base + style + ".ttf";
}

// Faces are cached by path and never released, so fonts with the same file share one FT_Face. Its
// character size therefore has to be set again before each use.
FT_Face openFace(const std::string& file) {
  static std::map<std::string, FT_Face> faces;
  auto found = faces.find(file);
  if (found != faces.end()) return found->second;
  FT_Face face = nullptr;
  if (!freetypeLibrary() || FT_New_Face(freetypeLibrary(), file.c_str(), 0, &face)) return nullptr;
  faces[file] = face;
  return face;
}
// The em size is given in 26.6 fixed point at 72 dpi, so one point equals one pixel. For example
// em 12 passes 768.
void setSize(FontData* font) {
  FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(std::lround(font->em * 64)), 72, 72);
}

}  // namespace
// Advances are cached per character for this font. A glyph that fails to load is cached as 0. The
// 26.6 advance is rounded to the nearest pixel, so 455 becomes (455+32)>>6 = 7.
int gdi::advanceOf(FontData* font, char16_t c) {
  auto found = font->advances.find(c);
  if (found != font->advances.end()) return found->second;
  setSize(font);
  int advance = 0;
  if (!FT_Load_Char(font->face, c, FT_LOAD_DEFAULT)) advance = static_cast<int>((font->face->glyph->advance.x + 32) >> 6);
  font->advances[c] = advance;
  return advance;
}

FontData* gdi::makeFont(const LOGFONTW& logical) {
  // The face name is read up to its first NUL, or all LF_FACESIZE characters if there is none.
  std::u16string requested(logical.lfFaceName, std::find(logical.lfFaceName, logical.lfFaceName + LF_FACESIZE, 0));
  Family family;
  std::u16string name;
  if (!requested.empty() && knownFace(requested, family)) {
    name = requested;
  } else {
    // With an empty or unknown name, the family bits choose the face. Roman maps to Serif, modern
    // or FIXED_PITCH maps to Mono, and anything else maps to Sans; the reported name is then that
    // family's default face.
    int kind = logical.lfPitchAndFamily & 0xF0;
    if (kind == FF_ROMAN) family = Serif;
    else if (kind == FF_MODERN || (logical.lfPitchAndFamily & 0x3) == FIXED_PITCH) family = Mono;
    else family = Sans;
    name = family == Sans ? u"Tahoma" : family == Serif ? u"Times New Roman" : u"Courier New";
  }
  // A weight of 0 counts as FW_NORMAL. Only 600 and above selects the bold file.
  LONG weight = logical.lfWeight ? logical.lfWeight : FW_NORMAL;
  auto* font = new FontData{};
  font->logical = logical;
  font->file = faceFile(family, weight >= FW_SEMIBOLD, logical.lfItalic != 0);
  font->face = openFace(font->file);
  if (!font->face) {
    delete font;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  font->faceName = name;
  FT_Face face = font->face;
  double upem = face->units_per_EM;
  double ascent = face->ascender, descent = -face->descender;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // When the OS/2 table is present and non-zero, its Windows ascent and descent take precedence
  // over the face's own ascender and descender.
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    descent = os2->usWinDescent;
  }
  LONG cell;
  // A positive height is the cell height and the em is derived from it. A negative height is the
  // em itself, and 0 means 8 points at the current dpi: 96 dpi gives round(10.67) = 11. For
  // example, with upem 2048, ascent plus descent 2400 and em 12, the cell is round(12*2400/2048) =
  // 14.
  if (logical.lfHeight > 0) {
    cell = logical.lfHeight;
    font->em = cell * upem / (ascent + descent);
  } else {
    font->em = logical.lfHeight < 0 ? -logical.lfHeight : std::round(8.0 * dpiSetting() / 72.0);
    cell = std::lround(font->em * (ascent + descent) / upem);
  }
  TEXTMETRICW& tm = font->metrics;
  tm.tmHeight = cell;
  tm.tmAscent = std::lround(ascent * font->em / upem);
  // The descent is taken from the cell so that ascent plus descent equals tmHeight exactly despite
  // rounding.
  tm.tmDescent = cell - tm.tmAscent;
  tm.tmInternalLeading = std::max<LONG>(0, cell - std::lround(font->em));
  tm.tmExternalLeading = std::max<LONG>(0, std::lround((face->height - (ascent + descent)) * font->em / upem));
  tm.tmAveCharWidth = os2 ? std::lround(os2->xAvgCharWidth * font->em / upem) : advanceOf(font, u'x');
  tm.tmMaxCharWidth = std::lround(face->max_advance_width * font->em / upem);
  tm.tmWeight = weight;
  tm.tmOverhang = 0;
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = dpiSetting();
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = logical.lfItalic ? 1 : 0;
  tm.tmUnderlined = logical.lfUnderline ? 1 : 0;
  tm.tmStruckOut = logical.lfStrikeOut ? 1 : 0;
  BYTE familyBits = family == Sans ? FF_SWISS : family == Serif ? FF_ROMAN : FF_MODERN;
  // The fixed-pitch flag is set for Sans and Serif and left clear for Mono.
  tm.tmPitchAndFamily = familyBits | TMPF_TRUETYPE | TMPF_VECTOR | (family == Mono ? 0 : TMPF_FIXED_PITCH);
  tm.tmCharSet = logical.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : logical.lfCharSet;
  return font;
}
// A context with no selected font, or one whose object has no font data, falls back to the stock
// system font.
FontData* gdi::currentFont(DeviceContext* dc) {
  if (dc->font && dc->font->font) return dc->font->font;
  GdiObject* system = stockObject(SYSTEM_FONT);
  return system ? system->font : nullptr;
}

FontData* gdi::fontOfContext(HDC handle, DeviceContext*& dc) {
  dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  if (!font) SetLastError(ERROR_INVALID_HANDLE);
  return font;
}

int gdi::textWidth(FontData* font, const WCHAR* text, int length) {
  int total = 0;
  for (int i = 0; i < length; ++i) total += advanceOf(font, text[i]);
  return total;
}

// The pen starts at x, and y is the top of the cell, so the baseline sits tmAscent below it. Each
// rendered glyph's coverage bytes are blended as alpha in the text colour, offset by the glyph's
// left and top bearings. Glyphs that fail to render still advance the pen by their cached advance.
void gdi::drawGlyphs(DeviceContext* dc, int x, int y, const WCHAR* text, int length) {
  FontData* font = currentFont(dc);
  if (!font) return;
  setSize(font);
  uint32_t colour = rgbOf(dc->text);
  int baseline = y + font->metrics.tmAscent;
  int penX = x;
  for (int i = 0; i < length; ++i) {
    if (!FT_Load_Char(font->face, text[i], FT_LOAD_RENDER)) {
      FT_GlyphSlot glyph = font->face->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        for (unsigned column = 0; column < bitmap.width; ++column) {
          unsigned alpha = bitmap.buffer[row * bitmap.pitch + column];
          blendPixel(dc, penX + glyph->bitmap_left + static_cast<int>(column),
                     baseline - glyph->bitmap_top + static_cast<int>(row), colour, alpha);
        }
      }
    }
    penX += advanceOf(font, text[i]);
    // The size is reapplied before the next glyph load because the FT_Face is shared with other
    // fonts of the same file.
    setSize(font);
  }
  // Underline and strike-out span from x to the final pen position. Their thickness is 1/14 of the
  // cell height with a minimum of 1: height 28 gives 2 and height 10 gives 1.
  int thickness = std::max<int>(1, font->metrics.tmHeight / 14);
  if (font->metrics.tmUnderlined) fillArea(dc, RECT{x, baseline + 1, penX, baseline + 1 + thickness}, colour);
  if (font->metrics.tmStruckOut) {
    int strike = baseline - font->metrics.tmAscent / 3;
    fillArea(dc, RECT{x, strike, penX, strike + thickness}, colour);
  }
}
HFONT CreateFontIndirectW(const LOGFONTW* logical) {
  readScreenSetting();
  // Heights beyond ±2000 are rejected before any face is opened. The screen setting is read first
  // because the dpi feeds the default size.
  if (!logical || logical->lfHeight > 2000 || logical->lfHeight < -2000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(lock());
  FontData* data = makeFont(*logical);
  if (!data) return nullptr;
  GdiObject* font = newObject(OBJ_FONT);
  font->font = data;
  return reinterpret_cast<HFONT>(font);
}
BOOL GetTextMetricsW(HDC handle, LPTEXTMETRICW metrics) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc;
  FontData* font = fontOfContext(handle, dc);
  if (!font) return FALSE;
  // The handle is checked before the output pointer, so a bad handle and a null pointer both
  // report ERROR_INVALID_HANDLE.
  if (!metrics) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *metrics = font->metrics;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int length, LPSIZE size) {
  return GetTextExtentExPointW(handle, text, length, 0, nullptr, nullptr, size);
}

BOOL GetTextExtentExPointW(HDC handle, LPCWSTR text, int length, int maxExtent, LPINT fit, LPINT dx,
                           LPSIZE size) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc;
  FontData* font = fontOfContext(handle, dc);
  if (!font) return FALSE;
  if (!size || length < 0 || (length > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int total = 0, fitting = 0;
  // Advances never go below zero, so totals only grow and fitting ends as the longest prefix
  // within maxExtent. For example, advances 7, 7, 7 with maxExtent 15 give dx 7, 14, 21 and fit 2.
  for (int i = 0; i < length; ++i) {
    total += advanceOf(font, text[i]);
    if (dx) dx[i] = total;
    if (total <= maxExtent) fitting = i + 1;
  }
  if (fit) *fit = fitting;
  size->cx = total;
  size->cy = font->metrics.tmHeight;
  return TRUE;
}

int GetTextFaceW(HDC handle, int size, LPWSTR name) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc;
  FontData* font = fontOfContext(handle, dc);
  if (!font) return 0;
  // A null buffer returns the length including the terminator. A copy returns the count without it
  // and truncates to size-1, so "Tahoma" with size 4 gives "Tah" and 3.
  if (!name) return static_cast<int>(font->faceName.size()) + 1;
  if (size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int n = std::min<int>(size - 1, static_cast<int>(font->faceName.size()));
  std::memcpy(name, font->faceName.data(), n * sizeof(WCHAR));
  name[n] = 0;
  return n;
}
// The context argument is ignored and fonts are found by scanning the font directory. If there is
// no callback, no library or no readable directory, the result is 1 without any call.
int EnumFontFamiliesW(HDC, LPCWSTR family, FONTENUMPROCW procedure, LPARAM data) {
  if (!procedure || !freetypeLibrary()) return 1;
  struct Face {
    std::string file;
    std::u16string family;
    std::u16string style;
    bool bold;
    bool italic;
  };
  std::vector<Face> faces;
  {
    std::string directory = fontDirectory();
    DIR* dir = opendir(directory.c_str());
    if (!dir) return 1;
    std::vector<std::string> files;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4) {
        std::string extension = name.substr(name.size() - 4);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".ttf" || extension == ".otf") files.push_back(directory + "/" + name);
      }
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    // Sorting by path fixes the order, so the first file of each family is the one reported when
    // no family is given. These faces are opened only to read names and are closed at once, apart
    // from the cache used for drawing.
    for (const std::string& file : files) {
      FT_Face face = nullptr;
      if (FT_New_Face(freetypeLibrary(), file.c_str(), 0, &face)) continue;
      if (face->family_name) {
        faces.push_back(Face{file, vork::utf16FromUtf8(face->family_name),
                             vork::utf16FromUtf8(face->style_name ? face->style_name : ""),
                             (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                             (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0});
      }
      FT_Done_Face(face);
    }
  }
  std::set<std::u16string> seen;
  int answer = 1;
  for (const Face& face : faces) {
    // With a family name, every style of that family gets its own call. Without one, each family
    // is reported once, compared case-insensitively.
    if (family) {
      if (gwes::upper(face.family) != gwes::upper(family)) continue;
    } else if (!seen.insert(gwes::upper(face.family)).second) {
      continue;
    }
    LOGFONTW font{};
    size_t n = std::min<size_t>(face.family.size(), LF_FACESIZE - 1);
    face.family.copy(font.lfFaceName, n);
    font.lfWeight = face.bold ? 700 : 400;
    font.lfItalic = face.italic ? 1 : 0;
    TEXTMETRICW metrics{};
    metrics.tmWeight = font.lfWeight;
    metrics.tmItalic = font.lfItalic;
    // A zero result stops the enumeration. The last callback's value is returned, or 1 if no face
    // matched.
    answer = procedure(&font, &metrics, TRUETYPE_FONTTYPE, data);
    if (!answer) break;
  }
  return answer;
}
