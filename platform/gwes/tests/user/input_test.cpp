// Pointer input: hit testing, double clicks and the cursor query.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, PointerInputIsHitTestedAndMakesDoubleClicks) {
  HWND top = make(WS_VISIBLE, 0, 40, 240, 200);
  HWND child = make(WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, top);
  HWND off = make(WS_CHILD | WS_VISIBLE | WS_DISABLED, 100, 20, 50, 50, top);
  (void)off;
  pump();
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
  pointer(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
  pointer(MOUSEEVENTF_MOVE, 60, 100);
  pointer(MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP);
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
  input.mi = MOUSEINPUT{65535, 0, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
  SendInput(1, &input, sizeof input);
  POINT p;
  GetCursorPos(&p);
  EXPECT_EQ(239, p.x);
  EXPECT_EQ(0u, SendInput(1, &input, sizeof input - 1));
  pump();
}

// Windows that take the capture while the button is down, as buttons do.
LRESULT capturingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  note(window, message, wParam, lParam);
  if (message == WM_LBUTTONDOWN) SetCapture(window);
  if (message == WM_LBUTTONUP && GetCapture() == window) ReleaseCapture();
  return DefWindowProcW(window, message, wParam, lParam);
}

// Pointer input queued faster than it is handled goes where the capture and the windows are
// when each message is taken: the release still reaches the window that took the capture at
// the press, and the taps after it reach the windows under them, not the capturing one.
TEST_F(WindowSystem, PointerInputIsAddressedWhenItIsTaken) {
  registerWhiteClass(u"Capturing", capturingProc);
  HWND top = make(WS_VISIBLE, 0, 0, 240, 320);
  HWND left = makeOf(u"Capturing", u"", WS_CHILD | WS_VISIBLE, 10, 10, 60, 60, top);
  HWND right = makeOf(u"Capturing", u"", WS_CHILD | WS_VISIBLE, 100, 10, 60, 60, top);
  pump();
  pointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 20, 20);
  pump();
  ASSERT_EQ(left, GetCapture());
  // Queued while the left window holds the capture.
  pointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP, 30, 30);
  pointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 110, 20);
  pointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTUP, 110, 20);
  pointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 200, 200);  // the parent, under no child
  pointer(MOUSEEVENTF_LEFTUP);
  struct Want {
    UINT message;
    HWND window;
    LPARAM at;
  } wants[] = {{WM_LBUTTONUP, left, MAKELPARAM(20, 20)},
               {WM_LBUTTONDOWN, right, MAKELPARAM(10, 10)},
               {WM_LBUTTONUP, right, MAKELPARAM(10, 10)},
               {WM_LBUTTONDOWN, top, MAKELPARAM(200, 200)},
               {WM_LBUTTONUP, top, MAKELPARAM(200, 200)}};
  std::vector<MSG> buttons;
  for (const MSG& m : pump()) {
    if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONUP) buttons.push_back(m);
  }
  ASSERT_EQ(5u, buttons.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wants[i].message, buttons[i].message);
    EXPECT_EQ(wants[i].window, buttons[i].hwnd);
    EXPECT_EQ(wants[i].at, buttons[i].lParam);
  }
  EXPECT_EQ(nullptr, GetCapture());

  // A window hidden by the press it handles no longer takes the taps queued behind it.
  pointer(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 20, 20);
  pointer(MOUSEEVENTF_LEFTUP);
  pointer(MOUSEEVENTF_LEFTDOWN);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(left, m.hwnd);
  DispatchMessageW(&m);
  ShowWindow(left, SW_HIDE);
  ReleaseCapture();
  buttons.clear();
  for (const MSG& taken : pump()) {
    if (taken.message == WM_LBUTTONDOWN || taken.message == WM_LBUTTONUP) buttons.push_back(taken);
  }
  ASSERT_EQ(2u, buttons.size());
  EXPECT_EQ(top, buttons[0].hwnd);
  EXPECT_EQ(top, buttons[1].hwnd);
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
