// A window's own scroll bars (WS_HSCROLL, WS_VSCROLL): they lie in its frame, the vertical one
// along the right of the client area and the horizontal one along its bottom, with a plain
// square in the corner where both meet. They are drawn with the frame and answer presses like
// a "SCROLLBAR" control, sending their requests to the window itself.
#include "controls/controls.h"

namespace gwes {

namespace {

// The bar's place in the coordinates of `client` (the client area), or empty.
RECT barBeside(const RECT& client, DWORD style, int bar) {
  if (bar == SB_VERT && (style & WS_VSCROLL))
    return RECT{client.right, client.top, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom};
  if (bar == SB_HORZ && (style & WS_HSCROLL))
    return RECT{client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
  return RECT{0, 0, 0, 0};
}

// A combo box's scroll-bar styles belong to its list part, not to its frame.
DWORD barStyleOf(HWND window) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  WCHAR name[16];
  int n = GetClassNameW(window, name, 16);
  if (n == 8 && upper(std::u16string(name, n)) == u"COMBOBOX") style &= ~static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL);
  return style;
}

void drawOne(HWND window, HDC dc, const RECT& area, int bar) {
  if (IsRectEmpty(&area)) return;
  BarInfo b;
  readBar(window, bar, b);
  FillRect(dc, &area, GetSysColorBrush(COLOR_SCROLLBAR));
  drawBar(dc, area, bar == SB_VERT, b, IsWindowEnabled(window) != 0);
}

}  // namespace

RECT windowScrollBarRect(HWND window, int bar) {
  RECT client;
  if (!GetClientRect(window, &client)) return RECT{0, 0, 0, 0};
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return barBeside(client, barStyleOf(window), bar);
}

void drawWindowScrollBars(HWND window, HDC dc, DWORD style, const RECT& inner) {
  bool both = (style & WS_VSCROLL) && (style & WS_HSCROLL);
  RECT client = inner;
  if (style & WS_VSCROLL) client.right -= GetSystemMetrics(SM_CXVSCROLL);
  if (style & WS_HSCROLL) client.bottom -= GetSystemMetrics(SM_CYHSCROLL);
  drawOne(window, dc, barBeside(client, style, SB_VERT), SB_VERT);
  drawOne(window, dc, barBeside(client, style, SB_HORZ), SB_HORZ);
  if (both) {
    RECT corner{client.right, client.bottom, inner.right, inner.bottom};
    FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
}

void redrawWindowScrollBar(HWND window, int bar) {
  if (!IsWindowVisible(window)) return;
  RECT area = windowScrollBarRect(window, bar), whole;
  if (IsRectEmpty(&area) || !GetWindowRect(window, &whole)) return;
  OffsetRect(&area, -whole.left, -whole.top);
  HDC dc = GetWindowDC(window);
  if (!dc) return;
  drawOne(window, dc, area, bar);
  ReleaseDC(window, dc);
}

void pressWindowScrollBar(HWND window, int hitTest, POINT screen) {
  if (hitTest == HTVSCROLL || hitTest == HTHSCROLL) trackBarPress(window, hitTest == HTVSCROLL ? SB_VERT : SB_HORZ, screen);
}

}  // namespace gwes
