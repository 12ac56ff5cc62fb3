// The command bar: a strip across the top of a window showing its menu's top-level items.
// Tapping an item with a submenu drops the submenu down below it; tapping a plain item sends
// its command to the bar's parent as WM_COMMAND (id, bar). The close button ends the parent.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commctrl.h"
#include "controls/controls.h"
#include "wingdi.h"

namespace {

// The bar's fixed height: every strip spans rows 0 to barHeight, and CommandBar_Create makes the
// window this tall. closeWidth is the right-hand band that both paintBar and tapBar give to the
// close box.
const int barHeight = 26;
const int closeWidth = 22;
const int itemPadding = 6;

// Each bar's record. The menu stays null until CommandBar_InsertMenubarEx sets it. The adorned
// flag is set by CommandBar_AddAdornments and nothing here clears it.
struct Bar {
  HMENU menu;
  bool adorned;
};

// barLock guards the table that bars() returns.
std::mutex barLock;
std::map<HWND, Bar>& bars() {
  static std::map<HWND, Bar> table;
  return table;
}

// Returns a copy, so callers hold no lock afterwards. A window with no record reads as no menu and
// no close box, so layout returns no strips and a tap on it does nothing.
Bar barOf(HWND window) {
  std::lock_guard<std::mutex> guard(barLock);
  auto it = bars().find(window);
  return it == bars().end() ? Bar{nullptr, false} : it->second;
}

// The label of a top-level item and its extent on the strip.
struct Strip {
  std::u16string text;
  RECT rect;
  UINT id;
  HMENU submenu;
  UINT state;
  int position;  // in the bar's menu
};

// Strips are laid out left to right from x = 2. Each is as wide as its measured label plus
// itemPadding on both sides; for labels of 30 and 40 pixels the strips are 2..44 and 44..96. The
// layout is rebuilt on every paint and tap, so both always see the menu's current items.
// Separators and items that GetMenuItemInfoW fails on get no strip, but position keeps the menu
// index.
std::vector<Strip> layout(HWND window, HDC dc) {
  std::vector<Strip> strips;
  Bar bar = barOf(window);
  if (!bar.menu) return strips;
  int x = 2;
  int count = GetMenuItemCount(bar.menu);
  for (int i = 0; i < count; ++i) {
    WCHAR text[130] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STATE;
    info.dwTypeData = text;
    info.cch = 129;
    if (!GetMenuItemInfoW(bar.menu, static_cast<UINT>(i), TRUE, &info) || info.fType == MFT_SEPARATOR) continue;
    std::u16string label(text);
    // Anything after a tab in the label is dropped before measuring and drawing.
    auto tab = label.find(u'\t');
    if (tab != std::u16string::npos) label.resize(tab);
    RECT measure{0, 0, 0, 0};
    // DT_CALCRECT only measures, with the font selected in `dc`, and draws nothing.
    DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &measure, DT_CALCRECT | DT_SINGLELINE);
    int width = measure.right - measure.left + 2 * itemPadding;
    strips.push_back(Strip{label, RECT{x, 0, x + width, barHeight}, info.wID, info.hSubMenu, info.fState, i});
    x += width;
  }
  return strips;
}

// Fills the whole client area first, because barProc answers WM_ERASEBKGND without erasing.
void paintBar(HWND window) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  for (Strip& s : layout(window, dc)) {
    // Grayed items are drawn in grey, and tapBar ignores them.
    SetTextColor(dc, GetSysColor((s.state & MF_GRAYED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    DrawTextW(dc, s.text.c_str(), static_cast<int>(s.text.size()), &s.rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if (barOf(window).adorned) {
    RECT box{client.right - closeWidth, 2, client.right - 2, barHeight - 2};
    // The null brush makes Rectangle draw only the outline over the filled background. The
    // previous brush is selected back afterwards.
    HGDIOBJ previous = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    SelectObject(dc, previous);
    DrawTextW(dc, u"X", 1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  EndPaint(window, &ps);
}

void tapBar(HWND window, int x, int y) {
  RECT client;
  GetClientRect(window, &client);
  HWND parent = GetParent(window);
  // The close box is tested before the strips, so it wins over any strip lying under it. The test
  // uses x only, so any height in that band counts.
  if (barOf(window).adorned && x >= client.right - closeWidth) {
    PostMessageW(parent, WM_CLOSE, 0, 0);
    return;
  }
  // The strips are measured again here rather than kept, so a tap matches the menu as it is now.
  HDC dc = GetDC(window);
  std::vector<Strip> strips = layout(window, dc);
  ReleaseDC(window, dc);
  for (const Strip& s : strips) {
    POINT p{x, y};
    if (!PtInRect(&s.rect, p) || (s.state & MF_GRAYED)) continue;
    // With TPM_RETURNCMD the chosen id comes back as the return value, or 0 when the menu is
    // dismissed, and nothing is posted. The bar forwards the id itself, so the parent gets the
    // same WM_COMMAND (id, bar) as for a plain item. The menu's modal loop runs on this thread.
    if (s.submenu) {
      POINT below{s.rect.left, s.rect.bottom};
      ClientToScreen(window, &below);
      UINT chosen = static_cast<UINT>(
          TrackPopupMenuEx(s.submenu, TPM_LEFTALIGN | TPM_RETURNCMD, below.x, below.y, window, nullptr));
      if (chosen) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(chosen, 0), reinterpret_cast<LPARAM>(window));
    } else {
      SendMessageW(parent, WM_COMMAND, MAKEWPARAM(s.id, 0), reinterpret_cast<LPARAM>(window));
    }
    // Only the first strip holding the point is acted on. A tap on empty space or a grayed item
    // does nothing.
    return;
  }
}

LRESULT barProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      paintBar(window);
      return 0;
    case WM_ERASEBKGND:
      // Answering 1 reports the background as erased; paintBar fills it instead.
      return 1;
    case WM_LBUTTONDOWN:
      tapBar(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    // Dropping the record here makes later barOf calls see no bar. The message still goes on to
    // DefWindowProcW.
    case WM_DESTROY: {
      std::lock_guard<std::mutex> guard(barLock);
      bars().erase(window);
      break;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Changes a bar's record and repaints it; FALSE when the window is no command bar.
template <typename Change>
BOOL changeBar(HWND bar, Change change) {
  {
    std::lock_guard<std::mutex> guard(barLock);
    auto it = bars().find(bar);
    if (it == bars().end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    change(it->second);
  }
  InvalidateRect(bar, nullptr, TRUE);
  return TRUE;
}

}  // namespace

// The bar is placed at the parent's top-left, as wide as the parent's client area at creation, and
// its id becomes the control id. The class is registered once per process.
HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id) {
  static std::once_flag registered;
  gwes::registerOwnClassOnce(registered, u"CommandBar", barProc);
  RECT client{0, 0, 0, 0};
  if (!parent || !GetClientRect(parent, &client)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND bar = CreateWindowExW(0, u"CommandBar", nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, client.right,
                             barHeight, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), instance, nullptr);
  if (!bar) return nullptr;
  std::lock_guard<std::mutex> guard(barLock);
  // The record is added only after CreateWindowExW returns, so messages during creation read
  // barOf's empty default.
  bars()[bar] = Bar{nullptr, false};
  return bar;
}

// `menu` must already be a menu handle. Any non-null `instance` is rejected, since no resource
// lookup is done.
BOOL CommandBar_InsertMenubarEx(HWND bar, HINSTANCE instance, LPWSTR menu, WORD) {
  auto handle = reinterpret_cast<HMENU>(menu);
  if (instance || !IsMenu(handle)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // menu resources are not kept on this device
    return FALSE;
  }
  return changeBar(bar, [handle](Bar& b) { b.menu = handle; });
}

// Gives null for a window that is no command bar or has no menu yet.
HMENU CommandBar_GetMenu(HWND bar, WORD) { return barOf(bar).menu; }

BOOL CommandBar_AddAdornments(HWND bar, DWORD, DWORD) {
  return changeBar(bar, [](Bar& b) { b.adorned = true; });
}

// Only a repaint: paintBar lays out the menu afresh, so changed items appear.
BOOL CommandBar_DrawMenuBar(HWND bar, WORD) { return InvalidateRect(bar, nullptr, TRUE); }

// Measured from the window rectangle, so this is barHeight unless the bar was resized, and 0 when
// GetWindowRect fails.
int CommandBar_Height(HWND bar) {
  RECT r{0, 0, 0, 0};
  if (!GetWindowRect(bar, &r)) return 0;
  return r.bottom - r.top;
}

BOOL CommandBar_Show(HWND bar, BOOL show) { return ShowWindow(bar, show ? SW_SHOW : SW_HIDE); }
BOOL CommandBar_IsVisible(HWND bar) { return IsWindowVisible(bar); }

// ---- Control interface ------------------------------------------------------------------------------

#include "vork/window_control.h"

// `position` is an index in the bar's menu, counting separators. The call taps the middle of that
// item's strip on the bar's own thread, taking the same path as a user's tap. It answers 1 once
// the request is posted, even for a grayed item whose tap is then ignored. It answers 0 with no
// menu, for a position with no strip, or when posting fails.
extern "C" int VorkControl_OpenMenuBarItem(HWND bar, int position) {
  if (!barOf(bar).menu) return 0;
  HDC dc = GetDC(bar);
  std::vector<Strip> strips = layout(bar, dc);
  ReleaseDC(bar, dc);
  for (const Strip& s : strips) {
    if (s.position != position) continue;
    POINT middle{(s.rect.left + s.rect.right) / 2, (s.rect.top + s.rect.bottom) / 2};
    return gwes::runOnThreadOf(bar, [=] { tapBar(bar, middle.x, middle.y); }) ? 1 : 0;
  }
  return 0;
}
