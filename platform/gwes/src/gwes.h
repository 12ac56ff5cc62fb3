// What the window manager, the GDI and the system controls all use: the screen's size and
// work area, the desktop under the windows, the cursor in screenshots, the system control
// classes and the system's message texts.
#pragma once

#include <cstdint>
#include <string>

#include "winuser.h"

namespace gwes {

std::u16string upper(const std::u16string& text);  // ASCII letters upper-cased

// The screen (gdi/screen.cpp); the first call reads the VORK_SCREEN setting.
int screenWidth();
int screenHeight();
int screenDpi();
RECT workArea();
void paintDesktop(const RECT& area);  // takes only the GDI lock

// The current cursor over a saved screen (user/cursors.cpp): its colour at a screen pixel or
// -1, and drawing it into 8-bit RGB rows of the screen's size.
int32_t cursorPixel(int x, int y);
void drawCursor(uint8_t* rgb, int width, int height);

// Window procedures of the system control classes (controls/).
WNDPROC staticClassProc();
WNDPROC buttonClassProc();
WNDPROC scrollBarClassProc();
WNDPROC editClassProc();
WNDPROC listBoxClassProc();
WNDPROC comboBoxClassProc();
void forgetScrollBars(HWND window);  // its own bars and its control bar, when it goes

// Message texts (user/system.cpp).
const char* systemMessageText(DWORD number);

}  // namespace gwes
