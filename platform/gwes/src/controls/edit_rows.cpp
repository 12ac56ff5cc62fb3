// The edit control's layout: character widths in its font, the starts of the shown rows
// (line feeds and word wrap) kept as the text changes, and the text position under a point.
#include <algorithm>
#include <vector>

#include "controls/edit.h"

namespace gwes::edit {
namespace {

// Where the row starting at `start` wraps: after a line feed, after the last space that
// fits, or inside a word longer than the row. -1 when the row runs to the end of the text.
int nextWrap(HWND window, EditState& s, int start, int width) {
  int length = textLength(s.text), x = 0, afterSpace = -1;
  for (int i = start; i < length; ++i) {
    char16_t c = textAt(s.text, i);
    if (c == u'\n') return i + 1;
    int advance = advanceOf(window, s, c);
    if (c != u' ' && x + advance > width && i > start) return afterSpace > start ? afterSpace : i;
    x += advance;
    if (c == u' ' || c == u'\t') afterSpace = i + 1;
  }
  return -1;
}

// Rewraps from the row before the one holding `from` until a row starts where an old row
// started, after the changed text: from there on nothing moved. (A row starting right at the
// end of the changed text is new, made by a line feed inserted.) Answers the last row whose
// start changed, or -1 when the rows changed to the end.
int rewrapAround(HWND window, EditState& s, int from, int changedEnd) {
  int width = textWidthOf(window, s);
  size_t k = static_cast<size_t>(std::max(0, rowOf(s, from) - 1));
  std::vector<int> fresh;
  size_t old = k + 1;
  for (int start = s.rows[k];;) {
    int next = nextWrap(window, s, start, width);
    if (next < 0) {
      s.rows.erase(s.rows.begin() + static_cast<long>(k) + 1, s.rows.end());
      s.rows.insert(s.rows.end(), fresh.begin(), fresh.end());
      return -1;
    }
    while (old < s.rows.size() && s.rows[old] < next) ++old;
    if (old < s.rows.size() && s.rows[old] == next && next > changedEnd) {
      s.rows.erase(s.rows.begin() + static_cast<long>(k) + 1, s.rows.begin() + static_cast<long>(old));
      s.rows.insert(s.rows.begin() + static_cast<long>(k) + 1, fresh.begin(), fresh.end());
      return static_cast<int>(k + fresh.size());
    }
    fresh.push_back(next);
    start = next;
  }
}

}  // namespace

// The font's characters are laid side by side without kerning, so a run's width is the sum of
// its characters' advances, each measured once.
int advanceOf(HWND window, EditState& s, char16_t c) {
  if (c == u'\r' || c == u'\n') return 0;
  if (s.password) c = s.password;
  auto known = s.advances.find(c);
  if (known != s.advances.end()) return known->second;
  HDC dc = GetDC(window);
  auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  HGDIOBJ old = dc && font ? SelectObject(dc, font) : nullptr;
  SIZE size{0, 0};
  if (dc) GetTextExtentPoint32W(dc, &c, 1, &size);
  if (old) SelectObject(dc, old);
  if (dc) ReleaseDC(window, dc);
  s.advances[c] = static_cast<int>(size.cx);
  return static_cast<int>(size.cx);
}

int widthOf(HWND window, EditState& s, int from, int to) {
  int width = 0;
  for (int i = from; i < to; ++i) width += advanceOf(window, s, textAt(s.text, i));
  return width;
}

int widthOf(HWND window, EditState& s, const std::u16string& text) {
  int width = 0;
  for (char16_t c : text) width += advanceOf(window, s, c);
  return width;
}

int rowHeightOf(HWND window, EditState& s) {
  if (s.rowHeight <= 0) {
    int height = static_cast<int>(fontMetricsOf(window).tmHeight);
    s.rowHeight = height > 0 ? height : 1;
  }
  return s.rowHeight;
}

RECT clientOf(HWND window) {
  RECT client{0, 0, 0, 0};
  GetClientRect(window, &client);
  return client;
}

int textWidthOf(HWND window, const EditState& s) {
  return std::max(1, static_cast<int>(clientOf(window).right) - s.leftMargin - s.rightMargin);
}

int rowOf(const EditState& s, int position) {
  auto after = std::upper_bound(s.rows.begin(), s.rows.end(), position);
  return std::max(0, static_cast<int>(after - s.rows.begin()) - 1);
}

// Where a row's characters end, before its CR LF (or lone LF).
int rowEnd(const EditState& s, int row) {
  if (row + 1 >= static_cast<int>(s.rows.size())) return textLength(s.text);
  int end = s.rows[row + 1];
  if (end > s.rows[row] && textAt(s.text, end - 1) == u'\n') {
    --end;
    if (end > s.rows[row] && textAt(s.text, end - 1) == u'\r') --end;
  }
  return end;
}

void layOutAll(HWND window, EditState& s) {
  s.rows.assign(1, 0);
  int length = textLength(s.text);
  if (wraps(window)) {
    int width = textWidthOf(window, s);
    for (int next = nextWrap(window, s, 0, width); next >= 0; next = nextWrap(window, s, next, width))
      s.rows.push_back(next);
  } else {
    for (int i = 0; i < length; ++i)
      if (textAt(s.text, i) == u'\n') s.rows.push_back(i + 1);
  }
  s.caretX = -1;
  s.widest = -1;
}

// Follows a replacement of `removed` characters at `from` by `inserted` in the rows: the rows
// that started in the removed text go, the later ones move, a line feed inserted starts a
// row. Answers the last row whose text changed, or -1 when rows moved down to the end.
int followEdit(HWND window, EditState& s, int from, int removed, const std::u16string& inserted, bool breaksGone) {
  int delta = static_cast<int>(inserted.size()) - removed;
  auto first = std::upper_bound(s.rows.begin(), s.rows.end(), from);
  auto last = std::upper_bound(first, s.rows.end(), from + removed);
  size_t at = static_cast<size_t>(first - s.rows.begin());
  s.rows.erase(first, last);
  for (size_t i = at; i < s.rows.size(); ++i) s.rows[i] += delta;
  std::vector<int> added;
  for (size_t i = 0; i < inserted.size(); ++i)
    if (inserted[i] == u'\n') added.push_back(from + static_cast<int>(i) + 1);
  s.rows.insert(s.rows.begin() + static_cast<long>(at), added.begin(), added.end());
  bool breaksChanged = breaksGone || !added.empty();
  if (wraps(window)) {
    int lastChanged = rewrapAround(window, s, from, from + static_cast<int>(inserted.size()));
    return breaksChanged ? -1 : lastChanged;
  }
  return breaksChanged ? -1 : rowOf(s, from);
}

int positionInRow(HWND window, EditState& s, int row, int x) {
  int from = s.rows[row], to = rowEnd(s, row);
  int left = 0;
  for (int i = from; i < to; ++i) {
    int advance = advanceOf(window, s, textAt(s.text, i));
    if (x < left + advance / 2) return i;
    left += advance;
  }
  return to;
}

int positionAt(HWND window, EditState& s, POINT p) {
  int row = 0;
  if (multiLine(window)) {
    int y = static_cast<int>(p.y);
    int offset = y >= 0 ? y / rowHeightOf(window, s) : -1;
    row = std::max(0, std::min(s.firstRow + offset, static_cast<int>(s.rows.size()) - 1));
  }
  return positionInRow(window, s, row, static_cast<int>(p.x) - s.leftMargin + s.scrollX);
}

}  // namespace gwes::edit
