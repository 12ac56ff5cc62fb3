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

// The codes the parent got from the box since the journal was last taken.
std::vector<int> notificationsOf(std::vector<MSG> commands) {
  std::vector<int> codes;
  for (const MSG& m : commands) codes.push_back(HIWORD(m.wParam));
  return codes;
}

TEST_F(SystemControls, EditableComboReportsTypingButNotItsOwnWrites) {
  HWND combo = child(u"COMBOBOX", CBS_DROPDOWN, 10, 10, 120, 100, 12);
  for (const char16_t* t : {u"alpha", u"beta", u"gamma"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  SetFocus(combo);
  ASSERT_EQ(info.hwndItem, GetFocus());
  seen.clear();

  // Typing: the update before the field shows it, the change after.
  key('Q', false);
  key('Q', true);
  pump();
  EXPECT_EQ(u"q", textOf(combo));
  EXPECT_EQ((std::vector<int>{CBN_EDITUPDATE, CBN_EDITCHANGE}), notificationsOf(take(WM_COMMAND)));

  // Choosing by program, by the keys at the field and by a tap on the list fills the field
  // without reporting it as typing.
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(u"alpha", textOf(info.hwndItem));
  EXPECT_TRUE(take(WM_COMMAND).empty());
  key(VK_DOWN, false);
  key(VK_DOWN, true);
  pump();
  EXPECT_EQ(1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(u"beta", textOf(info.hwndItem));
  EXPECT_EQ(info.hwndItem, GetFocus());
  EXPECT_EQ((std::vector<int>{CBN_SELCHANGE}), notificationsOf(take(WM_COMMAND)));
  // The chosen text is selected, so typing replaces it.
  DWORD start = 9, end = 9;
  EXPECT_EQ(MAKELONG(0, 4), SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                                         reinterpret_cast<LPARAM>(&end)));
  EXPECT_EQ(0u, start);
  EXPECT_EQ(4u, end);

  // The button drops the list (a tap on the field only places the caret).
  tap(10 + (info.rcButton.left + info.rcButton.right) / 2, 10 + (info.rcButton.top + info.rcButton.bottom) / 2);
  RECT list;
  GetWindowRect(info.hwndList, &list);
  int row = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
  tap(20, list.top + 1 + 2 * row + row / 2);
  EXPECT_EQ(u"gamma", textOf(info.hwndItem));
  EXPECT_EQ((std::vector<int>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP}), notificationsOf(take(WM_COMMAND)));
}

TEST_F(SystemControls, ComboTextAndEditSelectionMessages) {
  HWND editable = child(u"COMBOBOX", CBS_DROPDOWN, 10, 10, 120, 100, 12);
  HWND fixed = child(u"COMBOBOX", CBS_DROPDOWNLIST, 10, 60, 120, 100, 13);
  for (HWND combo : {editable, fixed})
    for (const char16_t* t : {u"north", u"south"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(editable, &info));

  // The editable box's text is its field's.
  EXPECT_TRUE(SetWindowTextW(editable, u"north-east"));
  EXPECT_EQ(u"north-east", textOf(info.hwndItem));
  EXPECT_EQ(u"north-east", textOf(editable));
  EXPECT_EQ(10, GetWindowTextLengthW(editable));
  EXPECT_EQ(-1, SendMessageW(editable, CB_GETCURSEL, 0, 0));  // text alone chooses nothing

  // Selections in the field; -1 as the end runs to the end, -1 as the start drops it.
  struct {
    int start, end;
    DWORD expected;
  } selections[] = {{2, 5, MAKELONG(2, 5)}, {0, -1, MAKELONG(0, 10)}, {4, 40, MAKELONG(4, 10)}, {-1, 0, MAKELONG(10, 10)}};
  for (const auto& s : selections) {
    EXPECT_TRUE(SendMessageW(editable, CB_SETEDITSEL, 0, MAKELPARAM(s.start, s.end)));
    EXPECT_EQ(static_cast<LRESULT>(s.expected), SendMessageW(editable, CB_GETEDITSEL, 0, 0)) << s.start << ".." << s.end;
  }

  // The limit holds typing.
  EXPECT_TRUE(SendMessageW(editable, CB_LIMITTEXT, 3, 0));
  SetWindowTextW(editable, u"");
  SetFocus(editable);
  for (BYTE k : {'A', 'B', 'C', 'D'}) {
    key(k, false);
    key(k, true);
  }
  pump();
  EXPECT_EQ(u"abc", textOf(editable));

  // A drop-down list has no field: its text is the chosen item's.
  for (UINT message : {CB_LIMITTEXT, CB_GETEDITSEL, CB_SETEDITSEL})
    EXPECT_EQ(CB_ERR, SendMessageW(fixed, message, 0, 0)) << message;
  EXPECT_EQ(u"", textOf(fixed));
  SendMessageW(fixed, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(u"south", textOf(fixed));
  EXPECT_EQ(5, GetWindowTextLengthW(fixed));
  WCHAR small[3];
  EXPECT_EQ(2, GetWindowTextW(fixed, small, 3));
  EXPECT_EQ(u"so", std::u16string(small));
}

TEST_F(SystemControls, OwnerDrawnComboAsksItsParentForTheFieldAndTheItems) {
  HWND owner = ownerParent();
  measureRequests.clear();
  HWND combo = CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                               10, 10, 120, 100, owner, reinterpret_cast<HMENU>(static_cast<uintptr_t>(41)), nullptr,
                               nullptr);
  // The list's items and the selection field (-1) are measured as the box's.
  ASSERT_EQ(2u, measureRequests.size());
  std::vector<UINT> measured;
  for (const MEASUREITEMSTRUCT& m : measureRequests) {
    EXPECT_EQ(static_cast<UINT>(ODT_COMBOBOX), m.CtlType);
    EXPECT_EQ(41u, m.CtlID);
    measured.push_back(m.itemID);
  }
  EXPECT_EQ((std::vector<UINT>{0u, static_cast<UINT>(-1)}), measured);
  EXPECT_EQ(18, SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
  RECT r;
  GetWindowRect(combo, &r);
  EXPECT_EQ(18 + 6, r.bottom - r.top);

  for (const char16_t* t : {u"one", u"two"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_TRUE(SendMessageW(combo, CB_SETITEMDATA, 1, 0xB1));
  EXPECT_EQ(0xB1, SendMessageW(combo, CB_GETITEMDATA, 1, 0));
  SendMessageW(combo, CB_SETCURSEL, 1, 0);
  repaintWhole(combo);
  ASSERT_EQ(1u, drawRequests.size());
  const DRAWITEMSTRUCT& field = drawRequests[0];
  EXPECT_EQ(static_cast<UINT>(ODT_COMBOBOX), field.CtlType);
  EXPECT_EQ(combo, field.hwndItem);
  EXPECT_EQ(1u, field.itemID);
  EXPECT_EQ(0xB1u, field.itemData);
  EXPECT_NE(0u, field.itemState & ODS_COMBOBOXEDIT);
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(20, 20));  // the parent's drawing, inside the frame

  // The dropped list's items come as the box's too, without the field's flag.
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  drawRequests.clear();
  UpdateWindow(info.hwndList);
  ASSERT_EQ(2u, drawRequests.size());
  for (UINT i = 0; i < 2; ++i) {
    EXPECT_EQ(static_cast<UINT>(ODT_COMBOBOX), drawRequests[i].CtlType);
    EXPECT_EQ(41u, drawRequests[i].CtlID);
    EXPECT_EQ(combo, drawRequests[i].hwndItem);
    EXPECT_EQ(i, drawRequests[i].itemID);
    EXPECT_EQ(0u, drawRequests[i].itemState & ODS_COMBOBOXEDIT);
    EXPECT_EQ(i == 1, (drawRequests[i].itemState & ODS_SELECTED) != 0);
  }
  DestroyWindow(owner);
}

TEST_F(SystemControls, OwnerDrawnComboOfVariableHeightsHasEachItemMeasuredAsTheBoxs) {
  HWND owner = ownerParent();
  measureRequests.clear();
  HWND combo = CreateWindowExW(0, u"COMBOBOX", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, 10,
                               10, 120, 100, owner, reinterpret_cast<HMENU>(static_cast<uintptr_t>(42)), nullptr, nullptr);
  for (ULONG_PTR data : {12u, 24u}) SendMessageW(combo, CB_ADDSTRING, 0, static_cast<LPARAM>(data));
  // The field (-1) at creation, then each item as it goes in.
  std::vector<UINT> measured;
  for (const MEASUREITEMSTRUCT& m : measureRequests) {
    EXPECT_EQ(static_cast<UINT>(ODT_COMBOBOX), m.CtlType);
    EXPECT_EQ(42u, m.CtlID);
    measured.push_back(m.itemID);
  }
  EXPECT_EQ((std::vector<UINT>{static_cast<UINT>(-1), 0u, 1u}), measured);
  EXPECT_EQ(12, SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(24, SendMessageW(combo, CB_GETITEMHEIGHT, 1, 0));
  EXPECT_EQ(static_cast<LRESULT>(24), SendMessageW(combo, CB_GETITEMDATA, 1, 0));
  DestroyWindow(owner);
}

}  // namespace
