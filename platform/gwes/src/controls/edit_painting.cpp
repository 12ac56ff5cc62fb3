// What the edit control shows: the caret kept in view, the areas an edit or a caret move
// repaints, the blinking caret, and painting the rows in view with the selection.
#include <algorithm>

#include "controls/edit.h"

namespace gwes::edit {
namespace {

// In a multi-line edit, rows stack from firstRow, so a row above the view gets a negative top. A
// single-line edit centres its one row: a client height of 20 with a row height of 14 gives a top
// of 3.
int rowTop(HWND window, EditState& s, int row) {
  int height = rowHeightOf(window, s);
  if (!multiLine(window)) return std::max(0, (static_cast<int>(clientOf(window).bottom) - height) / 2);
  return (row - s.firstRow) * height;
}

// Replaces every character with the password character, matching advanceOf, which measures that
// character too, so the painted glyphs fit the measured widths.
std::u16string shown(const EditState& s, int from, int to) {
  std::u16string part = textRange(s.text, from, to);
  if (s.password) std::fill(part.begin(), part.end(), s.password);
  return part;
}

}  // namespace

int caretXOf(HWND window, EditState& s) {
  // The measured x is cached in caretX until an edit or a caret move clears it.
  if (s.caretX < 0) s.caretX = widthOf(window, s, s.rows[rowOf(s, s.caret)], s.caret);
  return s.caretX;
}

// Keeps the caret inside what the control shows; answers whether the view moved.
bool scrollCaretIntoView(HWND window, EditState& s) {
  int firstRow = s.firstRow, scrollX = s.scrollX;
  if (multiLine(window)) {
    int visible = visibleRows(window, s);
    int row = rowOf(s, s.caret);
    if (row < s.firstRow) s.firstRow = row;
    // A caret below the view becomes the last visible row: with 5 visible rows and the caret on
    // row 12, firstRow becomes 8.
    if (row >= s.firstRow + visible) s.firstRow = row - visible + 1;
  }
  if (!wraps(window)) {
    int width = textWidthOf(window, s);
    int x = caretXOf(window, s);
    // Past the right edge, the caret ends up two thirds across: with a width of 90 and x at 100,
    // scrollX becomes 40 and the caret shows at 60. Left of the view, it lands a third in, never
    // scrolling below 0.
    if (x - s.scrollX > width) s.scrollX = x - width + width / 3;
    if (x < s.scrollX) s.scrollX = std::max(0, x - width / 3);
  } else {
    // Wrapped rows fit the width, so a wrapping edit never scrolls across.
    s.scrollX = 0;
  }
  updateScrollBars(window, s);
  return firstRow != s.firstRow || scrollX != s.scrollX;
}

// The area showing rows `first` to `last` (-1: to the bottom), from `x` across.
RECT rowsArea(HWND window, EditState& s, int first, int last, int x) {
  RECT client = clientOf(window);
  RECT area = client;
  // Rows above the view have negative tops, so the area starts at 0.
  area.left = std::max<LONG>(0, x);
  area.top = std::max<LONG>(0, rowTop(window, s, first));
  if (last >= 0) area.bottom = std::min<LONG>(client.bottom, rowTop(window, s, last) + rowHeightOf(window, s));
  return area;
}

void invalidateArea(HWND window, const RECT& area) {
  if (area.right > area.left && area.bottom > area.top) InvalidateRect(window, &area, FALSE);
}

// Restarts the blink with the caret showing, as after any key.
void showCaret(HWND window, EditState& s) {
  if (!s.focused) return;
  s.caretOn = true;
  // Setting the timer again under the same id replaces it, so the next blink comes a full period
  // later.
  SetTimer(window, kBlinkTimer, GetCaretBlinkTime(), nullptr);
}

void paintEdit(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  EditState& s = editOf(window);
  DWORD style = styleOf(window);
  bool enabled = IsWindowEnabled(window) != 0;
  RECT client = clientOf(window);
  // A read-only or disabled field asks for static colours on a button-face background.
  bool greyField = (style & ES_READONLY) || !enabled;
  HGDIOBJ oldFont = beginFieldPaint(window, dc, client, enabled, greyField ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                                    greyField ? COLOR_BTNFACE : COLOR_WINDOW);
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  COLORREF ink = GetTextColor(dc);
  SetBkMode(dc, TRANSPARENT);
  int height = rowHeightOf(window, s);
  int selStart = std::min(s.anchor, s.caret), selEnd = std::max(s.anchor, s.caret);
  bool showSelection = s.focused || (style & ES_NOHIDESEL);
  bool multi = (style & ES_MULTILINE) != 0;
  int textWidth = textWidthOf(window, s);
  int caretRow = rowOf(s, s.caret);
  // A single-line edit always paints row 0. Rows above the update area are skipped, and painting
  // stops at the first row below the client area or the update area.
  for (int row = multi ? s.firstRow : 0; row < static_cast<int>(s.rows.size()); ++row) {
    int y = rowTop(window, s, row);
    if (y >= client.bottom || y >= paint.rcPaint.bottom) break;
    if (y + height <= paint.rcPaint.top) continue;
    int from = s.rows[row], to = rowEnd(s, row);
    int x0 = s.leftMargin - s.scrollX;
    if (multi && (style & (ES_CENTER | ES_RIGHT)) && to - from <= 4 * textWidth) {
      // `room` is the text width minus the row's width; a centred row moves by half of it, a
      // right-aligned row by all of it.
      int room = textWidth - widthOf(window, s, from, to);
      x0 += (style & ES_CENTER) ? room / 2 : room;
    }
    // Only the characters in view: found from the caret when it is in this row.
    int a = from, xa = 0;
    // Finds `a`, the first character in view, and its x `xa` from the row start. When the caret's
    // x is known, it steps back from the caret; otherwise it walks forward from the row start.
    if (row == caretRow && s.caretX >= 0) {
      a = s.caret;
      xa = s.caretX;
      while (a > from && xa > s.scrollX) xa -= advanceOf(window, s, textAt(s.text, --a));
    } else {
      while (a < to && xa + advanceOf(window, s, textAt(s.text, a)) <= s.scrollX)
        xa += advanceOf(window, s, textAt(s.text, a++));
    }
    int b = a, xb = xa;
    while (b < to && x0 + xb < client.right) xb += advanceOf(window, s, textAt(s.text, b++));
    std::u16string part = shown(s, a, b);
    SetTextColor(dc, ink);
    // Text is drawn transparently in the normal colour; the selected part is then filled with the
    // highlight and drawn again over it.
    ExtTextOutW(dc, x0 + xa, y, 0, nullptr, part.data(), static_cast<UINT>(part.size()), nullptr);
    int markFrom = std::max(selStart, a), markTo = std::min(selEnd, b);
    if (showSelection && markFrom < markTo) {
      int left = x0 + xa + widthOf(window, s, a, markFrom);
      int right = left + widthOf(window, s, markFrom, markTo);
      RECT mark{left, y, right, y + height};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      std::u16string marked = shown(s, markFrom, markTo);
      ExtTextOutW(dc, left, y, 0, nullptr, marked.data(), static_cast<UINT>(marked.size()), nullptr);
    }
    // The caret is a one-pixel bar, drawn only with focus, the blink showing, no selection, and
    // the caret inside the painted characters.
    if (s.focused && s.caretOn && selStart == selEnd && row == caretRow && s.caret >= a && s.caret <= b) {
      int xc = x0 + xa + widthOf(window, s, a, s.caret);
      RECT bar{xc, y, xc + 1, y + height};
      FillRect(dc, &bar, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// The area of the rows between two positions, for a caret or selection that moved.
void invalidateBetween(HWND window, EditState& s, int a, int b) {
  int first = rowOf(s, std::min(a, b)), last = rowOf(s, std::max(a, b));
  // A single-line edit has one row, so its whole client area is repainted.
  invalidateArea(window, multiLine(window) ? rowsArea(window, s, first, last) : clientOf(window));
}

}  // namespace gwes::edit
