// The control base's C-level helpers that need no VM: border widths by style and creation
// without a parent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controls/controls.h"
#include "vork/control.h"
#include "winuser.h"

HVL_EXPORT jint _Control_GetBorderWidth(HWND window);
HVL_EXPORT uint32_t _Control_Style();

namespace {

// A bare STATIC window is made for each style pair. A client edge gives SM_CXEDGE, a static edge
// or WS_BORDER alone gives SM_CXBORDER, and none gives 0.
TEST(ControlBase, BorderWidthFollowsTheEdgeStyles) {
  // mkdtemp replaces the trailing X's in place, so the template must be writable storage. The
  // directory it makes becomes the device root.
  static char root[] = "/tmp/vork-uxappro11-controls-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(root));
  VorkControl_SetDeviceRoot(root);
  const jint edge = GetSystemMetrics(SM_CXEDGE), border = GetSystemMetrics(SM_CXBORDER);
  // Both metrics must be non-zero so that each bordered case differs from the unbordered one.
  ASSERT_NE(0, edge);
  ASSERT_NE(0, border);
  struct Case {
    DWORD style;
    DWORD exStyle;
    jint width;
  } cases[] = {
      {0, 0, 0},
      {0, WS_EX_CLIENTEDGE, edge},
      {WS_BORDER, WS_EX_CLIENTEDGE, edge},  // the client edge wins
      {0, WS_EX_STATICEDGE, border},
      {WS_BORDER, 0, border},
  };
  for (const Case& c : cases) {
    HWND window = CreateWindowExW(c.exStyle, u"STATIC", u"", c.style, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(c.width, _Control_GetBorderWidth(window)) << c.style << " " << c.exStyle;
    DestroyWindow(window);
  }
  EXPECT_EQ(0x46010000u, _Control_Style());
}

// With a null parent, _Control_New returns null and leaves a non-zero error code.
TEST(ControlBase, CreationWithoutAParentIsRefused) {
  ErrorState error{};
  EXPECT_EQ(nullptr, _Control_New(u"STATIC", sizeof(Control), nullptr, nullptr, 0, 0, 0, &error));
  EXPECT_NE(0, error.code);
}

}  // namespace
