// A text area's scrolling: its own vertical and horizontal bars follow the rows, and taps,
// drags and a held arrow on them move the view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/edit_fixture.h"

namespace {

using namespace gwestest;

// The scroll requests an edit control received while its bar was held: the code, when, and the
// first row shown before the edit moved.
struct HeldRequest {
  int code;
  DWORD time;
  LRESULT firstRow;
};
thread_local std::vector<HeldRequest> heldRequests;
WNDPROC editClassProc = nullptr;

LRESULT requestNotingEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VSCROLL) heldRequests.push_back(HeldRequest{LOWORD(wParam), GetTickCount(), firstVisible(window)});
  return CallWindowProcW(editClassProc, window, message, wParam, lParam);
}

TEST_F(SystemControls, EditVerticalBarFollowsTheRowsAndScrollsTheView) {
  HWND area = child(u"EDIT", ES_MULTILINE | ES_AUTOHSCROLL | WS_VSCROLL, 20, 20, 100, 150, 5, numberedLines(30).c_str());
  SCROLLINFO bar = barOf(area, SB_VERT);
  EXPECT_EQ(0, bar.nMin);
  EXPECT_EQ(29, bar.nMax);
  EXPECT_EQ(0, bar.nPos);
  const int page = static_cast<int>(bar.nPage), last = 30 - page;
  ASSERT_GT(page, 2);
  ASSERT_LT(2 * page, 30);

  // Each request from where the one before left the view: the first row shown after it, and
  // whether the parent heard EN_VSCROLL (only when the view moved, before it is repainted).
  struct Case {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    int firstAfter;
    bool notified;
    LRESULT answer;  // -1: not checked
  } cases[] = {
      {"line down", WM_VSCROLL, SB_LINEDOWN, 0, 1, true, 0},
      {"page down", WM_VSCROLL, SB_PAGEDOWN, 0, 1 + page, true, 0},
      {"bottom", WM_VSCROLL, SB_BOTTOM, 0, last, true, 0},
      {"line down at the bottom", WM_VSCROLL, SB_LINEDOWN, 0, last, false, 0},
      {"page up", WM_VSCROLL, SB_PAGEUP, 0, last - page, true, 0},
      {"top", WM_VSCROLL, SB_TOP, 0, 0, true, 0},
      {"line up at the top", WM_VSCROLL, SB_LINEUP, 0, 0, false, 0},
      {"end of scrolling", WM_VSCROLL, SB_ENDSCROLL, 0, 0, false, 0},
      {"thumb position", WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 5), 0, 5, true, 0},
      {"thumb track past the end", WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 300), 0, last, true, 0},
      {"EM_SCROLL page up", EM_SCROLL, SB_PAGEUP, 0, last - page, true, MAKELONG(static_cast<WORD>(-page), TRUE)},
      {"EM_SCROLL line down", EM_SCROLL, SB_LINEDOWN, 0, last - page + 1, true, MAKELONG(1, TRUE)},
      {"EM_SCROLL takes no thumb", EM_SCROLL, SB_THUMBPOSITION, 0, last - page + 1, false, FALSE},
      {"EM_LINESCROLL down", EM_LINESCROLL, 0, 2, last - page + 3, false, TRUE},
      {"EM_LINESCROLL far up", EM_LINESCROLL, 0, -1000, 0, false, TRUE},
      {"EM_LINESCROLL far down", EM_LINESCROLL, 0, 0x7FFFFFFF, last, false, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    LRESULT answer = SendMessageW(area, c.message, c.wParam, c.lParam);
    if (c.answer != -1) {
      EXPECT_EQ(c.answer, answer);
    }
    EXPECT_EQ(c.firstAfter, firstVisible(area));
    EXPECT_EQ(c.firstAfter, GetScrollPos(area, SB_VERT));
    EXPECT_EQ(c.notified ? std::vector<WORD>{EN_VSCROLL} : std::vector<WORD>{}, codesOf(take(WM_COMMAND)));
  }

  // Bringing the caret into view moves the bar; a new row widens its range.
  SendMessageW(area, EM_SETSEL, 0, 0);
  EXPECT_EQ(0, GetScrollPos(area, SB_VERT));
  int end = GetWindowTextLengthW(area);
  SendMessageW(area, EM_SETSEL, static_cast<WPARAM>(end), end);
  EXPECT_EQ(last, GetScrollPos(area, SB_VERT));
  SendMessageW(area, WM_CHAR, '\r', 0);
  bar = barOf(area, SB_VERT);
  EXPECT_EQ(30, bar.nMax);
  EXPECT_EQ(last + 1, bar.nPos);
  EXPECT_EQ(last + 1, firstVisible(area));
  SetWindowTextW(area, u"short");
  bar = barOf(area, SB_VERT);
  EXPECT_EQ(0, bar.nMax);
  EXPECT_EQ(0, bar.nPos);
  // A single-line field neither takes the requests nor answers EM_SCROLL.
  HWND field = child(u"EDIT", ES_AUTOHSCROLL, 10, 200, 100, 20, 6, u"text");
  EXPECT_EQ(FALSE, SendMessageW(field, EM_SCROLL, SB_LINEDOWN, 0));
  EXPECT_EQ(FALSE, SendMessageW(field, EM_LINESCROLL, 0, 1));
}

TEST_F(SystemControls, EditVerticalBarCountsWrappedRows) {
  const char16_t* note = u"the quick brown fox jumps over the lazy dog and runs far away into the woods";
  HWND area = child(u"EDIT", ES_MULTILINE | WS_VSCROLL, 10, 10, 120, 60, 5, note);
  LRESULT rows = SendMessageW(area, EM_GETLINECOUNT, 0, 0);
  ASSERT_GT(rows, 2);
  EXPECT_EQ(rows - 1, barOf(area, SB_VERT).nMax);
  MoveWindow(area, 10, 10, 70, 60, TRUE);  // narrower: more rows
  LRESULT narrower = SendMessageW(area, EM_GETLINECOUNT, 0, 0);
  EXPECT_GT(narrower, rows);
  EXPECT_EQ(narrower - 1, barOf(area, SB_VERT).nMax);
  SendMessageW(area, EM_SETMARGINS, EC_LEFTMARGIN, MAKELONG(20, 0));  // less room: more still
  EXPECT_EQ(SendMessageW(area, EM_GETLINECOUNT, 0, 0) - 1, barOf(area, SB_VERT).nMax);
}

TEST_F(SystemControls, EditScrollsByTapsOnItsBarsArrowsAndByDraggingTheThumb) {
  // The bar at x 107..119, y 20..169: arrows of 13 pixels at both ends.
  HWND area = child(u"EDIT", ES_MULTILINE | ES_AUTOHSCROLL | WS_VSCROLL, 20, 20, 100, 150, 5, numberedLines(40).c_str());
  pump();
  const int last = 40 - static_cast<int>(barOf(area, SB_VERT).nPage);
  seen.clear();
  tap(113, 165);  // the bottom arrow
  tap(113, 165);
  EXPECT_EQ(2, firstVisible(area));
  tap(113, 25);  // the top arrow
  EXPECT_EQ(1, firstVisible(area));
  EXPECT_EQ((std::vector<WORD>{EN_VSCROLL, EN_VSCROLL, EN_VSCROLL}), codesOf(take(WM_COMMAND)));

  // The thumb, at the top of the track, dragged down: the view follows it as it goes.
  SendMessageW(area, WM_VSCROLL, SB_TOP, 0);
  seen.clear();
  pointer(MOUSEEVENTF_LEFTDOWN, 113, 36);
  pointer(0, 113, 80);
  pointer(0, 113, 300);
  pointer(MOUSEEVENTF_LEFTUP, 113, 300);
  pump();
  EXPECT_EQ((std::vector<WORD>{EN_VSCROLL, EN_VSCROLL}), codesOf(take(WM_COMMAND)));  // at 80 and at the end
  EXPECT_EQ(last, firstVisible(area));
  EXPECT_EQ(last, GetScrollPos(area, SB_VERT));
  // What is shown moved with it: a tap on the top row lands in the first row shown.
  tap(30, 22);
  EXPECT_EQ(last, SendMessageW(area, EM_LINEFROMCHAR, static_cast<WPARAM>(-1), 0));
  EXPECT_EQ(last, firstVisible(area));
}

TEST_F(SystemControls, EditHorizontalBarFollowsTheWidestRowAndScrollsAcross) {
  HWND area = child(u"EDIT", ES_MULTILINE | ES_AUTOHSCROLL | WS_HSCROLL, 10, 10, 100, 80, 5,
                    u"short\r\nabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz\r\nmid length row");
  SCROLLINFO bar = barOf(area, SB_HORZ);
  const int widest = bar.nMax + 1, width = static_cast<int>(bar.nPage);
  ASSERT_GT(widest, width);
  EXPECT_EQ(0, bar.nPos);
  seen.clear();
  SendMessageW(area, WM_HSCROLL, SB_LINERIGHT, 0);
  int step = GetScrollPos(area, SB_HORZ);
  EXPECT_GT(step, 0);
  EXPECT_EQ((std::vector<WORD>{EN_HSCROLL}), codesOf(take(WM_COMMAND)));
  SendMessageW(area, WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_EQ(widest - width, GetScrollPos(area, SB_HORZ));
  SendMessageW(area, EM_LINESCROLL, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(widest - width - step, GetScrollPos(area, SB_HORZ));
  SendMessageW(area, WM_HSCROLL, SB_LEFT, 0);
  EXPECT_EQ(0, GetScrollPos(area, SB_HORZ));
  // A longer row widens the range; the caret kept in view at its end moves the bar.
  SendMessageW(area, EM_SETSEL, 0, 0);
  for (int i = 0; i < 60; ++i) SendMessageW(area, WM_CHAR, 'w', 0);
  bar = barOf(area, SB_HORZ);
  EXPECT_GT(bar.nMax + 1, widest);
  EXPECT_GT(bar.nPos, 0);
}

TEST_F(SystemControls, EditBarArrowHeldRepeatsLinesAtTheDeviceRateUntilReleased) {
  // The bar at x 107..119, y 20..169: the bottom arrow at y 157..169.
  HWND area = child(u"EDIT", ES_MULTILINE | ES_AUTOHSCROLL | WS_VSCROLL, 20, 20, 100, 150, 5, numberedLines(40).c_str());
  editClassProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(area, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(requestNotingEditProc)));
  pump();
  heldRequests.clear();
  holdPointer(113, 165, 750);
  std::vector<HeldRequest> held = heldRequests;
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(SB_ENDSCROLL, held.back().code);
  held.pop_back();
  // A line at the press, the first repeat after the delay, then one a period, each moving the view.
  ASSERT_GE(held.size(), 3u);
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(SB_LINEDOWN, held[i].code) << i;
    EXPECT_EQ(static_cast<LRESULT>(i), held[i].firstRow) << i;
  }
  EXPECT_GE(held[1].time - held[0].time, 390u);
  for (size_t i = 2; i < held.size(); ++i) EXPECT_GE(held[i].time - held[i - 1].time, 90u) << i;
  EXPECT_EQ(static_cast<LRESULT>(held.size()), firstVisible(area));
  EXPECT_EQ(static_cast<int>(held.size()), GetScrollPos(area, SB_VERT));
  EXPECT_EQ(nullptr, GetCapture());
  // Released, it stops: nothing comes later.
  heldRequests.clear();
  Sleep(250);
  pump();
  EXPECT_TRUE(heldRequests.empty());
  EXPECT_EQ(static_cast<LRESULT>(held.size()), firstVisible(area));
}

}  // namespace
