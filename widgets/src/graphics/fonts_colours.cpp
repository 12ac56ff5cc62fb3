// Colours and fonts: the records, their natives and the logical-font filling shared with the
// display's default font.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics/graphics.h"

namespace {

// Wraps a font handle in a new record and fills its text metrics by selecting the handle into the
// screen DC. On a failed allocation it sets a no-memory error and returns null, leaving the handle
// with the caller.
Font* makeFontRecord(HFONT handle, ErrorState* error) {
  auto* font = static_cast<Font*>(hvlAllocate(sizeof(Font)));
  if (!font) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Not enough memory to allocate font");
    return nullptr;
  }
  font->font = handle;
  HDC dc = GetDC(nullptr);
  // The DC's previous font is put back before the DC is released, so the screen DC is left as it
  // was found.
  HGDIOBJ previous = SelectObject(dc, handle);
  GetTextMetricsW(dc, &font->metrics);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  return font;
}

// Completes the logical font from size and style, creates it and wraps it. On any failure the
// error is set and null returned, and a handle whose record could not be allocated is deleted
// here.
Font* newFont(LOGFONTW& logical, jint size, jint style, ErrorState* error) {
  _Font_FillInFont(&logical, size, style);
  HFONT handle = CreateFontIndirectW(&logical);
  if (!handle) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to createfont");
    return nullptr;
  }
  Font* font = makeFontRecord(handle, error);
  if (!font) DeleteObject(handle);
  return font;
}

}  // namespace

Color* hvlColorNew(jint red, jint green, jint blue, ErrorState* error) {
  // Each component must lie in 0..255; one value out of range fails the whole colour before
  // anything is allocated.
  if (red < 0 || red > 255 || green < 0 || green > 255 || blue < 0 || blue > 255) {
    Win32Error_SetError(error, HVL_ERROR_FAILED, u"Invalid color component range");
    return nullptr;
  }
  auto* colour = static_cast<Color*>(hvlAllocate(sizeof(Color)));
  if (!colour) {
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Not enough memory to allocate color");
    return nullptr;
  }
  // Packs the components as COLORREF holds them, red in the low byte and blue in the third: red
  // 255, green 128, blue 0 gives 255 + 32768 = 0x0080FF.
  colour->colour = static_cast<COLORREF>(red + green * 256 + blue * 65536);
  return colour;
}

// Wraps an already created font handle, reading its metrics, with no logical font built.
Font* hvlFontFromSystemFont(HFONT font, ErrorState* error) { return makeFontRecord(font, error); }

// Fills height, weight, slant, underline, strike-out and character set of a logical font, leaving
// face name and family to the caller. Style bits are 2 bold, 4 italic, 8 underline and 16
// strike-out; other bits are ignored.
HVL_EXPORT void _Font_FillInFont(LOGFONTW* font, jint size, jint style) {
  HDC dc = GetDC(nullptr);
  int resolution = GetDeviceCaps(dc, LOGPIXELSY);
  // Points become pixels at the screen's vertical resolution: 12 points at 96 pixels per inch
  // gives 12 * 96 / 72 = 16. A positive height asks GDI to match the cell height, internal leading
  // included.
  font->lfHeight = size * resolution / 72;
  font->lfWeight = (style & 2) ? FW_BOLD : FW_NORMAL;
  font->lfItalic = (style & 4) ? 1 : 0;
  font->lfUnderline = (style & 8) ? 1 : 0;
  font->lfStrikeOut = (style & 16) ? 1 : 0;
  font->lfCharSet = DEFAULT_CHARSET;
  ReleaseDC(nullptr, dc);
}

// ---- Colour natives ------------------------------------------------------------------------------

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Color_1New(JNIEnv* env, jclass, jint, jint red,
                                                                     jint green, jint blue) {
  ErrorState error{};
  Color* colour = hvlColorNew(red, green, blue, &error);
  // hvlColorNew sets the code on every failure, so the code decides; Java gets handle 0 for a
  // failed colour.
  if (error.code) {
    HVL_ErrorHandler(env, "Color_New", &error);
    return 0;
  }
  return hvlHandle(colour);
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Color_1Dispose(JNIEnv*, jclass, jint handle) {
  Color* colour = hvlRecord<Color>(handle);
  if (!colour) return;
  // The brush is only made by Graphics_FillBackground, on first use, so a colour may have none.
  if (colour->brush) DeleteObject(colour->brush);
  hvlFree(colour);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Color_1GetRed(JNIEnv*, jclass, jint handle) {
  return GetRValue(hvlRecord<Color>(handle)->colour);
}
extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Color_1GetGreen(JNIEnv*, jclass, jint handle) {
  return GetGValue(hvlRecord<Color>(handle)->colour);
}
extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Color_1GetBlue(JNIEnv*, jclass, jint handle) {
  return GetBValue(hvlRecord<Color>(handle)->colour);
}

// ---- Font natives ----------------------------------------------------------------------------------

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Font_1New(JNIEnv* env, jclass, jint, jstring name,
                                                                    jint size, jint style) {
  JavaText text;
  hvlJavaTextOpen(text, env, name);
  if (text.failed) return 0;
  ErrorState error{};
  LOGFONTW logical{};
  // The name "fixed", in any ASCII letter case, asks for a fixed-pitch modern family instead of a
  // face name. Only a name of exactly five characters can match.
  static const char16_t fixed[] = u"fixed";
  bool isFixed = text.text && std::char_traits<char16_t>::length(text.text) == 5;
  for (int i = 0; isFixed && i < 5; ++i) {
    WCHAR c = text.text[i];
    // Only A to Z are folded to lower case, by adding the 32 between the cases.
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c + 32);
    isFixed = c == fixed[i];
  }
  if (isFixed) {
    logical.lfPitchAndFamily = FF_MODERN;
  } else if (text.text) {
    // The face name is cut to LF_FACESIZE - 1 characters so the last slot keeps the zero of the
    // value-initialised LOGFONTW as terminator. A null name leaves the face empty, so GDI matches
    // on the other fields.
    size_t n = std::min<size_t>(LF_FACESIZE - 1, std::char_traits<char16_t>::length(text.text));
    std::memcpy(logical.lfFaceName, text.text, n * sizeof(WCHAR));
  }
  Font* font = newFont(logical, size, style, &error);
  hvlJavaTextClose(text);
  if (error.code) {
    HVL_ErrorHandler(env, "Font_New", &error);
    return 0;
  }
  return hvlHandle(font);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Font_1NewLogical(JNIEnv* env, jclass, jint, jint family,
                                                                           jint size, jint style) {
  ErrorState error{};
  LOGFONTW logical{};
  // Families 2, 3 and 4 map to the sans-serif, serif and fixed-pitch GDI families. Any other value
  // leaves 0, so GDI chooses freely; no face name is given.
  logical.lfPitchAndFamily = family == 2 ? FF_SWISS : family == 3 ? FF_ROMAN : family == 4 ? FF_MODERN : 0;
  Font* font = newFont(logical, size, style, &error);
  if (error.code) {
    HVL_ErrorHandler(env, "Font_NewLogical", &error);
    return 0;
  }
  return hvlHandle(font);
}

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Font_1Dispose(JNIEnv*, jclass, jint handle) {
  Font* font = hvlRecord<Font>(handle);
  if (!font) return;
  DeleteObject(font->font);
  hvlFree(font);
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Font_1GetAdvanceWidth(JNIEnv*, jclass, jint handle,
                                                                                jchar character) {
  Font* font = hvlRecord<Font>(handle);
  // Measures one character with the font selected into the screen DC and returns its width in
  // pixels. The result is 0 if the measure fails, since extent starts at zero.
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font->font);
  SIZE extent{0, 0};
  WCHAR text[1] = {character};
  GetTextExtentPoint32W(dc, text, 1, &extent);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  return extent.cx;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Font_1StringAdvance(JNIEnv* env, jclass, jint handle,
                                                                              jstring string) {
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (text.failed) return 0;
  ErrorState error{};
  jint width = 0;
  // A null string measures as 0 with no error reported.
  if (text.text) {
    Font* font = hvlRecord<Font>(handle);
    HDC dc = GetDC(nullptr);
    if (!dc) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Failed to get screen DC");
    } else {
      HGDIOBJ previous = SelectObject(dc, font->font);
      if (!previous) {
        Win32Error_SetError(&error, HVL_ERROR_FAILED, u"Failed to select font");
      } else {
        SIZE extent;
        // The length excludes the terminator; the width is that of the whole string on one line.
        int length = static_cast<int>(std::char_traits<char16_t>::length(text.text));
        if (!GetTextExtentPoint32W(dc, text.text, length, &extent)) {
          Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Failed to calculate text extent");
        } else {
          width = extent.cx;
        }
        // Put back only when the selection succeeded, since previous is then the DC's own font.
        SelectObject(dc, previous);
      }
      ReleaseDC(nullptr, dc);
    }
  }
  hvlJavaTextClose(text);
  if (error.code) {
    HVL_ErrorHandler(env, "Font_StringAdvance", &error);
    return 0;
  }
  return width;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Font_1GetAscent(JNIEnv*, jclass, jint handle) {
  Font* font = hvlRecord<Font>(handle);
  // The ascent above the internal leading: a 13-pixel ascent with 3 pixels of leading gives 10.
  // GetLeading returns those 3, so the two add up to the full ascent.
  return font->metrics.tmAscent - font->metrics.tmInternalLeading;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Font_1GetDescent(JNIEnv*, jclass, jint handle) {
  return hvlRecord<Font>(handle)->metrics.tmDescent;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Font_1GetLeading(JNIEnv*, jclass, jint handle) {
  return hvlRecord<Font>(handle)->metrics.tmInternalLeading;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_r7tx_OS_Font_1GetSizeInPoints(JNIEnv* env, jclass, jint handle) {
  ErrorState error{};
  HDC dc = GetDC(nullptr);
  if (!dc) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to get screen dc");
    HVL_ErrorHandler(env, "Font_GetSizeInPoints", &error);
    return 0;
  }
  // Cell height back to points at screen resolution, truncated: 16 pixels at 96 per inch gives 16
  // * 72 / 96 = 12.
  jint size = hvlRecord<Font>(handle)->metrics.tmHeight * 72 / GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return size;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_zel_hvl_eswt_OS_Font_1GetName(JNIEnv* env, jclass, jint handle) {
  ErrorState error{};
  Font* font = hvlRecord<Font>(handle);
  WCHAR* name = nullptr;
  HDC dc = GetDC(nullptr);
  if (!dc) {
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to get screen dc");
  } else {
    HGDIOBJ previous = SelectObject(dc, font->font);
    // Asked with no buffer, GetTextFaceW returns the length including the terminating zero, and
    // that length sizes the buffer.
    int length = GetTextFaceW(dc, 0, nullptr);
    if (length == 0) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to get font face length");
    } else if (!(name = static_cast<WCHAR*>(std::malloc(static_cast<size_t>(length) * sizeof(WCHAR))))) {
      Win32Error_SetError(&error, HVL_ERROR_NO_MEMORY, u"Not enough memory to store font face name");
    } else if (GetTextFaceW(dc, length, name) == 0 && length > 1) {
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to copy font face name into buffer");
      std::free(name);
      name = nullptr;
    }
    // The font and DC are given back before any error is reported.
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
  }
  if (error.code) {
    HVL_ErrorHandler(env, "Font_GetName", &error);
    return nullptr;
  }
  jstring result = convertToJavaString(env, name);
  std::free(name);
  return result;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zel_hvl_eswt_OS_Font_1GetStyle(JNIEnv*, jclass, jint handle) {
  const TEXTMETRICW& metrics = hvlRecord<Font>(handle)->metrics;
  jint style = 0;
  // Reverses the style bits of _Font_FillInFont. Bold is reported only for a weight of exactly
  // FW_BOLD (700), so a font of weight 600 or 800 reports not bold.
  if (metrics.tmWeight == FW_BOLD) style |= 2;
  if (metrics.tmItalic) style |= 4;
  if (metrics.tmUnderlined) style |= 8;
  if (metrics.tmStruckOut) style |= 16;
  return style;
}
