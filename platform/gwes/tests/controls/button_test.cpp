// The button class: check states, clicks by pointer, key and focus, and drawing.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(SystemControls, ButtonClicksCheckTheAutoStylesAndReachTheParent) {
  struct Case {
    DWORD style;
    UINT afterOneTap;
    UINT afterTwoTaps;
  } cases[] = {
      {BS_PUSHBUTTON, BST_UNCHECKED, BST_UNCHECKED},
      {BS_CHECKBOX, BST_UNCHECKED, BST_UNCHECKED},  // the owner decides
      {BS_AUTOCHECKBOX, BST_CHECKED, BST_UNCHECKED},
      {BS_AUTO3STATE, BST_CHECKED, BST_INDETERMINATE},
      {BS_AUTORADIOBUTTON, BST_CHECKED, BST_CHECKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    HWND b = child(u"BUTTON", c.style, 10, 10, 80, 20, 42, u"Go");
    pump();
    seen.clear();
    tap(20, 20);
    EXPECT_EQ(c.afterOneTap, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
    tap(20, 20);
    EXPECT_EQ(c.afterTwoTaps, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
    auto commands = take(WM_COMMAND);
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ(MAKEWPARAM(42, BN_CLICKED), commands[0].wParam);
    EXPECT_EQ(reinterpret_cast<LPARAM>(b), commands[0].lParam);
    DestroyWindow(b);
  }
}

TEST_F(SystemControls, PressReleasedOutsideIsNoClickAndSpaceClicks) {
  HWND b = child(u"BUTTON", BS_AUTOCHECKBOX, 10, 10, 80, 20, 7, u"Box");
  pump();
  seen.clear();
  pointer(MOUSEEVENTF_LEFTDOWN, 20, 20);
  pointer(MOUSEEVENTF_LEFTUP, 150, 200);
  pump();
  EXPECT_TRUE(take(WM_COMMAND).empty());
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
  EXPECT_EQ(b, GetFocus());  // the press took the focus
  key(VK_SPACE, false);
  key(VK_SPACE, true);
  pump();
  EXPECT_EQ(1u, take(WM_COMMAND).size());
  EXPECT_EQ(BST_CHECKED, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
}

TEST_F(SystemControls, RadioButtonsShareTheCheckAndReportFocusAsAClick) {
  HWND a = child(u"BUTTON", BS_AUTORADIOBUTTON, 10, 10, 80, 20, 1, u"A");
  HWND b = child(u"BUTTON", BS_AUTORADIOBUTTON, 10, 40, 80, 20, 2, u"B");
  HWND plain = child(u"BUTTON", BS_RADIOBUTTON, 10, 70, 80, 20, 3, u"C");
  pump();
  tap(20, 20);
  tap(20, 50);
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(a, BM_GETCHECK, 0, 0)));
  EXPECT_EQ(BST_CHECKED, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
  seen.clear();
  // Focus given by the program: the plain radio button reports a click but keeps its check.
  SetFocus(plain);
  auto commands = take(WM_COMMAND);
  ASSERT_EQ(1u, commands.size());
  EXPECT_EQ(MAKEWPARAM(3, BN_CLICKED), commands[0].wParam);
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(plain, BM_GETCHECK, 0, 0)));
  // Setting the check by message reports nothing; pushing buttons have no check.
  SendMessageW(plain, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_TRUE(take(WM_COMMAND).empty());
  EXPECT_EQ(BST_CHECKED, static_cast<UINT>(SendMessageW(plain, BM_GETCHECK, 0, 0)));
  HWND push = child(u"BUTTON", BS_PUSHBUTTON, 100, 10, 80, 20, 4, u"P");
  SendMessageW(push, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(push, BM_GETCHECK, 0, 0)));
}

TEST_F(SystemControls, ButtonsDrawTheirFaceMarkAndText) {
  HWND push = child(u"BUTTON", BS_PUSHBUTTON, 10, 10, 80, 24, 1, u"OK");
  HWND check = child(u"BUTTON", BS_AUTOCHECKBOX, 10, 50, 80, 20, 2, u"");
  pump();
  UpdateWindow(top);
  // Push: light top-left edge, dark bottom-right edge, face inside.
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_BTNHIGHLIGHT)), VorkControl_ScreenPixel(10, 10));
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_3DDKSHADOW)), VorkControl_ScreenPixel(89, 33));
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_BTNFACE)), VorkControl_ScreenPixel(14, 13));
  // Check box: an empty white box, then a tick once clicked.
  int boxTop = 50 + (20 - 13) / 2;
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_WINDOW)), VorkControl_ScreenPixel(12 + 6, boxTop + 6));
  SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
  UpdateWindow(check);
  int ink = 0;
  for (int y = boxTop + 1; y < boxTop + 12; ++y)
    for (int x = 13; x < 24; ++x) ink += VorkControl_ScreenPixel(x, y) == static_cast<int32_t>(GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_GT(ink, 10);
  (void)push;
}

TEST_F(SystemControls, OwnerDrawnButtonsAreDrawnByTheirParent) {
  HWND owner = ownerParent();
  HWND button = CreateWindowExW(0, u"BUTTON", u"Draw me", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 60, 20, owner,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(77)), nullptr, nullptr);
  drawRequests.clear();
  pump();
  UpdateWindow(button);
  ASSERT_FALSE(drawRequests.empty());
  DRAWITEMSTRUCT first = drawRequests.back();
  EXPECT_EQ(static_cast<UINT>(ODT_BUTTON), first.CtlType);
  EXPECT_EQ(77u, first.CtlID);
  EXPECT_EQ(button, first.hwndItem);
  EXPECT_EQ(static_cast<UINT>(ODA_DRAWENTIRE), first.itemAction);
  EXPECT_EQ(0u, first.itemState & ODS_SELECTED);
  EXPECT_EQ(60, first.rcItem.right);
  EXPECT_EQ(20, first.rcItem.bottom);
  // What the parent drew is what shows: no face or caption of the system's over it.
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(10, 10));
  EXPECT_EQ(0xFF0000, VorkControl_ScreenPixel(40, 20));
  // Held down, it is drawn selected; disabled, it says so; clicks still reach the parent.
  pointer(MOUSEEVENTF_LEFTDOWN, 40, 20);
  pump();
  EXPECT_NE(0u, drawRequests.back().itemState & ODS_SELECTED);
  EXPECT_EQ(0x00FF00, VorkControl_ScreenPixel(40, 20));
  pointer(MOUSEEVENTF_LEFTUP, 40, 20);
  pump();
  EXPECT_EQ(0u, drawRequests.back().itemState & ODS_SELECTED);
  EnableWindow(button, FALSE);
  pump();
  EXPECT_NE(0u, drawRequests.back().itemState & ODS_DISABLED);
  DestroyWindow(owner);
}

TEST_F(SystemControls, GroupBoxesDrawAnEtchedFrameThroughTheirCaption) {
  HWND group = child(u"BUTTON", BS_GROUPBOX, 10, 100, 150, 80, 3, u"Meter");
  HWND empty = child(u"BUTTON", BS_GROUPBOX, 170, 100, 60, 80, 4, u"");
  pump();
  UpdateWindow(group);
  UpdateWindow(empty);
  auto shadow = static_cast<int32_t>(GetSysColor(COLOR_BTNSHADOW));
  auto light = static_cast<int32_t>(GetSysColor(COLOR_BTNHIGHLIGHT));
  // The left side and the bottom: a shadow line with a light one inside it.
  EXPECT_EQ(shadow, VorkControl_ScreenPixel(10, 150));
  EXPECT_EQ(light, VorkControl_ScreenPixel(11, 150));
  EXPECT_EQ(shadow, VorkControl_ScreenPixel(80, 178));
  EXPECT_EQ(light, VorkControl_ScreenPixel(80, 179));
  // The top runs at mid caption, broken by the caption near the left, unbroken further right.
  int topLine = -1;
  for (int y = 100; y < 120 && topLine < 0; ++y)
    if (VorkControl_ScreenPixel(140, y) == shadow) topLine = y;
  ASSERT_GT(topLine, 100);
  int ink = 0;
  for (int y = 100; y < topLine + 8; ++y)
    for (int x = 18; x < 60; ++x) ink += VorkControl_ScreenPixel(x, y) == static_cast<int32_t>(GetSysColor(COLOR_BTNTEXT));
  EXPECT_GT(ink, 5);
  EXPECT_NE(shadow, VorkControl_ScreenPixel(30, topLine));  // the caption covers the line there
  // Without a caption the frame starts at the top.
  EXPECT_EQ(shadow, VorkControl_ScreenPixel(200, 100));
}

}  // namespace
