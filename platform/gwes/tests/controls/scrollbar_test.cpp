// Scroll bars: ranges, pages and positions, and the tracking loop of a press.
#include <gtest/gtest.h>

#include <vector>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

class ScrollBarPresses : public SystemControls {
 protected:
  // A bar control set to `info` and drawn, with the messages seen so far forgotten.
  HWND readyBar(DWORD style, int x, int y, int w, int h, SCROLLINFO info) {
    HWND bar = child(u"SCROLLBAR", style, x, y, w, h, 9);
    SetScrollInfo(bar, SB_CTL, &info, TRUE);
    pump();
    seen.clear();
    return bar;
  }
};

TEST_F(SystemControls, ScrollInfoKeepsPageAndPositionInRange) {
  HWND bar = child(u"SCROLLBAR", SBS_VERT, 200, 10, 13, 200, 9);
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &info));
  EXPECT_EQ(0, info.nMin);
  EXPECT_EQ(100, info.nMax);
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
    EXPECT_EQ(c.wantPosition, SetScrollInfo(bar, SB_CTL, &set, TRUE));
    SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &got));
    EXPECT_EQ(c.wantPosition, got.nPos);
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
  EXPECT_EQ(0, SetScrollInfo(nullptr, SB_HORZ, &info, FALSE));
  SCROLLINFO set{sizeof set, SIF_RANGE | SIF_POS, 0, 50, 0, 30, 0};
  SetScrollInfo(plain, SB_HORZ, &set, FALSE);
  EXPECT_EQ(30, GetScrollPos(plain, SB_HORZ));
  EXPECT_EQ(30, SetScrollPos(plain, SB_HORZ, 40, FALSE));  // answers the old position
  EXPECT_EQ(40, GetScrollPos(plain, SB_HORZ));
}

// A window's own bar written with an empty range and page 0 goes away and its strip joins the
// client area; asked to show disabled it stays; a scrolling range brings it back. A window
// that never had the bar does not get one.
TEST_F(SystemControls, AnEmptyRangeTakesAWindowsOwnBarAway) {
  HWND both = child(u"FormParent", WS_VSCROLL | WS_HSCROLL, 0, 0, 100, 100, 10);
  HWND plain = child(u"FormParent", 0, 0, 120, 100, 100, 11);
  int bar = GetSystemMetrics(SM_CXVSCROLL), strip = GetSystemMetrics(SM_CYHSCROLL);
  auto clientOf = [](HWND window) {
    RECT r;
    GetClientRect(window, &r);
    return SIZE{r.right, r.bottom};
  };
  auto write = [](HWND window, int which, UINT mask, int maximum, UINT page) {
    SCROLLINFO info{sizeof info, mask, 0, maximum, page, 0, 0};
    SetScrollInfo(window, which, &info, TRUE);
  };
  ASSERT_EQ(100 - bar, clientOf(both).cx);
  struct Step {
    UINT mask;
    int maximum;
    UINT page;
    int width;  // of the client area afterwards
    bool styled;
  } steps[] = {
      {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 100 - bar, true},  // shown disabled
      {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 1, 100 - bar, true},
      {SIF_RANGE | SIF_PAGE, 0, 1, 100 - bar, true},  // page 1: not empty for this purpose
      {SIF_RANGE | SIF_PAGE, 0, 0, 100, false},       // hidden
      {SIF_RANGE | SIF_PAGE, 0, 0, 100, false},       // and stays hidden
      {SIF_RANGE | SIF_PAGE, 50, 10, 100 - bar, true},  // back
      {SIF_RANGE | SIF_PAGE, 0, 0, 100, false},
      {SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 100 - bar, true},  // back, disabled
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.mask << " " << s.maximum << " " << s.page);
    write(both, SB_VERT, s.mask, s.maximum, s.page);
    EXPECT_EQ(s.width, clientOf(both).cx);
    EXPECT_EQ(100 - strip, clientOf(both).cy);  // the other bar is untouched
    EXPECT_EQ(s.styled, (GetWindowLongW(both, GWL_STYLE) & WS_VSCROLL) != 0);
  }
  // The horizontal one alike; the values written stay readable while it is away.
  write(both, SB_HORZ, SIF_RANGE | SIF_PAGE, 0, 0);
  EXPECT_EQ(100, clientOf(both).cy);
  SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
  EXPECT_TRUE(GetScrollInfo(both, SB_HORZ, &got));
  write(plain, SB_VERT, SIF_RANGE | SIF_PAGE, 0, 0);
  write(plain, SB_VERT, SIF_RANGE | SIF_PAGE, 50, 10);
  EXPECT_EQ(100, clientOf(plain).cx);
  EXPECT_EQ(0, GetWindowLongW(plain, GWL_STYLE) & WS_VSCROLL);
}

TEST_F(ScrollBarPresses, PressOnArrowsAndTrackSendsScrollRequestsUntilRelease) {
  // Vertical bar at x 200..212, y 10..210: arrows of 13 pixels, track between.
  HWND bar = readyBar(SBS_VERT, 200, 10, 13, 200, SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 11, 50, 0});
  tap(205, 12);   // top arrow
  tap(205, 207);  // bottom arrow
  tap(205, 30);   // track above the thumb
  tap(205, 180);  // track below the thumb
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

TEST_F(ScrollBarPresses, ThumbDragTracksThenReleasesAtTheTrackPosition) {
  HWND bar = readyBar(SBS_HORZ, 10, 100, 200, 13, SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 11, 0, 0});
  // The thumb starts just after the left arrow (x 10+13).
  pointer(MOUSEEVENTF_LEFTDOWN, 26, 105);
  pointer(0, 60, 105);
  pointer(0, 120, 105);
  pointer(0, 239, 105);  // past the end: stops at the last position
  pointer(MOUSEEVENTF_LEFTUP, 239, 105);
  pump();
  auto requests = take(WM_HSCROLL);
  ASSERT_GE(requests.size(), 5u);
  int last = -1;
  for (size_t i = 0; i + 2 < requests.size(); ++i) {
    EXPECT_EQ(SB_THUMBTRACK, LOWORD(requests[i].wParam));
    EXPECT_GT(HIWORD(requests[i].wParam), last);
    last = HIWORD(requests[i].wParam);
  }
  EXPECT_EQ(90, last);
  EXPECT_EQ(SB_THUMBPOSITION, LOWORD(requests[requests.size() - 2].wParam));
  EXPECT_EQ(90, HIWORD(requests[requests.size() - 2].wParam));
  EXPECT_EQ(SB_ENDSCROLL, LOWORD(requests.back().wParam));
  // The release ended the tracking: the track position follows the position again.
  SCROLLINFO got{sizeof got, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(bar, SB_CTL, &got);
  EXPECT_EQ(0, got.nTrackPos);
  EXPECT_EQ(nullptr, GetCapture());
}

TEST_F(ScrollBarPresses, DisabledOrEmptyBarsIgnorePresses) {
  HWND bar = readyBar(SBS_VERT, 200, 10, 13, 200,
                      SCROLLINFO{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0});
  tap(205, 12);
  EXPECT_TRUE(take(WM_VSCROLL).empty());
  SCROLLINFO set{sizeof set, SIF_ALL, 0, 100, 10, 0, 0};
  SetScrollInfo(bar, SB_CTL, &set, TRUE);
  EnableWindow(bar, FALSE);
  tap(205, 12);
  EXPECT_TRUE(take(WM_VSCROLL).empty());
}

}  // namespace
