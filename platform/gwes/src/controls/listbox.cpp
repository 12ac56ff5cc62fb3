// The "LISTBOX" class: a column of text items with single or multiple selection, a caret,
// a top index, a horizontal extent, taps and keys that select, and notifications to the
// parent. An owner-drawn list (LBS_OWNERDRAWFIXED) has its parent measure its items once and
// draw each of them; one of variable heights (LBS_OWNERDRAWVARIABLE) has each item measured as
// it is inserted, and lays its rows out, hit-tests and scrolls by their own heights. A sorted
// owner-drawn list without texts asks its parent for the order.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controls/controls.h"

namespace gwes {
namespace {

struct ListState {
  std::vector<std::u16string> items;
  std::vector<ULONG_PTR> data;  // what LB_SETITEMDATA gave each item, or an item without text
  std::vector<bool> selected;  // multiple selection
  std::vector<int> heights;    // each item's own height in a list of variable heights
  int current = -1;            // single selection
  int caret = 0;
  int top = 0;
  int itemHeight = 0;  // 0: from the font
  int extent = 0;
  int scrollX = 0;
  int anchor = 0;
};

WindowRecords<ListState> lists;

// A window's state is only touched on its own thread (its procedure's), so it is worked on
// in place.
ListState& listOf(HWND window) { return lists.inPlace(window); }

void storeList(HWND window, const ListState& s) {
  ListState& stored = listOf(window);
  if (&stored != &s) stored = s;
}

DWORD styleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
bool multiple(HWND window) { return (styleOf(window) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
int itemCount(const ListState& s) { return static_cast<int>(s.items.size()); }
bool ownerDrawn(HWND window) { return (styleOf(window) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
bool variableHeights(HWND window) { return (styleOf(window) & LBS_OWNERDRAWVARIABLE) != 0; }
bool holdsItem(const ListState& s, int index) { return index >= 0 && index < itemCount(s); }
// An owner-drawn list without LBS_HASSTRINGS keeps no text: an item is its data.
bool keepsText(HWND window) { return !ownerDrawn(window) || (styleOf(window) & LBS_HASSTRINGS); }

int itemHeightOf(HWND window, const ListState& s) {
  if (s.itemHeight > 0) return s.itemHeight;
  TEXTMETRICW metrics = fontMetricsOf(window);
  return std::max<int>(1, metrics.tmHeight);
}

int clientHeightOf(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  return static_cast<int>(client.bottom);
}

// The height of each row from the top item down: the items' own in a list of variable
// heights, else the list's one height.
struct RowHeights {
  const ListState& s;
  bool variable;
  int fixed;
  RowHeights(HWND window, const ListState& list)
      : s(list), variable(variableHeights(window)), fixed(variable ? 0 : itemHeightOf(window, list)) {}
  int operator()(int index) const { return variable ? s.heights[static_cast<size_t>(index)] : fixed; }
};

// How many rows show whole from the top item down (at least one). With variable heights only
// the items there are count.
int visibleRows(HWND window, const ListState& s) {
  RowHeights height(window, s);
  int room = clientHeightOf(window);
  if (!height.variable) return std::max(1, room / height.fixed);
  int rows = 0;
  for (int i = s.top, used = 0; i < itemCount(s) && (used += height(i)) <= room; ++i) ++rows;
  return std::max(1, rows);
}

// The item at height `y` of the client area; past the last item for the empty space below it.
int itemAtHeight(HWND window, const ListState& s, int y) {
  RowHeights height(window, s);
  if (!height.variable) return s.top + y / height.fixed;
  int i = s.top;
  for (int bottom = 0; i < itemCount(s); ++i) {
    bottom += height(i);
    if (y < bottom) break;
  }
  return i;
}

// The last top index worth scrolling to: the one from which the last items fill the client
// area (the last item alone when it is taller).
int lastTopOf(HWND window, const ListState& s) {
  RowHeights height(window, s);
  int room = clientHeightOf(window);
  if (!height.variable) return std::max(0, itemCount(s) - std::max(1, room / height.fixed));
  int top = itemCount(s);
  for (int used = 0; top > 0 && (used += height(top - 1)) <= room;) --top;
  return std::max(0, std::min(top, itemCount(s) - 1));
}

void notifyParent(HWND window, WORD code) {
  if (!(styleOf(window) & LBS_NOTIFY)) return;
  HWND parent = GetParent(window);
  if (parent) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(window, GWL_ID), code),
                 reinterpret_cast<LPARAM>(window));
  }
}

// The system's own bars follow the items: range 0 .. count - 1, a page of the visible rows.
void updateBars(HWND window, const ListState& s) {
  DWORD style = styleOf(window);
  if (style & WS_VSCROLL) {
    SCROLLINFO info{sizeof info, SIF_ALL | SIF_DISABLENOSCROLL, 0, std::max(0, itemCount(s) - 1),
                    static_cast<UINT>(visibleRows(window, s)), s.top, 0};
    SetScrollInfo(window, SB_VERT, &info, TRUE);
  }
  if (style & WS_HSCROLL) {
    RECT client;
    GetClientRect(window, &client);
    SCROLLINFO info{sizeof info, SIF_ALL | SIF_DISABLENOSCROLL, 0, std::max(0, s.extent - 1),
                    static_cast<UINT>(client.right), s.scrollX, 0};
    SetScrollInfo(window, SB_HORZ, &info, TRUE);
  }
}

void changedLook(HWND window, const ListState& s) {
  storeList(window, s);
  updateBars(window, s);
  InvalidateRect(window, nullptr, TRUE);
}

void ensureVisible(HWND window, ListState& s, int index) {
  if (!variableHeights(window)) {
    int rows = visibleRows(window, s);
    if (index < s.top) s.top = index;
    if (index >= s.top + rows) s.top = index - rows + 1;
    s.top = std::max(0, s.top);
    return;
  }
  if (index <= s.top) {
    s.top = std::max(0, index);
    return;
  }
  // Rows leave at the top until the item's bottom is in view, or it is the top one.
  int bottom = 0;
  for (int i = s.top; i <= index; ++i) bottom += s.heights[static_cast<size_t>(i)];
  int room = clientHeightOf(window);
  while (s.top < index && bottom > room) bottom -= s.heights[static_cast<size_t>(s.top++)];
}

// An owner-drawn list's items in view, each drawn by the parent on WM_DRAWITEM over the
// list's background.
void askParentToDrawItems(HWND window, HDC dc, const RECT& client, bool enabled) {
  HWND parent = GetParent(window);
  if (!parent) return;
  std::vector<DRAWITEMSTRUCT> items;  // gathered first: the parent may change the list
  {
    ListState& s = listOf(window);
    RowHeights height(window, s);
    bool focused = GetFocus() == window;
    for (int i = s.top, y = 0; i < itemCount(s) && y < client.bottom; y += height(i++)) {
      DRAWITEMSTRUCT item{};
      item.CtlType = ODT_LISTBOX;
      item.CtlID = static_cast<UINT>(GetWindowLongW(window, GWL_ID));
      item.itemID = static_cast<UINT>(i);
      item.itemAction = ODA_DRAWENTIRE;
      bool on = multiple(window) ? s.selected[static_cast<size_t>(i)] : i == s.current;
      item.itemState = (on ? ODS_SELECTED : 0) | (focused && i == s.caret ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
      item.hwndItem = window;
      item.hDC = dc;
      item.rcItem = RECT{-s.scrollX, y, client.right, y + height(i)};
      item.itemData = s.data[static_cast<size_t>(i)];
      items.push_back(item);
    }
  }
  for (DRAWITEMSTRUCT& item : items) {
    if (!IsWindow(window)) return;
    SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  }
}

// Asks the parent of an owner-drawn list of variable heights for the height of an item about
// to go in at `index`, `data` what was added; the list's height when the parent does not say.
int measureNewItem(HWND window, int index, ULONG_PTR data) {
  int height = itemHeightOf(window, listOf(window));
  HWND parent = GetParent(window);
  if (!parent) return height;
  RECT client;
  GetClientRect(window, &client);
  MEASUREITEMSTRUCT measure{ODT_LISTBOX, static_cast<UINT>(GetWindowLongW(window, GWL_ID)), static_cast<UINT>(index),
                            static_cast<UINT>(client.right), static_cast<UINT>(height), data};
  SendMessageW(parent, WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
  return static_cast<int>(std::max(1u, std::min(measure.itemHeight, 255u)));
}

// Where a new item without text goes in a sorted owner-drawn list: after the items its parent
// does not place after it (WM_COMPAREITEM, the new item first). The parent may change the
// list meanwhile; the answer is kept within it.
int sortedPlaceByParent(HWND window, ULONG_PTR data) {
  HWND parent = GetParent(window);
  int low = 0, high = itemCount(listOf(window));
  if (!parent) return high;
  COMPAREITEMSTRUCT compare{ODT_LISTBOX, static_cast<UINT>(GetWindowLongW(window, GWL_ID)), window,
                            static_cast<UINT>(-1), data, 0, 0, 0};
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (!IsWindow(window) || middle >= itemCount(listOf(window))) break;
    compare.itemID2 = static_cast<UINT>(middle);
    compare.itemData2 = listOf(window).data[static_cast<size_t>(middle)];
    if (static_cast<int>(SendMessageW(parent, WM_COMPAREITEM, compare.CtlID, reinterpret_cast<LPARAM>(&compare))) < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return std::min(low, IsWindow(window) ? itemCount(listOf(window)) : 0);
}

// Asks the parent of an owner-drawn list for its items' height.
void measureItems(HWND window) {
  HWND parent = GetParent(window);
  if (!parent) return;
  RECT client;
  GetClientRect(window, &client);
  MEASUREITEMSTRUCT measure{ODT_LISTBOX, static_cast<UINT>(GetWindowLongW(window, GWL_ID)), 0,
                            static_cast<UINT>(client.right), static_cast<UINT>(itemHeightOf(window, listOf(window))), 0};
  SendMessageW(parent, WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
  if (IsWindow(window)) listOf(window).itemHeight = static_cast<int>(std::max(1u, std::min(measure.itemHeight, 255u)));
}

void paintList(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  ListState& s = listOf(window);
  bool enabled = IsWindowEnabled(window) != 0;
  RECT client;
  GetClientRect(window, &client);
  HGDIOBJ oldFont = beginFieldPaint(window, dc, client, enabled, WM_CTLCOLORLISTBOX);
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  COLORREF ink = GetTextColor(dc);
  SetBkMode(dc, TRANSPARENT);
  int height = itemHeightOf(window, s);
  bool multi = multiple(window);
  if (ownerDrawn(window)) {
    askParentToDrawItems(window, dc, client, enabled);
    if (oldFont) SelectObject(dc, oldFont);
    EndPaint(window, &paint);
    return;
  }
  for (int i = s.top; i < itemCount(s); ++i) {
    int y = (i - s.top) * height;
    if (y >= client.bottom) break;
    RECT row{0, y, client.right, y + height};
    bool on = multi ? s.selected[static_cast<size_t>(i)] : i == s.current;
    if (on) {
      FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(dc, ink);
    }
    const std::u16string& text = s.items[static_cast<size_t>(i)];
    ExtTextOutW(dc, 2 - s.scrollX, y, 0, nullptr, text.data(), static_cast<UINT>(text.size()), nullptr);
    if (multi && i == s.caret && GetFocus() == window) {
      // The caret of a multiple-selection list: a frame around its row.
      HBRUSH frame = GetSysColorBrush(COLOR_WINDOWTEXT);
      RECT edge{0, y, client.right, y + 1};
      FillRect(dc, &edge, frame);
      edge = RECT{0, y + height - 1, client.right, y + height};
      FillRect(dc, &edge, frame);
    }
  }
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// A tap or key chose an item.
void chooseItem(HWND window, int index, bool toggle) {
  ListState& s = listOf(window);
  if (!holdsItem(s, index)) return;
  if (multiple(window)) {
    if (toggle) s.selected[static_cast<size_t>(index)] = !s.selected[static_cast<size_t>(index)];
  } else {
    s.current = index;
  }
  s.caret = index;
  ensureVisible(window, s, index);
  changedLook(window, s);
  notifyParent(window, LBN_SELCHANGE);
}

LRESULT listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  if (answerPaintMessage(window, message, paintList, answer)) return answer;
  if (answerFontMessage(window, message, wParam, lParam, answer)) {
    if (message == WM_SETFONT) updateBars(window, listOf(window));  // the rows change height
    return answer;
  }
  switch (message) {
    case WM_CREATE:
      storeList(window, ListState{});
      if (ownerDrawn(window) && !variableHeights(window)) measureItems(window);
      return 0;
    case WM_DESTROY:
      lists.forget(window);
      return 0;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      int index = message == LB_ADDSTRING ? -1 : static_cast<int>(wParam);
      bool text = keepsText(window);
      std::u16string itemText = text && lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      if (message == LB_ADDSTRING && (styleOf(window) & LBS_SORT)) {
        const std::vector<std::u16string>& items = listOf(window).items;
        index = text ? static_cast<int>(std::upper_bound(items.begin(), items.end(), itemText) - items.begin())
                     : sortedPlaceByParent(window, static_cast<ULONG_PTR>(lParam));
      }
      if (index == -1) index = itemCount(listOf(window));
      if (index < 0 || index > itemCount(listOf(window))) return LB_ERR;
      int height = variableHeights(window) ? measureNewItem(window, index, static_cast<ULONG_PTR>(lParam)) : 0;
      // The parent may have changed the list while it was asked.
      if (!IsWindow(window)) return LB_ERR;
      ListState& s = listOf(window);
      index = std::min(index, itemCount(s));
      s.items.insert(s.items.begin() + index, itemText);
      s.data.insert(s.data.begin() + index, text ? 0 : static_cast<ULONG_PTR>(lParam));
      s.selected.insert(s.selected.begin() + index, false);
      s.heights.insert(s.heights.begin() + index, height);
      if (s.current >= index) ++s.current;
      if (s.caret >= index && itemCount(s) > 1) ++s.caret;
      changedLook(window, s);
      return index;
    }
    case LB_DELETESTRING: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (!holdsItem(s, index)) return LB_ERR;
      s.items.erase(s.items.begin() + index);
      s.data.erase(s.data.begin() + index);
      s.selected.erase(s.selected.begin() + index);
      s.heights.erase(s.heights.begin() + index);
      if (s.current == index) s.current = -1;
      else if (s.current > index) --s.current;
      if (s.caret > index || s.caret >= itemCount(s)) s.caret = std::max(0, s.caret - 1);
      s.top = std::max(0, std::min(s.top, itemCount(s) - 1));
      changedLook(window, s);
      return itemCount(s);
    }
    case LB_RESETCONTENT: {
      ListState& s = listOf(window);
      s.items.clear();
      s.data.clear();
      s.selected.clear();
      s.heights.clear();
      s.current = -1;
      s.caret = s.top = 0;
      changedLook(window, s);
      return 0;
    }
    case LB_GETCOUNT:
      return itemCount(listOf(window));
    case LB_GETTEXTLEN: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (!holdsItem(s, index)) return LB_ERR;
      return keepsText(window) ? static_cast<LRESULT>(s.items[static_cast<size_t>(index)].size()) : sizeof(ULONG_PTR);
    }
    case LB_GETTEXT: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!holdsItem(s, index) || !out) return LB_ERR;
      if (!keepsText(window)) {  // the item's data is all there is
        std::memcpy(out, &s.data[static_cast<size_t>(index)], sizeof(ULONG_PTR));
        return sizeof(ULONG_PTR);
      }
      const std::u16string& text = s.items[static_cast<size_t>(index)];
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      return static_cast<LRESULT>(text.size());
    }
    case LB_SETCURSEL: {
      if (multiple(window)) return LB_ERR;
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (!holdsItem(s, index)) {
        s.current = -1;
        changedLook(window, s);
        return index == -1 ? 0 : LB_ERR;
      }
      s.current = s.caret = index;
      ensureVisible(window, s, index);
      changedLook(window, s);
      return index;
    }
    case LB_GETCURSEL: {
      ListState& s = listOf(window);
      return multiple(window) ? s.caret : s.current;
    }
    case LB_SETSEL: {
      if (!multiple(window)) return LB_ERR;
      ListState& s = listOf(window);
      int index = static_cast<int>(lParam);
      if (index == -1) {
        std::fill(s.selected.begin(), s.selected.end(), wParam != 0);
      } else if (!holdsItem(s, index)) {
        return LB_ERR;
      } else {
        s.selected[static_cast<size_t>(index)] = wParam != 0;
        s.caret = index;
      }
      changedLook(window, s);
      return 0;
    }
    case LB_GETSEL: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (!holdsItem(s, index)) return LB_ERR;
      return multiple(window) ? (s.selected[static_cast<size_t>(index)] ? 1 : 0) : (index == s.current ? 1 : 0);
    }
    case LB_GETSELCOUNT: {
      if (!multiple(window)) return LB_ERR;
      ListState& s = listOf(window);
      return static_cast<LRESULT>(std::count(s.selected.begin(), s.selected.end(), true));
    }
    case LB_GETSELITEMS: {
      if (!multiple(window)) return LB_ERR;
      ListState& s = listOf(window);
      auto* out = reinterpret_cast<int*>(lParam);
      int n = 0;
      for (int i = 0; i < itemCount(s) && n < static_cast<int>(wParam); ++i) {
        if (s.selected[static_cast<size_t>(i)]) {
          if (out) out[n] = i;
          ++n;
        }
      }
      return n;
    }
    case LB_SETCARETINDEX: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (!holdsItem(s, index)) return LB_ERR;
      s.caret = index;
      if (!lParam) ensureVisible(window, s, index);
      changedLook(window, s);
      return 0;
    }
    case LB_GETCARETINDEX:
      return listOf(window).caret;
    case LB_SETTOPINDEX: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (index < 0 || (index >= itemCount(s) && !(index == 0 && itemCount(s) == 0))) return LB_ERR;
      s.top = index;
      changedLook(window, s);
      return 0;
    }
    case LB_GETTOPINDEX:
      return listOf(window).top;
    case LB_GETITEMDATA:
    case LB_SETITEMDATA: {
      ListState& s = listOf(window);
      int index = static_cast<int>(wParam);
      if (!holdsItem(s, index)) return LB_ERR;
      ULONG_PTR& data = s.data[static_cast<size_t>(index)];
      if (message == LB_GETITEMDATA) return static_cast<LRESULT>(data);
      data = static_cast<ULONG_PTR>(lParam);
      if (ownerDrawn(window)) InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    }
    case LB_SETITEMHEIGHT: {
      ListState& s = listOf(window);
      if (LOWORD(lParam) == 0 || LOWORD(lParam) > 255) return LB_ERR;
      if (!variableHeights(window)) {
        s.itemHeight = LOWORD(lParam);
      } else if (holdsItem(s, static_cast<int>(wParam))) {
        s.heights[wParam] = LOWORD(lParam);
      } else {
        return LB_ERR;
      }
      changedLook(window, s);
      return 0;
    }
    case LB_GETITEMHEIGHT: {
      ListState& s = listOf(window);
      if (!variableHeights(window)) return itemHeightOf(window, s);
      return holdsItem(s, static_cast<int>(wParam)) ? s.heights[wParam] : LB_ERR;
    }
    case LB_SETHORIZONTALEXTENT: {
      ListState& s = listOf(window);
      s.extent = static_cast<int>(wParam);
      RECT client;
      GetClientRect(window, &client);
      s.scrollX = std::max(0, std::min(s.scrollX, s.extent - static_cast<int>(client.right)));
      changedLook(window, s);
      return 0;
    }
    case LB_GETHORIZONTALEXTENT:
      return listOf(window).extent;
    case LB_ITEMFROMPOINT: {
      ListState& s = listOf(window);
      int row = itemAtHeight(window, s, GET_Y_LPARAM(lParam));
      return row < itemCount(s) ? row : MAKELONG(std::max(0, itemCount(s) - 1), 1);
    }
    case WM_SIZE: {
      LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      updateBars(window, listOf(window));
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case WM_LBUTTONDOWN: {
      // A dropped-down list part leaves the focus with its box.
      if (GetFocus() != window && !(styleOf(window) & WS_POPUP)) SetFocus(window);
      ListState& s = listOf(window);
      chooseItem(window, itemAtHeight(window, s, GET_Y_LPARAM(lParam)), true);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      ListState& s = listOf(window);
      if (itemAtHeight(window, s, GET_Y_LPARAM(lParam)) < itemCount(s)) notifyParent(window, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      ListState& s = listOf(window);
      int to = s.caret;
      switch (wParam) {
        case VK_UP: to = s.caret - 1; break;
        case VK_DOWN: to = s.caret + 1; break;
        case VK_HOME: to = 0; break;
        case VK_END: to = itemCount(s) - 1; break;
        case VK_PRIOR: to = s.caret - visibleRows(window, s); break;
        case VK_NEXT: to = s.caret + visibleRows(window, s); break;
        case VK_SPACE:
          if (multiple(window)) chooseItem(window, s.caret, true);
          return 0;
        default: return 0;
      }
      to = std::max(0, std::min(to, itemCount(s) - 1));
      if (itemCount(s) == 0) return 0;
      if (multiple(window)) {
        s.caret = to;
        ensureVisible(window, s, to);
        changedLook(window, s);
      } else {
        chooseItem(window, to, false);
      }
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      ListState& s = listOf(window);
      int rows = visibleRows(window, s);
      bool vertical = message == WM_VSCROLL;
      int& at = vertical ? s.top : s.scrollX;
      int step = vertical ? 1 : 8, page = vertical ? rows : 40;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: at -= step; break;
        case SB_LINEDOWN: at += step; break;
        case SB_PAGEUP: at -= page; break;
        case SB_PAGEDOWN: at += page; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: at = HIWORD(wParam); break;
        case SB_TOP: at = 0; break;
        case SB_BOTTOM: at = 1 << 30; break;
        default: return 0;
      }
      RECT client;
      GetClientRect(window, &client);
      int last = vertical ? lastTopOf(window, s) : std::max(0, s.extent - static_cast<int>(client.right));
      at = std::max(0, std::min(at, last));
      changedLook(window, s);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(window, nullptr, TRUE);
      notifyParent(window, message == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

WNDPROC listBoxClassProc() { return listProc; }

}  // namespace gwes
