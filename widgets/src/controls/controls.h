// The control base: the record every control and shell begins with, the scrollable that
// composites and shells extend, the messages the common window procedure runs, and the
// services of the base that other parts call.
#pragma once

#include "display/display.h"

struct Color;
struct Font;
struct Adjustable;

// ---- Messages of the common control procedure ---------------------------------------------------
#define WMX_MOVE_ABOVE 0x8005u
#define WMX_SET_VISIBLE 0x8006u
#define WMX_COMMAND 0x8007u
#define WMX_GET_MINIMUM_SIZE 0x8008u
#define WMX_SET_BOUNDS 0x8009u
#define WMX_SET_ORIENTATION 0x800Bu
#define WMX_GET_INSETS 0x800Cu
#define WMX_CHILD_BOUNDS 0x800Du
#define WMX_GET_DEFAULT_BACKGROUND 0x800Fu
#define WMX_SET_ENABLED 0x8010u
#define WMX_SET_MULTIPLE_MODE 0x8011u
#define WMX_DRAW_ITEM 0x8012u
#define WMX_SHOW_POPUP_MENU 0x8014u
#define WMX_GET_DC 0x8016u
#define WMX_NOTIFY 0x8017u
#define WMX_GET_DEFAULT_FOREGROUND 0x8018u
#define WMX_SET_BACKGROUND 0x8019u
#define WMX_SET_FOREGROUND 0x801Au
#define WMX_SET_FONT 0x801Bu

// ---- Records ---------------------------------------------------------------------------------------
typedef jboolean (*KeyEventHandler)(Control* control, jint kind, jchar character, jint keyCode, jint modifiers);

struct Control {
  WidgetHead head;
  HWND window;
  WNDPROC classProc;
  Control* parent;
  BOOL redrawEnabled;
  Color* background;
  Color* foreground;
  BOOL inheritsBackground;
  HCURSOR cursor;
  UINT colourQueryMessage;
  KeyEventHandler keyEventHandler;
};

struct Scrollable {
  Control control;
  Adjustable* horizontalBar;
  Adjustable* verticalBar;
};

// ---- Services ----------------------------------------------------------------------------------------
HVL_EXPORT LRESULT _Control_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// _Control_Proc for a procedure that has looked up the window's record (user-data slot) already.
LRESULT hvlControlProc(Control* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HVL_EXPORT Control* _Control_New(const WCHAR* className, size_t recordSize, WNDPROC procedure, Control* parent,
                                 uint32_t style, DWORD windowStyle, DWORD exStyle, ErrorState* error);
HVL_EXPORT void Control_Redraw(Control* control);
// The control's display, taken from its parents when it has none of its own.
HVL_EXPORT Display* Control_GetDisplay(Control* control);
// The control procedure's default handling: the class procedure, or the system default.
LRESULT hvlDefaultProc(Control* control, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
