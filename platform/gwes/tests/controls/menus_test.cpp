// Popup menus: choosing by key and by tap, and the owner keeping activation and focus.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// A menu used on a shell leaves the shell active, with the focus it had (a child or none):
// the shell sees no deactivation, the child no loss of focus, and keys typed afterwards
// reach the shell's thread.
TEST_F(WindowSystem, AMenuLeavesItsOwnerActiveWithItsFocus) {
  HWND shell = make(WS_VISIBLE, 0, 0, 240, 320);
  HWND field = make(WS_CHILD | WS_VISIBLE, 10, 200, 100, 30, shell);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 101, u"One");
  AppendMenuW(menu, MF_STRING, 102, u"Two");
  struct Case {
    bool focusedChild;
    bool byTap;
    UINT want;
  } cases[] = {{false, false, 102}, {true, false, 102}, {false, true, 101}, {true, true, 101}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "focused child " << c.focusedChild << ", by tap " << c.byTap);
    SetActiveWindow(shell);
    SetFocus(c.focusedChild ? field : nullptr);
    pump();
    seen.clear();
    // Queued before the menu shows: taken by its loop.
    if (c.byTap) {
      sendPointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 40, 50 + 10);  // the first row
      sendPointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP, 40, 50 + 10);
    } else {
      tap(VK_DOWN);
      tap(VK_DOWN);
      tap(VK_RETURN);
    }
    UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD, 20, 50, shell, nullptr));
    EXPECT_EQ(c.want, chosen);
    EXPECT_EQ(shell, GetActiveWindow());
    EXPECT_EQ(shell, GetForegroundWindow());
    EXPECT_EQ(c.focusedChild ? field : nullptr, GetFocus());
    EXPECT_FALSE(received(WM_ACTIVATE));
    EXPECT_FALSE(received(WM_KILLFOCUS));
    // The next key reaches the shell's thread, addressed to the focus or the shell.
    tap('A');
    bool reached = false;
    for (const MSG& m : pump()) reached |= m.message == WM_KEYDOWN && m.hwnd == (c.focusedChild ? field : shell);
    EXPECT_TRUE(reached);
  }
  DestroyMenu(menu);
}

// The control interface chooses in the open menu by id, from another thread, as a test does;
// what cannot be chosen leaves the menu open.
TEST_F(WindowSystem, TheControlInterfaceChoosesAMenuItemById) {
  HWND shell = make(WS_VISIBLE, 0, 0, 240, 320);
  HMENU more = CreatePopupMenu();
  AppendMenuW(more, MF_STRING, 201, u"Deeper");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 101, u"One");
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 102, u"Greyed");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(more), u"More");
  EXPECT_EQ(0, VorkControl_ChooseMenuItem(101));  // no menu open
  struct Case {
    std::vector<unsigned> tries;  // the last one is taken
    UINT want;
  } cases[] = {{{101}, 101}, {{102, 999, 201}, 201}, {{0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<int> answers;
    std::thread tester([&] {
      for (unsigned id : c.tries) {
        int answer;
        while ((answer = VorkControl_ChooseMenuItem(id)) == 0 && id == c.tries.back()) std::this_thread::yield();
        answers.push_back(answer);
      }
    });
    UINT chosen = static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD, 20, 50, shell, nullptr));
    tester.join();
    EXPECT_EQ(c.want, chosen);
    ASSERT_EQ(c.tries.size(), answers.size());
    for (size_t i = 0; i + 1 < answers.size(); ++i) EXPECT_EQ(0, answers[i]);
    EXPECT_EQ(1, answers.back());
    EXPECT_EQ(nullptr, FindWindowW(u"PopupMenu", nullptr));
  }
  DestroyMenu(menu);
}

// The control interface opens a menu for a window on the window's thread, tells which menu is
// open, and the choice reaches the owner as from a tap.
TEST_F(WindowSystem, TheControlInterfaceOpensAMenuAndTellsWhichIsOpen) {
  HWND shell = make(WS_VISIBLE, 0, 0, 240, 320);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 101, u"One");
  EXPECT_EQ(nullptr, VorkControl_CurrentMenu());
  EXPECT_EQ(0, VorkControl_ShowMenu(shell, reinterpret_cast<HMENU>(0x1234), 20, 50));
  EXPECT_EQ(0, VorkControl_ShowMenu(reinterpret_cast<HWND>(0x1234), menu, 20, 50));

  ASSERT_EQ(1, VorkControl_ShowMenu(shell, menu, 20, 50));
  EXPECT_EQ(nullptr, VorkControl_CurrentMenu());  // opens when the shell's thread gets to it
  bool opened = false;
  std::thread tester = chooseOnceOpen(menu, 101, opened);
  seen.clear();
  pump();
  tester.join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(nullptr, VorkControl_CurrentMenu());
  int commands = 0;
  for (const MSG& m : seen) commands += m.hwnd == shell && m.message == WM_COMMAND && m.wParam == 101 && m.lParam == 0;
  EXPECT_EQ(1, commands);
  DestroyMenu(menu);
}

}  // namespace
