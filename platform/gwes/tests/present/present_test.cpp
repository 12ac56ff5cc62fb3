// The presenter over the headless back end: what drawing marks as changed reaches the shown
// frame (and only that area), frames come at most 60 times a second, the back end's input and
// close button reach the device's windows, and a window without a display falls back to
// running headless with one message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "present/present.h"
#include "vork/window_control.h"
#include "winuser.h"

namespace {

// Records, in order, whether each window was visible when it got WM_CLOSE; the test clears it
// before use.
std::vector<std::string> closeLog;

// Returning 0 for WM_CLOSE keeps DefWindowProcW from destroying the window, so the test destroys
// the windows itself afterwards.
LRESULT closeRecorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    closeLog.push_back(GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE ? "shown" : "hidden");
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Checks `done` and, between checks, handles this thread's pending messages so their window
// procedures run; returns false after five seconds.
template <typename Done>
bool waitFor(Done done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// FillRect leaves out the right and bottom edges, so fill(30, 40, 70, 90) covers x 30 to 69 and y
// 40 to 89.
void fill(int left, int top, int right, int bottom, COLORREF colour) {
  HDC screen = GetDC(nullptr);
  HBRUSH brush = CreateSolidBrush(colour);
  RECT r{left, top, right, bottom};
  FillRect(screen, &r, brush);
  DeleteObject(brush);
  ReleaseDC(nullptr, screen);
}

class PresentTest : public ::testing::Test {
 protected:
  // Each test starts from a reset headless back end and waits for its first shown frame, so
  // `shown` is above zero before any count is taken.
  void SetUp() override {
    VorkControl_SetScreen(240, 320, 16, 96);
    present::noneReset();
    present::startWith(present::noneDriver());
    ASSERT_TRUE(waitFor([] { return present::noneFrame().shown > 0; }));
  }
  void TearDown() override { present::stop(); }
};

TEST_F(PresentTest, ShowsWhatIsDrawnOnTheScreenAndOnlyTheChangedArea) {
  present::NoneFrame first = present::noneFrame();
  EXPECT_EQ(240, first.width);
  EXPECT_EQ(320, first.height);
  EXPECT_EQ(2, first.scale);
  // The frame's pixels are stored row by row, 240 to a row: (5,5) is index 5 * 240 + 5.
  EXPECT_EQ(static_cast<uint32_t>(VorkControl_ScreenPixel(5, 5)), first.pixels[5 * 240 + 5]);

  int before = first.shown;
  fill(30, 40, 70, 90, RGB(255, 0, 0));
  ASSERT_TRUE(waitFor([&] { return present::noneFrame().shown > before; }));
  // Waits a little past the new frame, so the frame read next has the whole fill.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  present::NoneFrame frame = present::noneFrame();
  // Pixel (40,50) lies inside the red fill.
  EXPECT_EQ(0xFF0000u, frame.pixels[50 * 240 + 40]);
  // Only the filled rectangle was shown again (the screen DC's whole area may be counted
  // when it is drawn through GetDC(NULL), but nothing outside the screen).
  RECT dirty = frame.lastDirty;
  EXPECT_LE(dirty.left, 30);
  EXPECT_LE(dirty.top, 40);
  EXPECT_GE(dirty.right, 70);
  EXPECT_GE(dirty.bottom, 90);
  EXPECT_LE(dirty.right, 240);
  EXPECT_LE(dirty.bottom, 320);

  // Drawing into a memory bitmap shows nothing.
  before = present::noneFrame().shown;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(memory, 20, 20);
  HGDIOBJ old = SelectObject(memory, bitmap);
  RECT r{0, 0, 20, 20};
  FillRect(memory, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  // This wait is longer than one frame at 60 a second (about 17 ms), so an unwanted frame would
  // have had time to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(before, present::noneFrame().shown);
}

TEST_F(PresentTest, AWindowsPaintShowsOnlyItsOwnArea) {
  HWND window = CreateWindowExW(0, u"STATIC", u"text", WS_VISIBLE | WS_POPUP, 100, 200, 60, 30, nullptr, nullptr,
                                nullptr, nullptr);
  // The first paint and its frames happen before `before` is read, so only the repaint below is
  // counted.
  UpdateWindow(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int before = present::noneFrame().shown;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  ASSERT_TRUE(waitFor([&] { return present::noneFrame().shown > before; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  RECT dirty = present::noneFrame().lastDirty;
  // The dirty area is exactly the window: 100 + 60 = 160 and 200 + 30 = 230.
  EXPECT_EQ(100, dirty.left);
  EXPECT_EQ(200, dirty.top);
  EXPECT_EQ(160, dirty.right);
  EXPECT_EQ(230, dirty.bottom);
  DestroyWindow(window);
}

TEST_F(PresentTest, ShowsAtMostSixtyFramesASecondHoweverFastTheScreenChanges) {
  int before = present::noneFrame().shown;
  auto start = std::chrono::steady_clock::now();
  // 400 fills with 0.5 ms pauses change the screen much faster than 60 times a second.
  for (int i = 0; i < 400; ++i) {
    fill(0, 100, 240, 120, RGB(i & 0xFF, 0, 0));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int shown = present::noneFrame().shown - before;
  EXPECT_GT(shown, 0);
  // The limit allows two frames of slack, so a run that took 0.5 s may show at most 32 frames.
  EXPECT_LE(shown, static_cast<int>(seconds * 60) + 2);
  // The last change is shown.
  ASSERT_TRUE(waitFor([] { return present::noneFrame().pixels[110 * 240] == static_cast<uint32_t>(VorkControl_ScreenPixel(0, 110)); }));
}

TEST_F(PresentTest, TheBackEndsInputAndCloseButtonReachTheDevice) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = closeRecorder;
  cls.lpszClassName = u"CloseRecorder";
  RegisterClassW(&cls);
  // The three windows are a visible top-level window, a hidden one, and a visible one owned by
  // `shown`.
  HWND shown = CreateWindowExW(0, u"CloseRecorder", u"", WS_VISIBLE | WS_POPUP, 0, 0, 240, 320, nullptr, nullptr,
                               nullptr, nullptr);
  HWND hidden = CreateWindowExW(0, u"CloseRecorder", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND owned = CreateWindowExW(0, u"CloseRecorder", u"", WS_VISIBLE | WS_POPUP, 0, 0, 10, 10, shown, nullptr, nullptr,
                               nullptr);
  closeLog.clear();
  // Empties the input log of earlier input; the log comes back as a buffer the caller frees.
  std::free(VorkControl_TakeInputLog());
  present::Event key{present::Event::Input, INPUT{}};
  key.input.type = INPUT_KEYBOARD;
  key.input.ki.wVk = 'Q';
  // A keyboard event with virtual key 'Q', with every other field zero, followed by the close
  // button.
  present::noneQueue(key);
  present::noneQueue(present::Event{present::Event::Close, INPUT{}});
  ASSERT_TRUE(waitFor([] { return !closeLog.empty(); }));
  // Waits a little more and handles the messages once more, so any further WM_CLOSE would be in
  // the log before it is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  waitFor([] { return true; });
  // Only the visible window gets the close, and the owned window does not.
  EXPECT_EQ(std::vector<std::string>{"shown"}, closeLog);
  char* log = VorkControl_TakeInputLog();
  // 'Q' is 0x51, and the scan code and flags were left zero in the event.
  EXPECT_EQ("key vk=0x51 scan=0 flags=0x0\n", std::string(log));
  std::free(log);
  // The owned window is destroyed before its owner.
  DestroyWindow(owned);
  DestroyWindow(hidden);
  DestroyWindow(shown);
  UnregisterClassW(u"CloseRecorder", nullptr);
}

TEST(PresentChoiceTest, HeadlessByDefaultAndWithoutADisplayOneMessage) {
  // This test program runs without VORK_DISPLAY: nothing is presented.
  present::start();
  EXPECT_FALSE(present::running());

  // Saves both variables so they can be put back at the end; an empty saved value is treated as
  // unset.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  // With WAYLAND_DISPLAY removed, only DISPLAY decides each case.
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    const char* display;
    const char* reason;
  } cases[] = {
      {nullptr, "DISPLAY is not set"},
      {":1999", "DISPLAY=:1999 cannot be reached"},  // no server there: SDL would draw off screen
  };
  for (const Case& c : cases) {
    if (c.display) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    // stderr is captured so the whole message can be compared, which also checks that only one
    // message is written.
    testing::internal::CaptureStderr();
    present::startWith(present::windowDriver());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (present::running() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    present::stop();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(present::running());
    EXPECT_EQ(std::string("vork: VORK_DISPLAY=window: no display to open a window on (") + c.reason +
                  "); the device runs without a window\n",
              said);
  }
  // Puts back the DISPLAY and WAYLAND_DISPLAY values saved above.
  unsetenv("DISPLAY");
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

}  // namespace
