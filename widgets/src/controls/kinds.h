// What the control kinds share with the control base.
#pragma once

#include <string>

#include "controls/controls.h"
#include "input/input.h"

HVL_EXPORT uint32_t _Control_Style();
HVL_EXPORT HFONT _Control_GetDefaultFont();
HVL_EXPORT jint _Control_GetBorderWidth(HWND window);
HVL_EXPORT void _Dispose_Control(void* record);
// The scrollable base (scrollables.cpp) under texts, lists, combo boxes, composites and shells.
HVL_EXPORT uint32_t _Scrollable_Style(uint32_t style);
HVL_EXPORT LRESULT _Scrollable_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HVL_EXPORT LRESULT _Composite_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HVL_EXPORT void _Dispose_Scrollable(void* record);
// _Scrollable_Proc for a kind's procedure that has looked up the window's record already.
LRESULT hvlScrollableProc(Control* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The key handler controls and shells start with: the key callback to Java.
jboolean hvlKeyEventToJava(Control* control, jint kind, jchar character, jint keyCode, jint modifiers);

// The window's font selected into a screen context for measuring; closed by the destructor.
struct MeasuringContext {
  HDC dc;
  HGDIOBJ previous;
  explicit MeasuringContext(HWND window) : dc(GetDC(nullptr)), previous(nullptr) {
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (dc && font) previous = SelectObject(dc, font);
  }
  ~MeasuringContext() {
    if (!dc) return;
    if (previous) SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
  }
  MeasuringContext(const MeasuringContext&) = delete;
  MeasuringContext& operator=(const MeasuringContext&) = delete;
};

// The same with the font's metrics read, for the minimum sizes of the kinds.
struct MetricsContext : MeasuringContext {
  TEXTMETRICW metrics{};
  explicit MetricsContext(HWND window) : MeasuringContext(window) { GetTextMetricsW(dc, &metrics); }
};

// The text of a list's or combo box's item through the kind's length and text messages (the
// two kinds answer -1 for an index that names no item); empty when there is none.
inline std::u16string hvlItemText(HWND window, int index, UINT lengthMessage, UINT textMessage) {
  LRESULT length = SendMessageW(window, lengthMessage, static_cast<WPARAM>(index), 0);
  if (length < 0) return u"";
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  LRESULT got = SendMessageW(window, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&text[0]));
  text.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return text;
}

// WMX_NOTIFY's block: the child sets `handled` to 1 when its answer is the answer.
struct NotifyBlock {
  jint handled;
  NMHDR* header;
};
