// Combo boxes (Java's Choice) on the system's "COMBOBOX" class.
#include <string>

#include "controls/kinds.h"
#include "graphics/graphics.h"

namespace {

// The part IDs that newChoice checks before hooking a part. command also uses listPartId to pick
// out selection notifications.
const int listPartId = 1000;
const int editPartId = 1001;
const uint32_t readOnlyBit = 0x1000000;

// The Scrollable must stay the first member: newChoice casts the Control* from _Control_New to a
// Combo*, and comboProc reaches the control as &combo->scrollable.control.
struct Combo {
  Scrollable scrollable;
  // listProc only records the list part's procedure; editProc is the edit part's original
  // procedure, which comboEditProc forwards to.
  WNDPROC listProc;  // the class procedures of the parts
  WNDPROC editProc;
  BOOL readOnly;
  // The number of item rows that WMX_SET_BOUNDS adds below the box for the drop-down list.
  jint visibleItems;
};

Combo* comboRecord(jint handle) { return hvlRecord<Combo>(handle); }
HWND windowOf(Combo* combo) { return combo->scrollable.control.window; }
// newChoice stores the same record in each hooked part, so recordOf on a part answers the box's
// Combo.
Combo* recordOf(HWND window) { return reinterpret_cast<Combo*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

std::u16string itemText(HWND window, int index) { return hvlItemText(window, index, CB_GETLBTEXTLEN, CB_GETLBTEXT); }

void minimumSize(HWND window, jint* size) {
  MetricsContext measuring(window);
  const TEXTMETRICW& metrics = measuring.metrics;
  auto count = static_cast<int>(SendMessageW(window, CB_GETCOUNT, 0, 0));
  jint width;
  if (count > 0) {
    // A single very long item does not make the box wide: the one before it is measured.
    std::u16string longest, previous;
    bool havePrevious = false;
    for (int i = 0; i < count; ++i) {
      std::u16string item = itemText(window, i);
      // Only a strictly longer item replaces longest, so ties keep the earlier one. previous then
      // holds the longest before it; with lengths 5, 30 and 10, previous is 5, not 10.
      if (i == 0 || item.size() > longest.size()) {
        if (i > 0) {
          previous = longest;
          havePrevious = true;
        }
        longest = item;
      }
    }
    // The earlier item is measured when the longest exceeds it by more than 15 characters. Lengths
    // 5 then 30 measure the 5-character item; lengths 10 then 20 measure the 20-character one.
    const std::u16string& measured = havePrevious && longest.size() > previous.size() + 15 ? previous : longest;
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT only measures the text into r; nothing is drawn.
    DrawTextW(measuring.dc, measured.data(), static_cast<int>(measured.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    width = r.right - r.left + 10;
  } else {
    // An empty list is sized for six average characters.
    width = 6 * metrics.tmAveCharWidth;
  }
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!GetComboBoxInfo(window, &info)) {
    // If the part layout cannot be read, a fixed 64 by 64 is answered.
    size[0] = size[1] = 64;
    return;
  }
  // The width adds the drop button's width and the item area's left offset; the height is the
  // button's height plus 3.
  size[0] = width + (info.rcButton.right - info.rcButton.left) + info.rcItem.left;
  size[1] = (info.rcButton.bottom - info.rcButton.top) + 3;
}

// Re-sends the box's current position and size, in parent coordinates, through WMX_SET_BOUNDS, so
// comboProc adds the list height again. wParam 0 means there is no error state, so a failure goes
// unreported.
void applyBounds(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&r), 2);
  SendMessageW(window, WMX_SET_BOUNDS, 0, reinterpret_cast<LPARAM>(&r));
}

LRESULT command(Combo* combo, HWND window, WPARAM wParam) {
  applyBounds(window);
  // Only notification code 1 from the list part's ID reports a selection. When the list is empty,
  // index 0 is reported as -1.
  if (HIWORD(wParam) == 1 && LOWORD(wParam) == listPartId) {
    auto current = static_cast<jint>(SendMessageW(window, CB_GETCURSEL, 0, 0));
    if (current == 0 && SendMessageW(window, CB_GETCOUNT, 0, 0) == 0) current = -1;
    if (combo->scrollable.control.head.target) hvlCallbackComboSelection(combo->scrollable.control.head.target, current);
  }
  // The answer is always 1, which hvlControlProc treats as not handled, so its WM_COMMAND falls
  // through to the class procedure.
  return 1;
}

// True when the other window is the box itself or one of the parts that carry its record.
bool sameCombo(Combo* combo, HWND other) { return other && recordOf(other) == combo; }

LRESULT comboProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Combo* combo = recordOf(window);
  if (!combo) return DefWindowProcW(window, message, wParam, lParam);
  Control* control = &combo->scrollable.control;
  switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus moving between the box and its own parts goes straight to the class procedure, so no
      // focus callback reaches Java.
      if (sameCombo(combo, reinterpret_cast<HWND>(wParam)))
        return CallWindowProcW(control->classProc, window, message, wParam, lParam);
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      // Only windows that carry no record are coloured here; the others go on to
      // hvlScrollableProc.
      if (!recordOf(reinterpret_cast<HWND>(lParam))) {
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, control->foreground ? control->foreground->colour : GetSysColor(COLOR_WINDOWTEXT));
        if (control->background) {
          // The brush is made on first use and kept in the Color record for later queries.
          if (!control->background->brush) control->background->brush = CreateSolidBrush(control->background->colour);
          SetBkColor(dc, control->background->colour);
          return reinterpret_cast<LRESULT>(control->background->brush);
        }
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_COMMAND:
      // The parts report to the box itself: the system's handling first, then the toolkit's.
      if (GetParent(reinterpret_cast<HWND>(lParam)) == window) {
        LRESULT result = CallWindowProcW(control->classProc, window, message, wParam, lParam);
        command(combo, window, wParam);
        return result;
      }
      break;
    case WMX_COMMAND:
      return command(combo, window, wParam);
    case WMX_GET_MINIMUM_SIZE:
      if (lParam) minimumSize(window, reinterpret_cast<jint*>(lParam));
      return 0;
    // The caller's rectangle is copied and its bottom extended by visibleItems rows plus 2 pixels.
    // With an item height of 16 and the default 7 items, 114 pixels are added.
    case WMX_SET_BOUNDS: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r) {
        RECT extended = *r;
        extended.bottom += static_cast<LONG>(SendMessageW(window, CB_GETITEMHEIGHT, 0, 0)) * combo->visibleItems + 2;
        return _Scrollable_Proc(window, message, wParam, reinterpret_cast<LPARAM>(&extended));
      }
      break;
    }
  }
  return hvlScrollableProc(control, window, message, wParam, lParam);
}

// The edit part of an editable box: focus and keys on behalf of the box.
LRESULT comboEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Combo* combo = recordOf(window);
  if (!combo) return DefWindowProcW(window, message, wParam, lParam);
  Control* control = &combo->scrollable.control;
  // Key presses and releases in the edit part are handled for the box's control and answer 1.
  if (hvlKeyPressOrRelease(control, message, wParam, lParam)) return 1;
  switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus moving to or from the box itself is not reported. Any other move reports 1 for
      // gained and 2 for lost.
      if (reinterpret_cast<HWND>(wParam) != control->window && control->head.target)
        hvlCallbackFocus(control->head.target, message == WM_SETFOCUS ? 1 : 2);
      break;
    case WM_CHAR:
      // Tab characters are swallowed.
      if (wParam == '\t') return 0;
      // Escape is swallowed when the box's style has bit 0x04000000 and its list is not dropped
      // down.
      if (wParam == 0x1B && (GetWindowLongW(control->window, GWL_STYLE) & 0x04000000) &&
          !SendMessageW(control->window, CB_GETDROPPEDSTATE, 0, 0))
        return 0;
      if (hvlCharacter(control, wParam, lParam)) return 1;
      break;
  }
  return CallWindowProcW(combo->editProc, window, message, wParam, lParam);
}

// A box on the parent: read-only (a drop-down list) with style bit 0x1000000, else with an
// edit part the user types into.
jint newChoice(JNIEnv* env, const char* nativeName, jint parent, uint32_t bits) {
  // The two window styles differ only in their lowest bit.
  DWORD windowStyle = _Control_Style() | ((bits & readOnlyBit) ? 0x210443u : 0x210442u);
  ErrorState error{};
  Control* control = _Control_New(u"COMBOBOX", sizeof(Combo), comboProc, hvlRecord<Control>(parent), bits, windowStyle,
                                  0, &error);
  if (!control) {
    HVL_REPORT(env, nativeName, error);
    return 0;
  }
  auto* combo = reinterpret_cast<Combo*>(control);
  combo->readOnly = (bits & readOnlyBit) ? TRUE : FALSE;
  // The list shows 7 rows by default.
  combo->visibleItems = 7;
  // erase and defaultBackground ask the parent with this message instead of the WM_CTLCOLORSTATIC
  // that _Control_New sets.
  control->colourQueryMessage = WM_CTLCOLOREDIT;
  control->head.dispose = _Dispose_Scrollable;
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (GetComboBoxInfo(control->window, &info)) {
    // A part is hooked only when its ID matches. The edit part is subclassed with comboEditProc;
    // the list part gets the record, and its procedure is only stored.
    if (info.hwndItem && GetWindowLongW(info.hwndItem, GWL_ID) == editPartId) {
      SetWindowLongPtrW(info.hwndItem, GWL_USERDATA, reinterpret_cast<LONG_PTR>(combo));
      combo->editProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(info.hwndItem, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(comboEditProc)));
    }
    if (info.hwndList && GetWindowLongW(info.hwndList, GWL_ID) == listPartId) {
      SetWindowLongPtrW(info.hwndList, GWL_USERDATA, reinterpret_cast<LONG_PTR>(combo));
      combo->listProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(info.hwndList, GWL_WNDPROC));
    }
  }
  return hvlHandle(control);
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

// Java's Choice is always read-only.
ESWT_NATIVE(jint, Choice_1New)(JNIEnv* env, jclass, jint parent) {
  return newChoice(env, "Choice_New", parent, readOnlyBit);
}

// A box with the style bits given: without 0x1000000 an editable one.
ESWT_NATIVE(jint, Choice_1NewWithStyle)(JNIEnv* env, jclass, jint parent, jint style) {
  return newChoice(env, "Choice_NewWithStyle", parent, static_cast<uint32_t>(style));
}

ESWT_NATIVE(void, Choice_1AddItem)(JNIEnv* env, jclass, jint handle, jstring string, jint index) {
  HWND window = windowOf(comboRecord(handle));
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (!text.failed) {
    // The error code is cleared first, so a code of 0 after a failure means none was set, and -3
    // is reported instead.
    SetLastError(0);
    LRESULT at = SendMessageW(window, CB_INSERTSTRING, static_cast<WPARAM>(index),
                              reinterpret_cast<LPARAM>(text.text ? text.text : u""));
    if (at == CB_ERR || at == -2) {
      auto count = static_cast<jint>(SendMessageW(window, CB_GETCOUNT, 0, 0));
      DWORD code = GetLastError();
      ErrorState error{};
      Win32Error_SetError(&error, code ? static_cast<jint>(code) : -3,
                          index < -1 || index > count ? u"Index is out of valid range for combo"
                                                      : u"Unable to add item to combo");
      HVL_REPORT(env, "Choice_AddItem", error);
    }
  }
  hvlJavaTextClose(text);
}

ESWT_NATIVE(void, Choice_1RemoveItem)(JNIEnv* env, jclass, jint handle, jint index) {
  Combo* combo = comboRecord(handle);
  HWND window = windowOf(combo);
  if (SendMessageW(window, CB_DELETESTRING, static_cast<WPARAM>(index), 0) == CB_ERR) {
    auto count = static_cast<jint>(SendMessageW(window, CB_GETCOUNT, 0, 0));
    // Only indexes above 0 and beyond the count are reported. With 3 items, index 4 is reported,
    // while index 3 or a negative index fails silently.
    if (index > 0 && index > count) {
      ErrorState error{};
      Win32Error_SetError(&error, -3, u"Invalid range of item to remove from combo");
      HVL_REPORT(env, "Choice_RemoveItem", error);
    }
    return;
  }
  // A read-only box that has just lost its last item is repainted whole.
  if (combo->readOnly && SendMessageW(window, CB_GETCOUNT, 0, 0) == 0) InvalidateRect(window, nullptr, TRUE);
}

ESWT_NATIVE(void, Choice_1RemoveAllItems)(JNIEnv*, jclass, jint handle) {
  SendMessageW(windowOf(comboRecord(handle)), CB_RESETCONTENT, 0, 0);
}

ESWT_NATIVE(void, Choice_1SelectItem)(JNIEnv* env, jclass, jint handle, jint index) {
  HWND window = windowOf(comboRecord(handle));
  SetLastError(0);
  if (SendMessageW(window, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) {
    DWORD code = GetLastError();
    ErrorState error{};
    // With no code set by the system, -3 is reported.
    Win32Error_SetError(&error, code ? static_cast<jint>(code) : -3, u"Unable to select item in combo");
    HVL_REPORT(env, "Choice_SelectItem", error);
  }
}

ESWT_NATIVE(jint, Choice_1GetSelectedItemIndex)(JNIEnv*, jclass, jint handle) {
  return static_cast<jint>(SendMessageW(windowOf(comboRecord(handle)), CB_GETCURSEL, 0, 0));
}
