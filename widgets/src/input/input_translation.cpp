// Pointer and key translation: enter and exit tracking, drags, long presses and press-and-hold,
// the wheel, and the pairing of key-down, character and key-up messages.
#include "input/input.h"

#include <cstdlib>
#include <string>

#include "aygshell.h"
#include "controls/controls.h"

namespace {

// Indexed by button number, so index 0 is unused. The values are the same 8, 16 and 32 bits that
// pointerModifiers uses for held left, middle and right buttons.
const jint buttonBits[] = {0, 8, 16, 32};  // by button number 1, 2, 3
// Milliseconds a left press must be held, inside the double-click rectangle around the press
// point, for its release to carry the 64 modifier.
const DWORD longPressTime = 400;

// The high bit of GetKeyState is set while the key is down.
bool down(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }

// ---- Keys -------------------------------------------------------------------------------------

WCHAR keypadCharacter(int virtualKey) {
  // 0x60 to 0x69 give the digits in order; for example 0x63 gives '3'. A 0 result tells the
  // callers that the key is not one of these keypad keys.
  if (virtualKey >= 0x60 && virtualKey <= 0x69) return static_cast<WCHAR>(u'0' + virtualKey - 0x60);
  switch (virtualKey) {
    case 0x6A: return u'*';
    case 0x6B: return u'+';
    case 0x6D: return u'-';
    case 0x6E: return u'.';
    case 0x6F: return u'/';
  }
  return 0;
}

// VK_LEFT, VK_UP, VK_RIGHT and VK_DOWN.
bool isArrow(int k) { return k >= 0x25 && k <= 0x28; }

// Finishes a key: the event's code and character from the key state; false when the key is
// worth no event.
bool finishKey(KeyState& state, jchar& ch, jint& code) {
  // `ch` keeps the caller's initial value unless the state holds a character or an explicit NUL.
  // The key is worth an event when the code, `ch` or the NUL flag is nonzero. For special keys,
  // code 3 drops any character and the code goes through the table.
  code = state.keyCode;
  if (state.special) {
    if (code == 3) state.character = 0;
    code = hvlCodeOfVirtualKey(code);
  }
  if (state.character != 0 || state.nulCharacter) ch = state.character;
  return code != 0 || ch != 0 || state.nulCharacter;
}

bool sendKey(Control* control, jint kind, jchar ch, jint code) {
  // Modifiers are computed even when there is no handler. No handler, or a JNI_FALSE answer, means
  // the event was not consumed.
  jint modifiers = hvlKeyModifiers(kind, code);
  if (!control->keyEventHandler) return false;
  return control->keyEventHandler(control, kind, ch, code, modifiers) != JNI_FALSE;
}

// ---- Pointer ----------------------------------------------------------------------------------

jint pointerModifiers(WPARAM wParam, int ownButton) {
  // Alt comes from the key state because the pointer flags carry no Alt bit. Held buttons add 8,
  // 16 or 32, except the button the event is about. For example, a left press with only left held
  // reports no button bits. ownButton 0 reports every held button.
  jint modifiers = 0;
  if (down(VK_MENU)) modifiers |= 1;
  if (wParam & MK_SHIFT) modifiers |= 2;
  if (wParam & MK_CONTROL) modifiers |= 4;
  if ((wParam & MK_LBUTTON) && ownButton != 1) modifiers |= 8;
  if ((wParam & MK_MBUTTON) && ownButton != 2) modifiers |= 16;
  if ((wParam & MK_RBUTTON) && ownButton != 3) modifiers |= 32;
  return modifiers;
}

Control* recordOf(HWND window) {
  // The control record is kept in the window's GWL_USERDATA; a null window gives null.
  return window ? reinterpret_cast<Control*>(GetWindowLongPtrW(window, GWL_USERDATA)) : nullptr;
}

bool inRectangle(int x, int y, int centreX, int centreY) {
  // A half-open rectangle of the double-click size centred on the point. For example, with a width
  // of 4 and centreX 10, left is 8 and x may be 8 to 11.
  int w = GetSystemMetrics(SM_CXDOUBLECLK), h = GetSystemMetrics(SM_CYDOUBLECLK);
  int left = centreX - w / 2, top = centreY - h / 2;
  return x >= left && x < left + w && y >= top && y < top + h;
}

bool shellEnabled(Display* display, HWND topLevel) {
  Control* record = recordOf(topLevel);
  for (ShellNode* node = display->enabledShells; node; node = node->next) {
    // Checking `record` keeps a top-level window without a record from matching a null shell
    // entry.
    if (reinterpret_cast<Control*>(node->shell) == record && record) return true;
  }
  return false;
}

// A shell's menu bar: the command bar the toolkit makes for a menu bar, or the system's
// menu bar of the top-level window.
bool isMenuBar(HWND window, HWND systemBar) {
  if (window == systemBar) return true;
  WCHAR name[16] = {};
  // Comparing 11 characters includes the terminator of "CommandBar", so only the exact class name
  // matches, not a prefix.
  return GetClassNameW(window, name, 16) > 0 && std::char_traits<WCHAR>::compare(name, u"CommandBar", 11) == 0;
}

// The control under a screen point that may receive enter events, or none.
HWND controlAt(Display* display, POINT screen) {
  HWND window = WindowFromPoint(screen);
  if (!window) return nullptr;
  HWND top = window;
  while (GetParent(top)) top = GetParent(top);
  // The menu bar of a shell, and whatever lies on it, is no control of the toolkit's.
  HWND bar = SHFindMenuBar(top);
  // Climbs from the window under the point to the nearest window with a record. Passing a menu bar
  // on the way means the point lies on the bar.
  for (; window && !recordOf(window); window = GetParent(window)) {
    if (isMenuBar(window, bar)) return nullptr;
  }
  if (!window || isMenuBar(window, bar)) return nullptr;
  // The point counts only inside a top-level window that has a record and is among the display's
  // enabled shells.
  if (!recordOf(top) || !shellEnabled(display, top)) return nullptr;
  return window;
}

void sendPointer(Control* control, jint kind, jint x, jint y, jint button, jint modifiers) {
  // Events for a control without a callback target are dropped.
  if (CallbackTarget* target = control->head.target) hvlCallbackPointer(target, kind, x, y, button, modifiers);
}

void move(Control* control, WPARAM wParam, LPARAM lParam) {
  Display* display = control->head.display;
  HWND window = control->window;
  // The coordinates are signed 16-bit, so a captured pointer left of or above the client area
  // gives negative positions.
  jint x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
  // Only the window that took the press can start a drag. The drag starts once the pointer leaves
  // the click rectangle or the double-click deadline passes.
  if (display->pressWindow == window && !display->dragStarted) {
    POINT p{x, y};
    // The signed difference of tick counts keeps the deadline test right across the wrap of
    // GetTickCount.
    if (static_cast<LONG>(GetTickCount() - display->clickDeadline) > 0 || !PtInRect(&display->clickRect, p))
      display->dragStarted = TRUE;
  }
  // Kind 6 (drag) needs capture, the pressed window and a started drag; anything else is kind 3
  // (move).
  jint kind = GetCapture() == window && display->pressWindow == window && display->dragStarted ? 6 : 3;
  jint modifiers = pointerModifiers(wParam, 0);

  POINT screen{x, y};
  ClientToScreen(window, &screen);
  HWND under = controlAt(display, screen);
  // On a change of window under the pointer, the old window gets exit (5) and then the new one
  // gets enter (4), each in its own client coordinates, before pointerWindow is updated.
  if (under != display->pointerWindow) {
    if (Control* previous = recordOf(display->pointerWindow)) {
      POINT local = screen;
      ScreenToClient(display->pointerWindow, &local);
      sendPointer(previous, 5, local.x, local.y, 0, modifiers);
    }
    if (Control* next = recordOf(under)) {
      POINT local = screen;
      ScreenToClient(under, &local);
      sendPointer(next, 4, local.x, local.y, 0, modifiers);
    }
    display->pointerWindow = under;
  }
  // Moving to another control, or out of the rectangle around the press, cancels the pending long
  // press.
  if (display->longPressControl != control || !inRectangle(x, y, display->longPressX, display->longPressY))
    display->longPressControl = nullptr;
  sendPointer(control, kind, x, y, 0, modifiers);
}

}  // namespace

jint hvlKeyModifiers(jint kind, jint code) {
  jint modifiers = 0;
  if (down(VK_MENU)) modifiers |= 1;
  if (down(VK_SHIFT)) modifiers |= 2;
  if (down(VK_CONTROL)) modifiers |= 4;
  // Codes 1018, 1017 and 1019 are the Alt, Shift and Control keys themselves. A press (kind 1)
  // removes that key's own bit, and any other kind adds it. For example, pressing Shift reports no
  // Shift bit, while releasing it reports 2.
  jint own = code == 1018 ? 1 : code == 1017 ? 2 : code == 1019 ? 4 : 0;
  if (kind == 1) modifiers &= ~own;
  else modifiers |= own;
  return modifiers;
}

bool hvlKeyDown(Control* control, WPARAM wParam, LPARAM lParam) {
  // The key state lives in the display, so key-down, character and key-up share it.
  KeyState& state = control->head.display->keyState;
  int v = static_cast<int>(wParam);
  jchar ch = 0xFFFF;
  jint code = -1;
  int k = v, raw = v;
  // These two keys are handled as key 9.
  if (v == 0x7D || v == 0x7E) k = 9;
  // A raw value of 0 marks Shift, Control and the arrows as special keys.
  if (v == VK_SHIFT || v == VK_CONTROL || isArrow(v)) raw = 0;
  // Each key-down starts from a cleared state, discarding whatever an earlier key left.
  state = KeyState{};
  // Bit 30 of lParam is set on auto-repeat, so repeats of modifier and lock keys give no event.
  if ((lParam & (1L << 30)) && (k == VK_SHIFT || k == VK_CONTROL || k == VK_MENU || k == VK_CAPITAL ||
                                k == VK_NUMLOCK || k == VK_SCROLL))
    return false;
  MSG waiting;
  // When a dead character is waiting, the key is only recorded and no event is sent; the messages
  // that follow finish the key.
  if (PeekMessageW(&waiting, control->window, WM_DEADCHAR, WM_DEADCHAR, PM_NOREMOVE)) {
    state.deadKey = TRUE;
    state.special = raw == 0;
    state.keyCode = raw ? raw : k;
    return false;
  }
  state.special = raw == 0 || keypadCharacter(k) != 0;
  if (state.special) {
    state.keyCode = k;
    state.character = keypadCharacter(k);
  } else {
    state.keyCode = raw;
    if (int fromTable = hvlCodeOfVirtualKey(k)) state.keyCode = fromTable;
    if (k == 3) state.special = TRUE;
    // Without Control held, key-down sends nothing; the character message that follows brings the
    // character.
    if (!down(VK_CONTROL)) return false;
    if (down(VK_SHIFT)) state.character = static_cast<WCHAR>(raw);
    if (state.character == 0x40) return false;
    WCHAR upper = state.character;
    if (upper >= u'a' && upper <= u'z') upper = static_cast<WCHAR>(upper - 0x20);
    // Maps Control combinations to control characters. For example, 'c' becomes 'C' (0x43), and
    // masking off 0x40 gives 0x03.
    if (upper >= 0x40 && upper <= 0x5F) state.character = static_cast<WCHAR>(upper & ~0x40);
  }
  if (!finishKey(state, ch, code)) return false;
  return sendKey(control, 1, ch, code);
}

bool hvlCharacter(Control* control, WPARAM wParam, LPARAM) {
  KeyState& state = control->head.display->keyState;
  jchar ch = static_cast<jchar>(wParam);
  jint code = -1;
  // The character is stored in the shared state, so its code comes from the preceding key-down.
  // NUL is flagged so that finishKey still treats it as an event.
  state.character = static_cast<WCHAR>(wParam);
  state.nulCharacter = wParam == 0;
  if (!finishKey(state, ch, code)) return false;
  return sendKey(control, 1, ch, code);
}

bool hvlKeyUp(Control* control, WPARAM wParam, LPARAM) {
  KeyState& state = control->head.display->keyState;
  int v = static_cast<int>(wParam);
  jchar ch = static_cast<jchar>(v);
  jint code = -1;
  int k = v, raw = v;
  // Unlike key-down, these two keys are also special on release, and so is Tab.
  if (v == 0x7D || v == 0x7E) {
    k = 9;
    raw = 0;
  }
  if (v == VK_TAB || v == VK_SHIFT || v == VK_CONTROL || isArrow(v)) raw = 0;
  // After a dead key the release sends nothing and leaves the state as it is.
  if (state.deadKey) return false;
  state.special = raw == 0 || keypadCharacter(k) != 0;
  bool worth;
  if (state.special) {
    state.keyCode = k;
    worth = finishKey(state, ch, code);
  } else {
    if (k == 3) state.special = TRUE;
    // A key code of 0 means no key-down was recorded, so the state is cleared and no event is
    // sent.
    if (state.keyCode == 0) {
      state.character = 0;
      state.nulCharacter = FALSE;
      state.deadKey = FALSE;
      return false;
    }
    worth = finishKey(state, ch, code);
  }
  // The state is cleared before sending, so the next key starts clean whatever the handler does.
  state = KeyState{};
  if (!worth) return false;
  return sendKey(control, 2, ch, code);
}

bool hvlKeyPressOrRelease(Control* control, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) return hvlKeyDown(control, wParam, lParam);
  if (message == WM_KEYUP || message == WM_SYSKEYUP) return hvlKeyUp(control, wParam, lParam);
  return false;
}

void hvlPointerPress(Control* control, int button, WPARAM wParam, LPARAM lParam) {
  Display* display = control->head.display;
  HWND window = control->window;
  jint x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
  // A left press first goes through the move path with the left button cleared. Enter, exit and
  // move events therefore come before the press, and the move does not report the left button as
  // held.
  if (button == 1) move(control, wParam & ~static_cast<WPARAM>(MK_LBUTTON), lParam);
  jint modifiers = pointerModifiers(wParam, button);
  if (button == 1) {
    CallbackTarget* target = control->head.target;
    // An answer of 1 runs the system's tap-and-hold recognition, and a context-menu gesture marks
    // the press with 64. An answer of 0, which is also what a control without a target gets,
    // starts long-press timing. Any other answer cancels it.
    jint answer = target ? hvlCallbackPointerPressed(target, x, y) : 0;
    if (answer == 1) {
      SHRGINFO info{sizeof(SHRGINFO), window, POINT{x, y}, SHRG_RETURNCMD};
      if (SHRecognizeGesture(&info) == GN_CONTEXTMENU) modifiers |= 64;
    } else if (answer == 0) {
      display->longPressControl = control;
      display->longPressTick = GetTickCount();
      display->longPressX = x;
      display->longPressY = y;
    } else {
      display->longPressControl = nullptr;
    }
  }
  // Click tracking restarts only for a press on a different window. A new press on the same window
  // keeps the earlier deadline and rectangle.
  if (display->pressWindow != window) {
    display->pressWindow = window;
    display->dragStarted = FALSE;
    display->clickDeadline = GetTickCount() + GetDoubleClickTime();
    int w = GetSystemMetrics(SM_CXDOUBLECLK), h = GetSystemMetrics(SM_CYDOUBLECLK);
    display->clickRect = RECT{x - w / 2, y - h / 2, x - w / 2 + w, y - h / 2 + h};
  }
  sendPointer(control, 1, x, y, buttonBits[button], modifiers);
}

LRESULT hvlPointerRelease(Control* control, int button, UINT message, WPARAM wParam, LPARAM lParam) {
  Display* display = control->head.display;
  HWND window = control->window;
  jint x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
  jint modifiers = pointerModifiers(wParam, button);
  // A right-button release always carries the 64 modifier.
  if (button == 3) modifiers |= 64;
  if (button == 1) {
    if (display->longPressControl == control && inRectangle(x, y, display->longPressX, display->longPressY) &&
        GetTickCount() - display->longPressTick > longPressTime) {
      modifiers |= 64;
    } else {
      display->longPressControl = nullptr;
    }
  }
  sendPointer(control, 2, x, y, buttonBits[button], modifiers);
  // The release event goes out before the class procedure runs.
  LRESULT result = hvlDefaultProc(control, window, message, wParam, lParam);
  // Once no button remains held, the press is forgotten and the capture is released.
  if (!(wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON))) {
    if (display->pressWindow == window) display->pressWindow = nullptr;
    if (GetCapture() == window) ReleaseCapture();
  }
  return result;
}

void hvlPointerDoubleClick(Control* control, int button, WPARAM wParam, LPARAM lParam) {
  jint x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
  // Kind 7 is the double-click event.
  sendPointer(control, 7, x, y, buttonBits[button], pointerModifiers(wParam, button));
}

void hvlPointerMove(Control* control, WPARAM wParam, LPARAM lParam) { move(control, wParam, lParam); }

void hvlWheel(Control* control, WPARAM wParam, LPARAM lParam) {
  UINT lines = 3;
  // Falls back to 3 lines when the system setting cannot be read.
  if (!SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0)) lines = 3;
  jint kind = 9;
  jint perNotch = static_cast<jint>(lines);
  // In page-scroll mode the event is kind 8, with one page per notch.
  if (lines == WHEEL_PAGESCROLL) {
    kind = 8;
    perNotch = 1;
  }
  // Integer division by -120 turns the delta into notches. For example, +240 gives -2, and any
  // delta below 120 in size gives 0.
  jint notches = static_cast<int16_t>(HIWORD(wParam)) / -120;
  jint x = static_cast<int16_t>(LOWORD(lParam)), y = static_cast<int16_t>(HIWORD(lParam));
  if (CallbackTarget* target = control->head.target)
    hvlCallbackWheel(target, kind, x, y, pointerModifiers(LOWORD(wParam), 0), perNotch, notches);
}

// ---- Exports ------------------------------------------------------------------------------------

HVL_EXPORT LRESULT _Control_ProcessWmKeyDown(HWND window, WPARAM wParam, LPARAM lParam) {
  Control* control = recordOf(window);
  // Answers 1 only when the window has a record and Java consumed the key.
  return control && hvlKeyDown(control, wParam, lParam) ? 1 : 0;
}

HVL_EXPORT LRESULT _Control_ProcessWmKeyUp(HWND window, WPARAM wParam, LPARAM lParam) {
  Control* control = recordOf(window);
  return control && hvlKeyUp(control, wParam, lParam) ? 1 : 0;
}

HVL_EXPORT LRESULT _Control_ProcessWmChar(HWND window, WPARAM wParam, LPARAM lParam) {
  Control* control = recordOf(window);
  return control && hvlCharacter(control, wParam, lParam) ? 1 : 0;
}

HVL_EXPORT void _Control_ProcessWmLButtonDown(HWND window, WPARAM wParam, LPARAM lParam) {
  if (Control* control = recordOf(window)) hvlPointerPress(control, 1, wParam, lParam);
}

HVL_EXPORT void _Control_ProcessWmRButtonDown(HWND window, WPARAM wParam, LPARAM lParam) {
  if (Control* control = recordOf(window)) hvlPointerPress(control, 3, wParam, lParam);
}
