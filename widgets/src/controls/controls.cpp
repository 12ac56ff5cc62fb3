// The control base: the Control record behind every control window, creation on the
// user-interface thread, the common window procedure with painting, erasing, redraw
// suppression, command and owner-draw reflection and cursors, and the natives of the Control
// class (bounds, visibility, enabling, focus, z-order, colours, fonts, cursor, redraw, graphics).
#include <cstring>

#include "controls/controls.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "wingdi.h"

namespace {

// The timer ID and period (10 ms) for polling until redraw comes back on.
const UINT_PTR redrawTimer = 101;
const UINT redrawPeriod = 10;

// Everything _Control_New takes, carried to the user-interface thread.
struct CreationBlock {
  const WCHAR* className;
  size_t recordSize;
  WNDPROC procedure;
  Control* parent;
  uint32_t style;
  DWORD windowStyle;
  DWORD exStyle;
  ErrorState* error;
};

Control* controlOf(HWND window) { return reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

// Redraw is on when the control and every ancestor have it on.
bool redrawOn(Control* control) {
  // A control counts as off when any ancestor has redraw off, whatever its own flag says.
  for (Control* c = control; c; c = c->parent) {
    if (!c->redrawEnabled) return false;
  }
  return true;
}

jint rgbOfColourRef(COLORREF colour) {
  // Swaps red and blue from 0x00BBGGRR to 0x00RRGGBB; for example, 0x000080FF becomes 0x00FF8000.
  return static_cast<jint>(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
}

HBRUSH brushOf(Color* colour) {
  // The brush is made on first use and cached in the Color record.
  if (!colour->brush) colour->brush = CreateSolidBrush(colour->colour);
  return colour->brush;
}

void redrawTick(HWND window, UINT, UINT_PTR id, DWORD) {
  Control* control = controlOf(window);
  // The timer keeps firing while redraw is off. Once redraw is back on, the whole window is
  // invalidated and the timer stops.
  if (control && redrawOn(control)) {
    InvalidateRect(window, nullptr, TRUE);
    KillTimer(window, id);
  }
}

LRESULT paint(Control* control, HWND window, WPARAM wParam, LPARAM lParam) {
  RECT update{};
  // The update region is read before anything validates it, so it can be restored for the Java
  // paint later.
  BOOL pending = GetUpdateRect(window, &update, FALSE);
  if (!redrawOn(control)) {
    // A pending update with an empty rectangle is cleared through BeginPaint and EndPaint. The
    // rest is validated, because an invalid region would keep WM_PAINT coming, and the timer
    // repaints once redraw returns.
    if (pending && update.left == update.right && update.top == update.bottom) {
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
    }
    ValidateRect(window, nullptr);
    SetTimer(window, redrawTimer, redrawPeriod, redrawTick);
    return 0;
  }
  // The class procedure paints and validates first. The saved region is then invalidated again
  // without erasing, so BeginPaint hands it to the Java paint callback as x, y, width and height.
  LRESULT result = hvlDefaultProc(control, window, WM_PAINT, wParam, lParam);
  InvalidateRect(window, &update, FALSE);
  PAINTSTRUCT ps;
  BeginPaint(window, &ps);
  CallbackTarget* target = control->head.target;
  if (target) {
    hvlCallbackPaint(target, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
                     ps.rcPaint.bottom - ps.rcPaint.top);
  }
  EndPaint(window, &ps);
  return result;
}

jboolean keyEventToJava(Control* control, jint kind, jchar character, jint keyCode, jint modifiers) {
  CallbackTarget* target = control->head.target;
  // Without a Java target, no key is consumed.
  return target ? hvlCallbackKey(target, kind, character, keyCode, modifiers) : JNI_FALSE;
}

// Colours are asked of the parent window, or of the window itself when it has none.
HWND colourQueryWindow(HWND window) {
  HWND parent = GetParent(window);
  return parent ? parent : window;
}

LRESULT erase(Control* control, HWND window, WPARAM wParam, LPARAM lParam) {
  // Answering 0 while redraw is off leaves the background unerased.
  if (!redrawOn(control)) return 0;
  auto dc = reinterpret_cast<HDC>(wParam);
  HBRUSH brush;
  if (control->background) {
    brush = brushOf(control->background);
  } else {
    // Without an own background, the class procedure may erase; if it does not, the parent is
    // asked with colourQueryMessage for a brush, as for WM_CTLCOLOR messages.
    LRESULT answer = hvlDefaultProc(control, window, WM_ERASEBKGND, wParam, lParam);
    if (answer) return answer;
    brush = reinterpret_cast<HBRUSH>(SendMessageW(colourQueryWindow(window), control->colourQueryMessage,
                                                  wParam, reinterpret_cast<LPARAM>(window)));
  }
  RECT box;
  // Only the DC's clip box is filled, and nothing is filled when it is empty.
  if (GetClipBox(dc, &box) != NULLREGION && !IsRectEmpty(&box)) {
    HGDIOBJ previous = brush ? SelectObject(dc, brush) : nullptr;
    // The raster mode is only read and put back. An XOR mode fills with PATINVERT; any other mode
    // fills with PATCOPY.
    int mode = SetROP2(dc, R2_COPYPEN);
    SetROP2(dc, mode);
    PatBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, mode == R2_XORPEN ? PATINVERT : PATCOPY);
    if (previous) SelectObject(dc, previous);
  }
  // Answers 1 (erased) even when no brush was found.
  return 1;
}

LRESULT setCursor(Control* control, HWND window, WPARAM wParam, LPARAM lParam) {
  HCURSOR cursor = nullptr;
  // wParam is the window under the pointer. The first cursor set on it or its nearest ancestor
  // wins.
  for (Control* c = controlOf(reinterpret_cast<HWND>(wParam)); c && !cursor; c = c->parent) cursor = c->cursor;
  // The cursor is applied only over the client area; otherwise the class procedure chooses.
  if (cursor && LOWORD(lParam) == HTCLIENT) {
    SetCursor(cursor);
    return 1;
  }
  return hvlDefaultProc(control, window, WM_SETCURSOR, wParam, lParam);
}

void moveAbove(Control* control, Control* other) {
  HWND after = HWND_TOP;
  if (other) {
    // A null other moves the control to the top; itself or a control with a different parent is
    // ignored.
    if (other == control || other->parent != control->parent) return;
    HWND above = GetWindow(other->window, GW_HWNDPREV);
    // The control goes after the window just above other, or to the top if other is first. With
    // the order A, B, C, moving C above B places it after A, giving A, C, B.
    if (above) after = above;
  }
  SetWindowPos(control->window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

COLORREF defaultBackground(Control* control, HWND window, WPARAM wParam) {
  auto brush = reinterpret_cast<HBRUSH>(SendMessageW(colourQueryWindow(window), control->colourQueryMessage,
                                                     wParam, reinterpret_cast<LPARAM>(window)));
  LOGBRUSH described;
  // The parent's brush colour is used when the brush can be described; otherwise the button face
  // colour.
  if (brush && GetObjectW(brush, sizeof described, &described) == sizeof described) return described.lbColor;
  return GetSysColor(COLOR_BTNFACE);
}

}  // namespace

LRESULT hvlDefaultProc(Control* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // classProc is the procedure saved in _Control_New before subclassing.
  if (control && control->classProc) return CallWindowProcW(control->classProc, window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

// ---- C-level exports ---------------------------------------------------------------------------

HVL_EXPORT Display* Control_GetDisplay(Control* control) {
  if (!control) return nullptr;
  // A control without a display takes its nearest ancestor's and caches it in its own head.
  if (!control->head.display && control->parent) control->head.display = Control_GetDisplay(control->parent);
  return control->head.display;
}

HVL_EXPORT uint32_t _Control_Style() { return 0x46010000u; }

HVL_EXPORT HFONT _Control_GetDefaultFont() { return static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

HVL_EXPORT jint _Control_GetBorderWidth(HWND window) {
  auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  // A client edge takes precedence over a static edge or WS_BORDER.
  if (exStyle & WS_EX_CLIENTEDGE) return GetSystemMetrics(SM_CXEDGE);
  if ((exStyle & WS_EX_STATICEDGE) || (style & WS_BORDER)) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

HVL_EXPORT void Control_Redraw(Control* control) {
  RedrawWindow(control->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_INTERNALPAINT | RDW_ALLCHILDREN);
}

HVL_EXPORT void _Control_SetBackground(Control* control, Color* colour) {
  control->background = colour;
  Control_Redraw(control);
}

HVL_EXPORT void _Control_SetForeground(Control* control, Color* colour) {
  control->foreground = colour;
  Control_Redraw(control);
}

HVL_EXPORT void _Control_SetFont(Control* control, Font* font) {
  HFONT handle = font ? font->font : _Control_GetDefaultFont();
  SendMessageW(control->window, WM_SETFONT, reinterpret_cast<WPARAM>(handle), TRUE);
}

HVL_EXPORT void _Dispose_Control(void* record) {
  auto* control = static_cast<Control*>(record);
  // The input tracking must not name a record that is about to be freed.
  if (control->head.display->longPressControl == control) control->head.display->longPressControl = nullptr;
  SendMessageW(control->head.display->messageWindow, WMX_DESTROY_WINDOW, reinterpret_cast<WPARAM>(control->window), 0);
}

HVL_EXPORT Control* _Control_New(const WCHAR* className, size_t recordSize, WNDPROC procedure, Control* parent,
                                 uint32_t style, DWORD windowStyle, DWORD exStyle, ErrorState* error) {
  // Without a parent that has a display, nothing is created.
  if (!parent || !parent->head.display) {
    Win32Error_SetError(error, HVL_ERROR_FAILED, u"Unable to create handle for widget");
    return nullptr;
  }
  Display* display = parent->head.display;
  // A call from any other thread is sent to the message window, which runs
  // hvlCreateControlOnUiThread and so re-enters here on the user-interface thread.
  if (GetCurrentThreadId() != display->uiThreadId) {
    CreationBlock block{className, recordSize, procedure, parent, style, windowStyle, exStyle, error};
    return reinterpret_cast<Control*>(SendMessageW(display->messageWindow, WMX_CREATE_CONTROL,
                                                   reinterpret_cast<WPARAM>(parent), reinterpret_cast<LPARAM>(&block)));
  }
  // The record is never smaller than a Control, so the fields set below always fit.
  if (recordSize < sizeof(Control)) recordSize = sizeof(Control);
  // Position and size are all given as 0x80000000; actual bounds come later through SetBounds.
  HWND window = CreateWindowExW(exStyle, className, nullptr, windowStyle, static_cast<int>(0x80000000),
                                static_cast<int>(0x80000000), static_cast<int>(0x80000000),
                                static_cast<int>(0x80000000), parent->window, nullptr, display->moduleInstance, nullptr);
  if (!window) {
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create handle for widget");
    return nullptr;
  }
  // A new window starts at the bottom of its siblings' z-order.
  SetWindowPos(window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  auto* control = static_cast<Control*>(hvlAllocate(recordSize));
  if (!control) {
    // Without a record the window is of no use to anyone.
    DestroyWindow(window);
    Win32Error_SetError(error, HVL_ERROR_NO_MEMORY, u"Not enough memory to allocate control");
    return nullptr;
  }
  control->head.dispose = _Dispose_Control;
  control->head.style = style;
  control->head.display = display;
  control->redrawEnabled = TRUE;
  // Colours are asked with WM_CTLCOLORSTATIC unless a kind replaces this, as combos do.
  control->colourQueryMessage = WM_CTLCOLORSTATIC;
  control->keyEventHandler = keyEventToJava;
  control->window = window;
  control->parent = parent;
  // The record is attached before the procedure is replaced, so the new procedure finds it from
  // its first message.
  SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(control));
  WNDCLASSW info;
  if (GetClassInfoW(display->moduleInstance, className, &info)) {
    control->classProc = info.lpfnWndProc;
  } else {
    // A class registered by another module: the procedure the window was made with is its own.
    control->classProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWL_WNDPROC));
  }
  // A null procedure falls back to _Control_Proc.
  SetWindowLongPtrW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(procedure ? procedure : _Control_Proc));
  // The default font is set without a redraw.
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(_Control_GetDefaultFont()), FALSE);
  return control;
}

jboolean hvlKeyEventToJava(Control* control, jint kind, jchar character, jint keyCode, jint modifiers) {
  return keyEventToJava(control, kind, character, keyCode, modifiers);
}

// The message window's side of a creation asked for from another thread.
LRESULT hvlCreateControlOnUiThread(LPARAM blockParameter) {
  auto* block = reinterpret_cast<CreationBlock*>(blockParameter);
  return reinterpret_cast<LRESULT>(_Control_New(block->className, block->recordSize, block->procedure, block->parent,
                                                block->style, block->windowStyle, block->exStyle, block->error));
}

HVL_EXPORT LRESULT _Control_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return hvlControlProc(controlOf(window), window, message, wParam, lParam);
}

LRESULT hvlControlProc(Control* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!control) return DefWindowProcW(window, message, wParam, lParam);
  // Key presses and releases are offered first; a consumed key answers 1.
  if (hvlKeyPressOrRelease(control, message, wParam, lParam)) return 1;
  CallbackTarget* target = control->head.target;
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (target) hvlCallbackFocus(target, message == WM_SETFOCUS ? 1 : 2);
      break;
    case WM_PAINT:
      return paint(control, window, wParam, lParam);
    case WM_CLOSE:
      // Window event 201 goes to Java, and answering 0 keeps DefWindowProcW from destroying the
      // window.
      if (target) hvlCallbackWindowEvent(target, 201);
      return 0;
    case WM_ERASEBKGND:
      return erase(control, window, wParam, lParam);
    case WM_SETCURSOR:
      return setCursor(control, window, wParam, lParam);
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      // Owner-draw requests, except those for menus, are reflected to the item's window when it
      // has a record.
      if (item && item->CtlType != ODT_MENU && controlOf(item->hwndItem))
        return SendMessageW(item->hwndItem, WMX_DRAW_ITEM, wParam, lParam);
      break;
    }
    case WM_CHAR:
      if (hvlCharacter(control, wParam, lParam)) return 1;
      break;
    case WM_COMMAND:
      if (lParam == 0) {
        // Menus and accelerators: the chosen item runs its select operation.
        if (hvlSelectMenuCommand(control->head.display, LOWORD(wParam))) return 0;
        break;
      } else {
        auto item = reinterpret_cast<HWND>(lParam);
        // A command is reflected to the child if it has a record, otherwise to this window. An
        // answer of 0 means handled; any other answer falls through to the class procedure.
        HWND to = controlOf(item) ? item : window;
        if (SendMessageW(to, WMX_COMMAND, wParam, lParam) == 0) return 0;
      }
      break;
    case WM_MOUSEMOVE:
      hvlPointerMove(control, wParam, lParam);
      break;
    case WM_LBUTTONDOWN: {
      hvlPointerPress(control, 1, wParam, lParam);
      // The press is reported before the class procedure runs. IsWindow guards against a callback
      // having destroyed the window, and capture makes the release arrive outside it too.
      LRESULT result = hvlDefaultProc(control, window, message, wParam, lParam);
      if (IsWindow(window) && GetCapture() != window) SetCapture(window);
      return result;
    }
    case WM_LBUTTONUP:
      // Button numbers: 1 left, 2 middle, 3 right.
      return hvlPointerRelease(control, 1, message, wParam, lParam);
    case WM_RBUTTONUP:
      return hvlPointerRelease(control, 3, message, wParam, lParam);
    case WM_MBUTTONUP:
      return hvlPointerRelease(control, 2, message, wParam, lParam);
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      hvlPointerDoubleClick(control, message == WM_LBUTTONDBLCLK ? 1 : message == WM_RBUTTONDBLCLK ? 3 : 2, wParam,
                            lParam);
      break;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      hvlPointerPress(control, message == WM_RBUTTONDOWN ? 3 : 2, wParam, lParam);
      if (IsWindow(window) && GetCapture() != window) SetCapture(window);
      break;
    case WM_MOUSEWHEEL:
      hvlWheel(control, wParam, lParam);
      break;
    case WMX_SET_FOCUS:
      // Answers 1 when some window had the focus before.
      return SetFocus(reinterpret_cast<HWND>(wParam)) ? 1 : 0;
    case WMX_MOVE_ABOVE:
      moveAbove(control, reinterpret_cast<Control*>(wParam));
      return 0;
    case WMX_SET_VISIBLE:
      ShowWindow(window, wParam ? SW_SHOW : SW_HIDE);
      // UpdateWindow paints a newly shown window at once, not later.
      UpdateWindow(window);
      return 0;
    case WMX_COMMAND:
      // The base answer of 1 means not handled, so WM_COMMAND falls through to the class
      // procedure.
      return 1;
    case WMX_GET_MINIMUM_SIZE: {
      auto* size = reinterpret_cast<jint*>(lParam);
      // Controls that do not answer have a minimum size of zero.
      if (size) size[0] = size[1] = 0;
      return 0;
    }
    case WMX_SET_BOUNDS: {
      auto* r = reinterpret_cast<const RECT*>(lParam);
      auto* error = reinterpret_cast<ErrorState*>(wParam);
      // lParam must point to the rectangle; the error state in wParam is optional.
      if (!SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                        SWP_NOZORDER | SWP_NOACTIVATE) &&
          error) {
        Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Could not change the size of the control");
      }
      return 0;
    }
    case WMX_GET_DEFAULT_BACKGROUND:
      return static_cast<LRESULT>(defaultBackground(control, window, wParam));
    case WMX_SET_ENABLED:
      EnableWindow(window, wParam ? TRUE : FALSE);
      return 0;
    case WMX_SHOW_POPUP_MENU: {
      // wParam: the system popup menu; lParam: the screen point.
      auto* at = reinterpret_cast<const POINT*>(lParam);
      if (at) TrackPopupMenuEx(reinterpret_cast<HMENU>(wParam), 0, at->x, at->y, window, nullptr);
      return 0;
    }
    case WMX_GET_DC: {
      // The DC comes from GetDC, so it is released with ReleaseDC on this window, as
      // controlGraphics does on failure.
      HDC dc = GetDC(window);
      auto* error = reinterpret_cast<ErrorState*>(wParam);
      if (!dc && error) Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to create DC from control");
      return reinterpret_cast<LRESULT>(dc);
    }
    case WMX_GET_DEFAULT_FOREGROUND:
      return static_cast<LRESULT>(GetSysColor(COLOR_WINDOWTEXT));
    case WMX_SET_BACKGROUND:
      // The colour and font setters run in the window's procedure, on the thread that owns the
      // window.
      _Control_SetBackground(control, reinterpret_cast<Color*>(wParam));
      return 0;
    case WMX_SET_FOREGROUND:
      _Control_SetForeground(control, reinterpret_cast<Color*>(wParam));
      return 0;
    case WMX_SET_FONT:
      _Control_SetFont(control, reinterpret_cast<Font*>(wParam));
      return 0;
  }
  return hvlDefaultProc(control, window, message, wParam, lParam);
}

// ---- Natives ------------------------------------------------------------------------------------

extern "C" JNIEXPORT void JNICALL Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(JNIEnv*, jclass, jint handle);

namespace {

Control* controlRecord(jint handle) { return hvlRecord<Control>(handle); }

// A graphics context on the control's window, clipped to its client area.
Graphics* controlGraphics(Control* control, ErrorState* error) {
  auto dc = reinterpret_cast<HDC>(
      SendMessageW(control->window, WMX_GET_DC, reinterpret_cast<WPARAM>(error), 0));
  if (!dc) {
    // A window that is gone answers nothing at all.
    if (!error->code) Win32Error_SetError(error, ERROR_INVALID_WINDOW_HANDLE, u"Unable to create DC from control");
    return nullptr;
  }
  RECT client{};
  // A failure is recorded, but the context is still made with the empty rectangle.
  if (!GetClientRect(control->window, &client))
    Win32Error_SetError(error, static_cast<jint>(GetLastError()), u"Unable to get clipping area");
  Graphics* gc = hvlGraphicsNew(dc, nullptr, client, error);
  if (!gc) ReleaseDC(control->window, dc);
  return gc;
}

void disposeGraphics(Graphics* gc) {
  // Null contexts are skipped, so callers can dispose of both sides whether or not they were made.
  if (gc) Java_com_zel_hvl_r7tx_OS_Graphics_1Dispose(nullptr, nullptr, hvlHandle(gc));
}

}  // namespace

#define CONTROL_NATIVE(type, package, name) \
  extern "C" JNIEXPORT type JNICALL Java_com_zel_hvl_##package##_OS_Control_1##name

CONTROL_NATIVE(jintArray, r7tx, GetBounds)(JNIEnv* env, jclass, jint handle) {
  Control* control = controlRecord(handle);
  RECT r{};
  GetWindowRect(control->window, &r);
  // For child windows, the screen rectangle is moved into parent client coordinates. With the
  // parent's client origin at screen point (100, 50) and the window at (130, 70), the answer
  // starts at (30, 20).
  if ((GetWindowLongW(control->window, GWL_STYLE) & WS_CHILD) && control->parent) {
    POINT corner{r.left, r.top};
    ScreenToClient(control->parent->window, &corner);
    OffsetRect(&r, corner.x - r.left, corner.y - r.top);
  }
  return createJavaRect(env, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

CONTROL_NATIVE(void, r7tx, SetBounds)(JNIEnv* env, jclass, jint handle, jint x, jint y, jint width, jint height) {
  Control* control = controlRecord(handle);
  // x 10, y 20, width 30 and height 40 become the rectangle {10, 20, 40, 60}.
  RECT r{x, y, x + width, y + height};
  // The parent sees the rectangle first through WMX_CHILD_BOUNDS, before the control's
  // WMX_SET_BOUNDS receives it.
  if (HWND parent = GetParent(control->window)) SendMessageW(parent, WMX_CHILD_BOUNDS, 0, reinterpret_cast<LPARAM>(&r));
  ErrorState error{};
  SendMessageW(control->window, WMX_SET_BOUNDS, reinterpret_cast<WPARAM>(&error), reinterpret_cast<LPARAM>(&r));
  HVL_REPORT(env, "Control_SetBounds", error);
}

CONTROL_NATIVE(void, r7tx, SetVisible)(JNIEnv*, jclass, jint handle, jboolean visible) {
  SendMessageW(controlRecord(handle)->window, WMX_SET_VISIBLE, visible ? 1 : 0, 0);
}

CONTROL_NATIVE(jint, r7tx, NewGraphics)(JNIEnv* env, jclass, jint handle, jint) {
  ErrorState error{};
  Graphics* gc = controlGraphics(controlRecord(handle), &error);
  // An error is reported only when a code was set.
  if (error.code) HVL_ErrorHandler(env, "Control_NewGraphics", &error);
  return hvlHandle(gc);
}

CONTROL_NATIVE(void, eswt, CopyArea)(JNIEnv* env, jclass, jint handle, jint imageHandle, jint x, jint y, jint width,
                                     jint height) {
  ErrorState error{};
  Graphics* from = controlGraphics(controlRecord(handle), &error);
  // The image context is made only if the control context succeeded without an error.
  Graphics* to = from && !error.code ? hvlImageGraphicsNew(hvlRecord<Image>(imageHandle), &error) : nullptr;
  if (from && to) {
    to->begin(to);
    // The area at (x, y) in the control is copied to the image's origin; begin and end bracket the
    // drawing.
    if (!BitBlt(to->dc, 0, 0, width, height, from->dc, x, y, SRCCOPY))
      Win32Error_SetError(&error, static_cast<jint>(GetLastError()), u"Unable to bit blit from control to image");
    to->end(to);
  }
  disposeGraphics(to);
  disposeGraphics(from);
  HVL_REPORT(env, "Control_CopyArea", error);
}

HVL_EXPORT jboolean hvlControlForceFocus(Control* control) {
  HWND window = control->window;
  // An invisible or disabled control, or one whose parent is invisible or disabled, cannot take
  // the focus.
  if (!IsWindowVisible(window) || !IsWindowEnabled(window)) return JNI_FALSE;
  if (HWND parent = GetParent(window)) {
    if (!IsWindowVisible(parent) || !IsWindowEnabled(parent)) return JNI_FALSE;
  }
  if (GetFocus() == window) return JNI_TRUE;
  // The control is passed as wParam, so its own procedure moves the focus to itself on its own
  // thread.
  if (SendMessageW(window, WMX_SET_FOCUS, reinterpret_cast<WPARAM>(window), 0)) return JNI_TRUE;
  // No window had the focus before: the move still succeeded if the control has it now.
  return GetFocus() == window ? JNI_TRUE : JNI_FALSE;
}

CONTROL_NATIVE(jboolean, eswt, ForceFocus)(JNIEnv*, jclass, jint handle) {
  return hvlControlForceFocus(controlRecord(handle));
}

CONTROL_NATIVE(jint, eswt, GetBackgroundRGB)(JNIEnv*, jclass, jint handle) {
  Control* control = controlRecord(handle);
  if (control->background) return rgbOfColourRef(control->background->colour);
  // Without an own colour, the control is asked for its default, which a button may in turn ask
  // its parent for.
  return rgbOfColourRef(static_cast<COLORREF>(SendMessageW(control->window, WMX_GET_DEFAULT_BACKGROUND, 0, 0)));
}

CONTROL_NATIVE(jint, eswt, GetForegroundRGB)(JNIEnv*, jclass, jint handle) {
  Control* control = controlRecord(handle);
  if (control->foreground) return rgbOfColourRef(control->foreground->colour);
  return rgbOfColourRef(static_cast<COLORREF>(SendMessageW(control->window, WMX_GET_DEFAULT_FOREGROUND, 0, 0)));
}

CONTROL_NATIVE(jint, eswt, GetDefaultFont)(JNIEnv* env, jclass, jint handle) {
  Display* display = controlRecord(handle)->head.display;
  // The default font is built once from the system font and cached on the display.
  if (!display->defaultFont) {
    ErrorState error{};
    display->defaultFont = hvlFontFromSystemFont(_Control_GetDefaultFont(), &error);
    if (!display->defaultFont) {
      HVL_ErrorHandler(env, "Control_GetDefaultFont", &error);
      return 0;
    }
  }
  return hvlHandle(display->defaultFont);
}

CONTROL_NATIVE(jintArray, eswt, GetMinimumSize)(JNIEnv* env, jclass, jint handle) {
  jint size[2] = {0, 0};
  // Controls that do not answer leave the size at zero.
  SendMessageW(controlRecord(handle)->window, WMX_GET_MINIMUM_SIZE, 0, reinterpret_cast<LPARAM>(size));
  return createJavaPoint(env, size[0], size[1]);
}

CONTROL_NATIVE(void, eswt, MoveAbove)(JNIEnv*, jclass, jint handle, jint other) {
  SendMessageW(controlRecord(handle)->window, WMX_MOVE_ABOVE, reinterpret_cast<WPARAM>(controlRecord(other)), 0);
}

CONTROL_NATIVE(void, eswt, MoveBelow)(JNIEnv*, jclass, jint handle, jint otherHandle) {
  Control* control = controlRecord(handle);
  Control* other = controlRecord(otherHandle);
  const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  // A null other moves the control to the bottom. Otherwise it goes directly below other, but only
  // when other is a different control with the same parent. Unlike MoveAbove, this runs on the
  // caller's thread.
  if (!other) {
    SetWindowPos(control->window, HWND_BOTTOM, 0, 0, 0, 0, flags);
  } else if (other != control && other->parent == control->parent) {
    SetWindowPos(control->window, other->window, 0, 0, 0, 0, flags);
  }
}

CONTROL_NATIVE(void, eswt, SetBackground)(JNIEnv*, jclass, jint handle, jint colour) {
  SendMessageW(controlRecord(handle)->window, WMX_SET_BACKGROUND, reinterpret_cast<WPARAM>(hvlRecord<Color>(colour)), 0);
}

CONTROL_NATIVE(void, eswt, SetForeground)(JNIEnv*, jclass, jint handle, jint colour) {
  SendMessageW(controlRecord(handle)->window, WMX_SET_FOREGROUND, reinterpret_cast<WPARAM>(hvlRecord<Color>(colour)), 0);
}

CONTROL_NATIVE(void, eswt, SetFont)(JNIEnv*, jclass, jint handle, jint font) {
  SendMessageW(controlRecord(handle)->window, WMX_SET_FONT, reinterpret_cast<WPARAM>(hvlRecord<Font>(font)), 0);
}

CONTROL_NATIVE(void, eswt, SetEnabled)(JNIEnv*, jclass, jint handle, jboolean enabled) {
  SendMessageW(controlRecord(handle)->window, WMX_SET_ENABLED, enabled ? 1 : 0, 0);
}

CONTROL_NATIVE(void, eswt, SetRedraw)(JNIEnv*, jclass, jint handle, jboolean redraw) {
  Control* control = controlRecord(handle);
  control->redrawEnabled = redraw ? TRUE : FALSE;
  // Turning redraw on repaints, without erasing, only when every ancestor also has it on. Turning
  // it off only clears the flag, and paint and erase defer from then on.
  if (redraw && redrawOn(control))
    RedrawWindow(control->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

CONTROL_NATIVE(jboolean, eswt, InheritsBackground)(JNIEnv*, jclass, jint handle) {
  return controlRecord(handle)->inheritsBackground ? JNI_TRUE : JNI_FALSE;
}

CONTROL_NATIVE(void, eswt, SetCursor)(JNIEnv*, jclass, jint handle, jint cursor) {
  Control* control = controlRecord(handle);
  // The Java value is zero-extended into the cursor handle, applied at once, and kept for
  // WM_SETCURSOR.
  control->cursor = reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(static_cast<uint32_t>(cursor)));
  SetCursor(control->cursor);
}
