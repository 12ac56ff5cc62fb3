// The "STATIC" class: a text label on its background.
#include "controls/controls.h"
// The "STATIC" class shows its text on its background: aligned left, centred or right,
// wrapped unless left without wrap, centred vertically with SS_CENTERIMAGE, '&' marking a
// mnemonic unless SS_NOPREFIX; with SS_NOTIFY a tap is reported to the parent.
static LRESULT staticLabelProc(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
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
