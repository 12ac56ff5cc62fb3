// The shell's gesture service of the handheld: press-and-hold recognition.
#pragma once

#include "winuser.h"

struct SHRGINFO {
  DWORD cbSize;
  HWND hwndClient;
  POINT ptDown;  // client coordinates of hwndClient
  DWORD dwFlags;
};
typedef SHRGINFO* PSHRGINFO;

#define SHRG_RETURNCMD 0x00000001u
#define SHRG_NOTIFYPARENT 0x00000002u
#define SHRG_LONGDELAY 0x00000008u
#define GN_CONTEXTMENU 1000u

// Watches the stylus pressed at ptDown: when it is held there for the hold time the gesture
// is the context-menu gesture (GN_CONTEXTMENU); lifting it or moving it away first is no
// gesture (0). Returns when the stylus is lifted or the hold time has passed. With
// SHRG_RETURNCMD the gesture is only returned; otherwise the window is also sent
// WM_CONTEXTMENU (window, screen position).
DWORD SHRecognizeGesture(SHRGINFO* info);

// The menu bar of a top-level window: its child or owned window of the class "menu_worker".
HWND SHFindMenuBar(HWND window);

extern "C" {
// The hold time of the press-and-hold gesture in milliseconds (default 600, the long delay
// twice that). Test control only.
void VorkControl_SetHoldTime(unsigned milliseconds);
}
