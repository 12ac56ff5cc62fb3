// Pointer input: hit testing, double clicks and the cursor query.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, PointerInputIsHitTestedAndMakesDoubleClicks) {
  HWND top = make(WS_VISIBLE, 0, 40, 240, 200);
  HWND child = make(WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, top);
  // A disabled child takes no pointer input, so presses over it go to the parent.
  HWND off = make(WS_CHILD | WS_VISIBLE | WS_DISABLED, 100, 20, 50, 50, top);
  (void)off;
  pump();
  // The clock scale is 1 here and is raised only around the later Sleep that must outlast the
  // double-click time.
  VorkControl_SetClockScale(1);
  pointer(MOUSEEVENTF_MOVE, 30, 70);
  pointer(MOUSEEVENTF_LEFTDOWN);
  pointer(MOUSEEVENTF_LEFTUP);
  pointer(MOUSEEVENTF_LEFTDOWN);
  pointer(MOUSEEVENTF_LEFTUP);
  pointer(MOUSEEVENTF_MOVE, 120, 70);  // over the disabled child: its parent gets it
  pointer(MOUSEEVENTF_RIGHTDOWN);
  std::vector<MSG> mouse;
  for (const MSG& m : pump()) {
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) mouse.push_back(m);
  }
  // There are seven messages: move, down, up, double click, up, a move over the disabled child,
  // and a right press. The double click replaces the second WM_LBUTTONDOWN. Screen (30, 70) less
  // the child origin (20, 60) gives (10, 10). Over the disabled child, top gets (120, 70 - 40).
  ASSERT_EQ(7u, mouse.size());
  EXPECT_EQ(child, mouse[0].hwnd);
  EXPECT_EQ(MAKELPARAM(10, 10), mouse[0].lParam);
  EXPECT_EQ(WM_LBUTTONDOWN, mouse[1].message);
  EXPECT_EQ(static_cast<WPARAM>(MK_LBUTTON), mouse[1].wParam);
  EXPECT_EQ(WM_LBUTTONDBLCLK, mouse[3].message);
  EXPECT_EQ(top, mouse[5].hwnd);
  EXPECT_EQ(MAKELPARAM(120, 30), mouse[5].lParam);
  EXPECT_EQ(WM_RBUTTONDOWN, mouse[6].message);
  pointer(MOUSEEVENTF_RIGHTUP);

  // Far apart, or too late, two presses are two presses.
  pointer(MOUSEEVENTF_MOVE, 30, 70);
  // Down and up in one call make one click. The next click, 30 pixels away on each axis, does not
  // pair with it.
  pointer(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
  pointer(MOUSEEVENTF_MOVE, 60, 100);
  pointer(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
  // The Sleep past GetDoubleClickTime runs under scale 100. The third click lands where the second
  // did yet still counts as a single press.
  VorkControl_SetClockScale(100);
  Sleep(GetDoubleClickTime() + 100);
  pointer(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
  VorkControl_SetClockScale(1);
  int doubles = 0, singles = 0;
  for (const MSG& m : pump()) {
    doubles += m.message == WM_LBUTTONDBLCLK;
    singles += m.message == WM_LBUTTONDOWN;
  }
  EXPECT_EQ(0, doubles);
  EXPECT_EQ(3, singles);

  // Normalised coordinates: 65535 is the last pixel.
  INPUT input{};
  input.type = INPUT_MOUSE;
  // Absolute x 65535 maps to the last pixel, 239 on the 240-wide screen.
  input.mi = MOUSEINPUT{65535, 0, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
  SendInput(1, &input, sizeof input);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(239, p.x);
  // A size that is not sizeof(INPUT) sends nothing and returns 0.
  EXPECT_EQ(0u, SendInput(1, &input, sizeof input - 1));
  pump();
}

TEST_F(ControlServices, PointerMessagesAskForTheCursorWithTheClientHitCode) {
  HWND top = make(WS_VISIBLE, 0, 30, 100, 100);
  pump();
  seen.clear();
  pointer(MOUSEEVENTF_MOVE, 20, 60);
  pointer(MOUSEEVENTF_LEFTDOWN);
  pointer(MOUSEEVENTF_LEFTUP);
  pump();
  std::vector<UINT> asked;
  // Each of the three pointer messages came with a WM_SETCURSOR carrying the window in wParam,
  // HTCLIENT in the low word and the pointer message in the high word.
  for (const MSG& m : seen) {
    if (m.message != WM_SETCURSOR) continue;
    EXPECT_EQ(reinterpret_cast<WPARAM>(top), m.wParam);
    EXPECT_EQ(HTCLIENT, LOWORD(m.lParam));
    asked.push_back(HIWORD(m.lParam));
  }
  EXPECT_EQ((std::vector<UINT>{WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP}), asked);
  // The default procedure sets the class cursor.
  SetCursor(nullptr);
  SendMessageW(top, WM_SETCURSOR, reinterpret_cast<WPARAM>(top), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(LoadCursorW(nullptr, IDC_ARROW), GetCursor());
}

}  // namespace
