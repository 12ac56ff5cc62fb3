// Common controls of the device: the command bar (the menu strip at the top of a window).
#pragma once

#include "winuser.h"

// ---- Command bar -----------------------------------------------------------------------------------
#define CMDBAR_HELP 0x0001u
#define CMDBAR_OK 0x0002u
// A child strip across the top of the parent, shown; null (and the last error) when refused.
HWND CommandBar_Create(HINSTANCE instance, HWND parent, int id);
// Puts the menu on the bar as its menu strip (with a null instance `menu` is the HMENU).
BOOL CommandBar_InsertMenubarEx(HWND bar, HINSTANCE instance, LPWSTR menu, WORD button);
HMENU CommandBar_GetMenu(HWND bar, WORD button);
// The close button at the right end (and the flags' buttons, which are noted only).
BOOL CommandBar_AddAdornments(HWND bar, DWORD flags, DWORD reserved);
BOOL CommandBar_DrawMenuBar(HWND bar, WORD button);
int CommandBar_Height(HWND bar);
BOOL CommandBar_Show(HWND bar, BOOL show);
BOOL CommandBar_IsVisible(HWND bar);
