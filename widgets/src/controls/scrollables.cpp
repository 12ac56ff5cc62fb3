// Scrollable controls and their bars, the scroll-bar control, and composites: the adjustable
// record that stands for a bar, the steps a scroll request makes, showing and enabling bars,
// insets, and the composite's procedure.
#include <algorithm>
#include <cstdint>

#include "controls/kinds.h"
#include "graphics/graphics.h"

// Control is the first member, so a Control* taken from a window's GWL_USERDATA and an Adjustable*
// for the same record are cast back and forth throughout the file.
struct Adjustable {
  Control control;  // a scroll-bar control's own window; a scrollable's bar: the scrollable's
  // Amount that SB_LINEUP and SB_LINEDOWN move the position in scrollStep; its setter accepts any
  // value.
  jint unitIncrement;
  // Amount that SB_PAGEUP and SB_PAGEDOWN move the position; its setter keeps only values above
  // zero, so it stays at 10 or a positive value.
  jint blockIncrement;
  jint orientation;  // scroll-bar control: 8 vertical, 16 horizontal; a scrollable's bar: 0 or 1
  jint bar;          // SB_HORZ, SB_VERT or SB_CTL
  // While shown or enabled is FALSE, scrollInfo keeps the caller's range, page and position and
  // the window holds an empty range; the setters then write only to the record.
  BOOL shown;
  BOOL enabled;
  SCROLLINFO scrollInfo;
  POINT lastPointer;  // what the press timer saw last
};

namespace {

const UINT_PTR pressTimer = 1000;

// Every window in this file keeps its record pointer in GWL_USERDATA; a zero there means the
// window has no record.
Control* recordOf(HWND window) { return reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

// Sends the record's SCROLLINFO with only the chosen fields, so fields outside the mask stay as
// the window has them.
void writeScrollInfo(Adjustable* a, UINT mask, BOOL redraw) {
  SCROLLINFO info = a->scrollInfo;
  info.cbSize = sizeof info;
  info.fMask = mask;
  SetScrollInfo(a->control.window, a->bar, &info, redraw);
}

// Shows a disabled bar, or hides it, by an empty range.
void writeEmpty(Adjustable* a, bool showDisabled) {
  // Range 0..0 with page 1 plus SIF_DISABLENOSCROLL leaves a grey, disabled bar; with page 0 and
  // no flag the system hides the bar.
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, 0, 0, showDisabled ? 1u : 0u, 0, 0};
  if (showDisabled) info.fMask |= SIF_DISABLENOSCROLL;
  SetScrollInfo(a->control.window, a->bar, &info, TRUE);
}

void setEnabled(Adjustable* a, bool enabled) {
  a->enabled = enabled ? TRUE : FALSE;
  // A hidden bar keeps only the flag; setShown writes the right state when it is shown again.
  if (!a->shown) return;
  if (enabled) {
    // Enabling writes every field from the record, so values set while disabled reach the window
    // now.
    writeScrollInfo(a, SIF_ALL, TRUE);
  } else {
    // Range 0..0 with SIF_DISABLENOSCROLL keeps the bar visible but disabled; the record's own
    // range is left untouched for a later enable.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
    SetScrollInfo(a->control.window, a->bar, &info, TRUE);
  }
}

void setShown(Adjustable* a, bool shown) {
  a->shown = shown ? TRUE : FALSE;
  if (shown) {
    SCROLLINFO kept = a->scrollInfo;
    bool changed = false;
    // An empty or reversed range is widened to one step before it is written, e.g. min 5, max 5
    // becomes max 6.
    if (a->scrollInfo.nMax <= a->scrollInfo.nMin) {
      // At the top of the int range the minimum gives way instead.
      if (a->scrollInfo.nMin == INT32_MAX) {
        // min + 1 would overflow at INT32_MAX, so the range becomes INT32_MAX-1..INT32_MAX
        // instead.
        a->scrollInfo.nMin = INT32_MAX - 1;
        a->scrollInfo.nMax = INT32_MAX;
      } else {
        a->scrollInfo.nMax = a->scrollInfo.nMin + 1;
      }
      changed = true;
    }
    // Computed in long long because nMax - nMin can exceed the int range, e.g.
    // INT32_MIN..INT32_MAX.
    long long span = static_cast<long long>(a->scrollInfo.nMax) - a->scrollInfo.nMin;
    // A page larger than the span is cut to the span; with the widened 5..6 range, a page of 20
    // becomes 1.
    if (static_cast<long long>(a->scrollInfo.nPage) > span) {
      a->scrollInfo.nPage = static_cast<UINT>(span);
      changed = true;
    }
    writeScrollInfo(a, SIF_ALL | SIF_DISABLENOSCROLL, a->enabled);
    // The adjusted values go out only in the SIF_ALL write; the record then returns to the
    // caller's values, and those range and page values are written again so the record and the
    // window agree.
    if (changed) {
      a->scrollInfo = kept;
      writeScrollInfo(a, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, a->enabled);
    }
  }
  // Hiding writes an empty range with page 0, which hides the bar; shown but disabled writes the
  // grey, disabled form instead.
  if (!shown || !a->enabled) writeEmpty(a, shown);
}

void writeAll(Adjustable* a) { writeScrollInfo(a, SIF_ALL, TRUE); }

// The steps of one scroll request; raises callback 3 with the new value and the kind.
void scrollStep(HWND receiver, UINT message, WPARAM wParam, LPARAM lParam) {
  Adjustable* a = nullptr;
  auto from = reinterpret_cast<HWND>(lParam);
  // A scroll-bar control sends its own window in lParam and has its own record; a window's
  // built-in bars send a null lParam and are found on the scrollable instead.
  if (from && from != receiver && recordOf(from)) {
    a = reinterpret_cast<Adjustable*>(recordOf(from));
  } else if (auto* s = reinterpret_cast<Scrollable*>(recordOf(receiver))) {
    // The bar record may still be null if barOf was never called for that side; the request is
    // then dropped.
    a = message == WM_HSCROLL ? s->horizontalBar : s->verticalBar;
  }
  if (!a) return;
  SCROLLINFO& info = a->scrollInfo;
  SCROLLINFO now{sizeof now, SIF_RANGE | SIF_POS | SIF_TRACKPOS, 0, 0, 0, 0, 0};
  // The system may already have moved the range or thumb, so those fields are refreshed before the
  // step is applied.
  if (!GetScrollInfo(a->control.window, a->bar, &now)) return;
  info.nMin = now.nMin;
  info.nMax = now.nMax;
  info.nPos = now.nPos;
  info.nTrackPos = now.nTrackPos;
  int request = LOWORD(wParam);
  // E.g. a position of INT32_MAX-5 plus a unit step of 10 would overflow an int; the sum is
  // clamped to the int range before it is written.
  long long position = info.nPos;  // steps may pass the ends of the int range
  switch (request) {
    // Only the steps toward the minimum are clamped here; steps toward the maximum rely on the
    // system limiting the position when it is written.
    case SB_LINEUP: position = std::max<long long>(info.nMin, position - a->unitIncrement); break;
    case SB_LINEDOWN: position += a->unitIncrement; break;
    case SB_PAGEUP: position = std::max<long long>(info.nMin, position - a->blockIncrement); break;
    case SB_PAGEDOWN: position += a->blockIncrement; break;
    // The system's track position is already a value of the range.
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: position = info.nTrackPos; break;
    case SB_TOP: position = info.nMin; break;
    case SB_BOTTOM: position = info.nMax; break;
    default: break;
  }
  info.nPos = static_cast<int>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, position)));
  // No redraw while the thumb is being dragged; every other request repaints the bar.
  writeScrollInfo(a, SIF_POS, request != SB_THUMBTRACK);
  SCROLLINFO back{sizeof back, SIF_POS, 0, 0, 0, 0, 0};
  // The read-back gives the position the system accepted: with range 0..100 and page 11, a
  // position of 85 plus a page of 10 asks for 95, and the system stores 90.
  if (GetScrollInfo(a->control.window, a->bar, &back)) info.nPos = back.nPos;
  // Maps the request codes SB_LINEUP..SB_BOTTOM to callback kinds; SB_THUMBPOSITION maps to -1, so
  // it raises no callback, and SB_ENDSCROLL lies beyond SB_BOTTOM and is also skipped.
  static const jint kinds[] = {0, 1, 2, 3, -1, 4, 5, 6};
  if (request < 0 || request > SB_BOTTOM || kinds[request] < 0) return;
  if (a->control.head.target) hvlCallbackScroll(a->control.head.target, info.nPos, kinds[request]);
}

// Runs every 10 ms while the system's press loop holds the thread, and reports a move only when
// the client-relative pointer differs from the last one seen.
void pressTick(HWND window, UINT, UINT_PTR, DWORD) {
  auto* a = reinterpret_cast<Adjustable*>(recordOf(window));
  if (!a) return;
  POINT p;
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  if (p.x == a->lastPointer.x && p.y == a->lastPointer.y) return;
  a->lastPointer = p;
  WPARAM held = 0;
  // The button state is read from the keyboard state because no mouse message carries it during
  // the press loop.
  if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) held |= MK_LBUTTON;
  if (GetAsyncKeyState(VK_MBUTTON) & 0x8000) held |= MK_MBUTTON;
  if (GetAsyncKeyState(VK_RBUTTON) & 0x8000) held |= MK_RBUTTON;
  hvlPointerMove(&a->control, held, MAKELPARAM(p.x, p.y));
}

LRESULT scrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A new window of the other orientation in place of the old one.
void rebuild(Adjustable* a, jint orientation) {
  HWND old = a->control.window;
  auto style = static_cast<DWORD>(GetWindowLongW(old, GWL_STYLE));
  // Orientation 8 sets SBS_VERT; any other value clears it, giving a horizontal bar.
  style = orientation == 8 ? (style | SBS_VERT) : (style & ~static_cast<DWORD>(SBS_VERT));
  auto exStyle = static_cast<DWORD>(GetWindowLongW(old, GWL_EXSTYLE));
  HWND parent = GetParent(old);
  RECT r;
  GetWindowRect(old, &r);
  // GetWindowRect gives screen coordinates; mapping them to the parent lets the new bar take the
  // old bar's exact place.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(old, GWL_HINSTANCE));
  HWND created = CreateWindowExW(exStyle, u"SCROLLBAR", nullptr, style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent, nullptr, instance, nullptr);
  if (!created) return;
  // Putting the new window right after the old one in the z-order keeps its stacking among
  // siblings.
  SetWindowPos(created, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Clearing the old window's record first means any message it gets while being destroyed goes to
  // DefWindowProcW rather than to this record.
  SetWindowLongPtrW(old, GWL_USERDATA, 0);
  SendMessageW(a->control.head.display->messageWindow, WMX_DESTROY_WINDOW, reinterpret_cast<WPARAM>(old), 0);
  // The record moves to the new window, so handles already given out for this record stay valid
  // across the rebuild.
  a->control.window = created;
  SetWindowLongPtrW(created, GWL_USERDATA, reinterpret_cast<LONG_PTR>(a));
  SetWindowLongPtrW(created, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(scrollBarProc));
  a->orientation = orientation;
  // A fresh scroll-bar window has none of the record's range, page or position until they are
  // written here.
  writeAll(a);
}

LRESULT scrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* a = reinterpret_cast<Adjustable*>(recordOf(window));
  if (!a) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_LBUTTONDOWN: {
      // The system's press handling returns only when the button is up: meanwhile a timer
      // reports the pointer's moves.
      hvlPointerPress(&a->control, 1, wParam, lParam);
      a->lastPointer = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      SetTimer(window, pressTimer, 10, pressTick);
      hvlDefaultProc(&a->control, window, message, wParam, lParam);
      // The window may have been destroyed during the press loop; its timer and record must not be
      // touched then.
      if (!IsWindow(window)) return 0;
      KillTimer(window, pressTimer);
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(window, &p);
      // The system consumed the button-up, so a release is made up from the pointer's current
      // client position.
      return hvlPointerRelease(&a->control, 1, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    }
    case WMX_SET_VISIBLE:
      setShown(a, wParam != 0);
      break;
    case WMX_SET_ENABLED:
      setEnabled(a, wParam != 0);
      break;
    case WMX_GET_MINIMUM_SIZE: {
      auto* size = reinterpret_cast<jint*>(lParam);
      if (!size) return 0;
      if (GetWindowLongW(window, GWL_STYLE) & SBS_VERT) {
        size[0] = GetSystemMetrics(SM_CXVSCROLL);
        // A vertical bar's minimum length is ten arrow heights; a horizontal bar's is ten arrow
        // widths.
        size[1] = 10 * GetSystemMetrics(SM_CYVSCROLL);
      } else {
        size[0] = 10 * GetSystemMetrics(SM_CXHSCROLL);
        size[1] = GetSystemMetrics(SM_CYHSCROLL);
      }
      return 0;
    }
    case WMX_SET_ORIENTATION:
      rebuild(a, static_cast<jint>(wParam));
      return 0;
    case WMX_GET_DEFAULT_BACKGROUND:
      return static_cast<LRESULT>(GetSysColor(COLOR_SCROLLBAR));
  }
  return _Control_Proc(window, message, wParam, lParam);
}

void disposeScrollBar(void* record) { _Dispose_Control(record); }

LRESULT compositeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

Adjustable* adjustableRecord(jint handle) { return hvlRecord<Adjustable>(handle); }

Adjustable* barOf(Scrollable* s, int which) {
  // Bars are made on first request and kept in the scrollable's slot, so later calls return the
  // same record.
  Adjustable*& slot = which == SB_HORZ ? s->horizontalBar : s->verticalBar;
  if (slot) return slot;
  auto* a = static_cast<Adjustable*>(hvlAllocate(sizeof(Adjustable)));
  if (!a) return nullptr;
  a->control.head.display = s->control.head.display;
  // A scrollable's bar shares the scrollable's window; SB_HORZ or SB_VERT in bar picks which
  // built-in bar the scroll calls address.
  a->control.window = s->control.window;
  a->control.parent = s->control.parent;
  a->control.redrawEnabled = TRUE;
  a->bar = which;
  a->orientation = which;
  a->shown = a->enabled = TRUE;
  a->unitIncrement = 1;
  a->blockIncrement = 10;
  a->scrollInfo.cbSize = sizeof a->scrollInfo;
  a->scrollInfo.fMask = SIF_ALL;
  // The record starts from whatever range, page and position the window already holds.
  GetScrollInfo(s->control.window, which, &a->scrollInfo);
  SCROLLINFO& info = a->scrollInfo;
  // True when the page covers the whole range, e.g. range 0..9 with page 10.
  if (info.nPage > 0 && static_cast<int>(info.nPage) == info.nMax - info.nMin + 1) {
    // Nudged once so that the system draws the bar's state.
    SCROLLINFO nudge{sizeof nudge, SIF_RANGE, info.nMin, info.nMax + 1, 0, 0, 0};
    SetScrollInfo(s->control.window, which, &nudge, FALSE);
    nudge.nMax = info.nMax;
    SetScrollInfo(s->control.window, which, &nudge, TRUE);
  }
  slot = a;
  return a;
}

}  // namespace

// ---- C-level exports ---------------------------------------------------------------------------

HVL_EXPORT uint32_t _Scrollable_Style(uint32_t style) {
  // Starts from the plain control style and adds the built-in bars and border requested by bits of
  // the given style.
  uint32_t windowStyle = _Control_Style();
  if (style & 0x10000) windowStyle |= WS_HSCROLL;
  if (style & 0x20000) windowStyle |= WS_VSCROLL;
  if (style & 0x800) windowStyle |= WS_BORDER;
  return windowStyle;
}

namespace {

// WMX_GET_INSETS: the frame and the window's own bars.
LRESULT answerInsets(HWND window, LPARAM lParam) {
  auto* insets = reinterpret_cast<jint*>(lParam);
  if (!insets) return 0;
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  // AdjustWindowRectEx on an empty rectangle gives the frame thickness on each side: negative on
  // the left and top, positive on the right and bottom.
  RECT adjusted{0, 0, 0, 0};
  AdjustWindowRectEx(&adjusted, style, FALSE, static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
  insets[0] = -adjusted.left;
  insets[1] = -adjusted.top;
  // AdjustWindowRectEx does not count the built-in scroll bars, so their widths are added to the
  // right and bottom insets; e.g. a one-pixel border with a vertical bar gives right = 1 +
  // SM_CXVSCROLL.
  insets[2] = adjusted.right + ((style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  insets[3] = adjusted.bottom + ((style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  return 0;
}

}  // namespace

HVL_EXPORT LRESULT _Scrollable_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WMX_GET_INSETS) return answerInsets(window, lParam);
  return _Control_Proc(window, message, wParam, lParam);
}

LRESULT hvlScrollableProc(Control* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WMX_GET_INSETS) return answerInsets(window, lParam);
  return hvlControlProc(control, window, message, wParam, lParam);
}

HVL_EXPORT void _Dispose_Scrollable(void* record) {
  auto* s = static_cast<Scrollable*>(record);
  // The lazily made bar records belong to the scrollable and are freed before the control record
  // itself.
  hvlFree(s->horizontalBar);
  hvlFree(s->verticalBar);
  s->horizontalBar = s->verticalBar = nullptr;
  _Dispose_Control(record);
}

// The steps of a scroll request at a composite, a shell or another scrollable.
HVL_EXPORT void _Scrollable_ScrollStep(HWND receiver, UINT message, WPARAM wParam, LPARAM lParam) {
  scrollStep(receiver, message, wParam, lParam);
}

namespace {

LRESULT compositeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = recordOf(window);
  if (!control) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_SETFOCUS:
      // A focus message is only reported as a focus gain when this window really holds focus;
      // otherwise it answers 1 and stops.
      if (GetFocus() != window) return 1;
      if (control->head.target) hvlCallbackFocus(control->head.target, 1);
      return 0;
    case WMX_CHILD_BOUNDS:
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      HWND child = header ? header->hwndFrom : nullptr;
      while (child && GetParent(child) != window) child = GetParent(child);
      if (child) {
        NotifyBlock block{0, header};
        LRESULT answer = SendMessageW(child, WMX_NOTIFY, 0, reinterpret_cast<LPARAM>(&block));
        // The child sets handled to 1 to have its answer returned; otherwise the message falls
        // through to the scrollable procedure.
        if (block.handled == 1) return answer;
      }
      break;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      scrollStep(window, message, wParam, lParam);
      break;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // The default answer is taken first; a child with its own colours then overrides the text
      // colour, the background colour and the brush.
      LRESULT answer = _Scrollable_Proc(window, message, wParam, lParam);
      Control* child = recordOf(reinterpret_cast<HWND>(lParam));
      auto dc = reinterpret_cast<HDC>(wParam);
      if (child) {
        if (child->foreground) SetTextColor(dc, child->foreground->colour);
        if (child->background) {
          SetBkColor(dc, child->background->colour);
          // The brush is made once and kept on the colour record, so later colour messages reuse
          // it.
          if (!child->background->brush) child->background->brush = CreateSolidBrush(child->background->colour);
          answer = reinterpret_cast<LRESULT>(child->background->brush);
        }
      }
      return answer;
    }
  }
  return hvlScrollableProc(control, window, message, wParam, lParam);
}

}  // namespace

// ---- Natives ------------------------------------------------------------------------------------

#define ESWT_NATIVE(type, name) extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_eswt_OS_##name

ESWT_NATIVE(jint, Scrollbar_1New)(JNIEnv* env, jclass, jint parent) {
  ErrorState error{};
  Control* control = _Control_New(u"SCROLLBAR", sizeof(Adjustable), scrollBarProc, hvlRecord<Control>(parent), 0,
                                  _Control_Style() | SBS_VERT, 0, &error);
  if (!control) {
    HVL_REPORT(env, "Scrollbar_New", error);
    return 0;
  }
  auto* a = reinterpret_cast<Adjustable*>(control);
  control->head.dispose = disposeScrollBar;
  a->unitIncrement = 1;
  a->blockIncrement = 10;
  a->orientation = 1;
  a->bar = SB_CTL;
  a->shown = a->enabled = TRUE;
  a->scrollInfo = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 11, 0, 0};
  writeAll(a);
  return hvlHandle(control);
}

ESWT_NATIVE(void, Scrollbar_1SetOrientation)(JNIEnv*, jclass, jint handle, jint orientation) {
  Adjustable* a = adjustableRecord(handle);
  SendMessageW(a->control.window, WMX_SET_ORIENTATION, static_cast<WPARAM>(orientation), 0);
}

ESWT_NATIVE(jint, Adjustable_1GetMinimum)(JNIEnv*, jclass, jint handle) { return adjustableRecord(handle)->scrollInfo.nMin; }
ESWT_NATIVE(jint, Adjustable_1GetMaximum)(JNIEnv*, jclass, jint handle) { return adjustableRecord(handle)->scrollInfo.nMax; }

ESWT_NATIVE(jint, Adjustable_1GetValue)(JNIEnv*, jclass, jint handle) {
  Adjustable* a = adjustableRecord(handle);
  // While hidden or disabled the window holds an empty range, so the record's position is
  // returned; otherwise the system's position is read, since scrolling may have moved it.
  if (!a->shown || !a->enabled) return a->scrollInfo.nPos;
  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(a->control.window, a->bar, &info) ? info.nPos : 0;
}

ESWT_NATIVE(jint, Adjustable_1GetVisibleAmount)(JNIEnv*, jclass, jint handle) {
  UINT page = adjustableRecord(handle)->scrollInfo.nPage;
  // The visible amount is stored as page + 1 and read back as page - 1, so 10 is stored as 11 and
  // 0 stays 0.
  return page == 0 ? 0 : static_cast<jint>(page) - 1;
}

ESWT_NATIVE(void, Adjustable_1SetMinimum)(JNIEnv*, jclass, jint handle, jint value) {
  Adjustable* a = adjustableRecord(handle);
  a->scrollInfo.nMin = value;
  // Hidden or disabled bars keep the new minimum only in the record; setShown and setEnabled write
  // it later.
  if (a->shown && a->enabled) writeScrollInfo(a, SIF_RANGE | SIF_DISABLENOSCROLL, TRUE);
}

ESWT_NATIVE(void, Adjustable_1SetMaximum)(JNIEnv*, jclass, jint handle, jint value) {
  Adjustable* a = adjustableRecord(handle);
  a->scrollInfo.nMax = value;
  if (a->shown && a->enabled) writeScrollInfo(a, SIF_RANGE | SIF_DISABLENOSCROLL, TRUE);
}

ESWT_NATIVE(void, Adjustable_1SetValue)(JNIEnv*, jclass, jint handle, jint value) {
  Adjustable* a = adjustableRecord(handle);
  a->scrollInfo.nPos = value;
  if (a->shown && a->enabled) writeScrollInfo(a, SIF_POS, TRUE);
}

ESWT_NATIVE(void, Adjustable_1SetVisibleAmount)(JNIEnv*, jclass, jint handle, jint amount) {
  Adjustable* a = adjustableRecord(handle);
  a->scrollInfo.nPage = amount == 0 ? 0u : static_cast<UINT>(amount) + 1;
  if (a->shown && a->enabled) writeScrollInfo(a, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, TRUE);
  // If the bar's window has focus, a focus message is posted to it after the page change.
  if (GetFocus() == a->control.window) PostMessageW(a->control.window, WM_SETFOCUS, 0, 0);
}

ESWT_NATIVE(void, Adjustable_1SetUnitIncrement)(JNIEnv*, jclass, jint handle, jint value) {
  adjustableRecord(handle)->unitIncrement = value;
}

ESWT_NATIVE(void, Adjustable_1SetBlockIncrement)(JNIEnv*, jclass, jint handle, jint value) {
  if (value > 0) adjustableRecord(handle)->blockIncrement = value;
}

ESWT_NATIVE(jint, Scrollable_1GetHorizontalBar)(JNIEnv*, jclass, jint handle) {
  return hvlHandle(barOf(hvlRecord<Scrollable>(handle), SB_HORZ));
}

ESWT_NATIVE(jint, Scrollable_1GetVerticalBar)(JNIEnv*, jclass, jint handle) {
  return hvlHandle(barOf(hvlRecord<Scrollable>(handle), SB_VERT));
}

ESWT_NATIVE(void, Scrollable_1SetAdjustableEnabled)(JNIEnv*, jclass, jint, jint adjustable, jboolean enabled) {
  setEnabled(adjustableRecord(adjustable), enabled != JNI_FALSE);
}

ESWT_NATIVE(void, Scrollable_1SetAdjustableVisible)(JNIEnv*, jclass, jint handle, jint adjustable, jboolean visible) {
  setShown(adjustableRecord(adjustable), visible != JNI_FALSE);
  // SWP_FRAMECHANGED makes the system recompute the non-client area where the built-in bars are
  // drawn.
  SetWindowPos(hvlRecord<Scrollable>(handle)->control.window, nullptr, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOACTIVATE);
}

ESWT_NATIVE(jintArray, Scrollable_1GetAdjustableBounds)(JNIEnv* env, jclass, jint handle, jint adjustable) {
  Scrollable* s = hvlRecord<Scrollable>(handle);
  RECT client{};
  GetClientRect(s->control.window, &client);
  // A record that is not the horizontal bar gets the vertical bar's bounds: bar width by client
  // height.
  if (adjustableRecord(adjustable) == s->horizontalBar)
    return createJavaRect(env, 0, 0, client.right, GetSystemMetrics(SM_CYHSCROLL));
  return createJavaRect(env, 0, 0, GetSystemMetrics(SM_CXVSCROLL), client.bottom);
}

extern "C" JNIEXPORT jintArray JNICALL Java_com_zel_hvl_r7tx_OS_Scrollable_1GetInsets(JNIEnv* env, jclass, jint handle) {
  // Zeroed first, so a window that does not answer WMX_GET_INSETS yields all-zero insets.
  jint insets[4] = {0, 0, 0, 0};
  SendMessageW(hvlRecord<Control>(handle)->window, WMX_GET_INSETS, 0, reinterpret_cast<LPARAM>(insets));
  return createJavaRect(env, insets[0], insets[1], insets[2], insets[3]);
}

ESWT_NATIVE(jint, Composite_1New)(JNIEnv* env, jclass, jint parent, jint style) {
  ErrorState error{};
  // A composite needs a parent; without one, error -3 is reported and handle 0 returned.
  if (!parent) {
    Win32Error_SetError(&error, -3, u"Argument invalid, need parent");
    HVL_REPORT(env, "Composite_New", error);
    return 0;
  }
  auto bits = static_cast<uint32_t>(style);
  Control* control = _Control_New(u"Window Class Name", sizeof(Scrollable), compositeProc, hvlRecord<Control>(parent),
                                  bits, _Scrollable_Style(bits), 0, &error);
  if (!control) {
    HVL_REPORT(env, "Composite_New", error);
    return 0;
  }
  // The composite takes its background from its parent.
  control->inheritsBackground = TRUE;
  // The scrollable dispose frees any bar records before the control record.
  control->head.dispose = _Dispose_Scrollable;
  return hvlHandle(control);
}

// The composite's procedure, which shells build on.
HVL_EXPORT LRESULT _Composite_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return compositeProc(window, message, wParam, lParam);
}
