// Drawing text: ExtTextOutW, and DrawTextW with alignment, tabs, word breaks and mnemonic underlines.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/fonts.h"

using namespace gdi;
// Draws UTF-16 text with the DC's font through drawGlyphs. Any clipping rectangle is shifted by
// the DC origin, intersected with dc->clip for the call, and the saved clip is restored
// afterwards. ExtTextOutW can fill the rectangle with the background colour, clip to it, or, in
// opaque background mode, fill just the text's box. DrawTextW splits the text into lines at
// newlines, turns & prefixes into a mnemonic underline and can break words to the rectangle's
// width. It then either only measures the lines (DT_CALCRECT) or draws each one aligned, with tabs
// expanded to stops every eight average character widths.
BOOL ExtTextOutW(HDC handle, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT length,
                 const INT*) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc;
  FontData* font = fontOfContext(handle, dc);
  if (!font) return FALSE;
  // The clip is saved so ETO_CLIPPED narrows it only for this call.
  Region savedClip = dc->clip;
  if (rect && (options & ETO_OPAQUE)) fillArea(dc, *rect, rgbOf(dc->background));
  if (rect && (options & ETO_CLIPPED)) {
    RECT screen = *rect;
    OffsetRect(&screen, dc->origin.x, dc->origin.y);
    regionIntersect(dc->clip, screen);
  }
  if (text && length) {
    // The text box is filled only when ETO_OPAQUE hasn't already painted the rectangle.
    if (dc->backgroundMode == OPAQUE && !(options & ETO_OPAQUE)) {
      fillArea(dc, RECT{x, y, x + textWidth(font, text, static_cast<int>(length)), y + font->metrics.tmHeight},
               rgbOf(dc->background));
    }
    drawGlyphs(dc, x, y, text, static_cast<int>(length));
  }
  dc->clip = savedClip;
  return TRUE;
}

namespace {

// One line of formatted text: its characters after prefix processing, and which of them
// carries the mnemonic underline.
struct TextLine {
  std::u16string text;
  // -1 means no character is underlined.
  int underline = -1;
};

// At least 1, so the tab arithmetic never divides by zero when the average width is 0. An average
// width of 6 gives stops every 48.
int tabStop(FontData* font) { return std::max<int>(1, 8 * font->metrics.tmAveCharWidth); }

int lineWidth(FontData* font, const std::u16string& text, bool tabs) {
  int x = 0;
  for (char16_t c : text) {
    // A tab moves to the next stop, strictly past x: with stops of 48, both x = 50 and x = 48 go
    // to 96.
    if (tabs && c == u'\t') x = (x / tabStop(font) + 1) * tabStop(font);
    else x += advanceOf(font, c);
  }
  return x;
}

// "&&" gives a literal '&', "&X" keeps X and marks its index, and a trailing '&' is dropped. "Save
// &As" gives "Save As" with underline 5. When several are marked, the last one wins.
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
  const std::u16string& t = paragraph.text;
  size_t start = 0;
  while (true) {
    size_t end = t.size(), lastBreak = std::u16string::npos;
    for (size_t k = start; k <= t.size(); ++k) {
      if (k == t.size() || t[k] == u' ') {
        // Once the text up to this break is too wide, the line ends at the previous break. Because
        // lastBreak starts as npos, the first word always stays even when it is wider than
        // `width`. With 10-pixel characters, width 50 and "aa bb cc", the first line is "aa bb".
        if (lineWidth(font, t.substr(start, k - start), tabs) > width && lastBreak != std::u16string::npos) {
          end = lastBreak;
          break;
        }
        lastBreak = k;
      }
    }
    TextLine line;
    line.text = t.substr(start, end - start);
    // The underline is moved to the index within this line. A marked character that is a space
    // dropped at a break keeps no underline.
    if (paragraph.underline >= static_cast<int>(start) && paragraph.underline < static_cast<int>(end))
      line.underline = paragraph.underline - static_cast<int>(start);
    lines.push_back(line);
    // An empty paragraph still yields one empty line, so blank lines keep their height.
    if (end >= t.size()) break;
    start = end + 1;
    while (start < t.size() && t[start] == u' ') ++start;
    // Trailing spaces don't start an extra empty line.
    if (start >= t.size()) break;
  }
}

}  // namespace

int DrawTextW(HDC handle, LPCWSTR text, int length, LPRECT rect, UINT format) {
  // A negative length means the text ends at its NUL.
  if (!text || !rect) return 0;
  if (length < 0) length = static_cast<int>(std::char_traits<char16_t>::length(text));
  std::lock_guard<std::recursive_mutex> guard(lock());
  DeviceContext* dc = contextOf(handle);
  FontData* font = dc ? currentFont(dc) : nullptr;
  if (!font) return 0;
  bool tabs = format & DT_EXPANDTABS, prefix = !(format & DT_NOPREFIX);
  std::vector<TextLine> lines;
  if (format & DT_SINGLELINE) {
    lines.push_back(prefixed(text, length, prefix));
  } else {
    int start = 0;
    for (int i = 0; i <= length; ++i) {
      // Running to i == length keeps a last paragraph that has no newline, and a "\r" before "\n"
      // is dropped. "a\r\nb" gives "a" and "b".
      if (i == length || text[i] == u'\n') {
        int end = i > start && text[i - 1] == u'\r' ? i - 1 : i;
        TextLine paragraph = prefixed(text + start, end - start, prefix);
        // Word breaking uses the width of the formatting rectangle.
        if (format & DT_WORDBREAK) breakWords(font, paragraph, rect->right - rect->left, tabs, lines);
        else lines.push_back(paragraph);
        start = i + 1;
      }
    }
  }
  int lineHeight = font->metrics.tmHeight;
  int total = lineHeight * static_cast<int>(lines.size());
  // Nothing is drawn. Only right and bottom change, to fit the widest line and all lines: 3 lines
  // of height 16 give a bottom of top + 48.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (auto& line : lines) widest = std::max(widest, lineWidth(font, line.text, tabs));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    // Vertical alignment applies only to a single line: top 0, bottom 40 and height 16 give y =
    // 12.
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  // The clip is restored after drawing, so DT_NOCLIP aside, the rectangle limits only this call.
  Region savedClip = dc->clip;
  if (!(format & DT_NOCLIP)) {
    RECT screen = *rect;
    OffsetRect(&screen, dc->origin.x, dc->origin.y);
    regionIntersect(dc->clip, screen);
  }
  for (auto& line : lines) {
    int w = lineWidth(font, line.text, tabs);
    int x = rect->left;
    // Centring a 60-pixel line in a 100-pixel rectangle at 0 gives x = 20.
    if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    if (dc->backgroundMode == OPAQUE) fillArea(dc, RECT{x, y, x + w, y + lineHeight}, rgbOf(dc->background));
    int penX = x;
    size_t runStart = 0;
    // Runs between tabs are drawn separately. Tab stops are measured from the line's start x, as
    // in lineWidth, so the measured and drawn widths agree.
    for (size_t k = 0; k <= line.text.size(); ++k) {
      bool tab = k < line.text.size() && tabs && line.text[k] == u'\t';
      if (k == line.text.size() || tab) {
        drawGlyphs(dc, penX, y, line.text.data() + runStart, static_cast<int>(k - runStart));
        penX += textWidth(font, line.text.data() + runStart, static_cast<int>(k - runStart));
        if (tab) penX = x + ((penX - x) / tabStop(font) + 1) * tabStop(font);
        runStart = k + 1;
      }
    }
    if (line.underline >= 0) {
      int before = lineWidth(font, line.text.substr(0, line.underline), tabs);
      int under = advanceOf(font, line.text[line.underline]);
      int baseline = y + font->metrics.tmAscent;
      // The underline is one pixel high, one row below the baseline, as wide as the marked
      // character, and in the text colour.
      fillArea(dc, RECT{x + before, baseline + 1, x + before + under, baseline + 2}, rgbOf(dc->text));
    }
    y += lineHeight;
  }
  dc->clip = savedClip;
  return total;
}
