// The font the system controls keep: WM_SETFONT and WM_GETFONT, and the text drawn and
// measured with it.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

HFONT largeFont() {
  LOGFONTW logical{};
  logical.lfHeight = -32;
  logical.lfWeight = FW_NORMAL;
  return CreateFontIndirectW(&logical);
}

HFONT fontOf(HWND window) { return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)); }

// The number of rows of `area` (screen coordinates) holding a pixel other than the one at its
// bottom-right corner, the background.
int inkRows(RECT area) {
  int32_t background = VorkControl_ScreenPixel(area.right - 1, area.bottom - 1);
  int rows = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (VorkControl_ScreenPixel(x, y) != background) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST_F(SystemControls, EachControlClassKeepsItsFontAndStartsOnTheSystemFont) {
  HFONT system = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  HFONT large = largeFont();
  ASSERT_NE(nullptr, large);
  for (const char16_t* cls : {u"STATIC", u"BUTTON", u"EDIT", u"LISTBOX", u"COMBOBOX"}) {
    SCOPED_TRACE(std::string(cls, cls + std::char_traits<char16_t>::length(cls)));
    HWND control = child(cls, 0, 10, 10, 120, 60, 1, u"Save");
    EXPECT_EQ(system, fontOf(control));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE);
    EXPECT_EQ(large, fontOf(control));
    // A null font puts it back on the system font.
    SendMessageW(control, WM_SETFONT, 0, FALSE);
    EXPECT_EQ(system, fontOf(control));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE);
    DestroyWindow(control);
    // A window made later in the same place does not inherit the font.
    control = child(cls, 0, 10, 10, 120, 60, 1, u"Save");
    EXPECT_EQ(system, fontOf(control));
    DestroyWindow(control);
  }
  // The window under a shell keeps no font of its own.
  EXPECT_EQ(0, SendMessageW(top, WM_GETFONT, 0, 0));
  DeleteObject(large);
}

TEST_F(SystemControls, TextIsDrawnAndMeasuredWithTheWindowsFont) {
  HFONT large = largeFont();
  HWND label = child(u"STATIC", SS_LEFT, 0, 0, 200, 60, 1, u"Save");
  HWND button = child(u"BUTTON", BS_PUSHBUTTON, 0, 70, 200, 60, 2, u"Save");
  HWND edit = child(u"EDIT", ES_MULTILINE, 0, 140, 200, 60, 3, u"Save");
  HWND list = child(u"LISTBOX", 0, 0, 210, 200, 60, 4);
  HWND combo = child(u"COMBOBOX", CBS_DROPDOWNLIST, 0, 280, 200, 100, 5);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Save"));
  pump();
  struct Drawn {
    HWND window;
    int rows;
  };
  std::vector<Drawn> drawn{{label, 0}, {button, 0}, {edit, 0}};
  auto inner = [](HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    InflateRect(&r, -3, -3);
    return r;
  };
  for (Drawn& d : drawn) d.rows = inkRows(inner(d.window));
  auto itemHeight = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
  RECT comboBefore;
  GetWindowRect(combo, &comboBefore);

  for (HWND window : {label, button, edit, list, combo})
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(large), TRUE);
  pump();
  for (const Drawn& d : drawn) {
    int now = inkRows(inner(d.window));
    EXPECT_GT(d.rows, 0);
    EXPECT_GT(now, d.rows + 8) << "class of window " << d.window;
  }
  EXPECT_GT(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), itemHeight + 8);
  RECT comboAfter;
  GetWindowRect(combo, &comboAfter);
  EXPECT_GT(comboAfter.bottom - comboAfter.top, comboBefore.bottom - comboBefore.top + 8);
  for (HWND window : {label, button, edit, list, combo}) DestroyWindow(window);
  DeleteObject(large);
}

}  // namespace
