// The system's button and scroll-bar classes: check states, clicks reported to the parent by
// pointer, key and focus, scroll ranges, the tracking loop of a press, drawing, frame sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vork/control.h"
#include "vork/window_control.h"
#include "winuser.h"

namespace {

// Where parentProc records notifications. SetUp points it at the running fixture's seen and
// TearDown sets it back to null, so null means nothing is recorded and a finished fixture's vector
// is never written to.
thread_local std::vector<MSG>* journal = nullptr;
// Window procedure of the FormParent class. It records only the notifications controls send their
// parent (WM_COMMAND, WM_HSCROLL, WM_VSCROLL), keeping the receiving window, wParam and lParam
// with a zero time and point, then passes every message on to DefWindowProcW. The tests read the
// child's id and code from wParam and the child's handle from lParam.
LRESULT parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (journal && (message == WM_COMMAND || message == WM_HSCROLL || message == WM_VSCROLL))
    journal->push_back(MSG{window, message, wParam, lParam, 0, {}});
  return DefWindowProcW(window, message, wParam, lParam);
}

// Each test gets a fresh 240 by 320 top window that fills the screen. Controls are its children,
// so their notifications reach seen through parentProc.
struct SystemControls : ::testing::Test {
  std::vector<MSG> seen;
  HWND top = nullptr;

  // Runs once for the suite. mkdtemp rewrites the trailing X's in place, so root must be a
  // writable array. Both are static so the name stays valid and the directory is made once per
  // process. If it fails, the ASSERT returns before the setup below.
  static void SetUpTestSuite() {
    static char root[] = "/tmp/vork-gwes-syscontrols-XXXXXX";
    static bool made = mkdtemp(root) != nullptr;
    ASSERT_TRUE(made);
    VorkControl_SetDeviceRoot(root);
    // The class of the top window, and of the plain windows in the scroll test, with a white
    // background.
    WNDCLASSW c{};
    c.lpfnWndProc = parentProc;
    c.lpszClassName = u"FormParent";
    c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassW(&c);
  }
  void SetUp() override {
    // The journal is set before anything is created, so notifications are recorded from the first
    // step on. The screen size matches the top window and the 239 and 319 divisors in pointer.
    journal = &seen;
    VorkControl_SetScreen(240, 320, 32, 96);
    top = CreateWindowExW(0, u"FormParent", u"", WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 240, 320, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_NE(nullptr, top);
  }
  // Destroying the top window takes its children with it. Pumping dispatches what that queued
  // while journal still points at seen, and only then is journal cleared.
  void TearDown() override {
    DestroyWindow(top);
    pump();
    journal = nullptr;
  }
  // Makes a visible child of top. The id travels in the menu argument and comes back in the low
  // word of each notification's wParam. EXPECT is used rather than ASSERT because this function
  // returns a value; a failed creation gives null and the test goes on.
  HWND child(const char16_t* cls, DWORD style, int x, int y, int w, int h, int id, const char16_t* text = u"") {
    HWND window = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, top,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(nullptr, window);
    return window;
  }
  // Dispatches every queued message of this thread and returns once the queue is empty, without
  // waiting. TranslateMessage turns key presses into characters, which is how the edit tests get
  // "abc" from the keys A, B and C without Shift.
  void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  // Queues one pointer event at screen pixel x, y. MOUSEEVENTF_MOVE is always set, so every press
  // and release also moves the pointer there. Absolute coordinates run 0..65535 across the screen:
  // x 0 gives 0, x 239 (the last column) gives 65535, and x 20 gives 20*65535/239 = 5484 by
  // integer division.
  void pointer(DWORD flags, int x, int y) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    input.mi.dx = x * 65535 / 239;
    input.mi.dy = y * 65535 / 319;
    ASSERT_EQ(1u, SendInput(1, &input, sizeof input));
  }
  // The pump makes sure the press and release have been handled before the caller reads any state.
  void tap(int x, int y) {
    pointer(MOUSEEVENTF_LEFTDOWN, x, y);
    pointer(MOUSEEVENTF_LEFTUP, x, y);
    pump();
  }
  // Queues one key event without pumping, so a sequence such as Shift down, Left, Shift up is
  // handled in order by the next pump.
  void key(BYTE vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    ASSERT_EQ(1u, SendInput(1, &input, sizeof input));
  }
  // Returns the recorded messages of one kind in arrival order, and clears every recorded message
  // of any kind. A second take right after finds nothing.
  std::vector<MSG> take(UINT message) {
    std::vector<MSG> out;
    for (const MSG& m : seen)
      if (m.message == message) out.push_back(m);
    seen.clear();
    return out;
  }
};

TEST_F(SystemControls, ButtonClicksCheckTheAutoStylesAndReachTheParent) {
  // One row per style: the check after one tap and after a second tap at the same place. An auto
  // check box toggles; an auto three-state box goes checked, then indeterminate; an auto radio
  // button stays checked; push buttons and plain check boxes keep BST_UNCHECKED.
  struct Case {
    DWORD style;
    UINT afterOneTap;
    UINT afterTwoTaps;
  } cases[] = {
      {BS_PUSHBUTTON, BST_UNCHECKED, BST_UNCHECKED},
      {BS_CHECKBOX, BST_UNCHECKED, BST_UNCHECKED},  // the owner decides
      {BS_AUTOCHECKBOX, BST_CHECKED, BST_UNCHECKED},
      {BS_AUTO3STATE, BST_CHECKED, BST_INDETERMINATE},
      {BS_AUTORADIOBUTTON, BST_CHECKED, BST_CHECKED},
  };
  for (const Case& c : cases) {
    // Labels any failure in this round with the style's number.
    SCOPED_TRACE(c.style);
    HWND b = child(u"BUTTON", c.style, 10, 10, 80, 20, 42, u"Go");
    // Creation traffic is pumped and then dropped, so only the taps are counted. The tap at 20, 20
    // lands inside the button at 10..89, 10..29.
    pump();
    seen.clear();
    tap(20, 20);
    EXPECT_EQ(c.afterOneTap, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
    tap(20, 20);
    EXPECT_EQ(c.afterTwoTaps, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
    auto commands = take(WM_COMMAND);
    // Every style, including the push button and the owner-checked box, reports one BN_CLICKED per
    // tap.
    ASSERT_EQ(2u, commands.size());
    EXPECT_EQ(MAKEWPARAM(42, BN_CLICKED), commands[0].wParam);
    EXPECT_EQ(reinterpret_cast<LPARAM>(b), commands[0].lParam);
    // Destroyed so the next round's button, at the same place, gets the taps.
    DestroyWindow(b);
  }
}

TEST_F(SystemControls, PressReleasedOutsideIsNoClickAndSpaceClicks) {
  HWND b = child(u"BUTTON", BS_AUTOCHECKBOX, 10, 10, 80, 20, 7, u"Box");
  pump();
  seen.clear();
  // Pressed inside the box and released far outside it at 150, 200: no click is reported and the
  // check is unchanged.
  pointer(MOUSEEVENTF_LEFTDOWN, 20, 20);
  pointer(MOUSEEVENTF_LEFTUP, 150, 200);
  pump();
  EXPECT_TRUE(take(WM_COMMAND).empty());
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
  EXPECT_EQ(b, GetFocus());  // the press took the focus
  // Space down and up before one pump count as one click, which also toggles the auto box.
  key(VK_SPACE, false);
  key(VK_SPACE, true);
  pump();
  EXPECT_EQ(1u, take(WM_COMMAND).size());
  EXPECT_EQ(BST_CHECKED, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
}

TEST_F(SystemControls, RadioButtonsShareTheCheckAndReportFocusAsAClick) {
  // a and b are auto radio buttons with no group break between them, so tapping b unchecks a.
  HWND a = child(u"BUTTON", BS_AUTORADIOBUTTON, 10, 10, 80, 20, 1, u"A");
  HWND b = child(u"BUTTON", BS_AUTORADIOBUTTON, 10, 40, 80, 20, 2, u"B");
  HWND plain = child(u"BUTTON", BS_RADIOBUTTON, 10, 70, 80, 20, 3, u"C");
  pump();
  tap(20, 20);
  tap(20, 50);
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(a, BM_GETCHECK, 0, 0)));
  EXPECT_EQ(BST_CHECKED, static_cast<UINT>(SendMessageW(b, BM_GETCHECK, 0, 0)));
  seen.clear();
  // Focus given by the program: the plain radio button reports a click but keeps its check.
  SetFocus(plain);
  auto commands = take(WM_COMMAND);
  ASSERT_EQ(1u, commands.size());
  EXPECT_EQ(MAKEWPARAM(3, BN_CLICKED), commands[0].wParam);
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(plain, BM_GETCHECK, 0, 0)));
  // Setting the check by message reports nothing; pushing buttons have no check.
  SendMessageW(plain, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_TRUE(take(WM_COMMAND).empty());
  EXPECT_EQ(BST_CHECKED, static_cast<UINT>(SendMessageW(plain, BM_GETCHECK, 0, 0)));
  HWND push = child(u"BUTTON", BS_PUSHBUTTON, 100, 10, 80, 20, 4, u"P");
  // A push button has no check state, so setting one still answers BST_UNCHECKED.
  SendMessageW(push, BM_SETCHECK, BST_CHECKED, 0);
  EXPECT_EQ(BST_UNCHECKED, static_cast<UINT>(SendMessageW(push, BM_GETCHECK, 0, 0)));
}

TEST_F(SystemControls, ButtonsDrawTheirFaceMarkAndText) {
  HWND push = child(u"BUTTON", BS_PUSHBUTTON, 10, 10, 80, 24, 1, u"OK");
  HWND check = child(u"BUTTON", BS_AUTOCHECKBOX, 10, 50, 80, 20, 2, u"");
  pump();
  // Paints now instead of waiting for queued paint messages. The push button covers 10..89 by
  // 10..33, so 10, 10 and 89, 33 are its outermost corners.
  UpdateWindow(top);
  // Push: light top-left edge, dark bottom-right edge, face inside.
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_BTNHIGHLIGHT)), VorkControl_ScreenPixel(10, 10));
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_3DDKSHADOW)), VorkControl_ScreenPixel(89, 33));
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_BTNFACE)), VorkControl_ScreenPixel(14, 13));
  // Check box: an empty white box, then a tick once clicked.
  int boxTop = 50 + (20 - 13) / 2;
  EXPECT_EQ(static_cast<int32_t>(GetSysColor(COLOR_WINDOW)), VorkControl_ScreenPixel(12 + 6, boxTop + 6));
  SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
  UpdateWindow(check);
  // Counts text-colour pixels inside the box's 1-pixel frame (rows 54..64, columns 13..23) instead
  // of matching an exact tick shape. More than 10 means a mark was drawn.
  int ink = 0;
  for (int y = boxTop + 1; y < boxTop + 12; ++y)
    for (int x = 13; x < 24; ++x) ink += VorkControl_ScreenPixel(x, y) == static_cast<int32_t>(GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_GT(ink, 10);
  (void)push;
}

TEST_F(SystemControls, ScrollInfoKeepsPageAndPositionInRange) {
  HWND bar = child(u"SCROLLBAR", SBS_VERT, 200, 10, 13, 200, 9);
  // A new bar's range is expected to be 0..100. The fields in order are size, mask, minimum,
  // maximum, page, position and track position.
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &info));
  EXPECT_EQ(0, info.nMin);
  EXPECT_EQ(100, info.nMax);
  // The cases run in order on the same bar, each starting from what the one before left. With
  // range 0..100 and page 11, the last position is 100 - 11 + 1 = 90, so 500 becomes 90 and -4
  // becomes 0. A page of 500 is cut to the range size 101. With range 10..20 and page 0, 25 stops
  // at 20. The last row leaves an empty range.
  struct Case {
    UINT mask;
    int minimum, maximum;
    UINT page;
    int position;
    int wantPosition;
    UINT wantPage;
  } cases[] = {
      {SIF_ALL, 0, 100, 11, 50, 50, 11},
      {SIF_POS, 0, 0, 0, 500, 90, 11},     // the page leaves 90 as the last position
      {SIF_POS, 0, 0, 0, -4, 0, 11},
      {SIF_PAGE, 0, 0, 500, 0, 0, 101},    // page no larger than the range
      {SIF_ALL, 10, 20, 0, 25, 20, 0},     // page 0: up to the maximum
      {SIF_RANGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    SCROLLINFO set{sizeof set, c.mask, c.minimum, c.maximum, c.page, c.position, 0};
    // SetScrollInfo is expected to answer the new position. Fields outside the mask are zero and
    // must be ignored.
    EXPECT_EQ(c.wantPosition, SetScrollInfo(bar, SB_CTL, &set, TRUE));
    SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &got));
    EXPECT_EQ(c.wantPosition, got.nPos);
    // While nothing is being tracked, the track position equals the position.
    EXPECT_EQ(c.wantPosition, got.nTrackPos);
    EXPECT_EQ(c.wantPage, got.nPage);
  }
  // A window's own bars: only with the style or once set; SB_CTL only on a scroll-bar control.
  HWND plain = child(u"FormParent", 0, 0, 0, 50, 50, 10);
  HWND scrolled = child(u"FormParent", WS_VSCROLL, 0, 60, 50, 50, 11);
  EXPECT_FALSE(GetScrollInfo(plain, SB_VERT, &info));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SCROLLBARS), GetLastError());
  EXPECT_TRUE(GetScrollInfo(scrolled, SB_VERT, &info));
  EXPECT_FALSE(GetScrollInfo(plain, SB_CTL, &info));
  EXPECT_FALSE(GetScrollInfo(scrolled, 7, &info));
  // A null window sets nothing and answers position 0.
  EXPECT_EQ(0, SetScrollInfo(nullptr, SB_HORZ, &info, FALSE));
  // Setting a horizontal range gives plain that bar, after which reads and writes work: 30 lies in
  // 0..50 with page 0.
  SCROLLINFO set{sizeof set, SIF_RANGE | SIF_POS, 0, 50, 0, 30, 0};
  SetScrollInfo(plain, SB_HORZ, &set, FALSE);
  EXPECT_EQ(30, GetScrollPos(plain, SB_HORZ));
  EXPECT_EQ(30, SetScrollPos(plain, SB_HORZ, 40, FALSE));  // answers the old position
  EXPECT_EQ(40, GetScrollPos(plain, SB_HORZ));
}

TEST_F(SystemControls, PressOnArrowsAndTrackSendsScrollRequestsUntilRelease) {
  // Vertical bar at x 200..212, y 10..210: arrows of 13 pixels, track between.
  HWND bar = child(u"SCROLLBAR", SBS_VERT, 200, 10, 13, 200, 9);
  // Range 0..100, page 11 and position 50 put the thumb between the taps at y 30 and y 180. The
  // arrows span y 10..22 and 197..209, so y 12 and y 207 hit them.
  SCROLLINFO set{sizeof set, SIF_ALL, 0, 100, 11, 50, 0};
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  pump();
  seen.clear();
  tap(205, 12);   // top arrow
  tap(205, 207);  // bottom arrow
  tap(205, 30);   // track above the thumb
  tap(205, 180);  // track below the thumb
  // Each tap gives its request on the press and SB_ENDSCROLL on the release, so four taps make
  // eight requests in this order. Each carries the bar's handle in lParam.
  auto requests = take(WM_VSCROLL);
  std::vector<int> codes;
  for (const MSG& m : requests) {
    EXPECT_EQ(reinterpret_cast<LPARAM>(bar), m.lParam);
    codes.push_back(LOWORD(m.wParam));
  }
  EXPECT_EQ((std::vector<int>{SB_LINEUP, SB_ENDSCROLL, SB_LINEDOWN, SB_ENDSCROLL, SB_PAGEUP, SB_ENDSCROLL,
                              SB_PAGEDOWN, SB_ENDSCROLL}),
            codes);
  EXPECT_EQ(50, GetScrollPos(bar, SB_CTL));  // the owner moves the bar, not the bar itself
}

TEST_F(SystemControls, ThumbDragTracksThenReleasesAtTheTrackPosition) {
  // Horizontal bar at x 10..209, y 100..112, at position 0. The thumb sits at the left end, so x
  // 26 presses on it.
  HWND bar = child(u"SCROLLBAR", SBS_HORZ, 10, 100, 200, 13, 9);
  SCROLLINFO set{sizeof set, SIF_ALL, 0, 100, 11, 0, 0};
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  pump();
  seen.clear();
  // The thumb starts just after the left arrow (x 10+13).
  pointer(MOUSEEVENTF_LEFTDOWN, 26, 105);
  // Moves with no button flag while the button is still down. Each is expected to yield an
  // SB_THUMBTRACK with a larger position.
  pointer(0, 60, 105);
  pointer(0, 120, 105);
  pointer(0, 239, 105);  // past the end: stops at the last position
  pointer(MOUSEEVENTF_LEFTUP, 239, 105);
  pump();
  auto requests = take(WM_HSCROLL);
  // At least three track requests come from the moves, then SB_THUMBPOSITION and SB_ENDSCROLL from
  // the release. The loop stops two short of the end, so it checks only track requests, each
  // strictly above the one before.
  ASSERT_GE(requests.size(), 5u);
  int last = -1;
  for (size_t i = 0; i + 2 < requests.size(); ++i) {
    EXPECT_EQ(SB_THUMBTRACK, LOWORD(requests[i].wParam));
    EXPECT_GT(HIWORD(requests[i].wParam), last);
    last = HIWORD(requests[i].wParam);
  }
  // The last reachable position is 100 - 11 + 1 = 90, which dragging past the bar's end must hit
  // exactly.
  EXPECT_EQ(90, last);
  EXPECT_EQ(SB_THUMBPOSITION, LOWORD(requests[requests.size() - 2].wParam));
  EXPECT_EQ(90, HIWORD(requests[requests.size() - 2].wParam));
  EXPECT_EQ(SB_ENDSCROLL, LOWORD(requests.back().wParam));
  // The release ended the tracking: the track position follows the position again.
  SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(bar, SB_CTL, &got);
  // The owner never moved the bar, so the position, and with it the track position, is still 0.
  // The press captured the pointer; the release must free it.
  EXPECT_EQ(0, got.nTrackPos);
  EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(SystemControls, DisabledOrEmptyBarsIgnorePresses) {
  HWND bar = child(u"SCROLLBAR", SBS_VERT, 200, 10, 13, 200, 9);
  // Range 0..0 with page 0 leaves nothing to scroll, so a press on the top arrow sends no request.
  SCROLLINFO set{sizeof set, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  pump();
  seen.clear();
  tap(205, 12);
  EXPECT_TRUE(take(WM_VSCROLL).empty());
  set = SCROLLINFO{sizeof set, SIF_ALL, 0, 100, 10, 0, 0};
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  // A real range again, but a disabled bar window must also ignore presses.
  EnableWindow(bar, FALSE);
  tap(205, 12);
  EXPECT_TRUE(take(WM_VSCROLL).empty());
}

TEST_F(SystemControls, AdjustWindowRectExAddsTheFrameButNotTheBars) {
  // Each row gives the outer rectangle for client rectangle 10, 10, 60, 40. A border adds 1 on
  // each side, a client edge 2, and both together 3; scroll-bar styles add nothing. A caption adds
  // its height above the 1-pixel border.
  struct Case {
    DWORD style, exStyle;
    RECT want;
  } cases[] = {
      {WS_CHILD, 0, {10, 10, 60, 40}},
      {WS_CHILD | WS_BORDER, 0, {9, 9, 61, 41}},
      {WS_CHILD, WS_EX_CLIENTEDGE, {8, 8, 62, 42}},
      {WS_CHILD | WS_BORDER | WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE, {7, 7, 63, 43}},
      {WS_POPUP | WS_CAPTION, 0, {9, 9 - GetSystemMetrics(SM_CYCAPTION), 61, 41}},
  };
  for (const Case& c : cases) {
    RECT r{10, 10, 60, 40};
    ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, c.exStyle));
    EXPECT_EQ(c.want.left, r.left);
    EXPECT_EQ(c.want.top, r.top);
    EXPECT_EQ(c.want.right, r.right);
    EXPECT_EQ(c.want.bottom, r.bottom);
  }
  // A null rectangle makes the call fail.
  EXPECT_FALSE(AdjustWindowRectEx(nullptr, 0, FALSE, 0));
}


// Reads up to 511 characters. n counts the characters copied without the terminator, so a failed
// read gives an empty string.
std::u16string textOf(HWND window) {
  WCHAR buffer[512];
  int n = GetWindowTextW(window, buffer, 512);
  return std::u16string(buffer, static_cast<size_t>(n));
}

TEST_F(SystemControls, EditTypingDeletingAndSelectingThroughKeys) {
  HWND edit = child(u"EDIT", ES_AUTOHSCROLL, 10, 10, 150, 20, 5);
  pump();
  SetFocus(edit);
  seen.clear();
  for (BYTE k : {BYTE('A'), BYTE('B'), BYTE('C')}) {
    key(k, false);
    key(k, true);
  }
  pump();
  EXPECT_EQ(u"abc", textOf(edit));
  // take clears seen here, so later checks see only what follows.
  EXPECT_EQ(3u, take(WM_COMMAND).size());  // one change each
  // Left, Shift+Left selects "b"; typing replaces it; Backspace and Delete remove one each.
  key(VK_LEFT, false);
  key(VK_LEFT, true);
  key(VK_SHIFT, false);
  key(VK_LEFT, false);
  key(VK_LEFT, true);
  key(VK_SHIFT, true);
  pump();
  // Both start at 9, so a value the call left unwritten fails the checks.
  DWORD start = 9, end = 9;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(1u, start);
  EXPECT_EQ(2u, end);
  key('X', false);
  key('X', true);
  pump();
  EXPECT_EQ(u"axc", textOf(edit));
  // The caret sits after "x" at 2. Backspace removes "x", giving "ac" with the caret at 1; Delete
  // then removes "c".
  key(VK_BACK, false);
  key(VK_BACK, true);
  key(VK_DELETE, false);
  key(VK_DELETE, true);
  pump();
  EXPECT_EQ(u"a", textOf(edit));
  auto commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(MAKEWPARAM(5, EN_CHANGE), commands.back().wParam);
  // Enter adds nothing to a single line; read-only text takes no typing.
  key(VK_RETURN, false);
  key(VK_RETURN, true);
  SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
  key('Q', false);
  key('Q', true);
  pump();
  EXPECT_EQ(u"a", textOf(edit));
  // take cleared seen at 479, so this checks that neither Enter nor the read-only Q added a
  // notification.
  EXPECT_TRUE(take(WM_COMMAND).empty());
}

TEST_F(SystemControls, EditSelectionReplaceUndoLimitAndPassword) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5);
  SetWindowTextW(edit, u"one\r\ntwo\r\nthree");
  EXPECT_EQ(3, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
  EXPECT_EQ(5, SendMessageW(edit, EM_LINEINDEX, 1, 0));
  EXPECT_EQ(3, SendMessageW(edit, EM_LINELENGTH, 5, 0));
  EXPECT_EQ(2, SendMessageW(edit, EM_LINEFROMCHAR, 11, 0));
  struct Case {
    int start, end;
    DWORD wantStart, wantEnd;
  } cases[] = {{5, 8, 5, 8}, {0, -1, 0, 15}, {-1, 0, 15, 15}, {3, 100, 3, 15}, {8, 5, 5, 8}};
  for (const Case& c : cases) {
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(c.start), static_cast<LPARAM>(c.end));
    // With no pointers, EM_GETSEL answers the start in the low word and the end in the high word.
    LRESULT both = SendMessageW(edit, EM_GETSEL, 0, 0);
    EXPECT_EQ(c.wantStart, LOWORD(both)) << c.start << " " << c.end;
    EXPECT_EQ(c.wantEnd, HIWORD(both)) << c.start << " " << c.end;
  }
  SendMessageW(edit, EM_SETSEL, 5, 8);
  seen.clear();
  // Replaces "two" (5..8) with "2". TRUE makes the change undoable, and one EN_CHANGE is reported.
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"2"));
  EXPECT_EQ(u"one\r\n2\r\nthree", textOf(edit));
  EXPECT_EQ(1u, take(WM_COMMAND).size());
  EXPECT_TRUE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  EXPECT_TRUE(SendMessageW(edit, EM_UNDO, 0, 0));
  EXPECT_EQ(u"one\r\ntwo\r\nthree", textOf(edit));
  // Not undoable: nothing to undo afterwards.
  SendMessageW(edit, EM_EMPTYUNDOBUFFER, 0, 0);
  SendMessageW(edit, EM_SETSEL, 0, 0);
  // FALSE makes the change not undoable, so after emptying the buffer nothing can be undone.
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u">"));
  EXPECT_FALSE(SendMessageW(edit, EM_CANUNDO, 0, 0));
  // The limit cuts what is inserted; 0 means as much as can be.
  SetWindowTextW(edit, u"");
  SendMessageW(edit, EM_LIMITTEXT, 4, 0);
  EXPECT_EQ(4, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  // With a limit of 4, inserting six characters keeps the first four.
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"abcdef"));
  EXPECT_EQ(u"abcd", textOf(edit));
  SendMessageW(edit, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(0x7FFFFFFE, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
  // Password characters change what is shown, never the text; margins are kept.
  SendMessageW(edit, EM_SETPASSWORDCHAR, '*', 0);
  EXPECT_EQ('*', SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0));
  EXPECT_EQ(u"abcd", textOf(edit));
  // MAKELONG(3, 4) puts the left margin in the low word and the right margin in the high word.
  SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(3, 4));
  EXPECT_EQ(MAKELONG(3, 4), SendMessageW(edit, EM_GETMARGINS, 0, 0));
  // The ES_PASSWORD style alone is expected to give '*'.
  HWND secret = child(u"EDIT", ES_PASSWORD, 10, 80, 100, 20, 6);
  EXPECT_EQ('*', SendMessageW(secret, EM_GETPASSWORDCHAR, 0, 0));
}

TEST_F(SystemControls, EditTapPlacesTheCaretAndEnterBreaksMultiLineText) {
  HWND edit = child(u"EDIT", ES_MULTILINE, 10, 10, 150, 60, 5, u"abcdef");
  pump();
  // The edit's client area starts at 10, 10, so 11, 12 lies before the first character. The tap
  // also gives the edit the focus.
  tap(11, 12);  // before the first character
  EXPECT_EQ(edit, GetFocus());
  EXPECT_EQ(0, LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)));
  tap(150, 12);  // right of the text: the end of the line
  EXPECT_EQ(6, LOWORD(SendMessageW(edit, EM_GETSEL, 0, 0)));
  // Enter inserts CR LF at the caret (at 6), then G adds "g", giving two lines.
  key(VK_RETURN, false);
  key(VK_RETURN, true);
  key('G', false);
  key('G', true);
  pump();
  EXPECT_EQ(u"abcdef\r\ng", textOf(edit));
  EXPECT_EQ(2, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
  // The text is drawn: some ink in the first line.
  UpdateWindow(edit);
  // Counts pixels in x 11..59, y 10..23 that differ from the window colour. More than 10 means
  // something was drawn in the first line.
  int ink = 0;
  for (int x = 11; x < 60; ++x)
    for (int y = 10; y < 24; ++y) ink += VorkControl_ScreenPixel(x, y) != static_cast<int32_t>(GetSysColor(COLOR_WINDOW));
  EXPECT_GT(ink, 10);
}


// LB_GETTEXT answers the item's length or LB_ERR. "<err>" keeps a failed read apart from an empty
// item.
std::u16string itemOf(HWND list, int index) {
  WCHAR buffer[128];
  LRESULT n = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer));
  return n == LB_ERR ? u"<err>" : std::u16string(buffer, static_cast<size_t>(n));
}

TEST_F(SystemControls, ListItemsInsertDeleteAndReset) {
  HWND list = child(u"LISTBOX", LBS_NOTIFY | WS_VSCROLL, 10, 10, 100, 100, 8);
  auto add = [&](int at, const char16_t* text) {
    return SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
  };
  // -1 appends "b" at 0; 0 puts "a" before it; 2, equal to the count, appends "d"; 2 again puts
  // "c" before "d", giving a, b, c, d. 9 is past the count and -2 is neither an index nor -1, so
  // both fail.
  EXPECT_EQ(0, add(-1, u"b"));
  EXPECT_EQ(0, add(0, u"a"));
  EXPECT_EQ(2, add(2, u"d"));
  EXPECT_EQ(2, add(2, u"c"));
  EXPECT_EQ(LB_ERR, add(9, u"x"));
  EXPECT_EQ(LB_ERR, add(-2, u"x"));
  EXPECT_EQ(4, SendMessageW(list, LB_GETCOUNT, 0, 0));
  EXPECT_EQ(u"a", itemOf(list, 0));
  EXPECT_EQ(u"d", itemOf(list, 3));
  EXPECT_EQ(u"<err>", itemOf(list, 4));
  EXPECT_EQ(1, SendMessageW(list, LB_GETTEXTLEN, 2, 0));
  // Deleting "b" answers the 3 items left, and index 3 is then past the end.
  EXPECT_EQ(3, SendMessageW(list, LB_DELETESTRING, 1, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_DELETESTRING, 3, 0));
  EXPECT_EQ(u"c", itemOf(list, 1));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(0, SendMessageW(list, LB_GETCOUNT, 0, 0));
}

TEST_F(SystemControls, ListSelectionSingleAndMultiple) {
  HWND single = child(u"LISTBOX", LBS_NOTIFY, 10, 10, 100, 100, 8);
  HWND multi = child(u"LISTBOX", LBS_NOTIFY | LBS_MULTIPLESEL, 120, 10, 100, 100, 9);
  for (HWND list : {single, multi})
    for (const char16_t* t : {u"zero", u"one", u"two", u"three"})
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(-1, SendMessageW(single, LB_GETCURSEL, 0, 0));
  EXPECT_EQ(2, SendMessageW(single, LB_SETCURSEL, 2, 0));
  EXPECT_EQ(1, SendMessageW(single, LB_GETSEL, 2, 0));
  // LB_SETSEL takes the state in wParam and the index in lParam and works only on
  // multiple-selection lists. LB_GETSELCOUNT likewise fails on a single list.
  EXPECT_EQ(LB_ERR, SendMessageW(single, LB_SETSEL, 1, 1));  // not for a single list
  EXPECT_EQ(LB_ERR, SendMessageW(single, LB_GETSELCOUNT, 0, 0));
  EXPECT_EQ(0, SendMessageW(single, LB_SETCURSEL, static_cast<WPARAM>(-1), 0));  // clears
  EXPECT_EQ(-1, SendMessageW(single, LB_GETCURSEL, 0, 0));
  // Deleting before the selection moves it along.
  SendMessageW(single, LB_SETCURSEL, 2, 0);
  SendMessageW(single, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(1, SendMessageW(single, LB_GETCURSEL, 0, 0));

  EXPECT_EQ(LB_ERR, SendMessageW(multi, LB_SETCURSEL, 1, 0));
  // Selects items 1 and 3. LB_GETSELITEMS fills ascending indices and answers how many, and the
  // caret is on the item set last. FALSE with index -1 clears all.
  SendMessageW(multi, LB_SETSEL, TRUE, 1);
  SendMessageW(multi, LB_SETSEL, TRUE, 3);
  EXPECT_EQ(2, SendMessageW(multi, LB_GETSELCOUNT, 0, 0));
  int items[4] = {-1, -1, -1, -1};
  EXPECT_EQ(2, SendMessageW(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)));
  EXPECT_EQ(1, items[0]);
  EXPECT_EQ(3, items[1]);
  EXPECT_EQ(3, SendMessageW(multi, LB_GETCARETINDEX, 0, 0));
  SendMessageW(multi, LB_SETSEL, FALSE, static_cast<LPARAM>(-1));
  EXPECT_EQ(0, SendMessageW(multi, LB_GETSELCOUNT, 0, 0));

  // Taps: a single list selects, a multiple list toggles; both report the change.
  pump();
  seen.clear();
  // Both lists start at y 10 and are taken to share the single list's row height. 10 + rowHeight/2
  // is the middle of row 0. The multiple list's taps hit rows 1 and 3, toggling each on.
  int rowHeight = static_cast<int>(SendMessageW(single, LB_GETITEMHEIGHT, 0, 0));
  tap(20, 10 + rowHeight / 2);
  tap(130, 10 + rowHeight + rowHeight / 2);
  tap(130, 10 + rowHeight + rowHeight / 2 + 2 * rowHeight);
  EXPECT_EQ(0, SendMessageW(single, LB_GETCURSEL, 0, 0));
  EXPECT_EQ(1, SendMessageW(multi, LB_GETSEL, 1, 0));
  EXPECT_EQ(1, SendMessageW(multi, LB_GETSEL, 3, 0));
  auto commands = take(WM_COMMAND);
  int changes = 0;
  for (const MSG& m : commands) changes += HIWORD(m.wParam) == LBN_SELCHANGE;
  EXPECT_EQ(3, changes);
  // A second tap at once on the same item is a double tap.
  tap(130, 10 + rowHeight / 2);
  tap(130, 10 + rowHeight / 2);
  commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(MAKEWPARAM(9, LBN_DBLCLK), commands.back().wParam);
  // Keys move the selection of a single list.
  SetFocus(single);
  key(VK_DOWN, false);
  key(VK_DOWN, true);
  pump();
  EXPECT_EQ(1, SendMessageW(single, LB_GETCURSEL, 0, 0));
}

TEST_F(SystemControls, ListTopIndexItemHeightExtentAndBars) {
  HWND list = child(u"LISTBOX", WS_VSCROLL | WS_HSCROLL, 10, 10, 100, 60, 8);
  for (int i = 0; i < 10; ++i) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
  // LB_SETTOPINDEX answers 0 on success. Index 10 is past the last item and -5 is out of range, so
  // both fail and leave the top at 4.
  EXPECT_EQ(0, SendMessageW(list, LB_SETTOPINDEX, 4, 0));
  EXPECT_EQ(4, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETTOPINDEX, 10, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(-5), 0));
  EXPECT_EQ(4, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  // The vertical bar counts items: range 0..9, with the position at the top index.
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(9, info.nMax);
  EXPECT_EQ(4, info.nPos);
  // The height goes in the low word; a height of 0 is refused.
  EXPECT_EQ(0, SendMessageW(list, LB_SETITEMHEIGHT, 0, MAKELPARAM(20, 0)));
  EXPECT_EQ(20, SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  EXPECT_EQ(LB_ERR, SendMessageW(list, LB_SETITEMHEIGHT, 0, 0));
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 300, 0);
  EXPECT_EQ(300, SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &info));
  // The horizontal bar counts pixels of the extent: 300 gives 0..299.
  EXPECT_EQ(299, info.nMax);
  // Scroll requests to the list move its top index.
  SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(5, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(0, SendMessageW(list, LB_GETTOPINDEX, 0, 0));
}


TEST_F(SystemControls, ComboItemsSelectionDropDownAndParts) {
  HWND combo = child(u"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 120, 100, 12);
  pump();
  RECT r;
  GetWindowRect(combo, &r);
  // The window was created 100 high.
  EXPECT_LT(r.bottom - r.top, 40);  // the field; the rest is for the dropped list
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  EXPECT_EQ(nullptr, info.hwndItem);  // no edit part in a drop-down list
  ASSERT_NE(nullptr, info.hwndList);
  // The list part has id 1000, and the arrow button is as wide as a vertical scroll bar.
  EXPECT_EQ(1000, GetWindowLongW(info.hwndList, GWL_ID));
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), info.rcButton.right - info.rcButton.left);
  // cbSize left at 0 makes the call fail, and so does a window that is no combo box.
  COMBOBOXINFO bad{};
  EXPECT_FALSE(GetComboBoxInfo(combo, &bad));
  EXPECT_FALSE(GetComboBoxInfo(top, &info));

  // Adding gives red, green, blue; amber inserted at 1 gives red, amber, green, blue, and index 9
  // fails. Selecting 2 picks green. -1 answers CB_ERR yet clears the selection. Deleting index 0
  // leaves amber, green, blue.
  for (const char16_t* t : {u"red", u"green", u"blue"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(1, SendMessageW(combo, CB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(u"amber")));
  EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(u"x")));
  EXPECT_EQ(4, SendMessageW(combo, CB_GETCOUNT, 0, 0));
  EXPECT_EQ(-1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(2, SendMessageW(combo, CB_SETCURSEL, 2, 0));
  EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0));
  EXPECT_EQ(-1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(3, SendMessageW(combo, CB_DELETESTRING, 0, 0));
  EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_DELETESTRING, 5, 0));

  // A tap drops the list below the field; a tap on an item selects it and closes the list.
  seen.clear();
  // 20, 15 is on the field. The dropped list's top must meet the field's bottom.
  tap(20, 15);
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_TRUE(IsWindowVisible(info.hwndList));
  RECT list;
  GetWindowRect(info.hwndList, &list);
  EXPECT_EQ(r.bottom, list.top);
  int row = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
  // list.top + 1 skips the list's top border, and one and a half rows more is the middle of row 1,
  // green. The hit test makes sure the dropped list is topmost there before it is tapped.
  EXPECT_EQ(info.hwndList, WindowFromPoint(POINT{20, list.top + 1 + row + row / 2}));
  tap(20, list.top + 1 + row + row / 2);
  EXPECT_EQ(1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  std::vector<int> codes;
  for (const MSG& m : take(WM_COMMAND)) codes.push_back(HIWORD(m.wParam));
  // The exchange reports opening, the new choice and closing, in that order.
  EXPECT_EQ((std::vector<int>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_CLOSEUP}), codes);
  EXPECT_EQ(combo, GetFocus());
  // Keys at the field move the selection.
  key(VK_DOWN, false);
  key(VK_DOWN, true);
  pump();
  // Down moves from green (1) to blue (2). CB_GETLBTEXT answers the length 4.
  EXPECT_EQ(2, SendMessageW(combo, CB_GETCURSEL, 0, 0));
  WCHAR text[32];
  EXPECT_EQ(4, SendMessageW(combo, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(text)));
  EXPECT_EQ(u"blue", std::u16string(text));
}

TEST_F(SystemControls, ComboWithAnEditPartShowsTheChosenItem) {
  HWND combo = child(u"COMBOBOX", CBS_DROPDOWN, 10, 10, 120, 100, 12);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  ASSERT_NE(nullptr, info.hwndItem);
  // CBS_DROPDOWN gives an edit part, with id 1001, as a child of the combo.
  EXPECT_EQ(1001, GetWindowLongW(info.hwndItem, GWL_ID));
  EXPECT_EQ(combo, GetParent(info.hwndItem));
  SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  // Choosing an item copies its text into the edit part.
  EXPECT_EQ(u"first", textOf(info.hwndItem));
  SetFocus(combo);
  // Focus given to the combo passes on to its edit part.
  EXPECT_EQ(info.hwndItem, GetFocus());
  seen.clear();
  key('Z', false);
  key('Z', true);
  pump();
  // Only the first character is checked: the typed "z" must come first, whatever of "first" is
  // kept after it.
  EXPECT_EQ(u"z", textOf(info.hwndItem).substr(0, 1));
  auto commands = take(WM_COMMAND);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(CBN_EDITCHANGE, HIWORD(commands.back().wParam));
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // Removing the items also empties the edit part.
  EXPECT_EQ(u"", textOf(info.hwndItem));
}

}  // namespace
