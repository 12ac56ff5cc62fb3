// The command bar's menu strip driven through the control interface: a top-level item's
// drop-down menu, and a plain top-level item.
#include <gtest/gtest.h>

#include <thread>

#include "commctrl.h"
#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, TheControlInterfaceOpensACommandBarsMenus) {
  HWND shell = make(WS_VISIBLE, 0, 0, 240, 320);
  HWND bar = CommandBar_Create(nullptr, shell, 5);
  ASSERT_NE(nullptr, bar);
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, 301, u"Open");
  AppendMenuW(file, MF_STRING, 302, u"Save");
  HMENU strip = CreateMenu();
  AppendMenuW(strip, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"File");
  AppendMenuW(strip, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(strip, MF_STRING, 400, u"Help");
  EXPECT_EQ(0, VorkControl_OpenMenuBarItem(bar, 0));  // no menu strip yet
  ASSERT_TRUE(CommandBar_InsertMenubarEx(bar, nullptr, reinterpret_cast<LPWSTR>(strip), 0));
  for (int missing : {1, 3, -1}) EXPECT_EQ(0, VorkControl_OpenMenuBarItem(bar, missing)) << missing;
  EXPECT_EQ(0, VorkControl_OpenMenuBarItem(shell, 0));  // no bar

  struct Case {
    int position;
    HMENU drops;  // the menu that opens, if any
    unsigned id;  // what is chosen and reaches the shell
  } cases[] = {{0, file, 302}, {2, nullptr, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ASSERT_EQ(1, VorkControl_OpenMenuBarItem(bar, c.position));
    bool opened = true;
    std::thread tester;
    if (c.drops) tester = chooseOnceOpen(c.drops, c.id, opened);
    seen.clear();
    pump();
    if (tester.joinable()) tester.join();
    EXPECT_TRUE(opened);
    int commands = 0;
    for (const MSG& m : seen)
      commands += m.hwnd == shell && m.message == WM_COMMAND && LOWORD(m.wParam) == c.id && m.lParam == reinterpret_cast<LPARAM>(bar);
    EXPECT_EQ(1, commands);
  }
  DestroyWindow(shell);
  DestroyMenu(strip);
}

}  // namespace
