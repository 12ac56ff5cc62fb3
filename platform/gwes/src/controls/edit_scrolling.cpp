// Scrolling a multi-line edit: its own bars (WS_VSCROLL, WS_HSCROLL) kept to the rows and the
// view, their requests, and EM_SCROLL and EM_LINESCROLL. The vertical bar counts rows (range
// 0 .. rows - 1, a page of the rows in view, the first row shown as its position); the
// horizontal one counts pixels of the widest row.
#include <algorithm>

#include "controls/edit.h"

namespace gwes::edit {
namespace {

// Sets a bar unless it already shows these values. A bar with nothing to scroll stays, greyed,
// so that the client area (and with it the rows) keeps its width.
void giveBar(HWND window, int bar, SCROLLINFO& shown, int maximum, int page, int position) {
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, std::max(0, maximum),
                  static_cast<UINT>(std::max(0, page)), position, 0};
  if (shown.cbSize && shown.nMax == info.nMax && shown.nPage == info.nPage && shown.nPos == info.nPos) return;
  shown = info;
  SetScrollInfo(window, bar, &info, TRUE);
}

int widestRow(HWND window, EditState& s) {
  int widest = 0;
  for (int row = 0; row < static_cast<int>(s.rows.size()); ++row)
    widest = std::max(widest, widthOf(window, s, s.rows[row], rowEnd(s, row)));
  return widest;
}

// The furthest the view goes: the last rows filling the client area, or (horizontally) the
// widest row's end at the right margin; a view already further, as after deleting the rows
// at the bottom, stays reachable.
int lastFirstRow(HWND window, EditState& s) {
  return std::max({0, static_cast<int>(s.rows.size()) - visibleRows(window, s), s.firstRow});
}

int lastScrollX(HWND window, EditState& s) {
  return std::max({0, s.widest - textWidthOf(window, s), s.scrollX});
}

// Where a bar request takes the view from `at`, or -1 for a code that does not scroll.
int targetOf(int code, int at, int line, int page, int track, int last) {
  int to;
  switch (code) {
    case SB_LINEUP: to = at - line; break;
    case SB_LINEDOWN: to = at + line; break;
    case SB_PAGEUP: to = at - page; break;
    case SB_PAGEDOWN: to = at + page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: to = track; break;
    case SB_TOP: to = 0; break;
    case SB_BOTTOM: to = last; break;
    default: return -1;
  }
  return std::max(0, std::min(to, last));
}

// Where a thumb request puts the view: the position it carries, which has 16 bits, or the
// bar's own track position when that is the same in its low 16 bits (as while the thumb
// is dragged), so that a long text scrolls past row 65,535.
int thumbPositionOf(HWND window, int bar, WPARAM wParam) {
  int carried = HIWORD(wParam);
  SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
  if (GetScrollInfo(window, bar, &info) && (info.nTrackPos & 0xFFFF) == carried) return info.nTrackPos;
  return carried;
}

int averageCharWidthOf(HWND window) { return std::max(1, static_cast<int>(fontMetricsOf(window).tmAveCharWidth)); }

// Shows the view from row `firstRow` and `scrollX` pixels across. With a `notice`, the parent
// hears of it first, before anything is repainted. Answers the rows the view moved down by.
int moveView(HWND window, int firstRow, int scrollX, WORD notice) {
  EditState& before = editOf(window);
  int moved = firstRow - before.firstRow;
  if (moved == 0 && scrollX == before.scrollX) return 0;
  if (notice) {
    notifyParent(window, notice);
    if (!IsWindow(window)) return moved;
  }
  EditState& s = editOf(window);  // the parent may have changed the text meanwhile
  s.firstRow = std::max(0, std::min(firstRow, static_cast<int>(s.rows.size()) - 1));
  s.scrollX = std::max(0, scrollX);
  InvalidateRect(window, nullptr, FALSE);
  updateScrollBars(window, s);
  return moved;
}

}  // namespace

int visibleRows(HWND window, EditState& s) {
  return std::max(1, static_cast<int>(clientOf(window).bottom) / rowHeightOf(window, s));
}

void noteCaretRowWidth(HWND window, EditState& s) {
  if (s.widest < 0) {
    s.widest = widestRow(window, s);
    return;
  }
  int row = rowOf(s, s.caret);
  s.widest = std::max(s.widest, caretXOf(window, s) + widthOf(window, s, s.caret, rowEnd(s, row)));
}

void updateScrollBars(HWND window, EditState& s) {
  DWORD style = styleOf(window);
  if (!(style & ES_MULTILINE)) return;
  if (style & WS_VSCROLL) {
    int visible = visibleRows(window, s);
    int rows = static_cast<int>(s.rows.size());
    if (s.firstRow > std::max(0, rows - visible)) rows = s.firstRow + visible;  // a view past the end stays
    giveBar(window, SB_VERT, s.shownVert, rows - 1, visible, s.firstRow);
  }
  if (style & WS_HSCROLL) {
    noteCaretRowWidth(window, s);
    int width = textWidthOf(window, s);
    giveBar(window, SB_HORZ, s.shownHorz, std::max(s.widest, s.scrollX + width) - 1, width, s.scrollX);
  }
}

LRESULT scrollRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!multiLine(window)) return message == EM_SCROLL || message == EM_LINESCROLL ? FALSE : 0;
  EditState& s = editOf(window);
  int code = LOWORD(wParam);
  switch (message) {
    case WM_VSCROLL: {
      int to = targetOf(code, s.firstRow, 1, visibleRows(window, s), thumbPositionOf(window, SB_VERT, wParam),
                        lastFirstRow(window, s));
      if (to >= 0) moveView(window, to, s.scrollX, EN_VSCROLL);
      return 0;
    }
    case WM_HSCROLL: {
      if (wraps(window)) return 0;
      if (s.widest < 0) s.widest = widestRow(window, s);
      int to = targetOf(code, s.scrollX, averageCharWidthOf(window), textWidthOf(window, s),
                        thumbPositionOf(window, SB_HORZ, wParam), lastScrollX(window, s));
      if (to >= 0) moveView(window, s.firstRow, to, EN_HSCROLL);
      return 0;
    }
    case EM_SCROLL: {
      if (code != SB_LINEUP && code != SB_LINEDOWN && code != SB_PAGEUP && code != SB_PAGEDOWN) return FALSE;
      int to = targetOf(code, s.firstRow, 1, visibleRows(window, s), 0, lastFirstRow(window, s));
      int moved = moveView(window, to, s.scrollX, EN_VSCROLL);
      return MAKELONG(static_cast<WORD>(moved), TRUE);
    }
    case EM_LINESCROLL: {
      long long across = wraps(window) ? 0 : static_cast<long long>(static_cast<LONG>(wParam)) * averageCharWidthOf(window);
      if (across && s.widest < 0) s.widest = widestRow(window, s);
      long long down = static_cast<long long>(s.firstRow) + static_cast<long long>(lParam);
      int to = static_cast<int>(std::max<long long>(0, std::min<long long>(down, lastFirstRow(window, s))));
      int x = across ? static_cast<int>(std::max<long long>(0, std::min<long long>(s.scrollX + across, lastScrollX(window, s))))
                     : s.scrollX;
      moveView(window, to, x, 0);
      return TRUE;
    }
  }
  return 0;
}

}  // namespace gwes::edit
