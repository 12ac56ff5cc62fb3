// What the system controls share: per-window records and the painting of field controls.
#pragma once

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

}  // namespace gwes
