// Lists on the system's "LISTBOX" class: items, single and multiple selection, the top
// index, the horizontal extent, and the rebuild that switches the selection mode.
#include <string>
#include <vector>

#include "controls/kinds.h"

namespace {

// The record starts with a Scrollable, whose first member is the Control, so the pointer from
// _Control_New casts to List. singleMode is kept opposite to LBS_MULTIPLESEL and to style bit
// 0x800000.
struct List {
  Scrollable scrollable;
  BOOL singleMode;
  // The extent is raised only by growExtent, and recomputed after every removal.
  int extent;  // the horizontal extent last set on the window (a new window has 0)
};

List* listRecord(jint handle) { return hvlRecord<List>(handle); }
HWND windowOf(List* list) { return list->scrollable.control.window; }
// These are the creation style bits kept in head.style. rebuild is what flips bit 0x800000 in
// them.
uint32_t bitsOf(List* list) { return list->scrollable.control.head.style; }

// The text is empty when the index names no item.
std::u16string itemText(HWND window, int index) { return hvlItemText(window, index, LB_GETTEXTLEN, LB_GETTEXT); }

// Measures single-line text in the window's font on a fresh screen context. recomputeExtent pays
// for one context per item.
int textWidth(HWND window, const std::u16string& text) {
  MeasuringContext measuring(window);
  RECT r{0, 0, 0, 0};
  DrawTextW(measuring.dc, text.data(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  return r.right - r.left;
}

void setExtent(List* list, int extent) {
  SendMessageW(windowOf(list), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent), 0);
  // The value is mirrored in the record, so growExtent compares against it without asking the
  // window.
  list->extent = extent;
}

// This applies only with style bit 0x10000, and the extent only ever widens, with a 3 pixel
// allowance. Example: with extent 100, a 120 pixel item sets 123; a 90 pixel item leaves 100.
void growExtent(List* list, const std::u16string& text) {
  if (!(bitsOf(list) & 0x10000)) return;
  int width = textWidth(windowOf(list), text);
  if (list->extent < width) setExtent(list, width + 3);
}

// A removal may take away the widest item, so every remaining item is measured again. An empty
// list gets extent 0.
void recomputeExtent(List* list) {
  if (!(bitsOf(list) & 0x10000)) return;
  HWND window = windowOf(list);
  int widest = 0;
  auto count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) widest = std::max(widest, textWidth(window, itemText(window, i)));
  setExtent(list, count ? widest + 3 : 0);
}

// The index is tried as given first. If the window refuses it, it is clamped to 0..count-1 and
// sent again. Example: with 5 items, index 9 becomes 4; with 0 items, count-1 is -1 and max gives
// 0.
void setTop(HWND window, int index) {
  if (SendMessageW(window, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0) != LB_ERR) return;
  auto count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
  index = std::max(0, std::min(index, count - 1));
  SendMessageW(window, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
}

// Inserts; reports a refusal and answers false.
bool add(JNIEnv* env, const char* name, List* list, const WCHAR* text, jint index) {
  HWND window = windowOf(list);
  // The last error is cleared first, so a code left by an earlier call is not reported as this
  // refusal. The code falls back to -3 when none was set.
  SetLastError(0);
  LRESULT at = SendMessageW(window, LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  if (at == LB_ERR || at == -2) {
    auto count = static_cast<jint>(SendMessageW(window, LB_GETCOUNT, 0, 0));
    DWORD code = GetLastError();
    ErrorState error{};
    // The message names the range only when the index lies outside -1..count; -1 appends.
    bool outside = index < -1 || index > count;
    Win32Error_SetError(&error, code ? static_cast<jint>(code) : -3,
                        outside ? u"Index is out of valid range for list" : u"Unable to add item to list");
    HVL_REPORT(env, name, error);
    return false;
  }
  // The extent grows only after a successful insert.
  growExtent(list, text ? text : u"");
  return true;
}

bool remove(JNIEnv* env, const char* name, List* list, jint index) {
  HWND window = windowOf(list);
  // The top index is read before deleting. Removing an item above it moves the view up by one, so
  // the same items stay in view. Example: top 10, remove 3, top becomes 9.
  auto top = static_cast<int>(SendMessageW(window, LB_GETTOPINDEX, 0, 0));
  SetLastError(0);
  if (SendMessageW(window, LB_DELETESTRING, static_cast<WPARAM>(index), 0) == LB_ERR) {
    auto count = static_cast<jint>(SendMessageW(window, LB_GETCOUNT, 0, 0));
    DWORD code = GetLastError();
    ErrorState error{};
    Win32Error_SetError(&error, code ? static_cast<jint>(code) : -3,
                        index < 0 || index >= count ? u"Invalid index of item to remove from list"
                                                    : u"Unable to remove item from list");
    HVL_REPORT(env, name, error);
    return false;
  }
  if (index < top) setTop(window, top - 1);
  recomputeExtent(list);
  return true;
}

// LB_ERR for a bad index counts as not selected.
bool isSelected(List* list, int index) {
  LRESULT answer = SendMessageW(windowOf(list), LB_GETSEL, static_cast<WPARAM>(index), 0);
  return answer != LB_ERR && answer > 0;
}

// Out-of-range indices are ignored. In single mode LB_SETCURSEL replaces the selection; in
// multiple mode LB_SETSEL adds to it without clearing others. Redraw is held off during the
// change, and Control_Redraw then repaints once.
void select(List* list, jint index) {
  HWND window = windowOf(list);
  auto count = static_cast<jint>(SendMessageW(window, LB_GETCOUNT, 0, 0));
  if (index < 0 || index >= count) return;
  list->scrollable.control.redrawEnabled = FALSE;
  if (list->singleMode) {
    SendMessageW(window, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  } else {
    SendMessageW(window, LB_SETSEL, TRUE, static_cast<LPARAM>(index));
  }
  list->scrollable.control.redrawEnabled = TRUE;
  Control_Redraw(&list->scrollable.control);
}

// Declared ahead because rebuild installs it on the new window.
LRESULT listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A new window in the other selection mode, with the items, font, focus and selection kept.
void rebuild(List* list, bool multiple) {
  // Everything needed from the old window is read here, before the window is destroyed.
  HWND old = windowOf(list);
  auto font = reinterpret_cast<HFONT>(SendMessageW(old, WM_GETFONT, 0, 0));
  bool focused = GetFocus() == old;
  auto style = static_cast<DWORD>(GetWindowLongW(old, GWL_STYLE));
  auto exStyle = static_cast<DWORD>(GetWindowLongW(old, GWL_EXSTYLE));
  HWND parent = GetParent(old);
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  auto top = static_cast<int>(SendMessageW(old, LB_GETTOPINDEX, 0, 0));
  auto count = static_cast<int>(SendMessageW(old, LB_GETCOUNT, 0, 0));
  std::vector<std::u16string> items;
  for (int i = 0; i < count; ++i) items.push_back(itemText(old, i));
  // Only one selected item survives: the current one in single mode, or the first selected in
  // multiple mode. A result of -1 means none.
  int keep = -1;
  if (list->singleMode) {
    keep = static_cast<int>(SendMessageW(old, LB_GETCURSEL, 0, 0));
  } else {
    for (int i = 0; i < count && keep < 0; ++i)
      if (isSelected(list, i)) keep = i;
  }
  // Style bit 0x20000 forces a vertical scroll bar on the new window.
  if (bitsOf(list) & 0x20000) style |= WS_VSCROLL;
  if (multiple) {
    style |= LBS_MULTIPLESEL;
    // The creation bits follow the new mode, matching List_New, which derives both the window
    // style and singleMode from bit 0x800000.
    list->scrollable.control.head.style |= 0x800000;
  } else {
    style &= ~static_cast<DWORD>(LBS_MULTIPLESEL);
    list->scrollable.control.head.style &= ~0x800000u;
  }
  // singleMode is set before the final select call, which reads it to choose between LB_SETCURSEL
  // and LB_SETSEL.
  list->singleMode = multiple ? FALSE : TRUE;
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(old, GWL_HINSTANCE));
  HWND created = CreateWindowExW(exStyle, u"LISTBOX", nullptr, style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent, nullptr, instance, nullptr);
  if (!created) return;
  // The new window is put right after the old one in the z-order, so sibling stacking is kept.
  SetWindowPos(created, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The record is attached and listProc installed before the old window is let go and the items
  // are refilled.
  SetWindowLongPtrW(created, GWL_USERDATA, reinterpret_cast<LONG_PTR>(list));
  SetWindowLongPtrW(created, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(listProc));
  list->scrollable.control.window = created;
  // The new window starts with extent 0, and growExtent raises it again as each item goes back in.
  list->extent = 0;
  if (focused) SetFocus(created);
  // The old window's user data is cleared first, so its procedure sees no record and falls back to
  // DefWindowProcW. Destruction is then requested from the display's message window.
  SetWindowLongPtrW(old, GWL_USERDATA, 0);
  SendMessageW(list->scrollable.control.head.display->messageWindow, WMX_DESTROY_WINDOW,
               reinterpret_cast<WPARAM>(old), 0);
  // The items go back in at the end, in their original order.
  for (const auto& item : items) {
    SendMessageW(created, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(item.c_str()));
    growExtent(list, item);
  }
  SendMessageW(created, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The top index is restored only when it was not 0. The kept selection is applied last.
  if (top != 0) setTop(created, top);
  if (keep >= 0) select(list, keep);
  UpdateWindow(created);
}

LRESULT listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* list = reinterpret_cast<List*>(GetWindowLongPtrW(window, GWL_USERDATA));
  if (!list) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WMX_COMMAND: {
      // The high word of wParam holds the notification code. Selection changes and double-clicks
      // report the caret index, and only when there is a target.
      WORD code = HIWORD(wParam);
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
        auto caret = static_cast<jint>(SendMessageW(window, LB_GETCARETINDEX, 0, 0));
        // An empty list answers caret 0, which is reported as -1.
        if (caret == 0 && SendMessageW(window, LB_GETCOUNT, 0, 0) == 0) caret = -1;
        if (list->scrollable.control.head.target)
          hvlCallbackListSelection(list->scrollable.control.head.target, caret, code);
        return 0;
      }
      break;
    }
    case WMX_SET_MULTIPLE_MODE:
      // List_SetMultipleMode sends this; a nonzero wParam asks for multiple mode.
      rebuild(list, wParam != 0);
      return 0;
  }
  return hvlScrollableProc(&list->scrollable.control, window, message, wParam, lParam);
}

// Returns -1 after reporting a failure. A code of 0 reports GetLastError; any other code is
// reported as given.
jint selectionCount(JNIEnv* env, const char* name, List* list, const WCHAR* message, jint code) {
  LRESULT count = SendMessageW(windowOf(list), LB_GETSELCOUNT, 0, 0);
  if (count == LB_ERR) {
    ErrorState error{};
    Win32Error_SetError(&error, code ? code : static_cast<jint>(GetLastError()), message);
    HVL_REPORT(env, name, error);
    return -1;
  }
  return static_cast<jint>(count);
}

}  // namespace

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

ESWT_NATIVE(jint, List_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  auto bits = static_cast<uint32_t>(style);
  // The scrollable style plus notify and no integral height. Style bit 0x800000 adds multiple
  // selection.
  DWORD windowStyle = _Scrollable_Style(bits) | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | ((bits & 0x800000) ? LBS_MULTIPLESEL : 0);
  ErrorState error{};
  Control* control = _Control_New(u"LISTBOX", sizeof(List), listProc, hvlRecord<Control>(parent), bits, windowStyle, 0,
                                  &error);
  if (!control) {
    HVL_REPORT(env, "List_New", error);
    return 0;
  }
  // The scrollable's dispose routine replaces the default one. WM_CTLCOLORLISTBOX is the colour
  // query the list answers.
  control->head.dispose = _Dispose_Scrollable;
  control->colourQueryMessage = WM_CTLCOLORLISTBOX;
  // The selection mode follows the style the window was made with.
  reinterpret_cast<List*>(control)->singleMode = (bits & 0x800000) ? FALSE : TRUE;
  return hvlHandle(control);
}

ESWT_NATIVE(void, List_1Add)(JNIEnv* env, jclass, jint handle, jstring string, jint index) {
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  // A null Java string is inserted as an empty item.
  if (!text.failed) add(env, "List_Add", listRecord(handle), text.text ? text.text : u"", index);
  hvlJavaTextClose(text);
}

ESWT_NATIVE(void, List_1SetItem)(JNIEnv* env, jclass, jint handle, jint index, jstring string) {
  List* list = listRecord(handle);
  HWND window = windowOf(list);
  JavaText text;
  hvlJavaTextOpen(text, env, string);
  if (!text.failed) {
    auto top = static_cast<int>(SendMessageW(window, LB_GETTOPINDEX, 0, 0));
    bool selected = isSelected(list, index);
    // The item is replaced by removing it and inserting at the same index. The && skips the insert
    // when removal failed. The selection and the top index read beforehand are then restored,
    // since removal may have moved the top.
    if (remove(env, "List_SetItem", list, index) && add(env, "List_SetItem", list, text.text ? text.text : u"", index)) {
      if (selected) select(list, index);
      setTop(window, top);
    }
  }
  hvlJavaTextClose(text);
}

ESWT_NATIVE(void, List_1Remove)(JNIEnv* env, jclass, jint handle, jint index) {
  remove(env, "List_Remove", listRecord(handle), index);
}

ESWT_NATIVE(void, List_1RemoveAll)(JNIEnv*, jclass, jint handle) {
  List* list = listRecord(handle);
  HWND window = windowOf(list);
  SendMessageW(window, LB_RESETCONTENT, 0, 0);
  // The extent is reset only when the window has WS_HSCROLL.
  if (GetWindowLongW(window, GWL_STYLE) & WS_HSCROLL) setExtent(list, 0);
}

ESWT_NATIVE(void, List_1Select)(JNIEnv*, jclass, jint handle, jint index) { select(listRecord(handle), index); }

ESWT_NATIVE(void, List_1Deselect)(JNIEnv*, jclass, jint handle, jint index) {
  List* list = listRecord(handle);
  // Negative indices are ignored. In single mode the selection is cleared only when the index is
  // the current one.
  if (index < 0) return;
  HWND window = windowOf(list);
  if (!list->singleMode) {
    SendMessageW(window, LB_SETSEL, FALSE, static_cast<LPARAM>(index));
  } else if (SendMessageW(window, LB_GETCURSEL, 0, 0) == index) {
    SendMessageW(window, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
}

ESWT_NATIVE(void, List_1SelectIndices)(JNIEnv* env, jclass, jint handle, jintArray indices, jint count) {
  List* list = listRecord(handle);
  // Single mode accepts exactly one index. The count is clamped to the array length, and each
  // index passes through select, which drops out-of-range ones and redraws each time.
  if (count <= 0 || !indices || (list->singleMode && count != 1)) return;
  jint length = env->GetArrayLength(indices);
  if (count > length) count = length;  // never read past the array
  std::vector<jint> values(static_cast<size_t>(count));
  env->GetIntArrayRegion(indices, 0, count, values.data());
  for (jint index : values) select(list, index);
}

ESWT_NATIVE(jboolean, List_1IsSelected)(JNIEnv*, jclass, jint handle, jint index) {
  return isSelected(listRecord(handle), index) ? JNI_TRUE : JNI_FALSE;
}

ESWT_NATIVE(jint, List_1GetSelectionIndex)(JNIEnv* env, jclass, jint handle) {
  List* list = listRecord(handle);
  HWND window = windowOf(list);
  // In single mode the answer is the current index, or -1 when nothing is selected.
  if (list->singleMode) {
    LRESULT current = SendMessageW(window, LB_GETCURSEL, 0, 0);
    return current == LB_ERR ? -1 : static_cast<jint>(current);
  }
  jint count = selectionCount(env, "List_GetSelectionIndex", list,
                              u"Unable to get selection count from multiple-select list box", 0);
  if (count <= 0) return -1;
  int first = -1;
  // With room for one entry, LB_GETSELITEMS yields the lowest selected index. The answer is -1
  // when nothing is selected or on failure.
  if (SendMessageW(window, LB_GETSELITEMS, 1, reinterpret_cast<LPARAM>(&first)) == LB_ERR) {
    ErrorState error{};
    Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to get selection from multiple select listbox");
    HVL_REPORT(env, "List_GetSelectionIndex", error);
    return -1;
  }
  return first;
}

ESWT_NATIVE(jint, List_1GetSelectionCount)(JNIEnv* env, jclass, jint handle) {
  List* list = listRecord(handle);
  // In single mode the count is 0 or 1. In multiple mode an already reported failure is answered
  // as 0.
  if (list->singleMode) return SendMessageW(windowOf(list), LB_GETCURSEL, 0, 0) == LB_ERR ? 0 : 1;
  jint count = selectionCount(env, "List_GetSelectionCount", list,
                              u"Unable to get selection count from multiple select listbox", 0);
  return count < 0 ? 0 : count;
}

ESWT_NATIVE(jintArray, List_1GetSelectionIndices)(JNIEnv* env, jclass, jint handle) {
  List* list = listRecord(handle);
  HWND window = windowOf(list);
  std::vector<jint> selected;
  if (list->singleMode) {
    LRESULT current = SendMessageW(window, LB_GETCURSEL, 0, 0);
    if (current != LB_ERR) selected.push_back(static_cast<jint>(current));
  } else {
    // Code -3 is reported on failure instead of the last error. The result is null on any failure
    // and an empty array when nothing is selected.
    jint count = selectionCount(env, "List_GetSelectionIndices", list, u"Unable to get selection count from list", -3);
    if (count < 0) return nullptr;
    std::vector<int> items(static_cast<size_t>(count));
    LRESULT got = count ? SendMessageW(window, LB_GETSELITEMS, static_cast<WPARAM>(count),
                                       reinterpret_cast<LPARAM>(items.data()))
                        : 0;
    if (got == LB_ERR) {
      ErrorState error{};
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to get selection from list");
      HVL_REPORT(env, "List_GetSelectionIndices", error);
      return nullptr;
    }
    // Only the got entries the window filled are copied.
    selected.assign(items.begin(), items.begin() + got);
  }
  jintArray result = env->NewIntArray(static_cast<jsize>(selected.size()));
  if (result && !selected.empty()) env->SetIntArrayRegion(result, 0, static_cast<jsize>(selected.size()), selected.data());
  return result;
}

ESWT_NATIVE(void, List_1SetTopItemIndex)(JNIEnv*, jclass, jint handle, jint index) {
  setTop(windowOf(listRecord(handle)), index);
}

ESWT_NATIVE(void, List_1SetMultipleMode)(JNIEnv*, jclass, jint handle, jboolean multiple) {
  List* list = listRecord(handle);
  // When the mode already matches, nothing happens. Otherwise the change goes through the window,
  // so rebuild runs inside listProc.
  if ((multiple != JNI_FALSE) == !list->singleMode) return;
  SendMessageW(windowOf(list), WMX_SET_MULTIPLE_MODE, multiple ? 1 : 0, 0);
}

ESWT_NATIVE(jintArray, List_1GetMinimumSize)(JNIEnv* env, jclass, jint handle, jint rows) {
  List* list = listRecord(handle);
  HWND window = windowOf(list);
  uint32_t bits = bitsOf(list);
  MetricsContext measuring(window);
  const TEXTMETRICW& metrics = measuring.metrics;
  auto count = static_cast<int>(SendMessageW(window, LB_GETCOUNT, 0, 0));
  jint width;
  if (count > 0) {
    std::u16string longest;
    // The longest item is chosen by character count, and only that one is measured in pixels.
    for (int i = 0; i < count; ++i) {
      std::u16string item = itemText(window, i);
      if (item.size() > longest.size()) longest = item;
    }
    RECT r{0, 0, 0, 0};
    DrawTextW(measuring.dc, longest.data(), static_cast<int>(longest.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    width = r.right - r.left;
  } else {
    // An empty list is six average characters wide.
    width = 6 * metrics.tmAveCharWidth;
  }
  // A list has no text margins of its own.
  if (bits & 0x20000) width += GetSystemMetrics(SM_CXVSCROLL);
  auto itemHeight = static_cast<jint>(SendMessageW(window, LB_GETITEMHEIGHT, 0, 0));
  // The height is rows × item height plus the horizontal scroll bar for bit 0x10000. Example:
  // longest 60 px, average char 7, border 2, 4 rows of 16 and no bars give 21+4+60 = 85 by 64+4 =
  // 68.
  jint height = rows * itemHeight + ((bits & 0x10000) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  jint border = _Control_GetBorderWidth(window);
  width = 3 * metrics.tmAveCharWidth + 2 * border + width;
  height += 2 * border;
  return createJavaPoint(env, width, height);
}
