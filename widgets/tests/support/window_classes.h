// Window classes that the tests, probes and benchmarks register for their stand-in windows.
// Registering a name again keeps the first registration.
#pragma once

#include "winuser.h"

// A class that is only its procedure.
inline void registerPlainClass(const char16_t* name, WNDPROC procedure) {
  WNDCLASSW c{};
  c.lpfnWndProc = procedure;
  c.lpszClassName = name;
  RegisterClassW(&c);
}

// A class standing in for a shell or a control: double clicks, the arrow cursor, and the
// background brush given (none: the window erases nothing).
inline void registerStandInClass(const char16_t* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSW c{};
  c.style = CS_DBLCLKS;
  c.lpfnWndProc = procedure;
  c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  c.hbrBackground = background;
  c.lpszClassName = name;
  RegisterClassW(&c);
}
