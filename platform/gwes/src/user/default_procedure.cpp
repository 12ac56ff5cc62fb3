// The default window procedure: what a window does with the messages its own procedure leaves.
#include <cstring>

#include "user/user.h"

using namespace vork;
using namespace gwes;

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing destroys the window.
      DestroyWindow(handle);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // An empty paint cycle: the paint is begun and ended with nothing drawn.
      BeginPaint(handle, &paint);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        auto lock = waitLock();
        Window* w = window(handle);
        if (!w) return 0;
        brush = w->cls->info.hbrBackground;
      }
      if (!brush) return 0;
      RECT client;
      GetClientRect(handle, &client);
      // wParam carries the device context to erase. The return is 1 when the background was filled
      // and 0 when the class has no brush.
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      return 1;
    }
    case WM_SETTEXT: {
      auto lock = waitLock();
      Window* w = window(handle);
      if (!w) return FALSE;
      // A null lParam sets empty text. The window is then invalidated so it is redrawn.
      w->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
      invalidateLocked(w, nullptr, true, false);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto lock = waitLock();
      Window* w = window(handle);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!w || !out || wParam == 0) return 0;
      // wParam is the buffer size in characters, terminator included. With wParam 4 and text
      // "Hello", "Hel" is copied and 3 returned.
      size_t n = std::min<size_t>(wParam - 1, w->text.size());
      std::memcpy(out, w->text.data(), n * sizeof(WCHAR));
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      auto lock = waitLock();
      Window* w = window(handle);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_SETCURSOR: {
      HCURSOR cursor;
      {
        auto lock = waitLock();
        Window* w = window(handle);
        cursor = w ? w->cls->info.hCursor : nullptr;
      }
      if (cursor) SetCursor(cursor);
      // TRUE is returned even when the class has no cursor.
      return TRUE;
    }
    case WM_MOUSEACTIVATE:
      return 1;  // activate
    default:
      return 0;
  }
}
