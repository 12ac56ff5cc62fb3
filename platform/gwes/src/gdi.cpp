// GDI of the simulated device: the screen framebuffer, device contexts, brushes, pens and
// fonts. Fonts are real font files (Debian's DejaVu faces) read through FreeType, so metrics
// and measured widths are those of real glyphs.
//
// Which face stands for which family:
//   swiss / "Tahoma", "Arial", "Helvetica", "MS Sans Serif", "Segoe UI", "Verdana"  DejaVu Sans
//   roman / "Times New Roman", "Times", "Georgia"                                  DejaVu Serif
//   modern / fixed pitch / "Courier New", "Courier", "Lucida Console"             DejaVu Sans Mono
// Bold (weight 600 and more) and italic pick the matching DejaVu file. A face name the device
// does not know falls back to the family's face ("Tahoma", "Times New Roman", "Courier New").
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gdi_internal.h"
#include "gwes_internal.h"
#include "present/present.h"
#include "vork/text.h"
#include "vork/window_control.h"

using namespace vork;
using namespace gdi;

namespace {

// ---- Screen ----------------------------------------------------------------------------------

std::recursive_mutex gdiLock;  // GDI state; never held while taking the wait lock
// Screen settings live in atomics so that screenWidth, workArea and the other quick readers can
// read them without gdiLock. VorkControl_SetScreen changes them under the lock, together with
// clearing the framebuffer.
std::atomic<int> width{240}, height{320}, bits{16}, dpi{96};
// Stays false until VorkControl_SetWorkArea runs. Until then workArea derives the area from the
// screen size and dpi.
std::atomic<bool> workAreaSet{false};
RECT customWorkArea{};
std::vector<uint32_t> pixels;  // 0x00RRGGBB, as stored at the screen's depth

// Rounds a colour to what a 5-6-5 pixel can hold, then widens each channel back to 8 bits by
// repeating its top bits. For example 0xFF8040 gives r 31 to 255, g 32 to 130 and b 8 to 66, so
// the result is 0xFF8242. Screens of 24 or 32 bits only drop the top byte.
uint32_t quantize(uint32_t rgb) {
  if (bits != 16) return rgb & 0xFFFFFF;
  uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  r >>= 3;
  g >>= 2;
  b >>= 3;
  return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}


// The shell's desktop and task bar over an area of the screen.
void drawDesktop(const RECT& area) {
  // Both colours are quantized so the desktop holds the same values that drawing through a screen
  // DC would store on a 16-bit screen.
  uint32_t desktop = quantize(rgbOf(GetSysColor(COLOR_BACKGROUND)));
  uint32_t bar = quantize(rgbOf(GetSysColor(COLOR_ACTIVECAPTION)));
  RECT work = gwes::workArea();
  RECT screen{0, 0, width, height}, r;
  // Only the part of the requested area that lies on the screen is painted. An area fully off
  // screen paints nothing.
  if (!IntersectRect(&r, &area, &screen)) return;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      POINT p{x, y};
      // Pixels inside the work area get the desktop colour. Every other pixel gets the task-bar
      // colour, which by default is the top band above the work area.
      pixels[static_cast<size_t>(y) * width + x] = PtInRect(&work, p) ? desktop : bar;
    }
  }
}

// Rebuilds the framebuffer only when its size no longer matches width times height. That happens
// on first use and after VorkControl_SetScreen clears it. A rebuild zeroes all pixels, paints the
// desktop over the whole screen and presents the whole screen.
void ensureScreen() {
  size_t n = static_cast<size_t>(width) * height;
  if (pixels.size() == n) return;
  pixels.assign(n, 0);
  drawDesktop(RECT{0, 0, width, height});
  present::start();
  gwes::presentScreenArea(RECT{0, 0, width, height});
}

// Reads VORK_SCREEN once per process through call_once, so later calls cost nothing. Every public
// reader of the screen size calls this first, so the setting applies before any of them returns a
// value.
void readEnvironmentScreen() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char* setting = std::getenv("VORK_SCREEN")) {
      int w, h, b = 16, d = 96;
      // The format is "WxHxB@D" and at least width and height must parse. For example "480x640"
      // keeps 16 bits and dpi 96, while "800x600x32" gives 32 bits at dpi 96. Values outside its
      // ranges are rejected by VorkControl_SetScreen, and the defaults then stay.
      if (std::sscanf(setting, "%dx%dx%d@%d", &w, &h, &b, &d) >= 2) VorkControl_SetScreen(w, h, b, d);
    }
  });
}

// ---- Objects ---------------------------------------------------------------------------------

}  // namespace

// Everything a font object needs once it is made. The copy of the LOGFONTW is what GetObjectW
// returns. The FT_Face is shared by all FontData that use the same file, which is why the size
// must be set again before each glyph load.
struct gdi::FontData {
  LOGFONTW logical;
  std::string file;
  FT_Face face;
  // The em size in pixels, which can be fractional. FreeType receives it at 72 dpi, so one point
  // equals one pixel.
  double em;  // pixels per em
  TEXTMETRICW metrics;
  // The name GetTextFaceW reports. It is the requested name when that name is known, otherwise the
  // family's fallback name.
  std::u16string faceName;
  // Caches rounded pixel advances per character, filled lazily by advanceOf. A character FreeType
  // cannot load is cached with advance 0.
  std::map<char16_t, int> advances;
};

// The mutex is recursive, so a GDI call made while it is held can take it again.
std::recursive_mutex& gdi::lock() { return gdiLock; }

// COLORREF keeps red in its low byte, and rgbOf moves it to the 0x00RRGGBB layout of the surfaces.
// For example RGB(255,128,0), stored as 0x000080FF, becomes 0xFF8000.
uint32_t gdi::rgbOf(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF gdi::colourOf(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The screen as a surface: 32-bit words 0x00RRGGBB, rounded to 5-6-5 on a 16-bit screen.
Surface* gdi::surfaceOf(DeviceContext* dc) {
  // A memory DC draws into its selected bitmap's surface. If none is selected the result is null,
  // and the caller must then skip drawing.
  if (dc->memory) return dc->bitmap ? &dc->bitmap->surface : nullptr;
  gwes::presentScreenDrawn(dc->clip);
  // One static Surface describes the screen for every screen DC. Its fields are refilled on each
  // call because a resize reallocates the pixel vector and changes its pointer.
  static Surface screen;
  ensureScreen();
  screen.width = width;
  screen.height = height;
  screen.bpp = 32;
  screen.stride = width * 4;
  screen.bits = reinterpret_cast<uint8_t*>(pixels.data());
  screen.bottomUp = false;
  screen.mono = false;
  screen.screen16 = bits == 16;
  return &screen;
}

// What a new memory device context holds: a 1 x 1 monochrome bitmap.
GdiObject* gdi::defaultBitmap() {
  // Built lazily on first use. It is marked stock, so DeleteObject never frees it and SelectObject
  // lets any number of memory DCs hold it at once.
  static GdiObject* bitmap = [] {
    GdiObject* o = newObject(OBJ_BITMAP, true);
    o->storage.assign(4, 0);
    // A 1x1, 1-bit-per-pixel surface with a 4-byte stride over the 4 zeroed bytes of storage.
    o->surface = Surface{1, 1, 1, 4, o->storage.data(), false, true, false, {}};
    return o;
  }();
  return bitmap;
}

namespace {
// Handles are raw pointers. A handle counts as valid only while its pointer is in one of these
// sets, so a freed or foreign pointer is rejected without being dereferenced.
std::set<GdiObject*> objects;
std::set<DeviceContext*> contexts;
}  // namespace

GdiObject* gdi::objectOf(HGDIOBJ handle, DWORD type) {
  auto* object = reinterpret_cast<GdiObject*>(handle);
  // A type of 0 accepts an object of any type. Any other type must match exactly, or the result is
  // null.
  if (!objects.count(object) || (type && object->type != type)) return nullptr;
  return object;
}

DeviceContext* gdi::contextOf(HDC handle) {
  auto* dc = reinterpret_cast<DeviceContext*>(handle);
  return contexts.count(dc) ? dc : nullptr;
}

namespace {

// ---- Fonts -----------------------------------------------------------------------------------

FT_Library library() {
  // FreeType is initialised once. If that fails, library() stays null for the life of the process,
  // and openFace and EnumFontFamiliesW then give up.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) l = nullptr;
    return l;
  }();
  return lib;
}

// VORK_FONT_DIR overrides the directory the faces are loaded from, both for fonts and for font
// enumeration.
std::string fontDirectory() {
  const char* dir = std::getenv("VORK_FONT_DIR");
  return dir ? dir : "/usr/share/fonts/truetype/dejavu";
}

enum Family { Sans, Serif, Mono };

// The name is matched case-insensitively by upper-casing it. On a miss, family is left untouched,
// and the caller must choose a family itself.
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

// Builds the file name from the family and style. For example Serif bold italic gives
// DejaVuSerif-BoldItalic.ttf, Sans italic gives DejaVuSans-Oblique.ttf, and plain Mono gives
// DejaVuSansMono.ttf.
std::string faceFile(Family family, bool bold, bool italic) {
  const char* base = family == Sans ? "DejaVuSans" : family == Serif ? "DejaVuSerif" : "DejaVuSansMono";
  std::string style;
  if (bold && italic) style = family == Serif ? "-BoldItalic" : "-BoldOblique";
  else if (bold) style = "-Bold";
  else if (italic) style = family == Serif ? "-Italic" : "-Oblique";
  return fontDirectory() + "/" + base + style + ".ttf";
}

// Faces are cached by path and never released, so every font made from the same file shares one
// FT_Face. A failed open is not cached and is tried again on the next request.
FT_Face openFace(const std::string& file) {
  static std::map<std::string, FT_Face> faces;
  auto found = faces.find(file);
  if (found != faces.end()) return found->second;
  FT_Face face = nullptr;
  if (!library() || FT_New_Face(library(), file.c_str(), 0, &face)) return nullptr;
  faces[file] = face;
  return face;
}

void setSize(FontData* font) {
  // The size is given in 26.6 fixed point at 72 dpi, so em 12 becomes 768 and one point is one
  // pixel.
  FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(std::lround(font->em * 64)), 72, 72);
}

// Returns the cached advance when there is one. Otherwise it sizes the shared face to this font
// before loading, since another font may have resized it.
int advanceOf(FontData* font, char16_t c) {
  auto found = font->advances.find(c);
  if (found != font->advances.end()) return found->second;
  setSize(font);
  int advance = 0;
  // advance.x is in 26.6 fixed point, and adding 32 before the shift rounds to the nearest pixel.
  // For example 448 gives 7, while 480 (7.5 pixels) gives 8.
  if (!FT_Load_Char(font->face, c, FT_LOAD_DEFAULT)) advance = static_cast<int>((font->face->glyph->advance.x + 32) >> 6);
  font->advances[c] = advance;
  return advance;
}

FontData* makeFont(const LOGFONTW& logical) {
  // The face name runs up to its first zero, or all LF_FACESIZE characters when none is present.
  std::u16string requested(logical.lfFaceName, std::find(logical.lfFaceName, logical.lfFaceName + LF_FACESIZE, 0));
  Family family;
  std::u16string name;
  if (!requested.empty() && knownFace(requested, family)) {
    name = requested;
  } else {
    // An unknown or empty name picks a family from the LOGFONT bits. FF_ROMAN gives serif,
    // FF_MODERN or FIXED_PITCH in the low pitch bits gives mono, and anything else gives sans.
    int kind = logical.lfPitchAndFamily & 0xF0;
    if (kind == FF_ROMAN) family = Serif;
    else if (kind == FF_MODERN || (logical.lfPitchAndFamily & 0x3) == FIXED_PITCH) family = Mono;
    else family = Sans;
    name = family == Sans ? u"Tahoma" : family == Serif ? u"Times New Roman" : u"Courier New";
  }
  // A weight of 0 means normal. Only weights of FW_SEMIBOLD (600) and above select the bold file.
  LONG weight = logical.lfWeight ? logical.lfWeight : FW_NORMAL;
  auto* font = new FontData{};
  font->logical = logical;
  font->file = faceFile(family, weight >= FW_SEMIBOLD, logical.lfItalic != 0);
  font->face = openFace(font->file);
  // A missing face file makes the font fail as a whole, with ERROR_FILE_NOT_FOUND. No FontData
  // outlives this failure.
  if (!font->face) {
    delete font;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  font->faceName = name;
  FT_Face face = font->face;
  double upem = face->units_per_EM;
  // FreeType gives the descender as a negative number, so it is negated. When the OS/2 table has a
  // non-zero win ascent plus descent, those values replace the hhea values.
  double ascent = face->ascender, descent = -face->descender;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
    ascent = os2->usWinAscent;
    descent = os2->usWinDescent;
  }
  LONG cell;
  // A positive lfHeight is the cell height, and em is scaled down from it. With upem 2048 and
  // ascent plus descent 2560, lfHeight 15 gives em 12.
  if (logical.lfHeight > 0) {
    cell = logical.lfHeight;
    font->em = cell * upem / (ascent + descent);
  } else {
    // A negative lfHeight is the em height itself. Zero picks 8 points at the screen dpi: at 96
    // dpi that is round(10.67), so em 11. The cell is then scaled up from em by ascent plus
    // descent over upem.
    font->em = logical.lfHeight < 0 ? -logical.lfHeight : std::round(8.0 * dpi / 72.0);
    cell = std::lround(font->em * (ascent + descent) / upem);
  }
  TEXTMETRICW& tm = font->metrics;
  tm.tmHeight = cell;
  tm.tmAscent = std::lround(ascent * font->em / upem);
  // The descent is taken as what is left of the cell, so ascent plus descent always equals
  // tmHeight despite rounding.
  tm.tmDescent = cell - tm.tmAscent;
  // Internal leading is the part of the cell above the em, never negative.
  tm.tmInternalLeading = std::max<LONG>(0, cell - std::lround(font->em));
  // External leading is the line gap that face->height adds beyond ascent plus descent, clamped to
  // zero.
  tm.tmExternalLeading = std::max<LONG>(0, std::lround((face->height - (ascent + descent)) * font->em / upem));
  // The average width comes from the OS/2 table when it exists. Otherwise it is the advance of
  // 'x', which also fills the advance cache.
  tm.tmAveCharWidth = os2 ? std::lround(os2->xAvgCharWidth * font->em / upem) : advanceOf(font, u'x');
  tm.tmMaxCharWidth = std::lround(face->max_advance_width * font->em / upem);
  tm.tmWeight = weight;
  tm.tmOverhang = 0;
  // These metrics are computed from the dpi at the moment the font is made, so a later
  // VorkControl_SetScreen does not change fonts that already exist.
  tm.tmDigitizedAspectX = tm.tmDigitizedAspectY = dpi;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = logical.lfItalic ? 1 : 0;
  tm.tmUnderlined = logical.lfUnderline ? 1 : 0;
  tm.tmStruckOut = logical.lfStrikeOut ? 1 : 0;
  BYTE familyBits = family == Sans ? FF_SWISS : family == Serif ? FF_ROMAN : FF_MODERN;
  // Under the Win32 convention a set TMPF_FIXED_PITCH bit means variable pitch. It is therefore
  // set for sans and serif and left clear for mono.
  tm.tmPitchAndFamily = familyBits | TMPF_TRUETYPE | TMPF_VECTOR | (family == Mono ? 0 : TMPF_FIXED_PITCH);
  // A DEFAULT_CHARSET request is reported as ANSI_CHARSET.
  tm.tmCharSet = logical.lfCharSet == DEFAULT_CHARSET ? ANSI_CHARSET : logical.lfCharSet;
  return font;
}

}  // namespace

// Every object is registered in objects so that objectOf accepts it. Stock objects are counted
// there too but are excluded from VorkControl_GdiObjectCount.
GdiObject* gdi::newObject(DWORD type, bool stock) {
  auto* object = new GdiObject{};
  object->type = type;
  object->stock = stock;
  objects.insert(object);
  return object;
}

// Stock objects are made on first request and kept in this table, indexed up to SYSTEM_FONT.
// Indexes outside that range, or not handled by the switch, return null.
GdiObject* gdi::stockObject(int index) {
  static GdiObject* stock[SYSTEM_FONT + 1] = {};
  if (index < 0 || index > SYSTEM_FONT) return nullptr;
  if (stock[index]) return stock[index];
  GdiObject* o = nullptr;
  switch (index) {
    case WHITE_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(192, 192, 192); break;
    case GRAY_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(64, 64, 64); break;
    case BLACK_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = RGB(0, 0, 0); break;
    // NULL_BRUSH uses CLR_INVALID as its colour. FillRect reads that as "paint nothing", and
    // CreateSolidBrush masks its colours so no other brush can carry that value.
    case NULL_BRUSH: o = newObject(OBJ_BRUSH, true); o->colour = CLR_INVALID; break;
    case WHITE_PEN: o = newObject(OBJ_PEN, true); o->colour = RGB(255, 255, 255); o->penWidth = 1; break;
    case BLACK_PEN: o = newObject(OBJ_PEN, true); o->colour = RGB(0, 0, 0); o->penWidth = 1; break;
    case NULL_PEN: o = newObject(OBJ_PEN, true); o->penStyle = PS_NULL; break;
    case SYSTEM_FONT: {
      LOGFONTW lf{};
      // The system font is 9 points at the current dpi: at dpi 96 that is lfHeight -12, so em 12.
      lf.lfHeight = -std::lround(9.0 * dpi / 72.0);
      lf.lfWeight = FW_NORMAL;
      lf.lfCharSet = DEFAULT_CHARSET;
      std::u16string face = u"Tahoma";
      std::copy(face.begin(), face.end(), lf.lfFaceName);
      FontData* data = makeFont(lf);
      // A failed system font is not stored, so the next request tries again. Until then
      // currentFont returns null and text calls fail.
      if (!data) return nullptr;
      o = newObject(OBJ_FONT, true);
      o->font = data;
      break;
    }
    default: return nullptr;
  }
  stock[index] = o;
  return o;
}

namespace {

// Uses the font selected into the DC, or the stock system font when the selected object carries no
// FontData.
FontData* currentFont(DeviceContext* dc) {
  if (dc->font && dc->font->font) return dc->font->font;
  GdiObject* system = stockObject(SYSTEM_FONT);
  return system ? system->font : nullptr;
}

// Sums plain advances only; tabs are not expanded here, unlike lineWidth.
int textWidth(FontData* font, const WCHAR* text, int length) {
  int total = 0;
  for (int i = 0; i < length; ++i) total += advanceOf(font, text[i]);
  return total;
}

// x and y are the top-left of the text cell, so the baseline lies tmAscent below y.
void drawText(DeviceContext* dc, int x, int y, const WCHAR* text, int length) {
  FontData* font = currentFont(dc);
  if (!font) return;
  setSize(font);
  uint32_t colour = rgbOf(dc->text);
  int baseline = y + font->metrics.tmAscent;
  int penX = x;
  for (int i = 0; i < length; ++i) {
    // Each glyph is rendered as one coverage byte per pixel and blended in the text colour. A
    // character FreeType fails to load draws nothing but still advances the pen by its cached
    // advance.
    if (!FT_Load_Char(font->face, text[i], FT_LOAD_RENDER)) {
      FT_GlyphSlot glyph = font->face->glyph;
      const FT_Bitmap& bitmap = glyph->bitmap;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        for (unsigned column = 0; column < bitmap.width; ++column) {
          unsigned alpha = bitmap.buffer[row * bitmap.pitch + column];
          // The glyph's bitmap is placed using its left bearing and its top above the baseline.
          blendPixel(dc, penX + glyph->bitmap_left + static_cast<int>(column),
                     baseline - glyph->bitmap_top + static_cast<int>(row), colour, alpha);
        }
      }
    }
    penX += advanceOf(font, text[i]);
    // The face is shared, and advanceOf may have loaded a glyph, so the size is set again before
    // the next glyph load.
    setSize(font);
  }
  // The line thickness scales with the cell height, at least 1 pixel: tmHeight 15 gives 1 and
  // tmHeight 28 gives 2. Underline and strike-out span from x to the final pen position.
  int thickness = std::max<int>(1, font->metrics.tmHeight / 14);
  if (font->metrics.tmUnderlined) fillArea(dc, RECT{x, baseline + 1, penX, baseline + 1 + thickness}, colour);
  if (font->metrics.tmStruckOut) {
    // The strike-out line sits a third of the ascent above the baseline.
    int strike = baseline - font->metrics.tmAscent / 3;
    fillArea(dc, RECT{x, strike, penX, strike + thickness}, colour);
  }
}

}  // namespace

namespace gwes {

// Each of these screen readers applies VORK_SCREEN first, so the first caller already sees the
// configured size.
int screenWidth() {
  readEnvironmentScreen();
  return width;
}
int screenHeight() {
  readEnvironmentScreen();
  return height;
}
int screenDpi() {
  readEnvironmentScreen();
  return dpi;
}

// Takes gdiLock and makes sure the framebuffer exists before painting, then presents only the
// painted area.
void paintDesktop(const RECT& area) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  ensureScreen();
  drawDesktop(area);
  gwes::presentScreenArea(area);
}

// A work area set through VorkControl_SetWorkArea wins. Otherwise the top band of 26 pixels at dpi
// 96 (52 at dpi 192) is left for the task bar, clamped to the screen height.
RECT workArea() {
  readEnvironmentScreen();
  if (workAreaSet) {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    return customWorkArea;
  }
  int bar = 26 * dpi / 96;
  return RECT{0, std::min<int>(bar, height), width, height};
}

}  // namespace gwes

// Serves only SPI_GETWORKAREA and needs a buffer. It copies a RECT there without checking the size
// argument.
static BOOL workAreaParameter(UINT action, UINT, LPVOID data, UINT) {
  if (action != SPI_GETWORKAREA || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RECT work = gwes::workArea();
  std::memcpy(data, &work, sizeof work);
  return TRUE;
}

// Reported through SPI_GETWHEELSCROLLLINES. It starts at 3 and can be changed at any time by
// VorkControl_SetWheelScrollLines.
static std::atomic<unsigned> wheelLines{3};

static BOOL wheelParameter(UINT action, UINT, LPVOID data, UINT) {
  if (action != SPI_GETWHEELSCROLLLINES || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UINT lines = wheelLines;
  std::memcpy(data, &lines, sizeof lines);
  return TRUE;
}

// The static initialiser registers both parameter handlers before main runs. The bool exists only
// to trigger the lambda.
static const bool parametersRegistered = [] {
  registerSystemParameter(SPI_GETWORKAREA, workAreaParameter);
  registerSystemParameter(SPI_GETWHEELSCROLLLINES, wheelParameter);
  return true;
}();

extern "C" void VorkControl_SetWheelScrollLines(unsigned lines) { wheelLines = lines; }

// ---- Control interface ---------------------------------------------------------------------------

extern "C" int VorkControl_SetScreen(int w, int h, int b, int d) {
  // Accepts sizes from 1 to 4096 pixels, depths of 16, 24 or 32 bits, and dpi from 1 to 1000.
  // Anything else returns 0 and changes nothing.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || (b != 16 && b != 32 && b != 24) || d <= 0 || d > 1000) return 0;
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  width = w;
  height = h;
  bits = b;
  dpi = d;
  // Emptying the framebuffer makes the next ensureScreen rebuild it at the new size and repaint
  // the desktop. Whatever windows had drawn is lost until they paint again.
  pixels.clear();
  return 1;
}

extern "C" void VorkControl_SetWorkArea(int left, int top, int right, int bottom) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  customWorkArea = RECT{left, top, right, bottom};
  workAreaSet = true;
}

// Returns the stored 0x00RRGGBB value of one pixel, or -1 for a point off screen. Reading it may
// first build and present the framebuffer.
extern "C" int32_t VorkControl_ScreenPixel(int x, int y) {
  readEnvironmentScreen();
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  ensureScreen();
  return static_cast<int32_t>(pixels[static_cast<size_t>(y) * width + x]);
}

// libpng reports errors by longjmp to this setjmp point, which frees its structures and returns
// false. Rows are packed 8-bit RGB, 3 bytes per pixel.
static bool writePng(FILE* out, int w, int h, const uint8_t* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rows + static_cast<size_t>(y) * w * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The pixels are copied under gdiLock. The cursor is then drawn into the copy only, so the
// framebuffer never holds it, and the file is written after the lock is released.
extern "C" int VorkControl_SaveScreenPng(const char* path) {
  readEnvironmentScreen();
  std::vector<uint8_t> rows;
  int w, h;
  {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    ensureScreen();
    w = width;
    h = height;
    rows.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
      rows[i * 3] = (pixels[i] >> 16) & 0xFF;
      rows[i * 3 + 1] = (pixels[i] >> 8) & 0xFF;
      rows[i * 3 + 2] = pixels[i] & 0xFF;
    }
  }
  gwes::drawCursor(rows.data(), w, h);
  FILE* out = path ? std::fopen(path, "wb") : nullptr;
  if (!out) return 0;
  bool written = writePng(out, w, h, rows.data());
  // Succeeds only if both the PNG write and the fclose succeed. A null or unopenable path returns
  // 0.
  return std::fclose(out) == 0 && written ? 1 : 0;
}

// Counts only objects made by callers, not stock ones, so it drops back when every created object
// has been deleted.
extern "C" int VorkControl_GdiObjectCount() {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  int n = 0;
  for (GdiObject* o : objects) n += o->stock ? 0 : 1;
  return n;
}

// A screen DC saves the whole screen rather than its window's area, since surfaceOf returns the
// full screen surface. A memory DC saves its selected bitmap, 1x1 for a new one.
extern "C" int VorkControl_SaveDcPng(HDC handle, const char* path) {
  std::vector<uint8_t> rows;
  int w, h;
  {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    DeviceContext* dc = contextOf(handle);
    Surface* surface = dc ? surfaceOf(dc) : nullptr;
    if (!surface) return 0;
    w = surface->width;
    h = surface->height;
    rows.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // getRgb reads each pixel whatever the surface's depth, bottom-up order or monochrome
        // format, so any bitmap saves the same way.
        uint32_t rgb = getRgb(*surface, x, y);
        uint8_t* p = &rows[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = (rgb >> 16) & 0xFF;
        p[1] = (rgb >> 8) & 0xFF;
        p[2] = rgb & 0xFF;
      }
    }
  }
  FILE* out = path ? std::fopen(path, "wb") : nullptr;
  if (!out) return 0;
  bool written = writePng(out, w, h, rows.data());
  return std::fclose(out) == 0 && written ? 1 : 0;
}

// ---- Device contexts --------------------------------------------------------------------------

static HDC newContext(HWND handle, bool memory, POINT origin, const Region& clip) {
  // A new DC starts with the stock white brush, black pen and system font. It also gets black text
  // on an opaque white background, copy mix mode and alternate fill.
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  auto* dc = new DeviceContext{};
  dc->window = handle;
  dc->memory = memory;
  dc->origin = origin;
  dc->clip = clip;
  dc->visible = clip;
  dc->rop2 = R2_COPYPEN;
  dc->polyFillMode = ALTERNATE;
  // A memory DC starts with the shared 1x1 monochrome bitmap, matching the 1x1 clip passed in by
  // CreateCompatibleDC.
  if (memory) {
    dc->bitmap = defaultBitmap();
    ++dc->bitmap->selected;
  }
  dc->brush = stockObject(WHITE_BRUSH);
  dc->pen = stockObject(BLACK_PEN);
  dc->font = stockObject(SYSTEM_FONT);
  // Selection counts are raised here and lowered in deleteContext. DeleteObject refuses any object
  // whose count is above zero.
  for (GdiObject* o : {dc->brush, dc->pen, dc->font}) {
    if (o) ++o->selected;
  }
  dc->text = RGB(0, 0, 0);
  dc->background = RGB(255, 255, 255);
  dc->backgroundMode = OPAQUE;
  contexts.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

// What of the client area (or the whole window) shows on the screen: clipped by the
// ancestors' client areas, less the top-level windows above it, the siblings above it (and
// above its ancestors) that clip siblings, and its children when it clips children.
static bool windowArea(HWND handle, bool whole, POINT& origin, Region& clip) {
  // The wait lock is taken here without gdiLock, and newContext takes gdiLock only after this
  // returns. That keeps the lock order that gdiLock's comment requires.
  auto lock = waitLock();
  gwes::Window* w = gwes::window(handle);
  if (!w) return false;
  RECT area = whole ? gwes::screenRect(w) : gwes::clientScreenRect(w);
  origin = {area.left, area.top};
  clip.set(area);
  // A window that is not really visible still gets a DC, but with an empty clip, so its drawing
  // reaches nothing.
  if (!gwes::reallyVisible(w)) {
    clip.clear();
    return true;
  }
  // Walks from the window up through its ancestors. Each level intersects the clip with the
  // parent's client area and removes any siblings above that level.
  for (gwes::Window* cur = w; cur; cur = cur->parent ? gwes::window(cur->parent) : nullptr) {
    gwes::Window* parent = cur->parent ? gwes::window(cur->parent) : nullptr;
    if (parent) regionIntersect(clip, gwes::clientScreenRect(parent));
    // A top-level window has no parent and is always clipped by the top-level windows above it,
    // whatever its style. A child is clipped only with WS_CLIPSIBLINGS.
    bool clipsSiblings = !parent || (cur->style & WS_CLIPSIBLINGS);
    if (!clipsSiblings) continue;
    const std::vector<HWND>& siblings = parent ? parent->children : gwes::state().topLevel;
    for (HWND sibling : siblings) {
      // Sibling lists run from top to bottom, so only the windows listed before this one can cover
      // it.
      if (sibling == cur->handle) break;  // the rest are below
      gwes::Window* above = gwes::window(sibling);
      if (above && (above->style & WS_VISIBLE)) regionSubtract(clip, gwes::screenRect(above));
    }
  }
  // Children are removed only for a client-area DC of a WS_CLIPCHILDREN window. A window DC never
  // excludes children.
  if (!whole && (w->style & WS_CLIPCHILDREN)) {
    for (HWND childHandle : w->children) {
      gwes::Window* child = gwes::window(childHandle);
      if (child && (child->style & WS_VISIBLE)) regionSubtract(clip, gwes::screenRect(child));
    }
  }
  return true;
}

HDC GetDC(HWND handle) {
  readEnvironmentScreen();
  // A null window gives a DC over the whole screen, with its origin at 0,0.
  if (!handle) return newContext(nullptr, false, POINT{0, 0}, Region(RECT{0, 0, width, height}));
  POINT origin;
  Region clip;
  if (!windowArea(handle, false, origin, clip)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return newContext(handle, false, origin, clip);
}

HDC GetWindowDC(HWND handle) {
  // A null window gives the same whole-screen DC as GetDC(nullptr).
  if (!handle) return GetDC(nullptr);
  POINT origin;
  Region clip;
  if (!windowArea(handle, true, origin, clip)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return newContext(handle, false, origin, clip);
}

// Lowers the selection count of each object the DC holds, so those objects can then be deleted. An
// unknown handle fails with ERROR_INVALID_HANDLE.
static BOOL deleteContext(HDC handle) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (GdiObject* o : {dc->brush, dc->pen, dc->font, dc->bitmap}) {
    if (o) --o->selected;
  }
  contexts.erase(dc);
  delete dc;
  return TRUE;
}

// The window argument is ignored; releasing just deletes the context.
int ReleaseDC(HWND, HDC dc) { return deleteContext(dc); }

// The reference DC is ignored, and the new memory DC is not tied to any window.
HDC CreateCompatibleDC(HDC) { return newContext(nullptr, true, POINT{0, 0}, Region(RECT{0, 0, 1, 1})); }

BOOL DeleteDC(HDC dc) { return deleteContext(dc); }

HWND WindowFromDC(HDC handle) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  return dc ? dc->window : nullptr;
}

int GetDeviceCaps(HDC handle, int index) {
  readEnvironmentScreen();
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  if (!contextOf(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (index) {
    case HORZRES: return width;
    case VERTRES: return height;
    // The physical size is in millimetres, derived from pixels and dpi: 240 pixels at dpi 96 gives
    // 240*254/960 = 63.
    case HORZSIZE: return width * 254 / (dpi * 10);
    case VERTSIZE: return height * 254 / (dpi * 10);
    case BITSPIXEL: return bits;
    case PLANES: return 1;
    // -1 is the Win32 answer for a device with more than 256 colours.
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
  }
  return 0;
}

// The system draws the frame of a window: border, client edge, caption with the title, and
// the places of its scroll bars.
struct Frame {
  // The distances from the window's edges to its client area. BeginPaint uses them only to decide
  // whether there is a frame at all.
  RECT insets;
  RECT window;  // window coordinates
  DWORD style;
  DWORD exStyle;
  bool active;
  std::u16string title;
};

// Draws in window coordinates through a window DC, peeling layers inward. The border comes first,
// then the caption, then the client edge, and finally the scroll-bar strips.
static void drawFrame(HWND handle, const Frame& frame) {
  HDC dc = GetWindowDC(handle);
  if (!dc) return;
  const RECT& r = frame.window;
  auto fill = [&](RECT area, int colour) { FillRect(dc, &area, GetSysColorBrush(colour)); };
  // Any border, dialog or thick frame style, or WS_EX_DLGMODALFRAME, gives the same 1-pixel
  // border.
  int border = (frame.style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) || (frame.exStyle & WS_EX_DLGMODALFRAME) ? 1 : 0;
  if (border) {
    fill(RECT{r.left, r.top, r.right, r.top + 1}, COLOR_WINDOWFRAME);
    fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, COLOR_WINDOWFRAME);
    fill(RECT{r.left, r.top, r.left + 1, r.bottom}, COLOR_WINDOWFRAME);
    fill(RECT{r.right - 1, r.top, r.right, r.bottom}, COLOR_WINDOWFRAME);
  }
  RECT inner{r.left + border, r.top + border, r.right - border, r.bottom - border};
  // WS_CAPTION combines two style bits, so the caption is drawn only when both are set.
  if ((frame.style & WS_CAPTION) == WS_CAPTION) {
    int height = GetSystemMetrics(SM_CYCAPTION);
    fill(RECT{inner.left, inner.top, inner.right, inner.top + height}, frame.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(frame.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT text{inner.left + 4, inner.top, inner.right - 2, inner.top + height};
    DrawTextW(dc, frame.title.c_str(), static_cast<int>(frame.title.size()), &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    inner.top += height;
  }
  // The client edge is a 2-pixel sunken edge, with shadow on the top and left and highlight on the
  // bottom and right. The remaining area then shrinks by 2 on each side.
  if (frame.exStyle & WS_EX_CLIENTEDGE) {
    fill(RECT{inner.left, inner.top, inner.right, inner.top + 2}, COLOR_BTNSHADOW);
    fill(RECT{inner.left, inner.top, inner.left + 2, inner.bottom}, COLOR_BTNSHADOW);
    fill(RECT{inner.left, inner.bottom - 2, inner.right, inner.bottom}, COLOR_BTNHIGHLIGHT);
    fill(RECT{inner.right - 2, inner.top, inner.right, inner.bottom}, COLOR_BTNHIGHLIGHT);
    InflateRect(&inner, -2, -2);
  }
  // Only the background of the scroll-bar strips is painted here. The vertical strip runs along
  // the right and the horizontal one along the bottom, and they overlap in the corner when both
  // are present.
  if (frame.style & WS_VSCROLL) fill(RECT{inner.right - GetSystemMetrics(SM_CXVSCROLL), inner.top, inner.right, inner.bottom}, COLOR_SCROLLBAR);
  if (frame.style & WS_HSCROLL) fill(RECT{inner.left, inner.bottom - GetSystemMetrics(SM_CYHSCROLL), inner.right, inner.bottom}, COLOR_SCROLLBAR);
  ReleaseDC(handle, dc);
}

// The window state is read and reset under the wait lock, which is released before any drawing.
// drawFrame and GetDC take that lock again themselves.
HDC BeginPaint(HWND handle, LPPAINTSTRUCT paint) {
  if (!paint) return nullptr;
  std::memset(paint, 0, sizeof *paint);
  bool erase;
  RECT update;
  Frame frame{};
  bool hasFrame;
  {
    auto lock = waitLock();
    gwes::Window* w = gwes::window(handle);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    frame.insets = gwes::clientInsets(w);
    // A window with all insets at zero has no frame to draw.
    hasFrame = frame.insets.left || frame.insets.top || frame.insets.right || frame.insets.bottom;
    RECT whole = gwes::screenRect(w);
    // The frame rectangle is placed at 0,0, which is the origin of the window DC that drawFrame
    // uses.
    frame.window = RECT{0, 0, whole.right - whole.left, whole.bottom - whole.top};
    frame.style = gwes::frameStyle(w);
    frame.exStyle = w->exStyle;
    frame.title = w->text;
    gwes::Window* top = w;
    while (top->parent) top = gwes::window(top->parent);
    // The window is drawn as active when its top-level ancestor is the foreground window.
    frame.active = top && top->handle == gwes::state().foreground;
    RECT client = gwes::clientScreenRect(w);
    update = w->updatePending ? w->update : RECT{0, 0, 0, 0};
    // The update rectangle is in client coordinates. When no update is pending, the whole client
    // area is painted.
    if (!w->updatePending) update = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    erase = w->erase;
    w->updatePending = false;
    w->erase = false;
  }
  // The frame is redrawn only when an erase was pending, before the client DC is made.
  if (hasFrame && erase) drawFrame(handle, frame);
  HDC dc = GetDC(handle);
  if (!dc) return nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(gdiLock);
    DeviceContext* context = contextOf(dc);
    // The update rectangle is moved into screen coordinates through the DC origin, then used to
    // narrow both the clip and the visible region. Drawing outside it is dropped.
    RECT screenUpdate = update;
    OffsetRect(&screenUpdate, context->origin.x, context->origin.y);
    regionIntersect(context->clip, screenUpdate);
    regionIntersect(context->visible, screenUpdate);
  }
  // Under the Win32 convention, a WM_ERASEBKGND handler that returns 0 did not erase, so fErase
  // tells the caller to do it.
  if (erase) paint->fErase = SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  paint->hdc = dc;
  paint->rcPaint = update;
  return dc;
}

// Only the DC is released. The update state was already cleared in BeginPaint.
BOOL EndPaint(HWND handle, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(handle, paint->hdc);
  return TRUE;
}

// ---- Objects ---------------------------------------------------------------------------------

HGDIOBJ GetStockObject(int index) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  return reinterpret_cast<HGDIOBJ>(stockObject(index));
}

// Regions are handed to SelectClipRgn. Bitmaps, fonts, brushes and pens are swapped into their
// slot, and the previous object is returned with its selection count lowered.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  GdiObject* object = objectOf(objectHandle);
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->type == OBJ_REGION) {
    return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(handle, reinterpret_cast<HRGN>(objectHandle))));
  }
  if (object->type == OBJ_BITMAP) {
    // Only a memory DC holds a bitmap, and a bitmap is held by one DC at a time.
    if (!dc->memory || (object->selected > 0 && !object->stock && dc->bitmap != object)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    GdiObject* old = dc->bitmap;
    if (old) --old->selected;
    dc->bitmap = object;
    ++object->selected;
    // The visible region becomes the bitmap's full size, and the clip is recomputed to match, so
    // drawing reaches exactly the new bitmap.
    dc->visible.set(RECT{0, 0, object->surface.width, object->surface.height});
    recomputeClip(dc);
    return reinterpret_cast<HGDIOBJ>(old);
  }
  GdiObject** slot = object->type == OBJ_FONT ? &dc->font : object->type == OBJ_BRUSH ? &dc->brush
                     : object->type == OBJ_PEN ? &dc->pen : nullptr;
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject* old = *slot;
  if (old) --old->selected;
  *slot = object;
  ++object->selected;
  return reinterpret_cast<HGDIOBJ>(old);
}

BOOL DeleteObject(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  GdiObject* object = objectOf(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success without being freed. An object still selected into any DC is
  // refused and kept.
  if (object->stock) return TRUE;
  if (object->selected > 0) return FALSE;
  objects.erase(object);
  delete object->font;
  delete object;
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  // DC handles are checked first, since they live in their own set apart from objects.
  if (contextOf(reinterpret_cast<HDC>(handle))) return OBJ_DC;
  GdiObject* object = objectOf(handle);
  return object ? object->type : 0;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT type) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  if (!dc) return nullptr;
  if (type == OBJ_FONT) return reinterpret_cast<HGDIOBJ>(dc->font);
  if (type == OBJ_BRUSH) return reinterpret_cast<HGDIOBJ>(dc->brush);
  if (type == OBJ_PEN) return reinterpret_cast<HGDIOBJ>(dc->pen);
  if (type == OBJ_BITMAP) return reinterpret_cast<HGDIOBJ>(dc->bitmap);
  return nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  GdiObject* brush = newObject(OBJ_BRUSH);
  // The colour is masked to 24 bits, so it can never equal CLR_INVALID, the null brush's "no fill"
  // marker.
  brush->colour = colour & 0xFFFFFF;
  return reinterpret_cast<HBRUSH>(brush);
}

HPEN CreatePen(int style, int penWidth, COLORREF colour) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  GdiObject* pen = newObject(OBJ_PEN);
  pen->penStyle = style;
  // Widths below 1, including 0, become 1 pixel.
  pen->penWidth = std::max(1, penWidth);
  pen->colour = colour & 0xFFFFFF;
  return reinterpret_cast<HPEN>(pen);
}

HFONT CreateFontIndirectW(const LOGFONTW* logical) {
  readEnvironmentScreen();
  // Heights beyond ±2000 are rejected before any font file is opened.
  if (!logical || logical->lfHeight > 2000 || logical->lfHeight < -2000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  FontData* data = makeFont(*logical);
  if (!data) return nullptr;
  GdiObject* font = newObject(OBJ_FONT);
  font->font = data;
  return reinterpret_cast<HFONT>(font);
}

int GetObjectW(HGDIOBJ handle, int size, LPVOID buffer) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  GdiObject* object = objectOf(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (object->type == OBJ_FONT) {
    // With no buffer, each branch returns the full size of its structure. Otherwise it copies as
    // much of it as size allows.
    if (!buffer) return sizeof(LOGFONTW);
    int n = std::min<int>(size, sizeof(LOGFONTW));
    std::memcpy(buffer, &object->font->logical, n);
    return n;
  }
  if (object->type == OBJ_PEN) {
    LOGPEN pen{static_cast<UINT>(object->penStyle), POINT{object->penWidth, 0}, object->colour};
    if (!buffer) return sizeof(LOGPEN);
    int n = std::min<int>(size, sizeof(LOGPEN));
    std::memcpy(buffer, &pen, n);
    return n;
  }
  if (object->type == OBJ_BRUSH) {
    LOGBRUSH brush{BS_SOLID, object->colour, 0};
    if (!buffer) return sizeof(LOGBRUSH);
    int n = std::min<int>(size, sizeof(LOGBRUSH));
    std::memcpy(buffer, &brush, n);
    return n;
  }
  if (object->type == OBJ_BITMAP) {
    DIBSECTION d{};
    const Surface& surface = object->surface;
    d.dsBm.bmWidth = surface.width;
    d.dsBm.bmHeight = surface.height;
    d.dsBm.bmWidthBytes = surface.stride;
    d.dsBm.bmPlanes = 1;
    d.dsBm.bmBitsPixel = static_cast<WORD>(surface.bpp);
    d.dsBm.bmBits = object->dib ? surface.bits : nullptr;
    d.dsBmih = object->header;
    // Only a DIB reports a DIBSECTION, and only into a buffer big enough for it. Otherwise the
    // leading BITMAP part is copied, since dsBm comes first in the structure.
    int whole = object->dib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
    if (!buffer) return whole;
    int n = size >= static_cast<int>(sizeof(DIBSECTION)) && object->dib ? static_cast<int>(sizeof(DIBSECTION))
                                                                       : std::min<int>(size, sizeof(BITMAP));
    std::memcpy(buffer, &d, n);
    return n;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

BOOL GetTextMetricsW(HDC handle, LPTEXTMETRICW metrics) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  // A missing output pointer also reports ERROR_INVALID_HANDLE.
  if (!font || !metrics) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *metrics = font->metrics;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int length, LPSIZE size) {
  return GetTextExtentExPointW(handle, text, length, 0, nullptr, nullptr, size);
}

// Adds advances one character at a time; tabs are not expanded here.
BOOL GetTextExtentExPointW(HDC handle, LPCWSTR text, int length, int maxExtent, LPINT fit, LPINT dx,
                           LPSIZE size) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  if (!font) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!size || length < 0 || (length > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int total = 0, fitting = 0;
  for (int i = 0; i < length; ++i) {
    total += advanceOf(font, text[i]);
    // dx receives the running total after each character. For advances 7, 7 and 3 it becomes 7,
    // 14, 17, and with maxExtent 15, fit becomes 2.
    if (dx) dx[i] = total;
    // fit counts the longest prefix that fits. A character after one that overflows can never
    // raise it again, because the total only grows.
    if (total <= maxExtent) fitting = i + 1;
  }
  if (fit) *fit = fitting;
  size->cx = total;
  size->cy = font->metrics.tmHeight;
  return TRUE;
}

int GetTextFaceW(HDC handle, int size, LPWSTR name) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  if (!font) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // With no buffer, the result counts the terminating zero. With a buffer, it counts only the
  // characters copied, at most size minus 1.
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

// ---- Drawing -----------------------------------------------------------------------------------

#define DC_FIELD(getter, setter, type, field)                  \
  type setter(HDC handle, type value) {                        \
    std::lock_guard<std::recursive_mutex> guard(gdiLock);      \
    DeviceContext* dc = contextOf(handle);                     \
    if (!dc) return static_cast<type>(CLR_INVALID);            \
    type old = dc->field;                                      \
    dc->field = value;                                         \
    return old;                                                \
  }                                                            \
  type getter(HDC handle) {                                    \
    std::lock_guard<std::recursive_mutex> guard(gdiLock);      \
    DeviceContext* dc = contextOf(handle);                     \
    return dc ? dc->field : static_cast<type>(CLR_INVALID);    \
  }
// Each line defines a Set and a Get function for one DC field. Both return CLR_INVALID, cast to
// the field's type, for an unknown DC, including the background mode.
DC_FIELD(GetTextColor, SetTextColor, COLORREF, text)
DC_FIELD(GetBkColor, SetBkColor, COLORREF, background)
DC_FIELD(GetBkMode, SetBkMode, int, backgroundMode)
#undef DC_FIELD

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  GdiObject* brush = objectOf(reinterpret_cast<HGDIOBJ>(brushHandle), OBJ_BRUSH);
  if (!dc || !brush || !rect) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The null brush passes validation and reports success but paints nothing.
  if (brush->colour != CLR_INVALID) fillArea(dc, *rect, rgbOf(brush->colour));
  return 1;
}

// x and y are the top-left of the text. Glyph positions come only from the font's advances, and
// the trailing dx array is ignored.
BOOL ExtTextOutW(HDC handle, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length,
                 const INT*) {
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  if (!font) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Any ETO_CLIPPED narrowing applies only to this call. The saved clip is put back before
  // returning.
  Region savedClip = dc->clip;
  if (rect && (options & ETO_OPAQUE)) fillArea(dc, *rect, rgbOf(dc->background));
  // The clip rectangle is in the DC's own coordinates, so it is moved by the DC origin before
  // narrowing the screen-space clip.
  if (rect && (options & ETO_CLIPPED)) {
    RECT screen = *rect;
    OffsetRect(&screen, dc->origin.x, dc->origin.y);
    regionIntersect(dc->clip, screen);
  }
  if (text && length) {
    // In OPAQUE mode without ETO_OPAQUE, only the text's own extent is filled with the background
    // colour, one cell tall.
    if (dc->backgroundMode == OPAQUE && !(options & ETO_OPAQUE)) {
      fillArea(dc, RECT{x, y, x + textWidth(font, text, static_cast<int>(length)), y + font->metrics.tmHeight},
               rgbOf(dc->background));
    }
    drawText(dc, x, y, text, static_cast<int>(length));
  }
  dc->clip = savedClip;
  return TRUE;
}

namespace {

// One line of formatted text: its characters after prefix processing, and which of them
// carries the mnemonic underline.
struct TextLine {
  // Holds the text with prefix ampersands already removed. underline is an index into it, or -1
  // when no character is marked.
  std::u16string text;
  int underline = -1;
};

// A tab stop is 8 average character widths, at least 1 pixel so the division in lineWidth cannot
// be by zero.
int tabStop(FontData* font) { return std::max<int>(1, 8 * font->metrics.tmAveCharWidth); }

int lineWidth(FontData* font, const std::u16string& text, bool tabs) {
  int x = 0;
  for (char16_t c : text) {
    // A tab jumps to the next multiple of the stop. With a stop of 40, x = 13 goes to 40, and x =
    // 40 goes to 80.
    if (tabs && c == u'\t') x = (x / tabStop(font) + 1) * tabStop(font);
    else x += advanceOf(font, c);
  }
  return x;
}

// With prefix processing on, "&File" becomes "File" with underline 0, and "a&&b" becomes "a&b"
// with no underline. A trailing lone ampersand is dropped, and with several markers the last one
// wins.
TextLine prefixed(const WCHAR* text, int length, bool prefix) {
  TextLine line;
  for (int i = 0; i < length; ++i) {
    if (prefix && text[i] == u'&') {
      if (i + 1 >= length) break;
      ++i;
      if (text[i] != u'&') line.underline = static_cast<int>(line.text.size());
    }
    line.text.push_back(text[i]);
  }
  return line;
}

// Breaks a paragraph at spaces so that each line fits `width` (a word wider than that keeps a
// line of its own).
void breakWords(FontData* font, const TextLine& paragraph, int width, bool tabs, std::vector<TextLine>& lines) {
  // Each pass scans spaces from start until the text up to a space would exceed width, then breaks
  // at the previous space. If no earlier space exists, the over-wide word stays on a line of its
  // own.
  const std::u16string& t = paragraph.text;
  size_t start = 0;
  while (true) {
    size_t end = t.size(), lastBreak = std::u16string::npos;
    for (size_t k = start; k <= t.size(); ++k) {
      if (k == t.size() || t[k] == u' ') {
        // For example, with 5-pixel characters and spaces and a width of 25, "ab cd ef" fits
        // through "ab cd" (25 pixels) but not "ab cd ef" (40). It is therefore split into "ab cd"
        // and "ef".
        if (lineWidth(font, t.substr(start, k - start), tabs) > width && lastBreak != std::u16string::npos) {
          end = lastBreak;
          break;
        }
        lastBreak = k;
      }
    }
    TextLine line;
    line.text = t.substr(start, end - start);
    // The underline index is moved into this line's own positions. A marker on a space removed at
    // a break is lost.
    if (paragraph.underline >= static_cast<int>(start) && paragraph.underline < static_cast<int>(end))
      line.underline = paragraph.underline - static_cast<int>(start);
    lines.push_back(line);
    if (end >= t.size()) break;
    // Spaces after the break are skipped, and trailing spaces never make an empty last line.
    start = end + 1;
    while (start < t.size() && t[start] == u' ') ++start;
    if (start >= t.size()) break;
  }
}

}  // namespace

int DrawTextW(HDC handle, LPCWSTR text, int length, LPRECT rect, UINT format) {
  if (!text || !rect) return 0;
  // A negative length means the text is zero-terminated.
  if (length < 0) length = static_cast<int>(std::char_traits<char16_t>::length(text));
  std::lock_guard<std::recursive_mutex> guard(gdiLock);
  DeviceContext* dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  if (!font) return 0;
  // Tabs are expanded only with DT_EXPANDTABS. Ampersands are processed unless DT_NOPREFIX is set.
  bool tabs = format & DT_EXPANDTABS, prefix = !(format & DT_NOPREFIX);
  std::vector<TextLine> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(prefixed(text, length, prefix));
  } else {
    int start = 0;
    for (int i = 0; i <= length; ++i) {
      if (i == length || text[i] == u'\n') {
        // Lines are split at "\n", and a "\r" just before it is dropped, so "\r\n" and "\n" break
        // alike.
        int end = i > start && text[i - 1] == u'\r' ? i - 1 : i;
        TextLine paragraph = prefixed(text + start, end - start, prefix);
        // Only DT_WORDBREAK wraps paragraphs, at the rectangle's width. Without it, each paragraph
        // is one line however wide.
        if (format & DT_WORDBREAK) breakWords(font, paragraph, rect->right - rect->left, tabs, lines);
        else lines.push_back(paragraph);
        start = i + 1;
      }
    }
  }
  int lineHeight = font->metrics.tmHeight;
  int total = lineHeight * static_cast<int>(lines.size());
  // DT_CALCRECT only measures: right and bottom are set to fit the widest line and all lines, and
  // nothing is drawn.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (auto& line : lines) widest = std::max(widest, lineWidth(font, line.text, tabs));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  Region savedClip = dc->clip;
  // Unless DT_NOCLIP is set, drawing is clipped to the rectangle for this call only; the clip is
  // restored afterwards.
  if (!(format & DT_NOCLIP)) {
    RECT screen = *rect;
    OffsetRect(&screen, dc->origin.x, dc->origin.y);
    regionIntersect(dc->clip, screen);
  }
  for (auto& line : lines) {
    int w = lineWidth(font, line.text, tabs);
    int x = rect->left;
    // Centred text that is wider than the rectangle starts left of it.
    if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    // In OPAQUE mode each line's background covers only its measured width, not the whole
    // rectangle.
    if (dc->backgroundMode == OPAQUE) fillArea(dc, RECT{x, y, x + w, y + lineHeight}, rgbOf(dc->background));
    int penX = x;
    size_t runStart = 0;
    // The line is drawn in runs between tabs. After each run the pen moves to the next tab stop,
    // measured from the line's start.
    for (size_t k = 0; k <= line.text.size(); ++k) {
      bool tab = k < line.text.size() && tabs && line.text[k] == u'\t';
      if (k == line.text.size() || tab) {
        drawText(dc, penX, y, line.text.data() + runStart, static_cast<int>(k - runStart));
        penX += textWidth(font, line.text.data() + runStart, static_cast<int>(k - runStart));
        if (tab) penX = x + ((penX - x) / tabStop(font) + 1) * tabStop(font);
        runStart = k + 1;
      }
    }
    // The mnemonic underline is 1 pixel, just below the baseline, as wide as the marked
    // character's advance. Its position counts tabs only when they are expanded.
    if (line.underline >= 0) {
      int before = lineWidth(font, line.text.substr(0, line.underline), tabs);
      int under = advanceOf(font, line.text[line.underline]);
      int baseline = y + font->metrics.tmAscent;
      fillArea(dc, RECT{x + before, baseline + 1, x + before + under, baseline + 2}, rgbOf(dc->text));
    }
    y += lineHeight;
  }
  dc->clip = savedClip;
  return total;
}

// ---- Rectangles ---------------------------------------------------------------------------------

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
// A null rectangle also counts as empty, as does one with zero or negative width or height.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// Right and bottom edges are exclusive, so a point on them is outside.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
// Empty overlap, including rectangles that only touch, empties the output and returns FALSE. For
// example {0,0,10,10} and {5,5,20,20} give {5,5,10,10}.
BOOL IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}
// An empty input is ignored rather than stretching the union toward its coordinates.
BOOL UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  // The result is TRUE only when the union is not empty.
  return !IsRectEmpty(out);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// ---- Palette and font families ------------------------------------------------------------------

UINT GetSystemPaletteEntries(HDC, UINT, UINT, LPPALETTEENTRY) {
  // Palettes are not offered. Callers always get 0 and ERROR_NOT_SUPPORTED.
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

#include <dirent.h>

// Enumerates the real font files in the font directory rather than the families known to makeFont.
// Only face name, weight and italic are filled in.
int EnumFontFamiliesW(HDC, LPCWSTR family, FONTENUMPROCW procedure, LPARAM data) {
  if (!procedure || !library()) return 1;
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
      // Only names with a .ttf or .otf extension, in any case, are taken.
      if (name.size() > 4) {
        std::string extension = name.substr(name.size() - 4);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".ttf" || extension == ".otf") files.push_back(directory + "/" + name);
      }
    }
    closedir(dir);
    // The file names are sorted, so the enumeration order does not depend on the order in which
    // the directory lists its entries.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      FT_Face face = nullptr;
      // Each face is opened only to read its names and flags, then closed. Unlike openFace,
      // nothing is cached. Files FreeType cannot open are skipped.
      if (FT_New_Face(library(), file.c_str(), 0, &face)) continue;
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
    // With a family name, every face of that family is reported, matched case-insensitively.
    // Without one, only the first face of each family is reported.
    if (family) {
      if (gwes::upper(face.family) != gwes::upper(family)) continue;
    } else if (!seen.insert(gwes::upper(face.family)).second) {
      continue;
    }
    LOGFONTW font{};
    // The name is cut to leave room for a terminating zero, which the zero-initialised LOGFONTW
    // already provides.
    size_t n = std::min<size_t>(face.family.size(), LF_FACESIZE - 1);
    face.family.copy(font.lfFaceName, n);
    // FreeType's style flags are mapped to weight 700 for bold and 400 otherwise.
    font.lfWeight = face.bold ? 700 : 400;
    font.lfItalic = face.italic ? 1 : 0;
    TEXTMETRICW metrics{};
    metrics.tmWeight = font.lfWeight;
    metrics.tmItalic = font.lfItalic;
    // Every face is reported as TRUETYPE_FONTTYPE, including .otf files. A callback returning 0
    // stops the enumeration.
    answer = procedure(&font, &metrics, TRUETYPE_FONTTYPE, data);
    if (!answer) break;
  }
  // Returns the last callback's answer, or 1 when nothing was reported or the enumeration could
  // not start.
  return answer;
}
