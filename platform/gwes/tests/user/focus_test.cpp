// Focus, activation and the pointer capture.
#include <gtest/gtest.h>

#include <thread>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, CaptureTakesThePointerAnywhere) {
  HWND top = make(WS_VISIBLE, 0, 40, 240, 200);
  HWND child = make(WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, top);
  pump();
  // While captured, the move at screen (200, 200) goes to the child even though it lies outside
  // the child. lParam is in child coordinates: top at y 40 plus the child's (20, 20) gives the
  // origin (20, 60), so the point is (180, 140).
  SetCapture(child);
  pointer(MOUSEEVENTF_MOVE, 200, 200);
  auto taken = pump();
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(child, taken.back().hwnd);
  EXPECT_EQ(MAKELPARAM(200 - 20, 200 - 60), taken.back().lParam);
  ReleaseCapture();
  EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(WindowSystem, FocusMovesWithNoticesAndLeavesDisabledWindows) {
  HWND top = make(WS_VISIBLE, 0, 30, 100, 100);
  HWND a = make(WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top);
  HWND b = make(WS_CHILD | WS_VISIBLE, 20, 0, 10, 10, top);
  SetFocus(a);
  seen.clear();
  EXPECT_EQ(a, SetFocus(b));
  // Moving focus sends exactly two notices, WM_KILLFOCUS to the old window and then WM_SETFOCUS,
  // and SetFocus returns the previous focus.
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(WM_KILLFOCUS, seen[0].message);
  EXPECT_EQ(a, seen[0].hwnd);
  EXPECT_EQ(WM_SETFOCUS, seen[1].message);
  EXPECT_EQ(b, GetFocus());
  EXPECT_EQ(top, GetActiveWindow());
  // EnableWindow returns FALSE because b was enabled before. Disabling the focused window clears
  // the focus.
  EXPECT_FALSE(EnableWindow(b, FALSE));
  EXPECT_EQ(nullptr, GetFocus());
  EXPECT_FALSE(IsWindowEnabled(b));
  EXPECT_EQ(nullptr, SetFocus(b));  // a disabled window takes no focus
  EXPECT_TRUE(EnableWindow(b, TRUE));
  // A new visible top-level window becomes active; hiding it hands activation and the foreground
  // back to top.
  HWND other = make(WS_VISIBLE, 0, 30, 50, 50);
  EXPECT_EQ(other, GetActiveWindow());
  ShowWindow(other, SW_HIDE);  // the window under it takes over
  EXPECT_EQ(top, GetActiveWindow());
  EXPECT_EQ(top, GetForegroundWindow());
  // SetFocus on a window owned by a different thread returns null.
  std::thread([&] { EXPECT_EQ(nullptr, SetFocus(a)); }).join();  // not that thread's window
}

}  // namespace
