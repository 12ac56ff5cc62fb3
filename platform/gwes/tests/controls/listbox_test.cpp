// The list box class: items, selection, the top index, item heights and bars.
#include <gtest/gtest.h>

#include <string>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// Reads an item's text into a 128-character buffer, using the count LB_GETTEXT returns as the
// length. On LB_ERR it returns "<err>", so a failed read shows up as a readable mismatch in an
// assertion.
std::u16string itemOf(HWND list, int index) {
  WCHAR buffer[128];
  LRESULT n = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  return n == LB_ERR ? u"<err>" : std::u16string(buffer, static_cast<size_t>(n));
}

// Builds a list one insert at a time and checks each returned index. An index of -1 or one equal
// to the count appends, and anything past those is rejected. LB_DELETESTRING returns the number of
// items left.
TEST_F(SystemControls, ListItemsInsertDeleteAndReset) {
  HWND list = child(u"LISTBOX", LBS_NOTIFY | WS_VSCROLL, 10, 10, 100, 100, 8);
  auto add = [&](int at, const char16_t* text) {
    return SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
  };
  EXPECT_EQ(0, add(-1, u"b"));
  EXPECT_EQ(0, add(0, u"a"));
  // After "b" and then "a" at 0, the list is a b. Inserting at 2, the count, appends "d".
  // Inserting "c" at 2 then gives a b c d.
  EXPECT_EQ(2, add(2, u"d"));
  EXPECT_EQ(2, add(2, u"c"));
  // 9 is past the count of 4, and -2 is below the -1 that means append. Neither adds an item, and
  // the count below stays 4.
  EXPECT_EQ(LB_ERR, add(9, u"x"));
  EXPECT_EQ(LB_ERR, add(-2, u"x"));
  EXPECT_EQ(4, SendMessageW(list, LB_GETCOUNT, 0, 0));
  EXPECT_EQ(u"a", itemOf(list, 0));
  EXPECT_EQ(u"d", itemOf(list, 3));
  EXPECT_EQ(u"<err>", itemOf(list, 4));
  // Item 2 is "c", so its length is 1 character.
  EXPECT_EQ(1, SendMessageW(list, LB_GETTEXTLEN, 2, 0));
  // Removing "b" leaves a c d. Index 3 is then out of range, so the second delete fails.
  EXPECT_EQ(3, SendMessageW(list, LB_DELETESTRING, 1, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_DELETESTRING, 3, 0));
  EXPECT_EQ(u"c", itemOf(list, 1));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(0, SendMessageW(list, LB_GETCOUNT, 0, 0));
}

// Control IDs 8 and 9 are the IDs the WM_COMMAND notifications later carry. Both lists hold the
// same four items.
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
  // The selection was "two" at index 2. Deleting index 0 shifts it to index 1.
  SendMessageW(single, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(1, SendMessageW(single, LB_GETCURSEL, 0, 0));

  EXPECT_EQ(LB_ERR, SendMessageW(multi, LB_SETCURSEL, 1, 0));
  // For LB_SETSEL, wParam is the new state and lParam is the item index.
  SendMessageW(multi, LB_SETSEL, TRUE, 1);
  SendMessageW(multi, LB_SETSEL, TRUE, 3);
  EXPECT_EQ(2, SendMessageW(multi, LB_GETSELCOUNT, 0, 0));
  int items[4] = {-1, -1, -1, -1};
  EXPECT_EQ(2, SendMessageW(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)));
  EXPECT_EQ(1, items[0]);
  EXPECT_EQ(3, items[1]);
  // The caret follows the item most recently passed to LB_SETSEL, here 3.
  EXPECT_EQ(3, SendMessageW(multi, LB_GETCARETINDEX, 0, 0));
  // An lParam of -1 applies the state to every item, so this clears them all.
  SendMessageW(multi, LB_SETSEL, FALSE, static_cast<LPARAM>(-1));
  EXPECT_EQ(0, SendMessageW(multi, LB_GETSELCOUNT, 0, 0));

  // Taps: a single list selects, a multiple list toggles; both report the change.
  pump();
  // Messages already queued are pumped and then cleared, so only the notifications from the taps
  // below are counted.
  seen.clear();
  int rowHeight = static_cast<int>(SendMessageW(single, LB_GETITEMHEIGHT, 0, 0));
  // Both lists start at y = 10. Adding half a row height aims at the middle of row 0. The multiple
  // list starts at x = 120, so x = 130 falls inside it, and the next two taps hit its rows 1 and
  // 3. Each tap sends one LBN_SELCHANGE, which makes the 3 changes counted.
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
  // The selection started at 0 from the tap. The two VK_DOWN key calls, once pumped, leave it one
  // row lower, at 1.
  key(VK_DOWN, false);
  key(VK_DOWN, true);
  pump();
  EXPECT_EQ(1, SendMessageW(single, LB_GETCURSEL, 0, 0));
}

TEST_F(SystemControls, ListTopIndexItemHeightExtentAndBars) {
  // The list is 60 pixels high and holds 10 items, so it has room to scroll.
  HWND list = child(u"LISTBOX", WS_VSCROLL | WS_HSCROLL, 10, 10, 100, 60, 8);
  for (int i = 0; i < 10; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
  // LB_SETTOPINDEX returns 0 on success. Index 10, which equals the count, and index -5 both fail
  // and leave the top index at 4.
  EXPECT_EQ(0, SendMessageW(list, LB_SETTOPINDEX, 4, 0));
  EXPECT_EQ(4, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETTOPINDEX, 10, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(-5), 0));
  EXPECT_EQ(4, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  // The vertical range ends at the count minus one (9), and the position equals the top index.
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(9, info.nMax);
  EXPECT_EQ(4, info.nPos);
  // The height goes in the low word of lParam. A height of 0 is rejected.
  EXPECT_EQ(0, SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(20, 0)));
  EXPECT_EQ(20, SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETITEMHEIGHT, 0, 0));
  // An extent of 300 pixels gives a horizontal range of 0 to 299.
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

TEST_F(SystemControls, OwnerDrawnListsAreMeasuredAndDrawnByTheirParent) {
  HWND owner = ownerParent();
  measureRequests.clear();
  // The HMENU argument of 31 is the control ID, and it comes back as CtlID in both the measure and
  // draw requests.
  HWND list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED, 10, 10, 100, 100, owner,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(31)), nullptr, nullptr);
  // Measured once, at creation.
  ASSERT_EQ(1u, measureRequests.size());
  EXPECT_EQ(static_cast<UINT>(ODT_LISTBOX), measureRequests[0].CtlType);
  EXPECT_EQ(31u, measureRequests[0].CtlID);
  // The item width asked for equals the list's width of 100. The list then reports 18 as its one
  // item height.
  EXPECT_EQ(100u, measureRequests[0].itemWidth);
  EXPECT_EQ(18, SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));

  // Without LBS_HASSTRINGS an item is its data: what is added is never read as text.
  for (ULONG_PTR data : {0xA0u, 0xA1u, 0xA2u}) SendMessageW(list, LB_ADDSTRING, 0, static_cast<LPARAM>(data));
  EXPECT_EQ(static_cast<LRESULT>(0xA1), SendMessageW(list, LB_GETITEMDATA, 1, 0));
  ULONG_PTR got[2] = {0, 0};
  EXPECT_EQ(static_cast<LRESULT>(sizeof(ULONG_PTR)), SendMessageW(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(got)));
  EXPECT_EQ(0xA2u, got[0]);
  // Index 3 is one past the three items.
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETITEMDATA, 3, 0));

  SendMessageW(list, LB_SETCURSEL, 1, 0);
  // Each of the three rows is drawn once, in order. Rows are stacked 18 pixels apart from client y
  // = 0, so item 1 spans 18 to 36.
  repaintWhole(list);
  ASSERT_EQ(3u, drawRequests.size());
  for (UINT i = 0; i < 3; ++i) {
    const DRAWITEMSTRUCT& d = drawRequests[i];
    EXPECT_EQ(static_cast<UINT>(ODT_LISTBOX), d.CtlType);
    EXPECT_EQ(31u, d.CtlID);
    EXPECT_EQ(list, d.hwndItem);
    EXPECT_EQ(i, d.itemID);
    EXPECT_EQ(0xA0u + i, d.itemData);
    EXPECT_EQ(static_cast<LONG>(18 * i), d.rcItem.top);
    EXPECT_EQ(static_cast<LONG>(18 * (i + 1)), d.rcItem.bottom);
    EXPECT_EQ(i == 1, (d.itemState & ODS_SELECTED) != 0) << i;
  }
  // What the parent drew is what shows, the selected row green.
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(20, 10 + 5));
  EXPECT_EQ(0x00FF00, VorkControl_ScreenPixel(20, 10 + 18 + 5));

  // With LBS_HASSTRINGS the items keep their text and their data apart.
  HWND texts = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 120, 10,
                               70, 100, owner, nullptr, nullptr, nullptr);
  SendMessageW(texts, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"kept"));
  EXPECT_EQ(u"kept", itemOf(texts, 0));
  // Data defaults to 0 and is set apart from the text, which stays readable.
  EXPECT_EQ(0, SendMessageW(texts, LB_GETITEMDATA, 0, 0));
  EXPECT_TRUE(SendMessageW(texts, LB_SETITEMDATA, 0, 77));
  EXPECT_EQ(77, SendMessageW(texts, LB_GETITEMDATA, 0, 0));
  DestroyWindow(owner);
}

TEST_F(SystemControls, ListsOfVariableHeightsLayOutHitTestAndScrollByEachItem) {
  HWND owner = ownerParent();
  measureRequests.clear();
  compareRequests.clear();
  // 100 pixels high at 10, 10; items without text, sorted by the parent, each as high as its data.
  HWND list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_OWNERDRAWVARIABLE | LBS_SORT,
                              10, 10, 100, 100, owner, reinterpret_cast<HMENU>(static_cast<uintptr_t>(32)), nullptr,
                              nullptr);
  // In a variable-height list there is no measure request at creation; one comes with each added
  // item.
  EXPECT_TRUE(measureRequests.empty());  // measured per item, not at creation
  // With LBS_SORT the new item's index depends on the parent's comparisons. For example, 30 lands
  // at index 1, between 10 and 40.
  for (ULONG_PTR data : {40u, 10u, 30u, 20u}) SendMessageW(list, LB_ADDSTRING, 0, static_cast<LPARAM>(data));

  // Each item measured as it went in, where it went: 40 | 10 40 | 10 30 40 | 10 20 30 40.
  std::vector<UINT> measuredAt;
  for (const MEASUREITEMSTRUCT& m : measureRequests) {
    EXPECT_EQ(static_cast<UINT>(ODT_LISTBOX), m.CtlType);
    EXPECT_EQ(32u, m.CtlID);
    measuredAt.push_back(m.itemID);
  }
  EXPECT_EQ((std::vector<UINT>{0, 0, 1, 1}), measuredAt);
  ASSERT_FALSE(compareRequests.empty());
  for (const COMPAREITEMSTRUCT& c : compareRequests) {
    EXPECT_EQ(list, c.hwndItem);
    EXPECT_EQ(32u, c.CtlID);
    // In every comparison the incoming item is on the itemID1 side, with index -1.
    EXPECT_EQ(static_cast<UINT>(-1), c.itemID1);  // the new item first
    EXPECT_NE(c.itemData1, c.itemData2);
  }
  for (int i = 0; i < 4; ++i) {
    // After sorting, item i holds data 10 × (i + 1) and has that height, 10 to 40.
    EXPECT_EQ(static_cast<LRESULT>(10 * (i + 1)), SendMessageW(list, LB_GETITEMDATA, i, 0));
    EXPECT_EQ(10 * (i + 1), SendMessageW(list, LB_GETITEMHEIGHT, i, 0));
  }
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_GETITEMHEIGHT, 4, 0));

  // Rows stacked by their own heights; hit-testing finds the row under the point.
  repaintWhole(list);
  std::vector<std::pair<LONG, LONG>> rows;
  for (const DRAWITEMSTRUCT& d : drawRequests) rows.emplace_back(d.rcItem.top, d.rcItem.bottom);
  // Each row's top is the sum of the heights above it. The four rows total exactly the 100-pixel
  // height.
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{0, 10}, {10, 30}, {30, 60}, {60, 100}}), rows);
  // Row 1 ends at pixel 29 and row 2 begins at 30.
  for (auto [y, item] : {std::pair{5, 0}, {29, 1}, {30, 2}, {99, 3}})
    EXPECT_EQ(item, SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(20, y))) << y;
  // Screen y 75 is client y 65, which falls in row 3 (60 to 100).
  tap(20, 10 + 65);
  EXPECT_EQ(3, SendMessageW(list, LB_GETCURSEL, 0, 0));

  // A fifth item makes 150 pixels: the bottom is reached with items 3 and 4 showing (40 + 50).
  SendMessageW(list, LB_ADDSTRING, 0, 50);
  SendMessageW(list, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(3, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  repaintWhole(list);
  ASSERT_EQ(2u, drawRequests.size());
  EXPECT_EQ(3u, drawRequests[0].itemID);
  EXPECT_EQ(40, drawRequests[1].rcItem.top);
  EXPECT_EQ(90, drawRequests[1].rcItem.bottom);
  EXPECT_EQ(4, SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(20, 45)));
  // Choosing a row scrolls no further than it needs to bring it whole into view.
  SendMessageW(list, LB_SETTOPINDEX, 0, 0);
  SendMessageW(list, LB_SETCURSEL, 4, 0);
  EXPECT_EQ(3, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  EXPECT_EQ(1, SendMessageW(list, LB_GETTOPINDEX, 0, 0));

  // Heights set per item, within 1 to 255, only for items there are.
  EXPECT_EQ(0, SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(15, 0)));
  EXPECT_EQ(15, SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(20, SendMessageW(list, LB_GETITEMHEIGHT, 1, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETITEMHEIGHT, 5, MAKELPARAM(15, 0)));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(256, 0)));
  // Deleting item 0 drops its height with it. The 20-pixel item becomes item 0.
  SendMessageW(list, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(20, SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  DestroyWindow(owner);
}

TEST_F(SystemControls, OwnerDrawnSortedListsWithTextsSortByTextNotByTheParent) {
  HWND owner = ownerParent();
  compareRequests.clear();
  HWND list = CreateWindowExW(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_SORT,
                              10, 10, 100, 100, owner, nullptr, nullptr, nullptr);
  for (const char16_t* text : {u"pear", u"apple", u"fig"})
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // With LBS_HASSTRINGS the list compares the texts itself and asks the parent nothing.
  EXPECT_TRUE(compareRequests.empty());
  EXPECT_EQ(u"apple", itemOf(list, 0));
  EXPECT_EQ(u"pear", itemOf(list, 2));
  EXPECT_EQ(18, SendMessageW(list, LB_GETITEMHEIGHT, 2, 0));  // a text's address is no height
  DestroyWindow(owner);
}

}  // namespace
