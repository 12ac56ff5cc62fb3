// What the window system's tests share: a journal of the messages test windows receive,
// injected keys and pointer input, pumping the queue, and the fixtures built on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vork/control.h"
#include "vork/window_control.h"
#include "winuser.h"

namespace gwestest {

// Every message a journalling window receives, in order, on the thread that set the journal.
inline thread_local std::vector<MSG>* journal = nullptr;
inline void note(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (journal) journal->push_back(MSG{window, message, wParam, lParam, 0, {}});
}

// A device root of its own under /tmp for a test suite.
inline void useFreshDeviceRoot() {
  static std::deque<std::string> roots;  // kept while the program runs
  std::string pattern = "/tmp/vork-gwes-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
  roots.push_back(pattern);
  VorkControl_SetDeviceRoot(roots.back().c_str());
}

// A window class with a white background.
inline void registerWhiteClass(const char16_t* name, WNDPROC procedure, UINT style = 0, HCURSOR cursor = nullptr) {
  WNDCLASSW c{};
  c.style = style;
  c.lpfnWndProc = procedure;
  c.lpszClassName = name;
  c.hCursor = cursor;
  c.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassW(&c);
}

// Takes and dispatches everything queued; answers the messages taken.
inline std::vector<MSG> pump(bool translate = true) {
  std::vector<MSG> taken;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    taken.push_back(m);
    if (translate) TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return taken;
}

inline void sendKey(BYTE vk, bool up = false) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ASSERT_EQ(1u, SendInput(1, &input, sizeof input));
}

// Pointer input; with MOUSEEVENTF_MOVE the pointer first goes to (x, y) of the 240 x 320 screen.
inline void sendPointer(DWORD flags, int x = 0, int y = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_MOVE) {
    input.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE;
    input.mi.dx = x * 65535 / 239;
    input.mi.dy = y * 65535 / 319;
  }
  ASSERT_EQ(1u, SendInput(1, &input, sizeof input));
}

// As a tester does from another thread: waits (up to five seconds) for `menu` to be the open
// one, then chooses the item `id` in it (or closes whatever is open when it never comes);
// `opened` tells whether it came.
inline std::thread chooseOnceOpen(HMENU menu, unsigned id, bool& opened) {
  opened = false;
  return std::thread([menu, id, &opened] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (VorkControl_CurrentMenu() != menu && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    opened = VorkControl_CurrentMenu() == menu;
    VorkControl_ChooseMenuItem(opened ? id : 0);
  });
}

// Top-level test windows of one journalling class on a 240 x 320 screen, destroyed after each
// test.
struct WindowTestBase : ::testing::Test {
  std::vector<MSG> seen;
  std::vector<HWND> created;

  void SetUp() override {
    journal = &seen;
    VorkControl_SetScreen(240, 320, 16, 96);
  }
  void destroyCreated() {
    for (HWND w : created) {
      if (IsWindow(w)) DestroyWindow(w);
    }
  }
  HWND makeOf(const char16_t* className, const char16_t* text, DWORD style, int x, int y, int w, int h,
              HWND parent) {
    HWND window = CreateWindowExW(0, className, text, style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    created.push_back(window);
    return window;
  }
  void pointer(DWORD flags, int x = 0, int y = 0) { sendPointer(flags, x, y); }
  void key(BYTE vk, bool up = false) { sendKey(vk, up); }
};

// Windows of the "Recorder" class, which also answers WM_USER + 1 with twice its wParam.
inline LRESULT recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  note(window, message, wParam, lParam);
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam) * 2;
  return DefWindowProcW(window, message, wParam, lParam);
}

struct WindowSystem : WindowTestBase {
  static void SetUpTestSuite() {
    useFreshDeviceRoot();
    registerWhiteClass(u"Recorder", recordingProc, CS_DBLCLKS);
  }
  void TearDown() override {
    destroyCreated();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    journal = nullptr;
  }
  HWND make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    return makeOf(u"Recorder", u"t", style, x, y, w, h, parent);
  }
  bool received(UINT message) const {
    for (const MSG& m : seen) {
      if (m.message == message) return true;
    }
    return false;
  }
  std::vector<MSG> pump(bool translate = true) { return gwestest::pump(translate); }
  void tap(BYTE vk) {
    key(vk);
    key(vk, true);
  }
  std::u16string typed(const std::vector<MSG>& taken) {
    std::u16string out;
    for (const MSG& m : taken) {
      if (m.message == WM_CHAR) out += static_cast<char16_t>(m.wParam);
    }
    return out;
  }
};

// Windows of the "Journal" class, with the arrow cursor; what the toolkit's controls rely on.
inline LRESULT journalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  note(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

struct ControlServices : WindowTestBase {
  static void SetUpTestSuite() {
    useFreshDeviceRoot();
    registerWhiteClass(u"Journal", journalProc, 0, LoadCursorW(nullptr, IDC_ARROW));
  }
  void TearDown() override {
    destroyCreated();
    pump();
    journal = nullptr;
  }
  HWND make(DWORD style, int x, int y, int w, int h, HWND parent = nullptr) {
    return makeOf(u"Journal", u"", style, x, y, w, h, parent);
  }
  void pump() { gwestest::pump(); }
  int count(UINT message, HWND window) const {
    int n = 0;
    for (const MSG& m : seen) n += m.message == message && m.hwnd == window;
    return n;
  }
};

// A parent ("OwnerParent") that keeps what its owner-drawn controls ask of it: it answers
// WM_MEASUREITEM with items 18 pixels high (an item whose data is a number from 1 to 255 that
// many), orders items by their data (WM_COMPAREITEM), and draws each item red, or green while
// selected.
inline thread_local std::vector<DRAWITEMSTRUCT> drawRequests;
inline thread_local std::vector<MEASUREITEMSTRUCT> measureRequests;
inline thread_local std::vector<COMPAREITEMSTRUCT> compareRequests;
inline LRESULT ownerParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MEASUREITEM) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
    measureRequests.push_back(*measure);
    measure->itemHeight = measure->itemData >= 1 && measure->itemData <= 255 ? static_cast<UINT>(measure->itemData) : 18;
    return TRUE;
  }
  if (message == WM_COMPAREITEM) {
    auto* compare = reinterpret_cast<COMPAREITEMSTRUCT*>(lParam);
    compareRequests.push_back(*compare);
    return compare->itemData1 < compare->itemData2 ? -1 : compare->itemData1 > compare->itemData2 ? 1 : 0;
  }
  if (message == WM_DRAWITEM) {
    auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
    drawRequests.push_back(*item);
    HBRUSH brush = CreateSolidBrush((item->itemState & ODS_SELECTED) ? RGB(0, 255, 0) : RGB(255, 0, 0));
    FillRect(item->hDC, &item->rcItem, brush);
    DeleteObject(brush);
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
// Paints a control whole, leaving in drawRequests only what it then asks its owner to draw.
inline void repaintWhole(HWND control) {
  pump();
  drawRequests.clear();
  InvalidateRect(control, nullptr, TRUE);
  UpdateWindow(control);
}

// System controls as children of a full-screen "FormParent" window on a 32-bit screen; the
// parent journals the notifications and scroll requests it receives.
inline LRESULT parentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND || message == WM_HSCROLL || message == WM_VSCROLL) note(window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

// Releases the pointer from a timer, so that a press is held for a while inside its tracking.
inline void releasePointerFromTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  sendPointer(MOUSEEVENTF_LEFTUP);
}

struct SystemControls : ::testing::Test {
  std::vector<MSG> seen;
  HWND top = nullptr;

  static void SetUpTestSuite() {
    useFreshDeviceRoot();
    registerWhiteClass(u"FormParent", parentProc);
  }
  void SetUp() override {
    journal = &seen;
    VorkControl_SetScreen(240, 320, 32, 96);
    top = CreateWindowExW(0, u"FormParent", u"", WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 240, 320, nullptr, nullptr,
                          nullptr, nullptr);
    ASSERT_NE(nullptr, top);
  }
  void TearDown() override {
    DestroyWindow(top);
    pump();
    journal = nullptr;
  }
  HWND child(const char16_t* cls, DWORD style, int x, int y, int w, int h, int id, const char16_t* text = u"") {
    HWND window = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, top,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    EXPECT_NE(nullptr, window);
    return window;
  }
  // A 200 x 200 "OwnerParent" child of the form for owner-drawn controls.
  HWND ownerParent() {
    registerWhiteClass(u"OwnerParent", ownerParentProc);
    return CreateWindowExW(0, u"OwnerParent", u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 200, top, nullptr, nullptr, nullptr);
  }
  void pump() { gwestest::pump(); }
  void pointer(DWORD flags, int x, int y) { sendPointer(flags | MOUSEEVENTF_MOVE, x, y); }
  void tap(int x, int y) {
    pointer(MOUSEEVENTF_LEFTDOWN, x, y);
    pointer(MOUSEEVENTF_LEFTUP, x, y);
    pump();
  }
  // Presses at a screen point and lets go after `milliseconds`, dispatching meanwhile.
  void holdPointer(int x, int y, UINT milliseconds) {
    SetTimer(nullptr, 0, milliseconds, releasePointerFromTimer);
    pointer(MOUSEEVENTF_LEFTDOWN, x, y);
    pump();
  }
  void key(BYTE vk, bool up) { sendKey(vk, up); }
  std::vector<MSG> take(UINT message) {
    std::vector<MSG> out;
    for (const MSG& m : seen)
      if (m.message == message) out.push_back(m);
    seen.clear();
    return out;
  }
};

// The text a window holds.
inline std::u16string textOf(HWND window) {
  WCHAR buffer[512];
  int n = GetWindowTextW(window, buffer, 512);
  return std::u16string(buffer, static_cast<size_t>(n));
}

// A memory DC holding a fresh DIB section.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ displaced = nullptr;
  uint8_t* bits = nullptr;
  int width, height, bpp;

  Canvas(int w, int h, int depth, const std::vector<RGBQUAD>& table = {}, bool topDown = true)
      : width(w), height(h), bpp(depth) {
    std::vector<uint8_t> storage(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
    info->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, topDown ? -h : h, 1, static_cast<WORD>(depth),
                                       BI_RGB, 0, 0, 0, static_cast<DWORD>(table.size()), 0};
    if (!table.empty()) std::memcpy(info->bmiColors, table.data(), table.size() * sizeof(RGBQUAD));
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    displaced = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    SelectObject(dc, displaced);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  void fill(COLORREF c) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) SetPixel(dc, x, y, c);
  }
  // The picture as text, one character per pixel: '#' for `ink`, '.' otherwise.
  std::string picture(COLORREF ink) const {
    std::string out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) out += GetPixel(dc, x, y) == ink ? '#' : '.';
      out += '\n';
    }
    return out;
  }
};

inline const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);

inline std::vector<RGBQUAD> greys(int n) {
  std::vector<RGBQUAD> t(n);
  for (int i = 0; i < n; ++i) {
    BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
    t[i] = RGBQUAD{v, v, v, 0};
  }
  return t;
}

}  // namespace gwestest
