// Control interface of the simulated window system, for tests and the demo only: the
// system's own code never includes this header.
#pragma once

#include <cstdint>

extern "C" {

// The screen: size in pixels, bits per pixel (16 or 32) and dots per inch. Default
// 240 x 320, 16, 96; also taken from VORK_SCREEN="<w>x<h>x<bits>@<dpi>" at start. Changing it
// clears the framebuffer. Answers 0 for an impossible setting.
int VorkControl_SetScreen(int width, int height, int bitsPerPixel, int dpi);
// Saves the framebuffer as an 8-bit RGB PNG at the host path, with the current cursor drawn
// at the pointer position (none when no cursor is set). Answers 1 on success.
int VorkControl_SaveScreenPng(const char* hostPath);
// The colour of a screen pixel as 0x00RRGGBB (as stored at the screen's depth), or -1 outside.
int32_t VorkControl_ScreenPixel(int x, int y);
// A pixel of a saved screen: the cursor's where it shows, else the framebuffer's.
int32_t VorkControl_ScreenshotPixel(int x, int y);
// The work area (the screen without the task bar): default the screen less 26 pixels at top.
void VorkControl_SetWorkArea(int left, int top, int right, int bottom);

// The lines one wheel notch scrolls (default 3; 0xFFFFFFFF scrolls by pages).
void VorkControl_SetWheelScrollLines(unsigned lines);

// Every input SendInput took, oldest first, as text lines ("key vk=0x41 scan=0 flags=0x1",
// "mouse dx=0 dy=0 data=0 flags=0x8001"), and then forgets them. The caller frees the
// result with free().
char* VorkControl_TakeInputLog();

// GDI objects (pens, brushes, fonts, bitmaps, regions) alive that are not stock objects.
int VorkControl_GdiObjectCount();
// Saves what the device context draws on (the screen, or its memory DC's bitmap) as an 8-bit
// RGB PNG at the host path. Answers 1 on success. `dc` is the device's HDC.
int VorkControl_SaveDcPng(struct HDC__* dc, const char* hostPath);
// The open file dialog (of any thread): types the name (UTF-8; a name, a folder or a device
// path) into its name field and confirms as Enter does, or (with a null name) cancels it.
// Answers 1 when a dialog was open.
int VorkControl_AnswerFileDialog(const char* name);
// The open popup menu (of any thread; the innermost when a submenu is open): chooses the
// command item with the id, found in it or its submenus, as a tap on it does, or with id 0
// closes it without a choice. Answers 1 when done; 0 when no menu is open or the item is
// absent, a separator or disabled (the menu then stays open).
int VorkControl_ChooseMenuItem(unsigned id);
// Opens the popup menu for the owner window at the screen point, as TrackPopupMenuEx without
// TPM_RETURNCMD does (the choice reaches the owner as WM_COMMAND (id, 0)), on the owner's
// thread when it next dispatches its messages. Answers 1 when asked; 0 for a bad menu or window.
int VorkControl_ShowMenu(struct HWND__* owner, struct HMENU__* menu, int x, int y);
// Opens the item at the position of a command bar's menu strip as a tap on it does (its
// drop-down menu, or its command for a plain item), on the bar's thread when it next
// dispatches its messages. Answers 1 when asked; 0 for no bar, no menu strip or no such item.
int VorkControl_OpenMenuBarItem(struct HWND__* bar, int position);
// The menu the open popup menu shows (of any thread; the innermost submenu when one is open),
// or null when no menu is open.
struct HMENU__* VorkControl_CurrentMenu();
}
