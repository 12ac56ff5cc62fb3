// Scroll bars: the range, page and position of a window's own bars and of "SCROLLBAR"
// controls, their drawing, and the tracking loop a press on a bar runs until the button comes
// up.
#include <algorithm>
#include <map>
#include <mutex>

#include "controls/controls.h"

namespace gwes {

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

// The auto-repeat of a held arrow or track: the first repeat after the delay, then one per period.
const UINT repeatDelay = 400;
const UINT repeatPeriod = 100;

// Geometry of a bar along its long side, in pixels from its start.
struct Layout {
  bool vertical;
  int length;  // along the bar
  int arrow;   // each arrow button
  int thumbStart;
  int thumbLength;  // 0: no thumb
};

// Whether there is anything to scroll: a range wider than the page.
bool scrolls(const BarInfo& b) {
  long long span = static_cast<long long>(b.maximum) - b.minimum + 1;
  return b.maximum > b.minimum && !(b.page > 0 && static_cast<long long>(b.page) >= span);
}

Layout layoutOf(const RECT& area, bool vertical, const BarInfo& b, bool enabled) {
  Layout l{};
  l.vertical = vertical;
  l.length = vertical ? area.bottom - area.top : area.right - area.left;
  int metric = vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL);
  l.arrow = std::max(0, std::min(metric, l.length / 2));
  int trackLength = l.length - 2 * l.arrow;
  long long span = static_cast<long long>(b.maximum) - b.minimum + 1;
  if (trackLength <= 0 || !scrolls(b) || !enabled) return l;
  // The thumb is as long against the track as the page against the range, but never shorter
  // than a finger can hold (8 pixels, or the whole track when that is less).
  int thumb = b.page == 0 ? l.arrow : static_cast<int>(static_cast<long long>(trackLength) * b.page / span);
  thumb = std::min(std::max(thumb, std::min(8, trackLength)), trackLength);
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
  drawBevel(dc, r, light, dark);
}

// A filled triangle pointing up, down, left or right, drawn row by row; pressed, it moves by
// a pixel as the button sinks.
void arrowMark(HDC dc, RECT r, int direction, bool enabled, bool pressed) {
  HBRUSH brush = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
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

RECT partRect(const Layout& l, const RECT& area, int start, int length) {
  return l.vertical ? RECT{area.left, area.top + start, area.right, area.top + start + length}
                    : RECT{area.left + start, area.top, area.left + start + length, area.bottom};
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
  // The track shows through: drawBar leaves it to the background filled here.
  drawBar(dc, client, (GetWindowLongW(window, GWL_STYLE) & SBS_VERT) != 0, b, IsWindowEnabled(window) != 0);
  EndPaint(window, &paint);
}

int coordinateOf(const Layout& l, const RECT& area, POINT screen) {
  return l.vertical ? screen.y - area.top : screen.x - area.left;
}

// Which request a press at `at` (along the bar) makes; -1 for the thumb.
int requestAt(const Layout& l, int at) {
  if (at < l.arrow) return SB_LINEUP;
  if (at >= l.length - l.arrow) return SB_LINEDOWN;
  if (l.thumbLength > 0 && at >= l.thumbStart && at < l.thumbStart + l.thumbLength) return -1;
  if (l.thumbLength > 0 && at < l.thumbStart) return SB_PAGEUP;
  return SB_PAGEDOWN;
}

// Where a bar lies on the screen and which way it runs.
bool placeOf(HWND window, int bar, RECT& area, bool& vertical) {
  if (bar == SB_CTL) {
    GetClientRect(window, &area);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&area), 2);
    vertical = (GetWindowLongW(window, GWL_STYLE) & SBS_VERT) != 0;
  } else {
    area = windowScrollBarRect(window, bar);
    vertical = bar == SB_VERT;
  }
  return !IsRectEmpty(&area);
}

// A control's requests go to its parent naming the control; a window's own bars' to itself.
void notifyScroll(HWND window, int bar, bool vertical, int request, int position) {
  HWND target = bar == SB_CTL ? GetParent(window) : window;
  if (!target) return;
  SendMessageW(target, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(request, position),
               bar == SB_CTL ? reinterpret_cast<LPARAM>(window) : 0);
}

void redrawNow(HWND window, int bar) {
  if (bar == SB_CTL) {
    InvalidateRect(window, nullptr, FALSE);
  } else {
    redrawWindowScrollBar(window, bar);
  }
}

void notePressed(HWND window, int bar, int part) {
  BarInfo b;
  if (!readBar(window, bar, b) || b.pressed == part) return;
  b.pressed = part;
  writeBar(window, bar, b);
  redrawNow(window, bar);
}

const UINT_PTR repeatTimer = 0xFEED;

}  // namespace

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

void drawBar(HDC dc, const RECT& area, bool vertical, const BarInfo& b, bool enabled) {
  Layout l = layoutOf(area, vertical, b, enabled);
  bool active = enabled && scrolls(b);
  if (l.arrow > 0) {
    RECT first = partRect(l, area, 0, l.arrow), second = partRect(l, area, l.length - l.arrow, l.arrow);
    bool firstDown = b.pressed == SB_LINEUP, secondDown = b.pressed == SB_LINEDOWN;
    raisedBox(dc, first, firstDown);
    raisedBox(dc, second, secondDown);
    arrowMark(dc, first, vertical ? 0 : 2, active, firstDown);
    arrowMark(dc, second, vertical ? 1 : 3, active, secondDown);
  }
  if (l.thumbLength > 0) {
    // A held track darkens between the thumb and the end it moves to.
    if (b.pressed == SB_PAGEUP || b.pressed == SB_PAGEDOWN) {
      RECT held = b.pressed == SB_PAGEUP ? partRect(l, area, l.arrow, l.thumbStart - l.arrow)
                                         : partRect(l, area, l.thumbStart + l.thumbLength,
                                                    l.length - l.arrow - l.thumbStart - l.thumbLength);
      FillRect(dc, &held, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    raisedBox(dc, partRect(l, area, l.thumbStart, l.thumbLength), false);
  }
}

// The press runs its own message loop until the button is released, as the device does.
void trackBarPress(HWND window, int bar, POINT screen) {
  BarInfo b;
  RECT area;
  bool vertical;
  if (!readBar(window, bar, b)) {
    if (bar == SB_CTL) return;
    writeBar(window, bar, b);  // a window's own bar never written has the default range
  }
  if (!IsWindowEnabled(window) || !scrolls(b) || !placeOf(window, bar, area, vertical)) return;
  Layout l = layoutOf(area, vertical, b, true);
  int request = requestAt(l, coordinateOf(l, area, screen));
  int grab = coordinateOf(l, area, screen) - l.thumbStart;
  POINT pointer = screen;
  SetCapture(window);
  if (request >= 0) {
    notePressed(window, bar, request);
    notifyScroll(window, bar, vertical, request, 0);
    SetTimer(window, repeatTimer, repeatDelay, nullptr);
  } else {
    b.tracking = true;
    b.track = b.position;
    writeBar(window, bar, b);
  }
  // Whether the held arrow or track still asks for more: the pointer is over the part pressed,
  // and for the track, the thumb has not yet come under it.
  auto stillWanted = [&]() {
    BarInfo now;
    RECT place;
    bool runs;
    if (!readBar(window, bar, now) || !placeOf(window, bar, place, runs) || !PtInRect(&place, pointer)) return false;
    Layout nl = layoutOf(place, runs, now, true);
    return requestAt(nl, coordinateOf(nl, place, pointer)) == request;
  };
  for (;;) {
    MSG m;
    if (!nextModalMessage(m)) break;
    if (!IsWindow(window)) return;
    if (m.message == WM_LBUTTONUP) break;
    if (m.message == WM_MOUSEMOVE && (m.hwnd == window || GetCapture() == window)) {
      pointer = m.pt;
      if (request < 0) {
        BarInfo now;
        RECT place;
        bool runs;
        if (!readBar(window, bar, now) || !placeOf(window, bar, place, runs)) continue;
        Layout nl = layoutOf(place, runs, now, true);
        int trackLength = nl.length - 2 * nl.arrow - nl.thumbLength;
        long long steps = static_cast<long long>(now.maximum) - now.minimum + 1 - std::max<long long>(now.page, 1);
        int offset = std::max(0, std::min(coordinateOf(nl, place, m.pt) - grab - nl.arrow, trackLength));
        auto value = static_cast<int>(
            now.minimum + (trackLength > 0 ? static_cast<long long>(static_cast<double>(offset) *
                                                                    static_cast<double>(steps) / trackLength + 0.5)
                                           : 0));
        if (value != now.track) {
          now.track = value;
          writeBar(window, bar, now);
          redrawNow(window, bar);
          notifyScroll(window, bar, vertical, SB_THUMBTRACK, value);
        }
      } else {
        notePressed(window, bar, stillWanted() ? request : -1);
      }
      continue;
    }
    if (m.message == WM_TIMER && m.hwnd == window && m.wParam == repeatTimer) {
      SetTimer(window, repeatTimer, repeatPeriod, nullptr);
      bool wanted = stillWanted();
      notePressed(window, bar, wanted ? request : -1);
      if (wanted) notifyScroll(window, bar, vertical, request, 0);
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
    if (!IsWindow(window)) return;
    if (GetCapture() != window) break;  // someone else took the pointer: the press is over
  }
  KillTimer(window, repeatTimer);
  BarInfo last;
  if (request < 0 && readBar(window, bar, last)) {
    notifyScroll(window, bar, vertical, SB_THUMBPOSITION, last.track);
    if (readBar(window, bar, last)) {
      last.tracking = false;
      last.track = last.position;
      writeBar(window, bar, last);
    }
  }
  if (IsWindow(window)) {
    notePressed(window, bar, -1);
    notifyScroll(window, bar, vertical, SB_ENDSCROLL, 0);
    if (GetCapture() == window) ReleaseCapture();
    redrawNow(window, bar);
  }
}

namespace {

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
      {
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(window, &at);
        trackBarPress(window, SB_CTL, at);
      }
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

// A window's own bar written with an empty range and page 0 (and not asked to show disabled)
// is taken away and its strip given to the client area; written with anything else, a bar
// taken away so comes back. Notes in `b` whether the bar is away; answers whether the
// window's style must change for that.
static bool decideOwnBarShown(HWND window, int bar, BarInfo& b, UINT mask) {
  bool empty = b.maximum <= b.minimum && b.page == 0 && !(mask & SIF_DISABLENOSCROLL);
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  bool shown = (style & (bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL)) != 0;
  if (empty) {
    if (!shown) return false;  // nothing shown to take away (a bar never had, or already gone)
    b.hidden = true;
    return true;
  }
  bool change = b.hidden && !shown;
  b.hidden = false;
  return change;
}

// Takes a window's own bar away or gives it back, and lays out the window's client area anew.
static void toggleOwnBar(HWND window, int bar) {
  DWORD flag = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style ^ flag));
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

static void redrawBar(HWND window, int bar, bool toggled) {
  if (bar == SB_CTL) {
    InvalidateRect(window, nullptr, FALSE);
  } else if (toggled) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  } else {
    redrawWindowScrollBar(window, bar);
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
  bool toggle = bar != SB_CTL && decideOwnBarShown(window, bar, b, info->fMask);
  writeBar(window, bar, b);
  if (toggle) toggleOwnBar(window, bar);
  if (redraw || toggle) redrawBar(window, bar, toggle);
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
