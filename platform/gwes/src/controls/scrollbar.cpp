// Scroll bars: the range, page and position of a window's own bars and of "SCROLLBAR"
// controls, the control's drawing, and the tracking loop a press on a control runs until the
// button comes up.
#include <algorithm>
#include <map>
#include <mutex>

#include "controls/controls.h"

namespace gwes {

struct BarInfo {
  int minimum = 0;
  int maximum = 100;
  UINT page = 0;
  int position = 0;
  int track = 0;
  bool tracking = false;
};

namespace {

std::mutex barsLock;  // taken after the wait lock, never before it
std::map<std::pair<HWND, int>, BarInfo>& bars() {
  static auto* all = new std::map<std::pair<HWND, int>, BarInfo>;
  return *all;
}

bool isScrollBarControl(HWND window) {
  WCHAR name[16];
  int n = GetClassNameW(window, name, 16);
  return n == 9 && upper(std::u16string(name, n)) == u"SCROLLBAR";
}

// Keeps the page within the range and the position within what the page leaves.
void normalise(BarInfo& b) {
  if (b.maximum < b.minimum) b.maximum = b.minimum;
  // Wide ranges (any two ints) are computed in 64 bits.
  long long span = static_cast<long long>(b.maximum) - b.minimum + 1;
  if (static_cast<long long>(b.page) > span) b.page = static_cast<UINT>(span);
  long long last = static_cast<long long>(b.maximum) - std::max<long long>(static_cast<long long>(b.page) - 1, 0);
  b.position = static_cast<int>(std::max<long long>(b.minimum, std::min<long long>(b.position, last)));
  if (!b.tracking) b.track = b.position;
}

bool readBar(HWND window, int bar, BarInfo& out) {
  std::lock_guard<std::mutex> guard(barsLock);
  auto it = bars().find({window, bar});
  if (it == bars().end()) return false;
  out = it->second;
  return true;
}

void writeBar(HWND window, int bar, const BarInfo& info) {
  std::lock_guard<std::mutex> guard(barsLock);
  bars()[{window, bar}] = info;
}

// Geometry of a control along its long side.
struct Layout {
  bool vertical;
  int length;  // along the bar
  int arrow;   // each arrow button
  int thumbStart;
  int thumbLength;  // 0: no thumb
};

Layout layoutOf(HWND window, const BarInfo& b) {
  RECT client;
  GetClientRect(window, &client);
  Layout l{};
  l.vertical = (GetWindowLongW(window, GWL_STYLE) & SBS_VERT) != 0;
  l.length = l.vertical ? client.bottom : client.right;
  int metric = l.vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL);
  l.arrow = std::min(metric, l.length / 2);
  int trackLength = l.length - 2 * l.arrow;
  long long span = static_cast<long long>(b.maximum) - b.minimum + 1;
  if (trackLength <= 0 || b.maximum <= b.minimum || !IsWindowEnabled(window) ||
      (b.page > 0 && static_cast<long long>(b.page) >= span))
    return l;
  int thumb = b.page == 0 ? l.arrow : static_cast<int>(static_cast<long long>(trackLength) * b.page / span);
  thumb = std::max(thumb, std::min(8, trackLength));
  long long steps = span - std::max<long long>(b.page, 1);
  int at = b.tracking ? b.track : b.position;
  int offset = steps > 0 ? static_cast<int>(static_cast<double>(trackLength - thumb) *
                                            static_cast<double>(static_cast<long long>(at) - b.minimum) /
                                            static_cast<double>(steps))
                         : 0;
  l.thumbStart = l.arrow + offset;
  l.thumbLength = thumb;
  return l;
}

void raisedBox(HDC dc, RECT r, bool pressed) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  int light = pressed ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT;
  int dark = pressed ? COLOR_BTNHIGHLIGHT : COLOR_3DDKSHADOW;
  RECT edge{r.left, r.top, r.right, r.top + 1};
  FillRect(dc, &edge, GetSysColorBrush(light));
  edge = RECT{r.left, r.top, r.left + 1, r.bottom};
  FillRect(dc, &edge, GetSysColorBrush(light));
  edge = RECT{r.left, r.bottom - 1, r.right, r.bottom};
  FillRect(dc, &edge, GetSysColorBrush(dark));
  edge = RECT{r.right - 1, r.top, r.right, r.bottom};
  FillRect(dc, &edge, GetSysColorBrush(dark));
}

// A filled triangle pointing up, down, left or right, drawn row by row.
void arrowMark(HDC dc, RECT r, int direction, bool enabled) {
  HBRUSH brush = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  int size = std::max(1, std::min(r.right - r.left, r.bottom - r.top) / 4);
  for (int i = 0; i < size; ++i) {
    RECT line;
    switch (direction) {
      case 0: line = RECT{cx - i, cy - size / 2 + i, cx + i + 1, cy - size / 2 + i + 1}; break;  // up
      case 1: line = RECT{cx - i, cy + size / 2 - i, cx + i + 1, cy + size / 2 - i + 1}; break;  // down
      case 2: line = RECT{cx - size / 2 + i, cy - i, cx - size / 2 + i + 1, cy + i + 1}; break;  // left
      default: line = RECT{cx + size / 2 - i, cy - i, cx + size / 2 - i + 1, cy + i + 1}; break;
    }
    FillRect(dc, &line, brush);
  }
}

RECT partRect(const Layout& l, const RECT& client, int start, int length) {
  return l.vertical ? RECT{0, start, client.right, start + length} : RECT{start, 0, start + length, client.bottom};
}

void paintControl(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  BarInfo b;
  readBar(window, SB_CTL, b);
  RECT client;
  GetClientRect(window, &client);
  HWND parent = GetParent(window);
  HBRUSH background = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSCROLLBAR,
                                                                     reinterpret_cast<WPARAM>(dc),
                                                                     reinterpret_cast<LPARAM>(window)))
                             : nullptr;
  FillRect(dc, &client, background ? background : GetSysColorBrush(COLOR_SCROLLBAR));
  Layout l = layoutOf(window, b);
  bool enabled = IsWindowEnabled(window) && b.maximum > b.minimum;
  if (l.arrow > 0) {
    RECT first = partRect(l, client, 0, l.arrow), second = partRect(l, client, l.length - l.arrow, l.arrow);
    raisedBox(dc, first, false);
    raisedBox(dc, second, false);
    arrowMark(dc, first, l.vertical ? 0 : 2, enabled);
    arrowMark(dc, second, l.vertical ? 1 : 3, enabled);
  }
  if (l.thumbLength > 0) raisedBox(dc, partRect(l, client, l.thumbStart, l.thumbLength), false);
  EndPaint(window, &paint);
}

int coordinateOf(const Layout& l, POINT client) { return l.vertical ? client.y : client.x; }

// Which request a press at `at` (along the bar) makes; -1 for the thumb.
int requestAt(const Layout& l, int at) {
  if (at < l.arrow) return SB_LINEUP;
  if (at >= l.length - l.arrow) return SB_LINEDOWN;
  if (l.thumbLength > 0 && at >= l.thumbStart && at < l.thumbStart + l.thumbLength) return -1;
  if (l.thumbLength > 0 && at < l.thumbStart) return SB_PAGEUP;
  return SB_PAGEDOWN;
}

void notifyScroll(HWND window, int request, int position) {
  HWND parent = GetParent(window);
  if (!parent) return;
  bool vertical = (GetWindowLongW(window, GWL_STYLE) & SBS_VERT) != 0;
  SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(request, position),
               reinterpret_cast<LPARAM>(window));
}

const UINT_PTR repeatTimer = 0xFEED;

// The press: runs its own message loop until the button is released, as the device does.
void trackPress(HWND window, LPARAM lParam) {
  BarInfo b;
  if (!readBar(window, SB_CTL, b) || !IsWindowEnabled(window) || b.maximum <= b.minimum) return;
  Layout l = layoutOf(window, b);
  POINT start{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  int request = requestAt(l, coordinateOf(l, start));
  int grab = coordinateOf(l, start) - l.thumbStart;
  SetCapture(window);
  if (request >= 0) {
    notifyScroll(window, request, 0);
    SetTimer(window, repeatTimer, 400, nullptr);
  } else {
    b.tracking = true;
    b.track = b.position;
    writeBar(window, SB_CTL, b);
  }
  bool inside = true;
  for (;;) {
    MSG m;
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (!IsWindow(window)) return;
    if (m.message == WM_LBUTTONUP) break;
    if (m.message == WM_MOUSEMOVE && (m.hwnd == window || GetCapture() == window)) {
      POINT p = m.pt;
      ScreenToClient(window, &p);
      if (request < 0) {
        BarInfo now;
        readBar(window, SB_CTL, now);
        Layout nl = layoutOf(window, now);
        int trackLength = nl.length - 2 * nl.arrow - nl.thumbLength;
        long long steps = static_cast<long long>(now.maximum) - now.minimum + 1 - std::max<long long>(now.page, 1);
        int offset = std::max(0, std::min(coordinateOf(nl, p) - grab - nl.arrow, trackLength));
        auto value = static_cast<int>(
            now.minimum + (trackLength > 0 ? static_cast<long long>(static_cast<double>(offset) *
                                                                    static_cast<double>(steps) / trackLength)
                                           : 0));
        if (value != now.track) {
          now.track = value;
          writeBar(window, SB_CTL, now);
          InvalidateRect(window, nullptr, FALSE);
          notifyScroll(window, SB_THUMBTRACK, value);
        }
      } else {
        RECT client;
        GetClientRect(window, &client);
        inside = PtInRect(&client, p) != 0;
      }
      continue;
    }
    if (m.message == WM_TIMER && m.hwnd == window && m.wParam == repeatTimer) {
      SetTimer(window, repeatTimer, 100, nullptr);
      if (inside) notifyScroll(window, request, 0);
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  KillTimer(window, repeatTimer);
  BarInfo last;
  if (request < 0 && readBar(window, SB_CTL, last)) {
    notifyScroll(window, SB_THUMBPOSITION, last.track);
    if (readBar(window, SB_CTL, last)) {
      last.tracking = false;
      last.track = last.position;
      writeBar(window, SB_CTL, last);
    }
  }
  if (IsWindow(window)) {
    notifyScroll(window, SB_ENDSCROLL, 0);
    if (GetCapture() == window) ReleaseCapture();
    InvalidateRect(window, nullptr, FALSE);
  }
}

LRESULT scrollBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  if (answerPaintMessage(window, message, paintControl, answer)) return answer;
  switch (message) {
    case WM_CREATE:
      writeBar(window, SB_CTL, BarInfo{});
      return 0;
    case WM_DESTROY:
      forgetScrollBars(window);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      trackPress(window, lParam);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

WNDPROC scrollBarClassProc() { return scrollBarProc; }

void forgetScrollBars(HWND window) {
  std::lock_guard<std::mutex> guard(barsLock);
  for (int bar = SB_HORZ; bar <= SB_CTL; ++bar) bars().erase({window, bar});
}

}  // namespace gwes

using namespace gwes;

static bool barAllowed(HWND window, int bar) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (bar == SB_CTL ? !isScrollBarControl(window) : (bar != SB_HORZ && bar != SB_VERT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

static void redrawBar(HWND window, int bar) {
  if (bar == SB_CTL) {
    InvalidateRect(window, nullptr, FALSE);
  } else {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  }
}

int SetScrollInfo(HWND window, int bar, LPCSCROLLINFO info, BOOL redraw) {
  if (!info || !barAllowed(window, bar)) {
    if (!info) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BarInfo b;
  readBar(window, bar, b);
  if (info->fMask & SIF_RANGE) {
    b.minimum = info->nMin;
    b.maximum = info->nMax;
  }
  if (info->fMask & SIF_PAGE) b.page = info->nPage;
  if (info->fMask & SIF_POS) b.position = info->nPos;
  normalise(b);
  writeBar(window, bar, b);
  if (redraw) redrawBar(window, bar);
  return b.position;
}

BOOL GetScrollInfo(HWND window, int bar, LPSCROLLINFO info) {
  if (!info || !barAllowed(window, bar)) {
    if (!info) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BarInfo b;
  if (!readBar(window, bar, b)) {
    DWORD style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
    if (bar != SB_CTL && !(style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL))) {
      SetLastError(ERROR_NO_SCROLLBARS);
      return FALSE;
    }
  }
  if (info->fMask & SIF_RANGE) {
    info->nMin = b.minimum;
    info->nMax = b.maximum;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b.page;
  if (info->fMask & SIF_POS) info->nPos = b.position;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b.tracking ? b.track : b.position;
  return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw) {
  BarInfo before;
  readBar(window, bar, before);
  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, position, 0};
  if (!SetScrollInfo(window, bar, &info, redraw) && GetLastError() != 0 && !IsWindow(window)) return 0;
  return before.position;
}

int GetScrollPos(HWND window, int bar) {
  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw) {
  if (!barAllowed(window, bar)) return FALSE;
  SCROLLINFO info{sizeof info, SIF_RANGE, minimum, maximum, 0, 0, 0};
  SetScrollInfo(window, bar, &info, redraw);
  return TRUE;
}
