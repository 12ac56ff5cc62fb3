// Fonts as the GDI's files share them: a FreeType face at a size with its metrics, and
// measuring and drawing glyphs with it (under gdi::lock()).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <string>

#include "gdi/gdi.h"

namespace gdi {

struct FontData {
  LOGFONTW logical;
  std::string file;
  FT_Face face;
  double em;  // pixels per em
  TEXTMETRICW metrics;
  std::u16string faceName;
  std::map<char16_t, int> advances;
};

// The face for a logical font, sized for the screen's density; null (last error set) when
// the face file cannot be read.
FontData* makeFont(const LOGFONTW& logical);
FontData* currentFont(DeviceContext* dc);  // the DC's font, else the system font
// The font a DC handle draws with, or null with ERROR_INVALID_HANDLE set; `dc` receives the
// context.
FontData* fontOfContext(HDC handle, DeviceContext*& dc);
int advanceOf(FontData* font, char16_t c);
int textWidth(FontData* font, const WCHAR* text, int length);
// Draws a run of glyphs with the DC's text colour, its top at y, with underline and
// strike-out as the font has them.
void drawGlyphs(DeviceContext* dc, int x, int y, const WCHAR* text, int length);

}  // namespace gdi
