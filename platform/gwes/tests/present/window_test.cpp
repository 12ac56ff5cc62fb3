// The screen in a real window of a display server (the test runs under scripts/with-xvfb.sh):
// what the window shows, pixel for pixel, and the window's mouse, keyboard, wheel, close button
// and size as the device sees them. xdotool drives the window as a person would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "present/present.h"
#include "vork/window_control.h"
#include "winuser.h"

namespace {

// One line for each message the probe window got, in order; cleared in each test's SetUp.
std::vector<std::string> received;

// Positions are read as signed 16-bit halves of lParam, so a point left of or above the client
// area comes out negative.
LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  char line[96];
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      // The double-click message is recorded as "double"; the two other messages are "down" and
      // "up".
      std::snprintf(line, sizeof line, "%s %d,%d", message == WM_LBUTTONDOWN ? "down" : message == WM_LBUTTONUP ? "up" : "double",
                    static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      received.push_back(line);
      return 0;
    case WM_MOUSEMOVE:
      // Only moves with the left button held are recorded, so the pointer moving into place before
      // a click leaves no line.
      if (wParam & MK_LBUTTON) {
        std::snprintf(line, sizeof line, "drag %d,%d", static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        received.push_back(line);
      }
      return 0;
    case WM_KEYDOWN:
      std::snprintf(line, sizeof line, "key 0x%02X", static_cast<unsigned>(wParam));
      received.push_back(line);
      return 0;
    case WM_CHAR:
      std::snprintf(line, sizeof line, "char %c", static_cast<char>(wParam));
      received.push_back(line);
      return 0;
    case WM_MOUSEWHEEL:
      // The high word of wParam is the signed wheel distance: +120 for one notch one way, -120 the
      // other.
      std::snprintf(line, sizeof line, "wheel %d", static_cast<short>(HIWORD(wParam)));
      received.push_back(line);
      return 0;
    case WM_CLOSE:
      std::snprintf(line, sizeof line, "close %s", GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE ? "shown" : "hidden");
      received.push_back(line);
      return 0;  // the application decides, and this one stays
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Returns the command's standard output without its trailing newlines and spaces, or an empty
// string if popen fails; stderr is read only when the command redirects it.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Handles the test thread's messages until `done` holds or five seconds pass.
bool pumpUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // TranslateMessage makes the WM_CHAR messages that follow key downs, which the key cases
      // expect.
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the window shows, read back through the display server.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Three bytes for each pixel, row by row; for example (1,0) is bytes 3 to 5, returned as
  // 0xRRGGBB to match VorkControl_ScreenshotPixel.
  uint32_t at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
  }
};

Picture capture(const std::string& window) {
  // The process id keeps parallel runs from sharing one file.
  std::string path = "/tmp/vork-window-" + std::to_string(getpid()) + ".ppm";
  // ImageMagick's import writes the window as binary PPM, and any output, stderr included, counts
  // as a failure.
  std::string said = run("import -window " + window + " -depth 8 ppm:" + path + " 2>&1");
  if (!said.empty()) ADD_FAILURE() << said;
  Picture picture;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maximum = 0;
  in >> magic >> picture.width >> picture.height >> maximum;
  in.get();
  picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
  std::remove(path.c_str());
  // A wrong format or a short read sets the size to zero, so the width checks fail and
  // differencesIn compares nothing.
  if (magic != "P6" || maximum != 255 || !in) picture.width = picture.height = 0;
  return picture;
}

// Waits until the presenter has shown everything drawn so far.
void settle() {
  // Repeats until 60 ms pass with no new frame, longer than one frame at 60 a second.
  uint64_t frames;
  do {
    frames = present::framesShown();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  } while (frames != present::framesShown());
}

// Counts the pixels where the window's picture differs from the framebuffer scaled.
int differencesIn(const Picture& picture, int scale) {
  int differ = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Window pixel (x,y) maps to device pixel (x/scale, y/scale): at scale 2, window (5,7) is
      // device (2,3).
      if (picture.at(x, y) != static_cast<uint32_t>(VorkControl_ScreenshotPixel(x / scale, y / scale))) ++differ;
    }
  }
  return differ;
}

// The window's picture against the framebuffer: a display server may ask for a window to be
// drawn again (when it is mapped or exposed), so a mismatch is looked at again for a while.
int differences(Picture& picture, const std::string& window, int scale) {
  int differ = differencesIn(picture, scale);
  // Up to 20 more captures, 100 ms apart, about two seconds in all.
  for (int attempt = 0; differ != 0 && attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    picture = capture(window);
    differ = differencesIn(picture, scale);
  }
  return differ;
}

class WindowTest : public ::testing::Test {
 protected:
  // The X window id from xdotool, shared by every test of the suite; it stays empty if no window
  // was found.
  static std::string window;
  static HWND probe;

  // Without DISPLAY nothing is started, and SetUp then skips each test.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    VorkControl_SetScreen(240, 320, 16, 96);
    present::startWith(present::windowDriver());
    // --sync waits until this process has a visible window, and head keeps the first one found.
    window = run("xdotool search --sync --onlyvisible --pid " + std::to_string(getpid()) + " | head -n 1");
    WNDCLASSW cls{};
    // Without CS_DBLCLKS the window class does not get WM_LBUTTONDBLCLK, which the tap test
    // expects.
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = recordingProc;
    cls.lpszClassName = u"PresentProbe";
    RegisterClassW(&cls);
    // The probe covers the full width from device row 26 down to the bottom, since 26 + 294 = 320.
    probe = CreateWindowExW(0, u"PresentProbe", u"probe", WS_VISIBLE | WS_POPUP, 0, 26, 240, 294, nullptr, nullptr,
                            nullptr, nullptr);
    UpdateWindow(probe);
  }
  static void TearDownTestSuite() {
    if (probe) DestroyWindow(probe);
    present::stop();
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display server (scripts/with-xvfb.sh)";
    ASSERT_FALSE(window.empty()) << "the device's window did not appear";
    ASSERT_TRUE(present::running());
    // Hides the cursor, so only the test that sets one has a cursor in the captured picture.
    SetCursor(nullptr);
    // Handles anything left over from earlier tests before `received` is cleared.
    pumpUntil([] { return true; });
    received.clear();
  }
  // A device pixel in window coordinates at scale 2 (its middle).
  static std::string at(int x, int y) { return std::to_string(2 * x + 1) + " " + std::to_string(2 * y + 1); }
  static bool got(size_t count) { return received.size() >= count; }
};

std::string WindowTest::window;
HWND WindowTest::probe = nullptr;

TEST_F(WindowTest, ShowsTheFramebufferScaledTwicePixelForPixelWithTheDeviceCursor) {
  HDC screen = GetDC(nullptr);
  const COLORREF colours[] = {RGB(255, 0, 0), RGB(0, 160, 0), RGB(0, 0, 255), RGB(250, 250, 210)};
  for (int i = 0; i < 4; ++i) {
    HBRUSH brush = CreateSolidBrush(colours[i]);
    // Four rectangles side by side, 50 pixels apart, each 30 pixels taller than the one before.
    RECT r{10 + 50 * i, 60, 50 + 50 * i, 140 + 30 * i};
    FillRect(screen, &r, brush);
    DeleteObject(brush);
  }
  RECT line{10, 250, 230, 270};
  DrawTextW(screen, u"Live screen 42", -1, &line, DT_LEFT);
  ReleaseDC(nullptr, screen);
  settle();
  Picture picture = capture(window);
  // The 240x320 screen at scale 2.
  ASSERT_EQ(480, picture.width);
  ASSERT_EQ(640, picture.height);
  EXPECT_EQ(0, differences(picture, window, 2));

  // The device's arrow cursor is part of the picture, as in the device's screenshots.
  SetCursorPos(120, 200);
  SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(32512)));
  settle();
  picture = capture(window);
  // Window pixel (240,400) is device (120,200), where the cursor was put; the mask drops any byte
  // above the colour.
  EXPECT_EQ(0u, picture.at(240, 400) & 0xFFFFFF) << "the arrow's tip";
  EXPECT_EQ(0, differences(picture, window, 2));
}

TEST_F(WindowTest, TheLeftButtonIsTheStylusOnTheDevicePixelUnderIt) {
  // The probe's client area starts at device (0, 26).
  run("xdotool mousemove --window " + window + " " + at(50, 66) + " click 1");
  ASSERT_TRUE(pumpUntil([] { return got(2); }));
  EXPECT_EQ((std::vector<std::string>{"down 50,40", "up 50,40"}), received);

  received.clear();
  run("xdotool mousemove --window " + window + " " + at(70, 66) + " mousedown 1 mousemove --window " + window + " " +
      at(90, 76) + " mouseup 1");
  // The drag sends a varying number of moves, so this waits until the last line is the release.
  ASSERT_TRUE(pumpUntil([] { return !received.empty() && received.back().rfind("up", 0) == 0; }));
  EXPECT_EQ("down 70,40", received.front());
  // The move ends at device (90,76), which is client (90,50); the last drag line comes just before
  // the up.
  EXPECT_EQ("drag 90,50", received[received.size() - 2]);
  EXPECT_EQ("up 90,50", received.back());

  // Two quick taps: the device's double-click rules make the second one a double click.
  received.clear();
  // The pause keeps the drag's release from being paired with the taps that follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  run("xdotool mousemove --window " + window + " " + at(30, 126) + " click --repeat 2 --delay 80 1");
  ASSERT_TRUE(pumpUntil([] { return got(4); }));
  // The second press is reported as a double click, and its release as a plain up.
  EXPECT_EQ((std::vector<std::string>{"down 30,100", "up 30,100", "double 30,100", "up 30,100"}), received);
}

TEST_F(WindowTest, KeysBecomeTheDevicesVirtualKeysAndText) {
  // The keys go to the window with the focus, so the probe must have it.
  SetFocus(probe);
  run("xdotool mousemove --window " + window + " " + at(120, 160));
  struct Case {
    const char* keys;
    std::vector<std::string> expected;
  } cases[] = {
      {"4 2", {"key 0x34", "char 4", "key 0x32", "char 2"}},
      {"a shift+b", {"key 0x41", "char a", "key 0x10", "key 0x42", "char B"}},
      {"Return Escape BackSpace Tab",
       {"key 0x0D", "char \r", "key 0x1B", "char \x1b", "key 0x08", "char \b", "key 0x09", "char \t"}},
      {"Left Up F1 F2", {"key 0x25", "key 0x26", "key 0x70", "key 0x71"}},
  };
  for (const Case& c : cases) {
    received.clear();
    run(std::string("xdotool key --delay 30 ") + c.keys);
    pumpUntil([&] { return received.size() >= c.expected.size(); });
    // After the expected count arrives, a pause and one more pass would catch any extra message.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pumpUntil([] { return true; });
    EXPECT_EQ(c.expected, received) << c.keys;
  }
}

TEST_F(WindowTest, TheWheelTurnsForTheFocusWindow) {
  SetFocus(probe);
  // On X, buttons 4 and 5 are the wheel turning up and down.
  run("xdotool mousemove --window " + window + " " + at(120, 160) + " click 4 click 5");
  ASSERT_TRUE(pumpUntil([] { return got(2); }));
  EXPECT_EQ((std::vector<std::string>{"wheel 120", "wheel -120"}), received);
}

TEST_F(WindowTest, TheCloseButtonSendsTheShownTopLevelWindowsTheirCloseAndTheWindowStays) {
  HWND hidden = CreateWindowExW(0, u"PresentProbe", u"hidden", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
  // Runs the command named by VORK_CLOSE_WINDOW on the device's window.
  run(std::string(VORK_CLOSE_WINDOW) + " " + window);
  ASSERT_TRUE(pumpUntil([] { return got(1); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  pumpUntil([] { return true; });
  // Only the visible probe gets WM_CLOSE; the hidden window gets nothing.
  EXPECT_EQ((std::vector<std::string>{"close shown"}), received);
  // The same window is still visible and the presenter still runs: closing does not end the
  // device.
  EXPECT_EQ(window, run("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " | head -n 1"));
  EXPECT_TRUE(present::running());
  DestroyWindow(hidden);
}

TEST_F(WindowTest, ResizingChangesOnlyTheScale) {
  // 720x960 is three times 240x320, so the scale becomes 3.
  run("xdotool windowsize --sync " + window + " 720 960");
  settle();
  Picture picture = capture(window);
  ASSERT_EQ(720, picture.width);
  EXPECT_EQ(0, differences(picture, window, 3));
  // The device screen stays 240 wide; only the scale changed.
  EXPECT_EQ(240, GetSystemMetrics(SM_CXSCREEN));
  run("xdotool mousemove --window " + window + " 301 301 click 1");  // device (100, 100)
  ASSERT_TRUE(pumpUntil([] { return got(2); }));
  // Device row 100 minus the probe's top 26 gives client row 74.
  EXPECT_EQ("down 100,74", received.front());
  // Puts back the 480x640 size, that is scale 2, for the other tests.
  run("xdotool windowsize --sync " + window + " 480 640");
  settle();
}

}  // namespace
