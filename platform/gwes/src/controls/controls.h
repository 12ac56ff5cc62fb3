// What the system controls share: per-window records and the painting of field controls.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "gwes.h"
#include "winuser.h"

namespace gwes {

// The records a control class keeps per window, under their own lock. A window's record is
// made on first use and dropped when the window goes. The map is never destroyed: threads
// may outlive static destruction.
template <typename Record>
struct WindowRecords {
  std::mutex lock;
  std::map<HWND, Record>* byWindow = nullptr;  // made on first use

  Record copy(HWND window) {
    std::lock_guard<std::mutex> guard(lock);
    return all()[window];
  }
  void store(HWND window, const Record& record) {
    std::lock_guard<std::mutex> guard(lock);
    all()[window] = record;
  }
  // Map nodes stay where they are until the window goes, so a record touched only on its
  // window's thread may be worked on in place.
  Record& inPlace(HWND window) {
    std::lock_guard<std::mutex> guard(lock);
    return all()[window];
  }
  template <typename Change>
  void update(HWND window, Change how) {
    std::lock_guard<std::mutex> guard(lock);
    how(all()[window]);
  }
  void forget(HWND window) {
    std::lock_guard<std::mutex> guard(lock);
    all().erase(window);
  }

 private:
  std::map<HWND, Record>& all() {  // under the lock
    if (!byWindow) byWindow = new std::map<HWND, Record>;
    return *byWindow;
  }
};

// The messages a control that paints all of itself answers alike: enabling or disabling
// repaints it, WM_PAINT runs `paint`, and erasing is left to the painting, which fills
// everything. Whether `message` was one of them, with its answer in `answer`.
inline bool answerPaintMessage(HWND window, UINT message, void (*paint)(HWND), LRESULT& answer) {
  switch (message) {
    case WM_ENABLE:
      InvalidateRect(window, nullptr, TRUE);
      answer = 0;
      return true;
    case WM_PAINT:
      paint(window);
      answer = 0;
      return true;
    case WM_ERASEBKGND:
      answer = 1;
      return true;
  }
  return false;
}

// WM_SETFONT and WM_GETFONT of the system controls: the font each keeps (the system font
// until one is set, or after a null one), repainted when WM_SETFONT asks for it. Whether
// `message` was one of them, with its answer in `answer`; the record goes at WM_DESTROY,
// which is left to the caller as well.
bool answerFontMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);

// The metrics of the font a control draws with.
inline TEXTMETRICW fontMetricsOf(HWND window) {
  HDC dc = GetDC(window);
  auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  return metrics;
}

// Starts painting a field control: selects its font, sets the window text colours (grey
// when disabled) and fills the client area with the brush its parent answers to
// `colourMessage`, else with the system colour `fallback`. Answers the font it displaced.
inline HGDIOBJ beginFieldPaint(HWND window, HDC dc, const RECT& client, bool enabled, UINT colourMessage,
                               int fallback = COLOR_WINDOW) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  HGDIOBJ displaced = font ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  HWND parent = GetParent(window);
  auto brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, colourMessage, reinterpret_cast<WPARAM>(dc),
                                                              reinterpret_cast<LPARAM>(window)))
                      : nullptr;
  FillRect(dc, &client, brush ? brush : GetSysColorBrush(fallback));
  return displaced;
}

// Draws a one-pixel bevel round `r`: the top and left sides in the system colour `light`,
// the bottom and right sides in `dark`.
inline void drawBevel(HDC dc, const RECT& r, int light, int dark) {
  RECT side{r.left, r.top, r.right, r.top + 1};
  FillRect(dc, &side, GetSysColorBrush(light));
  side = RECT{r.left, r.top, r.left + 1, r.bottom};
  FillRect(dc, &side, GetSysColorBrush(light));
  side = RECT{r.left, r.bottom - 1, r.right, r.bottom};
  FillRect(dc, &side, GetSysColorBrush(dark));
  side = RECT{r.right - 1, r.top, r.right, r.bottom};
  FillRect(dc, &side, GetSysColorBrush(dark));
}

// Scroll bars (scrollbar.cpp): the values of a window's own bars (SB_HORZ, SB_VERT) and of a
// "SCROLLBAR" control (SB_CTL), kept per window and bar under their own lock.
struct BarInfo {
  int minimum = 0;
  int maximum = 100;
  UINT page = 0;
  int position = 0;
  int track = 0;
  bool tracking = false;
  bool hidden = false;  // a window's own bar taken away by an empty range
  int pressed = -1;     // the arrow or track part held down (SB_LINEUP ...), -1 none
};
bool readBar(HWND window, int bar, BarInfo& out);
void writeBar(HWND window, int bar, const BarInfo& info);

// Draws a bar with its arrows and thumb into `area` of `dc`.
void drawBar(HDC dc, const RECT& area, bool vertical, const BarInfo& b, bool enabled);
// The press on a bar at a screen point: sends the line, page or thumb requests to the bar's
// owner, repeating while an arrow or the track is held, and returns when the button is released.
void trackBarPress(HWND window, int bar, POINT screen);

// A window's own bars (window_scroll_bars.cpp): where bar SB_HORZ or SB_VERT of a window lies
// on the screen (empty when it has no such bar), and drawing it at once.
RECT windowScrollBarRect(HWND window, int bar);
void redrawWindowScrollBar(HWND window, int bar);

// Registers, once per process, a class of the window system's own windows (menus, dialogs,
// bars): global, with the arrow cursor, and the background brush given (none: the window
// paints all of itself).
inline void registerOwnClassOnce(std::once_flag& once, const char16_t* name, WNDPROC procedure,
                                 HBRUSH background = nullptr) {
  std::call_once(once, [=] {
    WNDCLASSW info{};
    info.style = CS_GLOBALCLASS;
    info.lpfnWndProc = procedure;
    info.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    info.hbrBackground = background;
    info.lpszClassName = name;
    RegisterClassW(&info);
  });
}

// Takes the thread's next message for a modal loop of the window system (menus, file dialogs,
// a held scroll bar). At WM_QUIT it posts the quit again, for the application's own loop to
// see, and answers false: the modal loop ends.
inline bool nextModalMessage(MSG& message) {
  if (GetMessageW(&message, nullptr, 0, 0)) return true;
  PostQuitMessage(static_cast<int>(message.wParam));
  return false;
}

// Runs `work` on the window's own thread when it next dispatches its messages (for the control
// interface, whose callers may be on any thread). False when the window is gone.
bool runOnThreadOf(HWND window, std::function<void()> work);

}  // namespace gwes
