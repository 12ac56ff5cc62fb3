// A window's own scroll bars: drawn in its frame with arrows and a proportional thumb, and
// driven by presses on the arrows, the track and the thumb, with auto-repeat while held.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

// What a scrolled window saw of each request: the code, the position it carried, the track
// position the system reported at that moment, and when.
struct Request {
  UINT message;
  int code;
  int carried;
  int trackPos;
  DWORD time;
  LPARAM lParam;
};
thread_local std::vector<Request>* requests = nullptr;

// Moves its bars as an application does: by a line, a page, or to where the thumb is.
LRESULT scrolledProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_VSCROLL && message != WM_HSCROLL) return DefWindowProcW(window, message, wParam, lParam);
  int bar = message == WM_VSCROLL ? SB_VERT : SB_HORZ;
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(window, bar, &info);
  if (requests)
    requests->push_back(Request{message, LOWORD(wParam), static_cast<short>(HIWORD(wParam)), info.nTrackPos,
                                GetTickCount(), lParam});
  int position = info.nPos;
  switch (LOWORD(wParam)) {
    case SB_LINEUP: position -= 1; break;
    case SB_LINEDOWN: position += 1; break;
    case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
    case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = info.nTrackPos; break;
    default: return 0;
  }
  SetScrollPos(window, bar, position, TRUE);
  return 0;
}

struct WindowScrollBars : SystemControls {
  std::vector<Request> got;
  static void SetUpTestSuite() {
    SystemControls::SetUpTestSuite();
    registerWhiteClass(u"Scrolled", scrolledProc);
  }
  void SetUp() override {
    SystemControls::SetUp();
    requests = &got;
  }
  void TearDown() override {
    requests = nullptr;
    SystemControls::TearDown();
  }
  HWND scrolled(DWORD style, int x, int y, int w, int h) {
    HWND window = child(u"Scrolled", style, x, y, w, h, 20);
    for (int bar : {SB_HORZ, SB_VERT}) {
      SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10, 0, 0};
      if (style & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL)) SetScrollInfo(window, bar, &info, TRUE);
    }
    pump();
    got.clear();
    return window;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const Request& r : got) out.push_back(r.code);
    return out;
  }
};

// The rows of screen column `x` between `top` and `bottom` that show the highlight edge of a
// raised part (arrow or thumb): the thumb is the run between the arrows.
std::vector<int> highlightedRows(int x, int top, int bottom) {
  std::vector<int> rows;
  for (int y = top; y < bottom; ++y)
    if (VorkControl_ScreenPixel(x, y) == 0xFFFFFF) rows.push_back(y);
  return rows;
}

TEST_F(WindowScrollBars, ArrowsAndTrackSendLineAndPageRequestsToTheWindow) {
  // Client 87 x 137 at (20, 20); the vertical bar at x 107..119, the horizontal at y 157..169.
  HWND window = scrolled(WS_VSCROLL | WS_HSCROLL, 20, 20, 100, 150);
  SetScrollPos(window, SB_VERT, 50, TRUE);
  SetScrollPos(window, SB_HORZ, 50, TRUE);
  struct Tap {
    int x, y;
    UINT message;
    int code;
    int positionAfter;
  } taps[] = {
      {113, 25, WM_VSCROLL, SB_LINEUP, 49},     // top arrow
      {113, 150, WM_VSCROLL, SB_LINEDOWN, 50},  // bottom arrow
      {113, 40, WM_VSCROLL, SB_PAGEUP, 40},     // track above the thumb (at 88..98)
      {113, 140, WM_VSCROLL, SB_PAGEDOWN, 50},  // track below it
      {25, 163, WM_HSCROLL, SB_LINELEFT, 49},   // left arrow
      {100, 163, WM_HSCROLL, SB_LINERIGHT, 50},
      {40, 163, WM_HSCROLL, SB_PAGELEFT, 40},   // the thumb is at 62..69
  };
  for (const Tap& t : taps) {
    SCOPED_TRACE(testing::Message() << t.x << "," << t.y);
    got.clear();
    tap(t.x, t.y);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(t.message, got[0].message);
    EXPECT_EQ(t.code, got[0].code);
    EXPECT_EQ(0, got[0].lParam);  // a window's own bar, not a control
    EXPECT_EQ(SB_ENDSCROLL, got[1].code);
    EXPECT_EQ(t.positionAfter, GetScrollPos(window, t.message == WM_VSCROLL ? SB_VERT : SB_HORZ));
  }
  EXPECT_EQ(nullptr, GetCapture());
  // The corner between the bars, and a bar with nothing to scroll, take no press; neither does
  // the client area send scroll requests.
  got.clear();
  tap(113, 163);
  tap(60, 60);
  SCROLLINFO empty{sizeof empty, SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
  SetScrollInfo(window, SB_VERT, &empty, TRUE);
  tap(113, 25);
  EXPECT_TRUE(got.empty());
}

TEST_F(WindowScrollBars, DraggingTheThumbKeepsTheTrackPositionCurrent) {
  // A vertical bar at x 107..119, y 20..169: track 124 pixels, thumb 12 at the top.
  HWND window = scrolled(WS_VSCROLL, 20, 20, 100, 150);
  pointer(MOUSEEVENTF_LEFTDOWN, 113, 38);
  pointer(0, 113, 60);
  pointer(0, 113, 100);
  pointer(0, 113, 300);  // far past the end: the last position the page leaves
  pointer(MOUSEEVENTF_LEFTUP, 113, 300);
  pump();
  ASSERT_GE(got.size(), 5u);
  int previous = 0;
  for (size_t i = 0; i + 2 < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(SB_THUMBTRACK, got[i].code);
    EXPECT_EQ(got[i].carried, got[i].trackPos);  // what the window reads is where the thumb is
    EXPECT_GT(got[i].carried, previous);
    previous = got[i].carried;
  }
  EXPECT_EQ(90, previous);
  EXPECT_EQ(SB_THUMBPOSITION, got[got.size() - 2].code);
  EXPECT_EQ(90, got[got.size() - 2].carried);
  EXPECT_EQ(SB_ENDSCROLL, got.back().code);
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(window, SB_VERT, &info);
  EXPECT_EQ(90, info.nPos);
  EXPECT_EQ(90, info.nTrackPos);  // tracking over: the track position follows the position
  EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(WindowScrollBars, AHeldArrowRepeatsAfterTheDelayAndAHeldTrackStopsAtThePointer) {
  HWND window = scrolled(WS_VSCROLL, 20, 20, 100, 150);
  holdPointer(113, 165, 750);  // the bottom arrow
  std::vector<DWORD> times;
  for (const Request& r : got)
    if (r.code == SB_LINEDOWN) times.push_back(r.time);
  ASSERT_GE(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], 390u);  // the repeat delay
  for (size_t i = 2; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 90u);  // then the rate
  EXPECT_EQ(SB_ENDSCROLL, got.back().code);
  EXPECT_EQ(static_cast<int>(times.size()), GetScrollPos(window, SB_VERT));

  // The track below the thumb, 70 pixels down it: pages until the thumb (12 pixels, at
  // 112 x position / 90) is under the pointer, which position 50 is.
  SetScrollPos(window, SB_VERT, 0, TRUE);
  got.clear();
  holdPointer(113, 20 + 13 + 70, 1500);
  EXPECT_EQ((std::vector<int>{SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_PAGEDOWN, SB_ENDSCROLL}), codes());
  EXPECT_EQ(50, GetScrollPos(window, SB_VERT));
}

TEST_F(WindowScrollBars, TheThumbIsDrawnInProportionToThePageAtThePosition) {
  // A vertical bar at x 107..119, y 20..169: arrows of 13, a track of 124 between.
  HWND window = scrolled(WS_VSCROLL, 20, 20, 100, 150);
  struct Case {
    int maximum;
    UINT page;
    int position;
    int thumbTop, thumbLength;  // 0: no thumb
  } cases[] = {
      {99, 10, 0, 33, 12},
      {99, 10, 90, 33 + 112, 12},
      {99, 50, 25, 33 + 31, 62},
      {9, 0, 5, 33 + 61, 13},     // page 0: a thumb as long as an arrow
      {99, 100, 0, 0, 0},         // the page covers everything: no thumb
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.position);
    SCROLLINFO info{sizeof info, SIF_ALL, 0, c.maximum, c.page, c.position, 0};
    SetScrollInfo(window, SB_VERT, &info, TRUE);
    pump();
    std::vector<int> rows = highlightedRows(107, 20 + 13, 170 - 13);
    if (c.thumbLength == 0) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(c.thumbTop, rows.front());
    EXPECT_EQ(c.thumbLength - 1, static_cast<int>(rows.size()));  // its bottom edge is dark
  }
  // The arrows are raised boxes at both ends whatever the values.
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenPixel(107, 20));
  EXPECT_EQ(0xFFFFFF, VorkControl_ScreenPixel(107, 170 - 13));
}

}  // namespace
