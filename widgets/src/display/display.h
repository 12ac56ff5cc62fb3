// The display: the record behind a Java display, its message window on the user-interface
// thread and the lists of shells it keeps; the services other parts ask of it.
#pragma once

#include "frame/hvl.h"

struct Control;
struct Shell;
struct Font;
struct MenuItem;

// ---- Messages of the display's message window -----------------------------------------------------
// Other threads send these so that windows are made, destroyed and focused on the user-interface
// thread. WMX_SET_FOCUS also reaches controls, which take the focus.
#define WMX_CREATE_SHELL 0x8001u
#define WMX_CREATE_CONTROL 0x8002u
#define WMX_DESTROY_WINDOW 0x8003u
#define WMX_SET_FOCUS 0x8004u
#define WMX_CREATE_MENU_BAR 0x800Eu
#define WMX_CREATE_POPUP_MENU 0x8013u
#define WMX_SET_DATA 0x801Cu

// ---- Records ---------------------------------------------------------------------------------------

// Key translation state shared between the key messages of all controls.
struct KeyState {
  int32_t keyCode;
  WCHAR character;
  BOOL special;
  BOOL nulCharacter;
  BOOL deadKey;
};

struct ShellNode {
  Shell* shell;
  ShellNode* next;
};

struct Display {
  DisposeOperation dispose;
  CallbackLookup* callbackLookup;
  DWORD uiThreadId;
  DWORD processId;
  HINSTANCE moduleInstance;
  HWND messageWindow;
  MenuItem** commandItems;
  int32_t commandItemCapacity;
  Font* defaultFont;
  KeyState keyState;
  HWND pressWindow;
  RECT clickRect;
  DWORD clickDeadline;
  BOOL dragStarted;
  HWND pointerWindow;
  ShellNode* modalShells;
  ShellNode* enabledShells;
  int32_t comctlMajor;
  int32_t comctlMinor;
  Control* longPressControl;
  DWORD longPressTick;
  int32_t longPressX;
  int32_t longPressY;
};

// ---- Services -----------------------------------------------------------------------------------------
HVL_EXPORT jint _Display_GetComCtrlMajorVersion(Display* display, ErrorState* error);
// The library's module handle, recorded when it was loaded.
HINSTANCE hvlModuleInstance();
// The shell whose window is `window` or holds it (following parents through child windows).
Shell* hvlShellOfWindow(HWND window);

// ---- Provided by the parts above, run for the display's windows and commands ------------------------
// The control base: creating a control for WMX_CREATE_CONTROL.
LRESULT hvlCreateControlOnUiThread(LPARAM block);
// Shells: creating a shell for WMX_CREATE_SHELL.
LRESULT hvlCreateShellOnUiThread(Display* display, WPARAM bits, LPARAM block);
// Menus: creating a menu bar or popup menu for WMX_CREATE_MENU_BAR / WMX_CREATE_POPUP_MENU.
LRESULT hvlCreateMenuOnUiThread(UINT message, WPARAM wParam, LPARAM block);
// Menus: accelerator translation of a key message the event loop took, with the accelerators
// of the shell the message goes to; true when it was handled.
bool hvlTranslateShellAccelerator(MSG& message);
// Menus: runs the select operation of the item in the display's command table with the id (a
// menu or accelerator command reaching a control or shell); false when there is none.
bool hvlSelectMenuCommand(Display* display, int commandId);
