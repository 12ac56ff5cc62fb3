// Timers.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(WindowSystem, TimersFireByTheDeviceClockUntilKilled) {
  // The device clock is scaled for this test and set back to 1 at the end; the elapsed time is
  // measured with the device's tick count.
  VorkControl_SetClockScale(100);
  HWND w = make(0, 0, 0, 10, 10);
  pump();
  ASSERT_NE(0u, SetTimer(w, 7, 1000, nullptr));
  DWORD start = GetTickCount();
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(WM_TIMER, m.message);
  EXPECT_EQ(7u, m.wParam);
  EXPECT_GE(GetTickCount() - start, 1000u);
  static int calls;
  calls = 0;
  // With no window SetTimer picks the id and the callback runs from DispatchMessageW; calls is
  // static because only a lambda without captures converts to a timer procedure.
  UINT_PTR id = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++calls; });
  while (calls == 0 && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  EXPECT_TRUE(KillTimer(nullptr, id));
  EXPECT_TRUE(KillTimer(w, 7));
  // A timer already killed cannot be killed again.
  EXPECT_FALSE(KillTimer(w, 7));
  VorkControl_SetClockScale(1);
}

}  // namespace
