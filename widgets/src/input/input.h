// Pointer and key translation: the system's input messages of a control become the toolkit's
// pointer, wheel and key events. Called by the common window procedure on the user-interface
// thread; the tracking state lives in the display record.
#pragma once

#include "frame/hvl.h"

struct Control;

// Key messages; true when Java consumed the event (the control's own handling must not run).
bool hvlKeyDown(Control* control, WPARAM wParam, LPARAM lParam);
bool hvlCharacter(Control* control, WPARAM wParam, LPARAM lParam);
bool hvlKeyUp(Control* control, WPARAM wParam, LPARAM lParam);
// WM_KEYDOWN and WM_SYSKEYDOWN to hvlKeyDown, WM_KEYUP and WM_SYSKEYUP to hvlKeyUp; false for
// any other message.
bool hvlKeyPressOrRelease(Control* control, UINT message, WPARAM wParam, LPARAM lParam);

// Pointer messages. `button` is 1 (left), 2 (middle) or 3 (right).
void hvlPointerPress(Control* control, int button, WPARAM wParam, LPARAM lParam);
// Sends the release event and runs the class procedure; answers what it answered.
LRESULT hvlPointerRelease(Control* control, int button, UINT message, WPARAM wParam, LPARAM lParam);
void hvlPointerDoubleClick(Control* control, int button, WPARAM wParam, LPARAM lParam);
void hvlPointerMove(Control* control, WPARAM wParam, LPARAM lParam);
void hvlWheel(Control* control, WPARAM wParam, LPARAM lParam);

// The key modifiers (Alt 1, Shift 2, Control 4) of a key event of the kind and toolkit code.
jint hvlKeyModifiers(jint kind, jint code);

HVL_EXPORT LRESULT _Control_ProcessWmKeyDown(HWND window, WPARAM wParam, LPARAM lParam);
HVL_EXPORT LRESULT _Control_ProcessWmKeyUp(HWND window, WPARAM wParam, LPARAM lParam);
HVL_EXPORT LRESULT _Control_ProcessWmChar(HWND window, WPARAM wParam, LPARAM lParam);
HVL_EXPORT void _Control_ProcessWmLButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
HVL_EXPORT void _Control_ProcessWmRButtonDown(HWND window, WPARAM wParam, LPARAM lParam);
