// The combo box class: items, selection, the drop-down list and the edit part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(SystemControls, ComboItemsSelectionDropDownAndParts) {
  HWND combo = child(u"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 120, 100, 12);
  pump();
  RECT r;
  GetWindowRect(combo, &r);
  EXPECT_LT(r.bottom - r.top, 40);  // the field; the rest is for the dropped list
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  EXPECT_EQ(nullptr, info.hwndItem);  // no edit part in a drop-down list
  ASSERT_NE(nullptr, info.hwndList);
  EXPECT_EQ(1000, GetWindowLongW(info.hwndList, GWL_ID));
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), info.rcButton.right - info.rcButton.left);
  COMBOBOXINFO bad{};
  EXPECT_FALSE(GetComboBoxInfo(combo, &bad));
  EXPECT_FALSE(GetComboBoxInfo(top, &info));

  for (const char16_t* t : {u"red", u"green", u"blue"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(1, SendMessageW(combo, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(u"amber")));
  EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(u"x")));
  EXPECT_EQ(4, SendMessageW(combo, CB_GETCOUNT, 0, 0));
  EXPECT_EQ(-1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(2, SendMessageW(combo, CB_SETCURSEL, 2, 0));
  EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0));
  EXPECT_EQ(-1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(3, SendMessageW(combo, CB_DELETESTRING, 0, 0));
  EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_DELETESTRING, 5, 0));

  // A tap drops the list below the field; a tap on an item selects it and closes the list.
  seen.clear();
  tap(20, 15);
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_TRUE(IsWindowVisible(info.hwndList));
  RECT list;
  GetWindowRect(info.hwndList, &list);
  EXPECT_EQ(r.bottom, list.top);
  int row = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(info.hwndList, WindowFromPoint(POINT{20, list.top + 1 + row + row / 2}));
  tap(20, list.top + 1 + row + row / 2);
  EXPECT_EQ(1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  std::vector<int> codes;
  for (const MSG& m : take(WM_COMMAND)) codes.push_back(HIWORD(m.wParam));
  EXPECT_EQ((std::vector<int>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP}), codes);
  EXPECT_EQ(combo, GetFocus());
  // Keys at the field move the selection.
  key(VK_DOWN, false);
  key(VK_DOWN, true);
  pump();
  EXPECT_EQ(2, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  WCHAR text[32];
  EXPECT_EQ(4, SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)));
  EXPECT_EQ(u"blue", std::u16string(text));
}

TEST_F(SystemControls, ComboWithAnEditPartShowsTheChosenItem) {
  HWND combo = child(u"COMBOBOX", CBS_DROPDOWN, 10, 10, 120, 100, 12);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  ASSERT_NE(nullptr, info.hwndItem);
  EXPECT_EQ(1001, GetWindowLongW(info.hwndItem, GWL_ID));
  EXPECT_EQ(combo, GetParent(info.hwndItem));
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(u"first", textOf(info.hwndItem));
  SetFocus(combo);
  EXPECT_EQ(info.hwndItem, GetFocus());
  seen.clear();
  key('Z', false);
  key('Z', true);
  pump();
  EXPECT_EQ(u"z", textOf(info.hwndItem).substr(0, 1));
  auto commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(CBN_EDITCHANGE, HIWORD(commands.back().wParam));
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(u"", textOf(info.hwndItem));
}

}  // namespace
