// The "STATIC" class: a text label, a bitmap or an icon, on its background.
#include "controls/controls.h"

namespace {

// The image an SS_BITMAP or SS_ICON static shows (STM_SETIMAGE); the caller owns it.
struct StaticImage {
  UINT kind = IMAGE_BITMAP;
  HANDLE image = nullptr;
};
gwes::WindowRecords<StaticImage> images;

// A bitmap at the top left, or centred with SS_CENTERIMAGE, clipped by the client area.
void drawBitmap(HDC dc, const RECT& client, HBITMAP bitmap, bool centred) {
  BITMAP described{};
  if (!bitmap || GetObjectW(bitmap, sizeof described, &described) != sizeof described) return;
  int x = centred ? (client.right - described.bmWidth) / 2 : 0;
  int y = centred ? (client.bottom - described.bmHeight) / 2 : 0;
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ displaced = SelectObject(source, bitmap);
  BitBlt(dc, x, y, described.bmWidth, described.bmHeight, source, 0, 0, SRCCOPY);
  SelectObject(source, displaced);
  DeleteDC(source);
}

// The size of an icon's own pictures; false when it is no icon.
bool iconSize(HICON icon, int& width, int& height) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return false;
  BITMAP mask{};
  GetObjectW(info.hbmMask, sizeof mask, &mask);
  width = mask.bmWidth;
  height = info.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return true;
}

// An icon at its own size: at the top left, or centred with SS_CENTERIMAGE; stretched to the
// client area with SS_REALSIZECONTROL.
void drawIcon(HDC dc, const RECT& client, HICON icon, DWORD style) {
  int width = 0, height = 0;
  if (!iconSize(icon, width, height)) return;
  if (style & SS_REALSIZECONTROL) {
    DrawIconEx(dc, 0, 0, icon, client.right, client.bottom, 0, nullptr, DI_NORMAL);
    return;
  }
  bool centred = (style & SS_CENTERIMAGE) != 0;
  DrawIconEx(dc, centred ? (client.right - width) / 2 : 0, centred ? (client.bottom - height) / 2 : 0, icon, width,
             height, 0, nullptr, DI_NORMAL);
}

// An SS_ICON static takes the size of its icon unless it centres or stretches it.
void fitToIcon(HWND window, HICON icon) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  int width = 0, height = 0;
  if ((style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)) || !iconSize(icon, width, height)) return;
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  SetWindowPos(window, nullptr, 0, 0, width + (outer.right - outer.left) - client.right,
               height + (outer.bottom - outer.top) - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// The "STATIC" class shows its text on its background: aligned left, centred or right,
// wrapped unless left without wrap, centred vertically with SS_CENTERIMAGE, '&' marking a
// mnemonic unless SS_NOPREFIX; with SS_NOTIFY a tap is reported to the parent. SS_BITMAP
// and SS_ICON show the bitmap or icon STM_SETIMAGE (or STM_SETICON) gave it instead of the text.
static LRESULT staticLabelProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer;
  if (gwes::answerFontMessage(handle, message, wParam, lParam, answer)) return answer;
  auto type = static_cast<DWORD>(GetWindowLongW(handle, GWL_STYLE)) & SS_TYPEMASK;
  bool pictured = type == SS_BITMAP || type == SS_ICON;
  if (message == STM_SETICON || message == STM_GETICON) {  // the icon messages of an SS_ICON static
    if (type != SS_ICON) return 0;
    return SendMessageW(handle, message == STM_SETICON ? STM_SETIMAGE : STM_GETIMAGE, IMAGE_ICON,
                        message == STM_SETICON ? static_cast<LPARAM>(wParam) : 0);
  }
  if (message == STM_SETIMAGE || message == STM_GETIMAGE) {
    // Only the kind of image the style names is taken or answered.
    UINT wanted = type == SS_ICON ? IMAGE_ICON : IMAGE_BITMAP;
    if (!pictured || wParam != wanted) return 0;
    StaticImage now = images.copy(handle);
    if (message == STM_GETIMAGE) return reinterpret_cast<LRESULT>(now.image);
    images.store(handle, StaticImage{wanted, reinterpret_cast<HANDLE>(lParam)});
    if (type == SS_ICON) fitToIcon(handle, reinterpret_cast<HICON>(lParam));
    InvalidateRect(handle, nullptr, TRUE);
    return reinterpret_cast<LRESULT>(now.image);
  }
  if (message == WM_DESTROY) images.forget(handle);
  if (message == WM_PAINT && pictured) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle, &paint);
    RECT client;
    GetClientRect(handle, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_STATIC));
    StaticImage shown = images.copy(handle);
    if (type == SS_BITMAP) {
      bool centred = (GetWindowLongW(handle, GWL_STYLE) & SS_CENTERIMAGE) != 0;
      drawBitmap(dc, client, static_cast<HBITMAP>(shown.image), centred);
    } else {
      drawIcon(dc, client, static_cast<HICON>(shown.image), static_cast<DWORD>(GetWindowLongW(handle, GWL_STYLE)));
    }
    EndPaint(handle, &paint);
    return 0;
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(handle, &paint);
    RECT client;
    GetClientRect(handle, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_STATIC));
    WCHAR text[256];
    int n = GetWindowTextW(handle, text, 256);
    auto style = static_cast<DWORD>(GetWindowLongW(handle, GWL_STYLE));
    auto font = reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0));
    HGDIOBJ old = font && n > 0 ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(handle) ? COLOR_STATICTEXT : COLOR_GRAYTEXT));
    UINT format = DT_LEFT | DT_TOP;
    switch (style & 0xF) {
      case SS_CENTER: format = DT_CENTER | DT_WORDBREAK; break;
      case SS_RIGHT: format = DT_RIGHT | DT_WORDBREAK; break;
      case SS_LEFTNOWORDWRAP: format = DT_LEFT; break;
      case SS_LEFT: format = DT_LEFT | DT_WORDBREAK; break;
      default: break;
    }
    if (style & SS_CENTERIMAGE) format = (format & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (n > 0) DrawTextW(dc, text, n, &client, format | DT_EXPANDTABS);
    if (old) SelectObject(dc, old);
    EndPaint(handle, &paint);
    return 0;
  }
  if (message == WM_LBUTTONUP && (GetWindowLongW(handle, GWL_STYLE) & SS_NOTIFY)) {
    if (HWND parent = GetParent(handle)) {
      SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetWindowLongW(handle, GWL_ID), STN_CLICKED),
                   reinterpret_cast<LPARAM>(handle));
    }
    return 0;
  }
  if (message == WM_SETTEXT || message == WM_ENABLE) {
    LRESULT result = DefWindowProcW(handle, message, wParam, lParam);
    InvalidateRect(handle, nullptr, TRUE);
    return result;
  }
  return DefWindowProcW(handle, message, wParam, lParam);
}

WNDPROC gwes::staticClassProc() { return staticLabelProc; }
