// Frames and client areas of windows.
#include <gtest/gtest.h>

#include "support/gwes_fixture.h"

namespace {

using namespace gwestest;

TEST_F(SystemControls, AdjustWindowRectExAddsTheFrameButNotTheBars) {
  // A one-pixel border grows each side by 1, a client edge by 2, both by 3; scroll bars add
  // nothing, and a caption adds a border of 1 plus SM_CYCAPTION above.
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
  // A null rectangle is refused.
  EXPECT_FALSE(AdjustWindowRectEx(nullptr, 0, FALSE, 0));
}

}  // namespace
