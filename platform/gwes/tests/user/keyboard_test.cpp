// The keyboard: characters from keys, dead keys, key state and auto-repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, KeysBecomeCharactersWithShiftCapsAndDeadKeys) {
  HWND w = make(WS_VISIBLE, 0, 30, 100, 100);
  SetFocus(w);
  pump();
  struct Case {
    std::vector<BYTE> taps;
    std::u16string expected;
  } cases[] = {
      {{'A', 'B', VK_SPACE, '1'}, u"ab 1"},
      {{VK_OEM_7, 'E'}, u"\u00E9"},           // ' then e: é
      {{VK_OEM_3, 'A'}, u"\u00E0"},           // ` then a: à
      {{VK_OEM_7, VK_SPACE}, u"'"},           // the dead key itself
      {{VK_OEM_7, 'X'}, u"'x"},               // no composition: both
      {{VK_RETURN, VK_BACK, VK_OEM_2}, u"\r\b/"},
  };
  for (const Case& c : cases) {
    for (BYTE vk : c.taps) tap(vk);
    EXPECT_EQ(c.expected, typed(pump()));
  }
  key(VK_SHIFT);
  tap('Q');
  tap(VK_OEM_7);  // shifted: the dead diaeresis
  tap('U');
  key(VK_SHIFT, true);
  EXPECT_EQ(u"Q\u00DC", typed(pump()));
  tap(VK_CAPITAL);
  tap('Z');
  tap(VK_CAPITAL);
  EXPECT_EQ(u"Z", typed(pump()));
  key(VK_CONTROL);
  tap('C');
  key(VK_CONTROL, true);
  EXPECT_EQ(u"\x03", typed(pump()));
  EXPECT_TRUE(received(WM_DEADCHAR));
  key(VK_LSHIFT);  // the left Shift key is reported as Shift
  tap('R');
  key(VK_LSHIFT, true);
  auto taken = pump();
  EXPECT_EQ(u"R", typed(taken));
  EXPECT_EQ(static_cast<WPARAM>(VK_SHIFT), taken.front().wParam);
  EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0);
}

TEST_F(WindowSystem, KeyMessagesCarryTheKeyStateInLParam) {
  HWND w = make(WS_VISIBLE, 0, 30, 100, 100);
  SetFocus(w);
  pump();
  key('K');
  key('K');  // auto-repeat
  key('K', true);
  key(VK_MENU);
  tap('F');
  key(VK_MENU, true);
  std::vector<MSG> keys;
  for (const MSG& m : pump(false)) {
    if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) keys.push_back(m);
  }
  ASSERT_EQ(7u, keys.size());
  EXPECT_EQ(WM_KEYDOWN, keys[0].message);
  EXPECT_EQ(0, keys[0].lParam & (1L << 30));
  EXPECT_NE(0, keys[1].lParam & (1L << 30));  // was down before
  EXPECT_EQ(WM_KEYUP, keys[2].message);
  EXPECT_NE(0, keys[2].lParam & (1L << 31));
  EXPECT_EQ(WM_SYSKEYDOWN, keys[4].message);  // F with Alt held
  EXPECT_EQ(static_cast<WPARAM>('F'), keys[4].wParam);
  EXPECT_NE(0, keys[4].lParam & (1L << 29));
  EXPECT_EQ(w, keys[0].hwnd);
}

TEST_F(ControlServices, ADeadCharacterCanBeSeenWaitingAndRepeatsCarryTheirBit) {
  HWND w = make(WS_VISIBLE, 0, 30, 100, 100);
  SetFocus(w);
  pump();
  key(VK_OEM_7);  // a dead key: ' on the international layout
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  TranslateMessage(&m);
  EXPECT_TRUE(PeekMessageW(&m, w, WM_DEADCHAR, WM_DEADCHAR, PM_NOREMOVE));
  EXPECT_EQ(static_cast<WPARAM>(u'\''), m.wParam);
  EXPECT_TRUE(PeekMessageW(&m, w, WM_DEADCHAR, WM_DEADCHAR, PM_NOREMOVE));  // looked at, still there
  key(VK_OEM_7, true);
  pump();
  key(VK_SPACE);  // finishes the dead key
  key(VK_SPACE, true);
  pump();

  seen.clear();
  key('A');
  key('A');  // held: the device repeats it
  key('A', true);
  pump();
  std::vector<LPARAM> downs;
  for (const MSG& d : seen) {
    if (d.message == WM_KEYDOWN) downs.push_back(d.lParam);
  }
  ASSERT_EQ(2u, downs.size());
  EXPECT_EQ(0, downs[0] & (1L << 30));
  EXPECT_NE(0, downs[1] & (1L << 30));
}

}  // namespace
