// Press-and-hold recognition.
#include <gtest/gtest.h>

#include <thread>

#include "aygshell.h"
#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(ControlServices, PressAndHoldIsRecognisedOnlyForAStillHeldStylus) {
  VorkControl_SetHoldTime(60);
  HWND top = make(WS_VISIBLE, 0, 30, 100, 100);
  pump();
  SHRGINFO info{sizeof(SHRGINFO), top, POINT{20, 30}, SHRG_RETURNCMD};
  pointer(MOUSEEVENTF_MOVE, 20, 60);

  // Held still: the context-menu gesture, and only after the hold time.
  pointer(MOUSEEVENTF_LEFTDOWN);
  DWORD start = GetTickCount();
  EXPECT_EQ(GN_CONTEXTMENU, SHRecognizeGesture(&info));
  EXPECT_GE(GetTickCount() - start, 60u);

  // Lifted: no gesture.
  pointer(MOUSEEVENTF_LEFTUP);
  EXPECT_EQ(0u, SHRecognizeGesture(&info));

  // Lifted by another thread while the recognition waits.
  VorkControl_SetHoldTime(5000);
  pointer(MOUSEEVENTF_LEFTDOWN);
  std::thread lifter([] {
    Sleep(30);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input, sizeof input);
  });
  EXPECT_EQ(0u, SHRecognizeGesture(&info));
  lifter.join();

  // Moved away before the hold time: no gesture.
  VorkControl_SetHoldTime(60);
  pointer(MOUSEEVENTF_LEFTDOWN);
  pointer(MOUSEEVENTF_MOVE, 60, 90);
  EXPECT_EQ(0u, SHRecognizeGesture(&info));
  pointer(MOUSEEVENTF_LEFTUP);

  // Without SHRG_RETURNCMD the window hears of it as well.
  pointer(MOUSEEVENTF_MOVE, 20, 60);
  pointer(MOUSEEVENTF_LEFTDOWN);
  info.dwFlags = 0;
  seen.clear();
  EXPECT_EQ(GN_CONTEXTMENU, SHRecognizeGesture(&info));
  EXPECT_EQ(1, count(WM_CONTEXTMENU, top));
  pointer(MOUSEEVENTF_LEFTUP);

  SHRGINFO bad{0, top, POINT{0, 0}, SHRG_RETURNCMD};
  EXPECT_EQ(0u, SHRecognizeGesture(&bad));
  EXPECT_EQ(0u, SHRecognizeGesture(nullptr));
  VorkControl_SetHoldTime(600);
}

}  // namespace
