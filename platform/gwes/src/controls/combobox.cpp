// The "COMBOBOX" class: a field (a drop-down list, or an edit part with id 1001) with a
// button, and a list part (id 1000) that drops down below it. An owner-drawn box
// (CBS_OWNERDRAWFIXED, or CBS_OWNERDRAWVARIABLE with items of their own heights) has its parent
// measure and draw its field and the list's items.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "controls/controls.h"

namespace gwes {
namespace {

// The list part gets listId through SetWindowLongW after creation; the edit part gets editId as
// its child id at creation.
const int listId = 1000;
const int editId = 1001;
// A private message that the box posts to itself so the list closes after the handling of the
// current message.
const UINT closeLater = WM_USER + 0x7C0;

// Per-box state, stored in combos by window and read as copies: a changed copy must be stored
// back, and a copy made before a call that may store the record is stale afterwards.
struct ComboState {
  HWND list = nullptr;
  HWND edit = nullptr;
  // The height of the dropped list, taken from the height asked of the box in WM_SIZE; 100 until
  // then.
  int dropHeight = 100;
  bool dropped = false;
  // Set while WM_SIZE resizes the box itself, so the WM_SIZE that this causes returns at once.
  bool resizing = false;
  bool focused = false;
  bool fillingField = false;  // the box itself writes its edit part: no typing to report
  int fieldItemHeight = 0;    // owner-drawn: the selection field's item height, as measured
};

WindowRecords<ComboState> combos;

ComboState comboOf(HWND window) { return combos.copy(window); }
void storeCombo(HWND window, const ComboState& s) { combos.store(window, s); }

bool editable(HWND window) {
  // Only CBS_DROPDOWN in the low two style bits gives the box an edit part.
  return (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & 3u) == CBS_DROPDOWN;
}

bool ownerDrawn(HWND window) {
  return (GetWindowLongW(window, GWL_STYLE) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
}

// The measured owner-draw height, or else the font height, plus 6 for the border; a 13-pixel font
// gives 19.
int fieldHeight(HWND window) {
  int measured = comboOf(window).fieldItemHeight;
  return (measured > 0 ? measured : static_cast<int>(fontMetricsOf(window).tmHeight)) + 6;
}

int buttonWidth() { return GetSystemMetrics(SM_CXVSCROLL); }

void notifyParent(HWND window, WORD code) {
  if (HWND parent = GetParent(window)) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(window, GWL_ID), code), reinterpret_cast<LPARAM>(window));
  }
}

// An owner-drawn list without LBS_HASSTRINGS keeps no text, so it, like a bad index, gives an
// empty string. The buffer has room for the terminator and is cut to the count copied.
std::u16string itemText(HWND list, int index) {
  auto listStyle = static_cast<DWORD>(GetWindowLongW(list, GWL_STYLE));
  if ((listStyle & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(listStyle & LBS_HASSTRINGS))
    return u"";  // items without text
  LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return u"";
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
  return text;
}

// Writes the edit part, selecting its text as after a choice. The box's own writes are not
// typing, so the parent hears nothing of them.
void fillField(HWND window, const std::u16string& text) {
  HWND edit = comboOf(window).edit;
  if (!edit) return;
  // The flag stays set while the edit part is written, so its EN_UPDATE and EN_CHANGE are not
  // passed on as CBN_EDITUPDATE and CBN_EDITCHANGE.
  combos.update(window, [](ComboState& s) { s.fillingField = true; });
  SetWindowTextW(edit, text.c_str());
  SendMessageW(edit, EM_SETSEL, 0, -1);
  // The box may be destroyed during the sends; the flag is cleared only in a live record.
  if (IsWindow(window)) combos.update(window, [](ComboState& s) { s.fillingField = false; });
}

std::u16string currentItemText(HWND list) {
  LRESULT current = SendMessageW(list, LB_GETCURSEL, 0, 0);
  return current == LB_ERR ? u"" : itemText(list, static_cast<int>(current));
}

// The keys that work the list: the edit part hands them to the box.
bool isListKey(WPARAM key) {
  // The key at VK_F1 + 3 toggles the list; escape and return close it.
  return key == VK_UP || key == VK_DOWN || key == VK_F1 + 3 || key == VK_ESCAPE || key == VK_RETURN;
}

// Put in place of the edit part's procedure at creation: key-downs of list keys go to the box, its
// parent, and get the box's answer; everything else goes to the edit class.
LRESULT fieldProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && isListKey(wParam)) return SendMessageW(GetParent(edit), message, wParam, lParam);
  return CallWindowProcW(editClassProc(), edit, message, wParam, lParam);
}

// WM_GETTEXT and WM_GETTEXTLENGTH of a box without an edit part: the current item's text.
LRESULT answerItemText(HWND list, UINT message, WPARAM size, LPARAM buffer) {
  std::u16string text = list ? currentItemText(list) : u"";
  if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
  auto* out = reinterpret_cast<LPWSTR>(buffer);
  // A null buffer or zero size copies nothing; otherwise the text is cut to size − 1 and
  // terminated. For example size 4 with "Apple" writes "App" and returns 3.
  if (!out || size == 0) return 0;
  text.resize(std::min<size_t>(text.size(), size - 1));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return static_cast<LRESULT>(text.size());
}

void showList(HWND window, bool drop) {
  ComboState s = comboOf(window);
  // Nothing happens without a list part or when the list is already in the asked state, so
  // repeated calls send no notifications.
  if (!s.list || s.dropped == drop) return;
  s.dropped = drop;
  // Stored before notifying, so a parent that asks CB_GETDROPPEDSTATE during CBN_DROPDOWN already
  // sees the new state.
  storeCombo(window, s);
  if (drop) {
    notifyParent(window, CBN_DROPDOWN);
    RECT r;
    GetWindowRect(window, &r);
    // The list is a popup placed in screen coordinates right under the box, as wide as the box and
    // dropHeight tall, shown on top without activation.
    SetWindowPos(s.list, HWND_TOP, r.left, r.bottom, r.right - r.left, s.dropHeight,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Sized now: show the items from the top, with the current one in view.
    SendMessageW(s.list, LB_SETTOPINDEX, 0, 0);
    LRESULT current = SendMessageW(s.list, LB_GETCURSEL, 0, 0);
    if (current != LB_ERR) SendMessageW(s.list, LB_SETCARETINDEX, static_cast<WPARAM>(current), FALSE);
  } else {
    ShowWindow(s.list, SW_HIDE);
    // CBN_CLOSEUP comes after the list is hidden.
    notifyParent(window, CBN_CLOSEUP);
  }
  InvalidateRect(window, nullptr, TRUE);
}

// The list part chose an item (a tap on it, or a key at the field): the field follows.
void reportChosen(HWND window) {
  // The field follows the list's selection first, so a parent handling CBN_SELCHANGE reads the new
  // text.
  fillField(window, currentItemText(comboOf(window).list));
  InvalidateRect(window, nullptr, TRUE);
  notifyParent(window, CBN_SELCHANGE);
}

void selectByKey(HWND window, int step) {
  ComboState s = comboOf(window);
  auto count = static_cast<int>(SendMessageW(s.list, LB_GETCOUNT, 0, 0));
  if (count == 0) return;
  auto current = static_cast<int>(SendMessageW(s.list, LB_GETCURSEL, 0, 0));
  // Clamped to the list; with no selection the first item is chosen. For example 5 items, current
  // 4 and step 1 give 4, and nothing is sent.
  int to = std::max(0, std::min(count - 1, current < 0 ? 0 : current + step));
  if (to == current) return;
  SendMessageW(s.list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
  // As if the list part had reported it, the way a tap on it does.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(listId, LBN_SELCHANGE), reinterpret_cast<LPARAM>(s.list));
}

// The parts of an owner-drawn box ask its parent as the box: the list's items and the field
// are the box's items.
void asTheBox(HWND window, UINT& type, UINT& id) {
  // The parent sees ODT_COMBOBOX and the box's id in place of the list part's.
  type = ODT_COMBOBOX;
  id = static_cast<UINT>(GetWindowLongW(window, GWL_ID));
}

// Asks the parent for the height of an owner-drawn box's selection field (item -1).
void measureField(HWND window, HWND parent) {
  MEASUREITEMSTRUCT measure{};
  asTheBox(window, measure.CtlType, measure.CtlID);
  // Item −1 asks for the selection field; the font height is offered as a default. The answer is
  // clamped to 1–255 and stored only if the box still exists after the send.
  measure.itemID = static_cast<UINT>(-1);
  measure.itemHeight = static_cast<UINT>(fontMetricsOf(window).tmHeight);
  SendMessageW(parent, WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
  if (IsWindow(window))
    combos.update(window, [&](ComboState& s) { s.fieldItemHeight = static_cast<int>(std::max(1u, std::min(measure.itemHeight, 255u))); });
}

// The selection field of an owner-drawn drop-down list, drawn by the parent.
void askParentToDrawField(HWND window, HDC dc, const ComboState& s, const RECT& item, bool enabled) {
  HWND parent = GetParent(window);
  if (!parent || !s.list) return;
  // itemID is the current selection, cast as it comes, so no selection gives the cast of LB_ERR;
  // itemData is read only when there is one.
  LRESULT current = SendMessageW(s.list, LB_GETCURSEL, 0, 0);
  DRAWITEMSTRUCT draw{};
  asTheBox(window, draw.CtlType, draw.CtlID);
  draw.itemID = static_cast<UINT>(current);
  draw.itemAction = ODA_DRAWENTIRE;
  // A focused box has its field drawn selected and focused.
  draw.itemState = ODS_COMBOBOXEDIT | (s.focused ? ODS_SELECTED | ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
  draw.hwndItem = window;
  draw.hDC = dc;
  draw.rcItem = item;
  if (current != LB_ERR) draw.itemData = static_cast<ULONG_PTR>(SendMessageW(s.list, LB_GETITEMDATA, current, 0));
  SendMessageW(parent, WM_DRAWITEM, draw.CtlID, reinterpret_cast<LPARAM>(&draw));
}

void paintCombo(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  ComboState s = comboOf(window);
  RECT client;
  GetClientRect(window, &client);
  bool enabled = IsWindowEnabled(window) != 0;
  // The object this returns is selected back before EndPaint.
  HGDIOBJ old = beginFieldPaint(window, dc, client, enabled, WM_CTLCOLOREDIT);
  // A sunken field with a raised button inside it.
  drawBevel(dc, client, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
  // The button sits inside the one-pixel border at the right, buttonWidth wide; GetComboBoxInfo
  // reports the same rectangles, so the two must change together.
  RECT button{client.right - 1 - buttonWidth(), 1, client.right - 1, client.bottom - 1};
  FillRect(dc, &button, GetSysColorBrush(COLOR_BTNFACE));
  drawBevel(dc, button, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
  // An arrow of four rows narrowing from 7 pixels to 1: row i runs from cx − 3 + i to cx + 4 − i,
  // one row lower each time.
  int cx = (button.left + button.right) / 2, cy = client.bottom / 2;
  for (int i = 0; i < 4; ++i) {
    RECT line{cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i};
    FillRect(dc, &line, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  }
  // An owner-drawn box without an edit part has the parent draw the field, a plain one draws the
  // current item's text here, and an edit part draws itself.
  if (!s.edit && ownerDrawn(window)) {
    askParentToDrawField(window, dc, s, RECT{1, 1, button.left - 1, client.bottom - 1}, enabled);
  } else if (!s.edit && s.list) {
    LRESULT current = SendMessageW(s.list, LB_GETCURSEL, 0, 0);
    RECT item{1, 1, button.left - 1, client.bottom - 1};
    // A focused field gets the highlight colour behind the text.
    if (s.focused) {
      FillRect(dc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    }
    if (current != LB_ERR) {
      std::u16string text = itemText(s.list, static_cast<int>(current));
      RECT textArea{item.left + 2, item.top, item.right, item.bottom};
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, text.data(), static_cast<int>(text.size()), &textArea, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  }
  if (old) SelectObject(dc, old);
  EndPaint(window, &paint);
}

// Messages for the items go to the list part.
LRESULT toList(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ComboState s = comboOf(window);
  // Without a list part every item message answers CB_ERR.
  if (!s.list) return CB_ERR;
  return SendMessageW(s.list, message, wParam, lParam);
}

LRESULT comboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  // Paint messages are answered through the shared helper with paintCombo.
  if (answerPaintMessage(window, message, paintCombo, answer)) return answer;
  switch (message) {
    case WM_CREATE: {
      ComboState s;
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto instance = create ? create->hInstance : nullptr;
      DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
      DWORD listStyle = WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY;
      // Variable height wins over fixed; LBS_HASSTRINGS is passed on only for owner-drawn boxes.
      if (style & CBS_OWNERDRAWVARIABLE) listStyle |= LBS_OWNERDRAWVARIABLE;
      else if (style & CBS_OWNERDRAWFIXED) listStyle |= LBS_OWNERDRAWFIXED;
      if (ownerDrawn(window) && (style & CBS_HASSTRINGS)) listStyle |= LBS_HASSTRINGS;
      storeCombo(window, s);  // the list part measures its items through the box
      s.list = CreateWindowExW(0, u"LISTBOX", u"", listStyle, 0, 0, 10, 10, window, nullptr, instance, nullptr);
      // The popup list takes no id at creation, so it is set here; WM_COMMAND from it is matched
      // by handle.
      if (s.list) SetWindowLongW(s.list, GWL_ID, listId);
      if (editable(window)) {
        s.edit = CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 1, 1, 10, 10, window,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(editId)), instance, nullptr);
        // The edit part's procedure is replaced so list keys typed in it reach the box.
        if (s.edit) SetWindowLongPtrW(s.edit, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(fieldProc));
      }
      storeCombo(window, s);
      HWND parent = GetParent(window);
      // The field is measured once, after the record holds both parts.
      if (ownerDrawn(window) && parent) measureField(window, parent);
      return 0;
    }
    case WM_MEASUREITEM:
    case WM_DRAWITEM: {  // from the list part of an owner-drawn box: asked of the parent as the box's
      HWND parent = GetParent(window);
      if (!parent || !lParam) return FALSE;
      if (message == WM_MEASUREITEM) {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        asTheBox(window, measure->CtlType, measure->CtlID);
        return SendMessageW(parent, message, measure->CtlID, lParam);
      }
      auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      asTheBox(window, draw->CtlType, draw->CtlID);
      // The parent also sees the box as the item's window.
      draw->hwndItem = window;
      return SendMessageW(parent, message, draw->CtlID, lParam);
    }
    case WM_DESTROY:
      answerFontMessage(window, message, wParam, lParam, answer);
      // The record goes with the window; later reads of it return a fresh copy.
      combos.forget(window);
      return 0;
    case WM_SIZE: {
      // The height asked for is the height of the dropped list; the field keeps its own.
      ComboState s = comboOf(window);
      if (s.resizing) return 0;
      RECT r;
      GetWindowRect(window, &r);
      int field = fieldHeight(window);
      if (r.bottom - r.top != field) {
        // For example a box made 150 tall with a 19-pixel field keeps a 131-pixel list and is cut
        // back to 19; asked for 30 it gets max(19, 11) = 19.
        s.dropHeight = std::max(field, static_cast<int>(r.bottom - r.top) - field);
        // Stored before SetWindowPos so the WM_SIZE it causes returns at once, then cleared.
        s.resizing = true;
        storeCombo(window, s);
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        s.resizing = false;
        storeCombo(window, s);
      }
      RECT client;
      GetClientRect(window, &client);
      // The edit part fills the field left of the button inside the border, never smaller than 1
      // by 1.
      if (s.edit) MoveWindow(s.edit, 1, 1, std::max(1, static_cast<int>(client.right) - buttonWidth() - 2),
                             std::max(1, static_cast<int>(client.bottom) - 2), TRUE);
      return 0;
    }
    case WM_SETFONT: {
      ComboState s = comboOf(window);
      answerFontMessage(window, message, wParam, lParam, answer);
      if (s.list) SendMessageW(s.list, WM_SETFONT, wParam, lParam);
      if (s.edit) SendMessageW(s.edit, WM_SETFONT, wParam, lParam);
      // The field takes the height of the new font.
      RECT r;
      GetWindowRect(window, &r);
      // Resizing to the new field height causes a WM_SIZE, which moves the edit part to fit.
      SetWindowPos(window, nullptr, 0, 0, r.right - r.left, fieldHeight(window),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(window, nullptr, TRUE);
      return answer;
    }
    case WM_GETFONT:
      answerFontMessage(window, message, wParam, lParam, answer);
      return answer;
    case CB_ADDSTRING: return toList(window, LB_ADDSTRING, wParam, lParam);
    case CB_INSERTSTRING: return toList(window, LB_INSERTSTRING, wParam, lParam);
    case CB_DELETESTRING: {
      // A deletion can change which item the field shows, so the box repaints.
      LRESULT result = toList(window, LB_DELETESTRING, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case CB_RESETCONTENT: {
      LRESULT result = toList(window, LB_RESETCONTENT, 0, 0);
      // Emptying the list also empties the edit part.
      fillField(window, u"");
      InvalidateRect(window, nullptr, TRUE);
      return result;
    }
    case CB_GETCOUNT: return toList(window, LB_GETCOUNT, 0, 0);
    case CB_GETCURSEL: return toList(window, LB_GETCURSEL, 0, 0);
    case CB_GETLBTEXT: return toList(window, LB_GETTEXT, wParam, lParam);
    case CB_GETLBTEXTLEN: return toList(window, LB_GETTEXTLEN, wParam, lParam);
    case CB_GETITEMHEIGHT: return toList(window, LB_GETITEMHEIGHT, wParam, 0);
    case CB_GETITEMDATA: return toList(window, LB_GETITEMDATA, wParam, 0);
    case CB_SETITEMDATA: return toList(window, LB_SETITEMDATA, wParam, lParam);
    // Any index goes to the list, including −1, which clears the selection. For example with 3
    // items, wParam 5 empties the field and returns CB_ERR.
    case CB_SETCURSEL: {
      ComboState s = comboOf(window);
      auto count = static_cast<int>(SendMessageW(s.list, LB_GETCOUNT, 0, 0));
      auto index = static_cast<int>(wParam);
      SendMessageW(s.list, LB_SETCURSEL, wParam, 0);
      fillField(window, index >= 0 && index < count ? itemText(s.list, index) : u"");
      InvalidateRect(window, nullptr, TRUE);
      return index >= 0 && index < count ? index : CB_ERR;
    }
    case WM_SETTEXT: {
      // A box without an edit part leaves its text to DefWindowProcW.
      if (!comboOf(window).edit) break;
      fillField(window, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
      return TRUE;
    }
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      ComboState s = comboOf(window);
      // The edit part's text when there is one, otherwise the current item's.
      return s.edit ? SendMessageW(s.edit, message, wParam, lParam) : answerItemText(s.list, message, wParam, lParam);
    }
    case CB_LIMITTEXT: {
      HWND edit = comboOf(window).edit;
      if (!edit) return CB_ERR;
      SendMessageW(edit, EM_LIMITTEXT, wParam, 0);
      return TRUE;
    }
    case CB_GETEDITSEL: {
      HWND edit = comboOf(window).edit;
      return edit ? SendMessageW(edit, EM_GETSEL, wParam, lParam) : CB_ERR;
    }
    case CB_SETEDITSEL: {
      HWND edit = comboOf(window).edit;
      if (!edit) return CB_ERR;
      // Both ends are read as signed 16-bit values so 0xFFFF passes as −1; lParam 0xFFFF0000
      // selects from 0 to the end.
      auto start = static_cast<short>(LOWORD(lParam)), end = static_cast<short>(HIWORD(lParam));
      SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(static_cast<int>(start)), end);
      return TRUE;
    }
    case CB_SHOWDROPDOWN:
      showList(window, wParam != 0);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return comboOf(window).dropped ? TRUE : FALSE;
    case WM_COMMAND: {
      ComboState s = comboOf(window);
      // A selection change from the list updates the field and tells the parent, then the list is
      // closed through the posted message, after this handling returns.
      if (reinterpret_cast<HWND>(lParam) == s.list && s.list && HIWORD(wParam) == LBN_SELCHANGE) {
        reportChosen(window);
        PostMessageW(window, closeLater, 0, 0);
      } else if (reinterpret_cast<HWND>(lParam) == s.edit && s.edit && !s.fillingField) {
        if (HIWORD(wParam) == EN_UPDATE) notifyParent(window, CBN_EDITUPDATE);
        if (HIWORD(wParam) == EN_CHANGE) notifyParent(window, CBN_EDITCHANGE);
      }
      return 0;
    }
    case closeLater:
      showList(window, false);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      ComboState s = comboOf(window);
      // A tap focuses the edit part if there is one, else the box, unless focus is already there;
      // the record is read again before toggling the list.
      if (GetFocus() != window && (!s.edit || GetFocus() != s.edit)) SetFocus(s.edit ? s.edit : window);
      showList(window, !comboOf(window).dropped);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_DOWN) selectByKey(window, 1);
      if (wParam == VK_UP) selectByKey(window, -1);
      if (wParam == VK_F1 + 3) showList(window, !comboOf(window).dropped);
      if (wParam == VK_ESCAPE || wParam == VK_RETURN) showList(window, false);
      return 0;
    case WM_SETFOCUS: {
      ComboState s = comboOf(window);
      s.focused = true;
      storeCombo(window, s);
      // Focus passes on to the edit part, which takes the keys.
      if (s.edit) SetFocus(s.edit);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_KILLFOCUS: {
      ComboState s = comboOf(window);
      s.focused = false;
      storeCombo(window, s);
      // Focus moving to the box's own list or edit part keeps the list open; anywhere else closes
      // it.
      if (reinterpret_cast<HWND>(wParam) != s.list && reinterpret_cast<HWND>(wParam) != s.edit) showList(window, false);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

WNDPROC comboBoxClassProc() { return comboProc; }

}  // namespace gwes

using namespace gwes;

// Checks the record size, the window and its class, then reports the same client-coordinate
// rectangles paintCombo draws with, and the part windows.
BOOL GetComboBoxInfo(HWND window, PCOMBOBOXINFO info) {
  if (!info || info->cbSize != sizeof(COMBOBOXINFO) || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WCHAR name[16];
  int n = GetClassNameW(window, name, 16);
  // A class name of 16 or more characters is cut to 15 and cannot match; the compare ignores case.
  if (upper(std::u16string(name, static_cast<size_t>(n))) != u"COMBOBOX") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ComboState s = comboOf(window);
  RECT client;
  GetClientRect(window, &client);
  info->rcButton = RECT{client.right - 1 - buttonWidth(), 1, client.right - 1, client.bottom - 1};
  info->rcItem = RECT{1, 1, info->rcButton.left - 1, client.bottom - 1};
  // The button reads as pressed only while the list is dropped.
  info->stateButton = s.dropped ? STATE_SYSTEM_PRESSED : 0;
  info->hwndCombo = window;
  info->hwndItem = s.edit;
  info->hwndList = s.list;
  return TRUE;
}
