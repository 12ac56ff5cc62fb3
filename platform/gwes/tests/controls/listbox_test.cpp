// The list box class: items, selection, the top index, item heights and bars.
#include <gtest/gtest.h>

#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

std::u16string itemOf(HWND list, int index) {
  WCHAR buffer[128];
  LRESULT n = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  return n == LB_ERR ? u"<err>" : std::u16string(buffer, static_cast<size_t>(n));
}

TEST_F(SystemControls, ListItemsInsertDeleteAndReset) {
  HWND list = child(u"LISTBOX", LBS_NOTIFY | WS_VSCROLL, 10, 10, 100, 100, 8);
  auto add = [&](int at, const char16_t* text) {
    return SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
  };
  EXPECT_EQ(0, add(-1, u"b"));
  EXPECT_EQ(0, add(0, u"a"));
  EXPECT_EQ(2, add(2, u"d"));
  EXPECT_EQ(2, add(2, u"c"));
  EXPECT_EQ(LB_ERR, add(9, u"x"));
  EXPECT_EQ(LB_ERR, add(-2, u"x"));
  EXPECT_EQ(4, SendMessageW(list, LB_GETCOUNT, 0, 0));
  EXPECT_EQ(u"a", itemOf(list, 0));
  EXPECT_EQ(u"d", itemOf(list, 3));
  EXPECT_EQ(u"<err>", itemOf(list, 4));
  EXPECT_EQ(1, SendMessageW(list, LB_GETTEXTLEN, 2, 0));
  EXPECT_EQ(3, SendMessageW(list, LB_DELETESTRING, 1, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_DELETESTRING, 3, 0));
  EXPECT_EQ(u"c", itemOf(list, 1));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(0, SendMessageW(list, LB_GETCOUNT, 0, 0));
}

TEST_F(SystemControls, ListSelectionSingleAndMultiple) {
  HWND single = child(u"LISTBOX", LBS_NOTIFY, 10, 10, 100, 100, 8);
  HWND multi = child(u"LISTBOX", LBS_NOTIFY | LBS_MULTIPLESEL, 120, 10, 100, 100, 9);
  for (HWND list : {single, multi})
    for (const char16_t* t : {u"zero", u"one", u"two", u"three"})
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(-1, SendMessageW(single, LB_GETCURSEL, 0, 0));
  EXPECT_EQ(2, SendMessageW(single, LB_SETCURSEL, 2, 0));
  EXPECT_EQ(1, SendMessageW(single, LB_GETSEL, 2, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(single, LB_SETSEL, 1, 1));  // not for a single list
  EXPECT_EQ(LB_ERR, SendMessageW(single, LB_GETSELCOUNT, 0, 0));
  EXPECT_EQ(0, SendMessageW(single, LB_SETCURSEL, static_cast<WPARAM>(-1), 0));  // clears
  EXPECT_EQ(-1, SendMessageW(single, LB_GETCURSEL, 0, 0));
  // Deleting before the selection moves it along.
  SendMessageW(single, LB_SETCURSEL, 2, 0);
  SendMessageW(single, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(1, SendMessageW(single, LB_GETCURSEL, 0, 0));

  EXPECT_EQ(LB_ERR, SendMessageW(multi, LB_SETCURSEL, 1, 0));
  SendMessageW(multi, LB_SETSEL, TRUE, 1);
  SendMessageW(multi, LB_SETSEL, TRUE, 3);
  EXPECT_EQ(2, SendMessageW(multi, LB_GETSELCOUNT, 0, 0));
  int items[4] = {-1, -1, -1, -1};
  EXPECT_EQ(2, SendMessageW(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)));
  EXPECT_EQ(1, items[0]);
  EXPECT_EQ(3, items[1]);
  EXPECT_EQ(3, SendMessageW(multi, LB_GETCARETINDEX, 0, 0));
  SendMessageW(multi, LB_SETSEL, FALSE, static_cast<LPARAM>(-1));
  EXPECT_EQ(0, SendMessageW(multi, LB_GETSELCOUNT, 0, 0));

  // Taps: a single list selects, a multiple list toggles; both report the change.
  pump();
  seen.clear();
  int rowHeight = static_cast<int>(SendMessageW(single, LB_GETITEMHEIGHT, 0, 0));
  tap(20, 10 + rowHeight / 2);
  tap(130, 10 + rowHeight + rowHeight / 2);
  tap(130, 10 + rowHeight + rowHeight / 2 + 2 * rowHeight);
  EXPECT_EQ(0, SendMessageW(single, LB_GETCURSEL, 0, 0));
  EXPECT_EQ(1, SendMessageW(multi, LB_GETSEL, 1, 0));
  EXPECT_EQ(1, SendMessageW(multi, LB_GETSEL, 3, 0));
  auto commands = take(WM_COMMAND);
  int changes = 0;
  for (const MSG& m : commands) changes += HIWORD(m.wParam) == LBN_SELCHANGE;
  EXPECT_EQ(3, changes);
  // A second tap at once on the same item is a double tap.
  tap(130, 10 + rowHeight / 2);
  tap(130, 10 + rowHeight / 2);
  commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(MAKEWPARAM(9, LBN_DBLCLK), commands.back().wParam);
  // Keys move the selection of a single list.
  SetFocus(single);
  key(VK_DOWN, false);
  key(VK_DOWN, true);
  pump();
  EXPECT_EQ(1, SendMessageW(single, LB_GETCURSEL, 0, 0));
}

TEST_F(SystemControls, ListTopIndexItemHeightExtentAndBars) {
  HWND list = child(u"LISTBOX", WS_VSCROLL | WS_HSCROLL, 10, 10, 100, 60, 8);
  for (int i = 0; i < 10; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
  EXPECT_EQ(0, SendMessageW(list, LB_SETTOPINDEX, 4, 0));
  EXPECT_EQ(4, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETTOPINDEX, 10, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(-5), 0));
  EXPECT_EQ(4, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(9, info.nMax);
  EXPECT_EQ(4, info.nPos);
  EXPECT_EQ(0, SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(20, 0)));
  EXPECT_EQ(20, SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETITEMHEIGHT, 0, 0));
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 300, 0);
  EXPECT_EQ(300, SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &info));
  EXPECT_EQ(299, info.nMax);
  // Scroll requests to the list move its top index.
  SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(5, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(0, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
}

}  // namespace
