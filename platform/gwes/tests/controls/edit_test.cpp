// The edit class: typing, selecting, replacing with undo, limits and passwords, taps.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(SystemControls, EditTypingDeletingAndSelectingThroughKeys) {
  HWND edit = child(u"EDIT", ES_AUTOHSCROLL, 10, 10, 150, 20, 5);
  pump();
  SetFocus(edit);
  seen.clear();
  for (BYTE k : {BYTE('A'), BYTE('B'), BYTE('C')}) {
    key(k, false);
    key(k, true);
  }
  pump();
  EXPECT_EQ(u"abc", textOf(edit));
  EXPECT_EQ(3u, take(WM_COMMAND).size());  // one change each
  // Left, Shift+Left selects "b"; typing replaces it; Backspace and Delete remove one each.
  key(VK_LEFT, false);
  key(VK_LEFT, true);
  key(VK_SHIFT, false);
  key(VK_LEFT, false);
  key(VK_LEFT, true);
  key(VK_SHIFT, true);
  pump();
  DWORD start = 9, end = 9;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(1u, start);
  EXPECT_EQ(2u, end);
  key('X', false);
  key('X', true);
  pump();
  EXPECT_EQ(u"axc", textOf(edit));
  key(VK_BACK, false);
  key(VK_BACK, true);
  key(VK_DELETE, false);
  key(VK_DELETE, true);
  pump();
  EXPECT_EQ(u"a", textOf(edit));
  auto commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(MAKEWPARAM(5, EN_CHANGE), commands.back().wParam);
  // Enter adds nothing to a single line; read-only text takes no typing.
  key(VK_RETURN, false);
  key(VK_RETURN, true);
  SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
  key('Q', false);
  key('Q', true);
  pump();
  EXPECT_EQ(u"a", textOf(edit));
  EXPECT_TRUE(take(WM_COMMAND).empty());
}

TEST_F(SystemControls, EditSelectionReplaceUndoLimitAndPassword) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5);
  SetWindowTextW(edit, u"one\r\ntwo\r\nthree");
  EXPECT_EQ(3, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
  EXPECT_EQ(5, SendMessageW(edit, EM_LINEINDEX, 1, 0));
  EXPECT_EQ(3, SendMessageW(edit, EM_LINELENGTH, 5, 0));
  EXPECT_EQ(2, SendMessageW(edit, EM_LINEFROMCHAR, 11, 0));
  struct Case {
    int start, end;
    DWORD wantStart, wantEnd;
  } cases[] = {{5, 8, 5, 8}, {0, -1, 0, 15}, {-1, 0, 15, 15}, {3, 100, 3, 15}, {8, 5, 5, 8}};
  for (const Case& c : cases) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.start), static_cast<LPARAM>(c.end));
    LRESULT both = SendMessageW(edit, EM_GETSEL, 0, 0);
    EXPECT_EQ(c.wantStart, LOWORD(both)) << c.start << " " << c.end;
    EXPECT_EQ(c.wantEnd, HIWORD(both)) << c.start << " " << c.end;
  }
  SendMessageW(edit, EM_SETSEL, 5, 8);
  seen.clear();
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"2"));
  EXPECT_EQ(u"one\r\n2\r\nthree", textOf(edit));
  EXPECT_EQ(1u, take(WM_COMMAND).size());
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(u"one\r\ntwo\r\nthree", textOf(edit));
  // Not undoable: nothing to undo afterwards.
  SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  SendMessageW(edit, EM_SETSEL, 0, 0);
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u">"));
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  // The limit cuts what is inserted; 0 means as much as can be.
  SetWindowTextW(edit, u"");
  SendMessageW(edit, EM_LIMITTEXT, 4, 0);
  EXPECT_EQ(4, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"abcdef"));
  EXPECT_EQ(u"abcd", textOf(edit));
  SendMessageW(edit, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(0x7FFFFFFE, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  // Password characters change what is shown, never the text; margins are kept.
  SendMessageW(edit, EM_SETPASSWORDCHAR, '*', 0);
  EXPECT_EQ('*', SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0));
  EXPECT_EQ(u"abcd", textOf(edit));
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(3, 4));
  EXPECT_EQ(MAKELONG(3, 4), SendMessageW(edit, EM_GETMARGINS, 0, 0));
  HWND secret = child(u"EDIT", ES_PASSWORD, 10, 80, 100, 20, 6);
  EXPECT_EQ('*', SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0));
}

TEST_F(SystemControls, EditTapPlacesTheCaretAndEnterBreaksMultiLineText) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5, u"abcdef");
  pump();
  tap(11, 12);  // before the first character
  EXPECT_EQ(edit, GetFocus());
  EXPECT_EQ(0, LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)));
  tap(150, 12);  // right of the text: the end of the line
  EXPECT_EQ(6, LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)));
  key(VK_RETURN, false);
  key(VK_RETURN, true);
  key('G', false);
  key('G', true);
  pump();
  EXPECT_EQ(u"abcdef\r\ng", textOf(edit));
  EXPECT_EQ(2, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
  // The text is drawn: some ink in the first line.
  UpdateWindow(edit);
  int ink = 0;
  for (int x = 11; x < 60; ++x)
    for (int y = 10; y < 24; ++y) ink += VorkControl_ScreenPixel(x, y) != static_cast<int32_t>(GetSysColor(COLOR_WINDOW));
  EXPECT_GT(ink, 10);
}

}  // namespace
