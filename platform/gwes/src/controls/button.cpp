// The "BUTTON" class: push buttons, check boxes, radio buttons, group boxes and owner-drawn
// buttons, their check state, clicks by pointer and by the space key reported to the parent,
// and their drawing.
#include <algorithm>
#include <map>
#include <mutex>

#include "controls/controls.h"

namespace gwes {
namespace {

// Per-window state of a button, kept in buttons by window handle and read as a copy. pushed only
// decides the pressed look, while pressing records that a press by pointer or space key is under
// way; a pointer dragged off the button clears pushed but keeps pressing until the release.
struct ButtonState {
  // Holds BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE, as BM_SETCHECK stores it; only check
  // and radio types report it.
  UINT check = BST_UNCHECKED;
  bool pushed = false;    // drawn pressed
  bool pressing = false;  // the pointer or the space key holds it
  // Set on WM_SETFOCUS and cleared on WM_KILLFOCUS; feeds BST_FOCUS and the owner-draw ODS_FOCUS
  // flag.
  bool focused = false;
};

// Records of the live buttons; a record is reset on WM_CREATE and dropped on WM_DESTROY.
WindowRecords<ButtonState> buttons;

// A copy: a change made later through changeButton does not show in a value already read, so code
// that changes state reads it again afterwards.
ButtonState stateOf(HWND window) { return buttons.copy(window); }

// Applies the change to the stored record, then marks the whole client area for repaint without
// erasing, since paintButton fills the background itself.
template <typename Change>
void changeButton(HWND window, Change how) {
  buttons.update(window, how);
  InvalidateRect(window, nullptr, FALSE);
}

// Read from the style on each call, so a style change takes effect at once.
UINT typeOf(HWND window) { return static_cast<UINT>(GetWindowLongW(window, GWL_STYLE)) & BS_TYPEMASK; }
bool isCheck(UINT type) { return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE; }
bool isRadio(UINT type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// BN_CLICKED goes in WM_COMMAND with the control id in the low word and the button as lParam; a
// button without a parent reports nothing.
void reportClick(HWND window) {
  HWND parent = GetParent(window);
  if (parent) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(window, GWL_ID), BN_CLICKED),
                 reinterpret_cast<LPARAM>(window));
  }
}

// A completed click: the auto styles change their own check first.
void clickButton(HWND window) {
  // An auto check box toggles between checked and unchecked, so an indeterminate value becomes
  // checked.
  UINT type = typeOf(window);
  if (type == BS_AUTOCHECKBOX) {
    SendMessageW(window, BM_SETCHECK, stateOf(window).check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (type == BS_AUTO3STATE) {
    // Cycles unchecked, checked, indeterminate, then back; for example check 2 gives (2 + 1) % 3 =
    // 0, unchecked.
    SendMessageW(window, BM_SETCHECK, (stateOf(window).check + 1) % 3, 0);
  } else if (type == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of the parent give up their check.
    HWND parent = GetParent(window);
    // Walks the parent's children from GW_CHILD along GW_HWNDNEXT; every automatic radio button
    // among them is unchecked, whatever group it is in.
    for (HWND sibling = parent ? GetWindow(parent, GW_CHILD) : nullptr; sibling;
         sibling = GetWindow(sibling, GW_HWNDNEXT)) {
      WCHAR name[8];
      // With room for 8 characters, GetClassNameW returns 6 only for a six-letter name, so the
      // length test with the uppercase compare matches "BUTTON" in any case and rejects longer
      // names that were cut short.
      if (sibling != window && GetClassNameW(sibling, name, 8) == 6 && upper(name) == u"BUTTON" &&
          typeOf(sibling) == BS_AUTORADIOBUTTON)
        SendMessageW(sibling, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    // Checked after the siblings are cleared, so it ends as the only checked automatic radio
    // button among them; BM_SETCHECK also makes it the tab stop.
    SendMessageW(window, BM_SETCHECK, BST_CHECKED, 0);
  }
  // Sent after any change of check, so the parent reads the new state; the non-automatic types
  // only send this.
  reportClick(window);
}

// An owner-drawn button draws nothing itself: its parent draws all of it on WM_DRAWITEM.
void askOwnerToDraw(HWND window, HDC dc, const ButtonState& s, const RECT& client) {
  // Without a parent nothing at all is drawn, not even the background, since paintButton returns
  // right after this call.
  HWND parent = GetParent(window);
  if (!parent) return;
  DRAWITEMSTRUCT item{};
  item.CtlType = ODT_BUTTON;
  item.CtlID = static_cast<UINT>(GetWindowLongW(window, GWL_ID));
  item.itemAction = ODA_DRAWENTIRE;
  // pushed maps to ODS_SELECTED, focus to ODS_FOCUS and a disabled window to ODS_DISABLED; itemID
  // stays 0 from the value-initialisation.
  item.itemState = (s.pushed ? ODS_SELECTED : 0) | (s.focused ? ODS_FOCUS : 0) |
                   (IsWindowEnabled(window) ? 0 : ODS_DISABLED);
  item.hwndItem = window;
  item.hDC = dc;
  item.rcItem = client;
  // wParam carries the control id; the record lives on this stack frame, so the parent may use it
  // only during the send.
  SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
}

// A group box: an etched frame whose top runs through the middle of the caption, and the
// caption near its left end on the background.
void drawGroupFrame(HDC dc, const RECT& client, const WCHAR* text, int length, HBRUSH background) {
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  // The frame top drops by half a text line so the caption sits across it; with no caption the
  // frame starts at the top. For example tmHeight 13 gives half 6.
  int half = length > 0 ? static_cast<int>(metrics.tmHeight) / 2 : 0;
  // Right and bottom come in one pixel so the highlight copy, one pixel further down and right,
  // still fits in the client area.
  RECT frame{client.left, client.top + half, client.right - 1, client.bottom - 1};
  drawBevel(dc, frame, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
  // A shadow line with a highlight line one pixel below and right of it gives the etched look.
  RECT light{frame.left + 1, frame.top + 1, frame.right + 1, frame.bottom + 1};
  drawBevel(dc, light, COLOR_BTNHIGHLIGHT, COLOR_BTNHIGHLIGHT);
  if (length == 0) return;
  // The caption area is indented 8 pixels on each side and is one text line tall.
  RECT caption{client.left + 8, client.top, client.right - 8, client.top + static_cast<int>(metrics.tmHeight)};
  RECT measured = caption;
  // DT_CALCRECT only measures, into the copy, giving the right edge of the text.
  DrawTextW(dc, text, length, &measured, DT_SINGLELINE | DT_CALCRECT);
  // The background is filled under the caption, 2 pixels wider on each side and no wider than the
  // caption area, wiping the frame's top line there so the text sits in a gap.
  RECT behind{caption.left - 2, caption.top, std::min(caption.right, measured.right) + 2, caption.bottom};
  FillRect(dc, &behind, background);
  DrawTextW(dc, text, length, &caption, DT_SINGLELINE | DT_LEFT | DT_TOP);
}

// Paints in one BeginPaint/EndPaint pass; each return after BeginPaint ends the paint, and the
// text paths restore the font first.
void paintButton(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  ButtonState s = stateOf(window);
  DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  UINT type = style & BS_TYPEMASK;
  bool enabled = IsWindowEnabled(window) != 0;
  RECT client;
  GetClientRect(window, &client);
  // An owner-drawn button gets no font, colours or background from here.
  if (type == BS_OWNERDRAW) {
    askOwnerToDraw(window, dc, s, client);
    EndPaint(window, &paint);
    return;
  }
  auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  // The font set by WM_SETFONT is selected only if there is one, and the old one is put back
  // before EndPaint; without it the DC's font stays.
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  HWND parent = GetParent(window);
  // Check boxes, radio buttons and group boxes ask the parent as static controls and paint with
  // its brush; push buttons ask with WM_CTLCOLORBTN but always paint with the face colour.
  bool plain = isCheck(type) || isRadio(type) || type == BS_GROUPBOX;
  HBRUSH background = parent ? reinterpret_cast<HBRUSH>(SendMessageW(
                                   parent, plain ? WM_CTLCOLORSTATIC : WM_CTLCOLORBTN,
                                   reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)))
                             : nullptr;
  // A null brush from the parent falls back to the face brush.
  HBRUSH face = background && plain ? background : GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &client, face);
  if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  // Transparent mode lets the text lie on the filled background instead of a box of its own.
  SetBkMode(dc, TRANSPARENT);

  WCHAR text[256];
  // Up to 256 WCHARs of the caption are read; longer text is cut to what fits.
  int length = GetWindowTextW(window, text, 256);
  if (type == BS_GROUPBOX) {
    drawGroupFrame(dc, client, text, length, face);
    if (oldFont) SelectObject(dc, oldFont);
    EndPaint(window, &paint);
    return;
  }
  // BS_CENTER spans both the BS_LEFT and BS_RIGHT bits, so align is 0, BS_LEFT, BS_RIGHT or
  // BS_CENTER; 0 takes a default per type below.
  UINT align = style & BS_CENTER;
  RECT textArea = client;
  if (isCheck(type) || isRadio(type)) {
    // The mark is 13 pixels square, or the client height if smaller, centred vertically 2 pixels
    // from the left.
    int box = std::min<int>(13, client.bottom - client.top);
    int top = (client.bottom - box) / 2;
    RECT mark{2, top, 2 + box, top + box};
    // The inside of the mark greys while pressed or disabled.
    HBRUSH face = GetSysColorBrush(s.pushed || !enabled ? COLOR_BTNFACE : COLOR_WINDOW);
    HBRUSH ink = GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    if (isRadio(type)) {
      HGDIOBJ oldBrush = SelectObject(dc, face);
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      Ellipse(dc, mark.left, mark.top, mark.right, mark.bottom);
      if (s.check == BST_CHECKED) {
        SelectObject(dc, ink);
        SelectObject(dc, GetStockObject(NULL_PEN));
        // A filled dot inset 4 pixels at the top-left and 3 at the bottom-right, drawn with no pen
        // so only the brush shows; a 13-pixel mark gives a 6-pixel dot.
        Ellipse(dc, mark.left + 4, mark.top + 4, mark.right - 3, mark.bottom - 3);
      }
      // The pen and brush are put back before the created pen is deleted, so the pen is no longer
      // selected when it goes.
      SelectObject(dc, oldPen);
      SelectObject(dc, oldBrush);
      DeleteObject(pen);
    } else {
      FillRect(dc, &mark, face);
      drawBevel(dc, mark, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
      if (s.check != BST_UNCHECKED) {
        // An indeterminate check draws the same tick in grey.
        HBRUSH tick = s.check == BST_CHECKED ? ink : GetSysColorBrush(COLOR_GRAYTEXT);
        // A tick: down from the left third, then up to the right.
        int x = mark.left + 3, y = mark.top + box / 2 - 1;
        for (int i = 0; i < box - 6; ++i) {
          // Each column is a 3-pixel-high dot. For box 13: 7 columns, a third is 2, and dy runs 0,
          // 1, 2, 1, 0, -1, -2 from y = top + 5.
          int dy = i < (box - 6) / 3 ? i : (box - 6) / 3 * 2 - i;
          RECT dot{x + i, y + dy, x + i + 1, y + dy + 3};
          FillRect(dc, &dot, tick);
        }
      }
    }
    // The text starts 4 pixels right of the mark and is left-aligned unless the style says
    // otherwise.
    textArea.left = mark.right + 4;
    if (align == 0) align = BS_LEFT;
  } else {
    // Pressed: one sunken bevel. Released: a raised outer bevel with a second, inner one.
    if (s.pushed) {
      drawBevel(dc, client, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT);
    } else {
      drawBevel(dc, client, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
      RECT inner{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
      drawBevel(dc, inner, COLOR_BTNFACE, COLOR_BTNSHADOW);
    }
    // A default push button gets a window-frame outline drawn over its outer bevel.
    if (type == BS_DEFPUSHBUTTON) {
      drawBevel(dc, client, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    }
    // Pressed text shifts one pixel right and down.
    if (s.pushed) OffsetRect(&textArea, 1, 1);
    if (align == 0) align = BS_CENTER;
  }
  UINT format = DT_SINGLELINE | DT_VCENTER;
  // BS_CENTER, which holds both bits, and anything else besides BS_LEFT or BS_RIGHT centres the
  // text.
  format |= align == BS_LEFT ? DT_LEFT : align == BS_RIGHT ? DT_RIGHT : DT_CENTER;
  DrawTextW(dc, text, length, &textArea, format);
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// Font messages are answered first by the shared helper; whatever the switch leaves goes to
// DefWindowProcW.
LRESULT buttonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  if (answerFontMessage(window, message, wParam, lParam, answer)) return answer;
  switch (message) {
    case WM_CREATE:
      // A fresh record on creation, discarding anything left under a reused handle.
      changeButton(window, [](ButtonState& s) { s = ButtonState{}; });
      return 0;
    case WM_DESTROY:
      buttons.forget(window);
      return 0;
    case BM_GETCHECK: {
      UINT type = typeOf(window);
      // Push buttons and group boxes always report unchecked.
      return isCheck(type) || isRadio(type) ? stateOf(window).check : BST_UNCHECKED;
    }
    case BM_SETCHECK: {
      UINT type = typeOf(window);
      if (!isCheck(type) && !isRadio(type)) return 0;
      UINT value = static_cast<UINT>(wParam);
      // Indeterminate is kept only by three-state types, and any value above it becomes checked;
      // for example wParam 5 on any check box stores BST_CHECKED.
      if (value == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) value = BST_CHECKED;
      if (value > BST_INDETERMINATE) value = BST_CHECKED;
      // A radio button that gets its check becomes a tab stop, one that loses it stops being one.
      if (isRadio(type)) {
        // Any stored value other than checked, including unchecked, clears WS_TABSTOP.
        DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
        SetWindowLongW(window, GWL_STYLE,
                       static_cast<LONG>(value == BST_CHECKED ? style | WS_TABSTOP : style & ~WS_TABSTOP));
      }
      changeButton(window, [value](ButtonState& s) { s.check = value; });
      return 0;
    }
    case BM_GETSTATE: {
      ButtonState s = stateOf(window);
      // The check bits combined with BST_PUSHED and BST_FOCUS.
      return s.check | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      // Changes only the pressed look, not pressing, so no click follows.
      changeButton(window, [wParam](ButtonState& s) { s.pushed = wParam != 0; });
      return 0;
    case BM_CLICK:
      clickButton(window);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A press draws the button pushed and captures the pointer so a release outside still
      // arrives. A double click counts as another press.
      changeButton(window, [](ButtonState& s) { s.pushed = s.pressing = true; });
      SetCapture(window);
      // pressing is already set, so the WM_SETFOCUS this causes does not treat the focus as a
      // selection.
      if (GetFocus() != window) SetFocus(window);
      return 0;
    case WM_MOUSEMOVE:
      // While held and captured, pushed follows whether the pointer is inside the client area.
      if (stateOf(window).pressing && GetCapture() == window) {
        RECT client;
        GetClientRect(window, &client);
        POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        bool inside = PtInRect(&client, p) != 0;
        if (inside != stateOf(window).pushed) changeButton(window, [inside](ButtonState& s) { s.pushed = inside; });
      }
      return 0;
    case WM_LBUTTONUP: {
      // The state is read before the capture is released, so the decision below rests on the state
      // at release time.
      ButtonState s = stateOf(window);
      if (GetCapture() == window) ReleaseCapture();
      if (!s.pressing) return 0;
      changeButton(window, [](ButtonState& b) { b.pushed = b.pressing = false; });
      RECT client;
      GetClientRect(window, &client);
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // A click is reported only for a release inside the client area.
      if (PtInRect(&client, p)) clickButton(window);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Capture going to another window cancels a pointer press without a click.
      if (reinterpret_cast<HWND>(lParam) != window && stateOf(window).pressing)
        changeButton(window, [](ButtonState& s) { s.pushed = s.pressing = false; });
      return 0;
    case WM_KEYDOWN:
      // Repeated key-downs are ignored while a press is already under way.
      if (wParam == VK_SPACE && !stateOf(window).pressing)
        changeButton(window, [](ButtonState& s) { s.pushed = s.pressing = true; });
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && stateOf(window).pressing) {
        changeButton(window, [](ButtonState& s) { s.pushed = s.pressing = false; });
        // The release of the space key clicks, after pressing is cleared.
        clickButton(window);
      }
      return 0;
    case WM_SETFOCUS: {
      changeButton(window, [](ButtonState& s) { s.focused = true; });
      // Focus arriving at a radio button by other means than its own press selects it.
      UINT type = typeOf(window);
      // Focus that comes while the button is not being pressed, for example by keyboard, selects
      // it: an automatic radio button checks itself and reports, a plain one only reports.
      if (isRadio(type) && !stateOf(window).pressing) {
        if (type == BS_AUTORADIOBUTTON) {
          clickButton(window);
        } else {
          reportClick(window);
        }
      }
      return 0;
    }
    case WM_KILLFOCUS:
      // Losing focus cancels any press without a click.
      changeButton(window, [](ButtonState& s) { s.focused = false; s.pushed = s.pressing = false; });
      return 0;
    case WM_ENABLE:
    case WM_SETTEXT: {
      // Default processing stores the text or enabled state, then the whole button is repainted
      // with an erase; only WM_SETTEXT passes its result back.
      LRESULT result = DefWindowProcW(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, TRUE);
      return message == WM_SETTEXT ? result : 0;
    }
    case WM_PAINT:
      paintButton(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painting fills everything
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Hands out the procedure for registering the class.
WNDPROC buttonClassProc() { return buttonProc; }

}  // namespace gwes
