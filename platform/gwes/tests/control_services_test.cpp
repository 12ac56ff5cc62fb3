// What the toolkit's controls rely on: redraw flags, the hit-test code of WM_SETCURSOR, peeking
// at dead characters, auto-repeat bits and press-and-hold recognition.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "aygshell.h"
#include "vork/control.h"
#include "vork/window_control.h"
#include "winuser.h"

namespace {

thread_local std::vector<MSG>* journal = nullptr;
LRESULT journalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (journal) journal->push_back(MSG{window, message, wParam, lParam, 0, {}});
  return DefWindowProcW(window, message, wParam, lParam);
}

struct ControlServices : ::testing::Test {
  std::vector<MSG> seen;
  std::vector<HWND> created;

  static void SetUpTestSuite() {
    static char root[] = "/tmp/vork-gwes-controls-XXXXXX";
    static bool made = mkdtemp(root) != nullptr;
    ASSERT_TRUE(made);
    VorkControl_SetDeviceRoot(root);
    WNDCLASSW c{};
    c.lpfnWndProc = journalProc;
    c.lpszClassName = u"Journal";
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassW(&c);
  }
  void SetUp() override {
    journal = &seen;
    VorkControl_SetScreen(240, 320, 16, 96);
  }
  void TearDown() override {
    for (HWND w : created) {
      if (IsWindow(w)) DestroyWindow(w);
    }
    pump();
    journal = nullptr;
  }
  HWND make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    HWND window = CreateWindowExW(0, u"Journal", u"", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    created.push_back(window);
    return window;
  }
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  int count(UINT message, HWND window) const {
    int n = 0;
    for (const MSG& m : seen) n += m.message == message && m.hwnd == window;
    return n;
  }
  void pointer(DWORD flags, int x = 0, int y = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_MOVE) {
      input.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE;
      input.mi.dx = x * 65535 / 239;
      input.mi.dy = y * 65535 / 319;
    }
    ASSERT_EQ(1u, SendInput(1, &input, sizeof input));
  }
  void key(BYTE vk, bool up = false) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ASSERT_EQ(1u, SendInput(1, &input, sizeof input));
  }
};

TEST_F(ControlServices, RedrawFlagsInvalidateEraseValidateAndPaintAtOnce) {
  HWND top = make(WS_VISIBLE | WS_CLIPCHILDREN, 0, 30, 100, 100);
  HWND child = make(WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, top);
  pump();
  seen.clear();
  RECT r;

  // Invalidate, erase, internal paint, all children: both wait with erase pending.
  ASSERT_TRUE(RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_INTERNALPAINT | RDW_ALLCHILDREN));
  EXPECT_TRUE(GetUpdateRect(top, &r, FALSE));
  EXPECT_TRUE(GetUpdateRect(child, &r, FALSE));
  EXPECT_EQ((RECT{0, 0, 20, 20}).right, r.right);
  pump();
  EXPECT_EQ(1, count(WM_ERASEBKGND, top));
  EXPECT_EQ(1, count(WM_ERASEBKGND, child));

  // Without RDW_ALLCHILDREN a window that clips its children leaves them alone.
  seen.clear();
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE);
  EXPECT_FALSE(GetUpdateRect(child, &r, FALSE));
  pump();
  EXPECT_EQ(1, count(WM_PAINT, top));
  EXPECT_EQ(0, count(WM_ERASEBKGND, top));  // no erase asked for

  // Validation drops what was waiting, children included.
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  RedrawWindow(top, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
  EXPECT_FALSE(GetUpdateRect(top, &r, FALSE));
  EXPECT_FALSE(GetUpdateRect(child, &r, FALSE));

  // RDW_UPDATENOW paints before it returns, the parent before the child.
  seen.clear();
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ASSERT_EQ(2, count(WM_PAINT, top) + count(WM_PAINT, child));
  EXPECT_EQ(top, seen.front().hwnd);

  // An internal paint asks for WM_PAINT with an empty update area.
  RedrawWindow(child, nullptr, nullptr, RDW_VALIDATE);
  RedrawWindow(child, &r, nullptr, RDW_INVALIDATE | RDW_INTERNALPAINT);
  RECT empty{0, 0, 0, 0};
  RedrawWindow(child, nullptr, nullptr, RDW_VALIDATE);
  RedrawWindow(child, &empty, nullptr, RDW_INVALIDATE | RDW_INTERNALPAINT);
  EXPECT_TRUE(GetUpdateRect(child, &r, FALSE));
  EXPECT_TRUE(IsRectEmpty(&r));
  EXPECT_FALSE(RedrawWindow(reinterpret_cast<HWND>(0x7), nullptr, nullptr, RDW_INVALIDATE));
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

TEST_F(ControlServices, ADeadCharacterCanBeSeenWaitingAndRepeatsCarryTheirBit) {
  HWND w = make(WS_VISIBLE, 0, 30, 100, 100);
  SetFocus(w);
  pump();
  key(VK_OEM_7);  // a dead key: ' on the international layout
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
  TranslateMessage(&m);
  EXPECT_TRUE(PeekMessageW(&m, w, WM_DEADCHAR, WM_DEADCHAR, PM_NOREMOVE));
  EXPECT_EQ(static_cast<WPARAM>(u'\''), m.wParam);
  EXPECT_TRUE(PeekMessageW(&m, w, WM_DEADCHAR, WM_DEADCHAR, PM_NOREMOVE));  // looked at, still there
  key(VK_OEM_7, true);
  pump();
  key(VK_SPACE);  // finishes the dead key
  key(VK_SPACE, true);
  pump();

  seen.clear();
  key('A');
  key('A');  // held: the device repeats it
  key('A', true);
  pump();
  std::vector<LPARAM> downs;
  for (const MSG& d : seen) {
    if (d.message == WM_KEYDOWN) downs.push_back(d.lParam);
  }
  ASSERT_EQ(2u, downs.size());
  EXPECT_EQ(0, downs[0] & (1L << 30));
  EXPECT_NE(0, downs[1] & (1L << 30));
}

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

TEST_F(ControlServices, TheCurrentCursorShowsInScreenshotsAtThePointer) {
  HWND top = make(WS_VISIBLE, 0, 30, 100, 100);
  pump();
  SetCursorPos(50, 60);
  int32_t under = VorkControl_ScreenPixel(50, 60);
  SetCursor(nullptr);
  EXPECT_EQ(under, VorkControl_ScreenshotPixel(50, 60));  // no cursor: the screen alone

  SetCursor(LoadCursorW(nullptr, IDC_ARROW));  // the tip is the hot spot
  EXPECT_EQ(0x000000, VorkControl_ScreenshotPixel(50, 60));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenshotPixel(51, 62));
  EXPECT_EQ(under, VorkControl_ScreenshotPixel(49, 59));
  EXPECT_EQ(VorkControl_ScreenPixel(70, 90), VorkControl_ScreenshotPixel(70, 90));

  SetCursor(LoadCursorW(nullptr, IDC_WAIT));  // centred on the pointer
  EXPECT_EQ(0x000000, VorkControl_ScreenshotPixel(45, 53));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenshotPixel(50, 54));

  // The saved picture carries it too: the framebuffer itself is untouched.
  std::string path = std::string(VorkControl_DeviceRoot()) + "/cursor.png";
  ASSERT_EQ(1, VorkControl_SaveScreenPng(path.c_str()));
  EXPECT_EQ(under, VorkControl_ScreenPixel(50, 60));
  SetCursor(nullptr);
  (void)top;
}

}  // namespace
