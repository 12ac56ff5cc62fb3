// The font a system control draws and measures its text with: kept per window by WM_SETFONT,
// answered by WM_GETFONT, the system font until one is set.
#include "controls/controls.h"

namespace gwes {

namespace {

WindowRecords<HFONT>& fontsByWindow() {
  static auto* all = new WindowRecords<HFONT>;
  return *all;
}

}  // namespace

bool answerFontMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer) {
  switch (message) {
    case WM_SETFONT:
      // A null font puts the control back on the system font.
      fontsByWindow().store(window, reinterpret_cast<HFONT>(wParam));
      if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
      answer = 0;
      return true;
    case WM_GETFONT: {
      HFONT font = fontsByWindow().copy(window);
      answer = reinterpret_cast<LRESULT>(font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
      return true;
    }
    case WM_DESTROY:
      fontsByWindow().forget(window);
      return false;
  }
  return false;
}

}  // namespace gwes
