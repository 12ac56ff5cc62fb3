// The keyboard layout (US international): characters of keys with dead keys, TranslateMessage,
// and the key state a thread sees.
#include <cstring>

#include "user/user.h"

using namespace vork;
using namespace gwes;

namespace {

// The characters a key gives without and with Shift, and whether each of them is a dead key.
struct KeyChars {
  WCHAR plain;
  WCHAR shifted;
  bool deadPlain;
  bool deadShifted;
};

bool keyChars(UINT vk, KeyChars& out) {
  if (vk >= 'A' && vk <= 'Z') {
    // A letter's virtual key is its uppercase code. For example, 'A' (0x41) plus 32 gives 'a'.
    out = {static_cast<WCHAR>(vk + 32), static_cast<WCHAR>(vk), false, false};
    return true;
  }
  static const char16_t shiftedDigits[] = u")!@#$%^&*(";
  if (vk >= '0' && vk <= '9') {
    // The shifted digits come from the string indexed by the digit. Shift+6 gives '^', the only
    // dead key among the digits.
    out = {static_cast<WCHAR>(vk), shiftedDigits[vk - '0'], false, vk == '6'};
    return true;
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
    out = {static_cast<WCHAR>(u'0' + vk - VK_NUMPAD0), static_cast<WCHAR>(u'0' + vk - VK_NUMPAD0), false, false};
    return true;
  }
  switch (vk) {
    case VK_SPACE: out = {u' ', u' ', false, false}; return true;
    case VK_RETURN: out = {u'\r', u'\r', false, false}; return true;
    case VK_BACK: out = {8, 8, false, false}; return true;
    case VK_TAB: out = {9, 9, false, false}; return true;
    case VK_ESCAPE: out = {0x1B, 0x1B, false, false}; return true;
    case VK_MULTIPLY: out = {u'*', u'*', false, false}; return true;
    case VK_ADD: out = {u'+', u'+', false, false}; return true;
    case VK_SUBTRACT: out = {u'-', u'-', false, false}; return true;
    case VK_DECIMAL: out = {u'.', u'.', false, false}; return true;
    case VK_DIVIDE: out = {u'/', u'/', false, false}; return true;
    case VK_OEM_1: out = {u';', u':', false, false}; return true;
    case VK_OEM_PLUS: out = {u'=', u'+', false, false}; return true;
    case VK_OEM_COMMA: out = {u',', u'<', false, false}; return true;
    case VK_OEM_MINUS: out = {u'-', u'_', false, false}; return true;
    case VK_OEM_PERIOD: out = {u'.', u'>', false, false}; return true;
    case VK_OEM_2: out = {u'/', u'?', false, false}; return true;
    // The grave accent and the apostrophe key are dead in both shift states; they start the
    // compositions in composeDeadKey.
    case VK_OEM_3: out = {u'`', u'~', true, true}; return true;
    case VK_OEM_4: out = {u'[', u'{', false, false}; return true;
    case VK_OEM_5: out = {u'\\', u'|', false, false}; return true;
    case VK_OEM_6: out = {u']', u'}', false, false}; return true;
    case VK_OEM_7: out = {u'\'', u'"', true, true}; return true;
  }
  return false;
}

// The character a dead key and a following character make, or 0.
WCHAR composeDeadKey(WCHAR dead, WCHAR c) {
  static const struct {
    char16_t dead;
    const char16_t* base;
    const char16_t* composed;
  } table[] = {
      {u'`', u"aeiouAEIOU", u"àèìòùÀÈÌÒÙ"},
      {u'\'', u"aeiouyAEIOUYcC", u"áéíóúýÁÉÍÓÚÝçÇ"},
      {u'^', u"aeiouAEIOU", u"âêîôûÂÊÎÔÛ"},
      {u'"', u"aeiouyAEIOU", u"äëïöüÿÄËÏÖÜ"},
      {u'~', u"aonAON", u"ãõñÃÕÑ"},
  };
  for (const auto& row : table) {
    if (row.dead != dead) continue;
    for (size_t i = 0; row.base[i]; ++i) {
      if (row.base[i] == c) return row.composed[i];
    }
  }
  return 0;
}

// The character of a key with the given key state: 0 for none; `dead` says it is a dead key.
WCHAR keyCharacter(UINT vk, const BYTE* keys, bool& dead) {
  dead = false;
  bool shift = keys[VK_SHIFT] & 0x80;
  bool control = keys[VK_CONTROL] & 0x80;
  bool alt = keys[VK_MENU] & 0x80;
  bool caps = keys[VK_CAPITAL] & 0x01;
  // Control without Alt yields control codes, for example Control+C gives 3, and any other key
  // gives nothing. Control with Alt falls through to the ordinary characters.
  if (control && !alt) {
    if (vk >= 'A' && vk <= 'Z') return static_cast<WCHAR>(vk - 'A' + 1);
    if (vk == VK_RETURN) return 0x0A;
    if (vk == VK_BACK) return 0x7F;
    if (vk == VK_ESCAPE) return 0x1B;
    if (vk == VK_OEM_4) return 0x1B;
    if (vk == VK_OEM_5) return 0x1C;
    if (vk == VK_OEM_6) return 0x1D;
    if (vk == VK_SPACE) return u' ';
    return 0;
  }
  KeyChars chars;
  if (!keyChars(vk, chars)) return 0;
  bool upper = shift;
  // Caps Lock flips the case of letters only. With Caps Lock on and Shift held, 'A' gives 'a',
  // while Shift+1 still gives '!'.
  if (vk >= 'A' && vk <= 'Z' && caps) upper = !upper;
  dead = upper ? chars.deadShifted : chars.deadPlain;
  return upper ? chars.shifted : chars.plain;
}

}  // namespace

int ToUnicode(UINT vk, UINT, const BYTE* keys, LPWSTR buffer, int size, UINT) {
  if (!keys || !buffer || size <= 0) return 0;
  bool dead;
  WCHAR c = keyCharacter(vk, keys, dead);
  if (!c) return 0;
  buffer[0] = c;
  // Writes one character at most and ignores the scan code and flags. A dead key returns -1 and
  // leaves no pending state here.
  return dead ? -1 : 1;
}

UINT MapVirtualKeyW(UINT code, UINT mapType) {
  static const char scanOfLetter[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  switch (mapType) {
    case MAPVK_VK_TO_CHAR: {
      BYTE keys[256] = {};
      bool dead;
      // Uses an empty key state, so unshifted characters result. Letters are then reported
      // uppercase, and dead keys are marked in the top bit.
      WCHAR c = keyCharacter(code, keys, dead);
      if (code >= 'A' && code <= 'Z') c = static_cast<WCHAR>(code);
      return dead ? (0x80000000u | c) : c;
    }
    case MAPVK_VK_TO_VSC:
      if (code >= 'A' && code <= 'Z') return static_cast<UINT>(scanOfLetter[code - 'A']);
      // The digits '1' to '9' map to 2 to 10, and '0' maps to 0x0B.
      if (code >= '1' && code <= '9') return code - '1' + 2;
      if (code == '0') return 0x0B;
      if (code == VK_RETURN) return 0x1C;
      if (code == VK_SPACE) return 0x39;
      if (code == VK_ESCAPE) return 0x01;
      if (code == VK_BACK) return 0x0E;
      if (code == VK_TAB) return 0x0F;
      if (code == VK_SHIFT || code == VK_LSHIFT) return 0x2A;
      if (code == VK_CONTROL) return 0x1D;
      if (code == VK_MENU) return 0x38;
      return 0;
    case MAPVK_VSC_TO_VK:
      // Inverts the table above by search, returning the lowest matching key. Scan 0x2A thus gives
      // VK_SHIFT rather than VK_LSHIFT, and code 0 gives 0.
      for (UINT vk = 1; vk < 256; ++vk) {
        if (MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) == code && code) return vk;
      }
      return 0;
  }
  return 0;
}

BOOL TranslateMessage(const MSG* message) {
  if (!message) return FALSE;
  UINT kind = message->message;
  // Only key downs produce characters. The characters come from the calling thread's key state,
  // not the global asynchronous state.
  if (kind != WM_KEYDOWN && kind != WM_SYSKEYDOWN) return FALSE;
  bool system = kind == WM_SYSKEYDOWN;
  std::vector<MSG> out;
  auto emit = [&](UINT m, WCHAR c) {
    out.push_back(MSG{message->hwnd, m, c, message->lParam, message->time, message->pt});
  };
  {
    auto lock = waitLock();
    Queue* q = currentQueue();
    UINT vk = static_cast<UINT>(message->wParam & 0xFF);
    if (vk == 0xE7) {  // a character typed as such (KEYEVENTF_UNICODE): it is in the scan field
      emit(system ? WM_SYSCHAR : WM_CHAR, static_cast<WCHAR>((message->lParam >> 16) & 0xFFFF));
    } else {
      bool dead;
      WCHAR c = keyCharacter(vk, q->keys, dead);
      // A key with no character returns FALSE and leaves any pending dead key in place.
      if (!c) return FALSE;
      if (q->deadChar) {
        WCHAR pending = q->deadChar;
        q->deadChar = 0;
        // After a dead key, a space gives the accent itself, a composable character gives the
        // composed one, and anything else gives both. For example, '`' then 'x' gives '`' and 'x'.
        if (c == u' ') {
          emit(system ? WM_SYSCHAR : WM_CHAR, pending);
        } else if (WCHAR composed = composeDeadKey(pending, c)) {
          emit(system ? WM_SYSCHAR : WM_CHAR, composed);
        } else {
          emit(system ? WM_SYSCHAR : WM_CHAR, pending);
          emit(system ? WM_SYSCHAR : WM_CHAR, c);
        }
      } else if (dead) {
        q->deadChar = c;
        emit(system ? WM_SYSDEADCHAR : WM_DEADCHAR, c);
      } else {
        emit(system ? WM_SYSCHAR : WM_CHAR, c);
      }
    }
    // The characters go to the thread's translated list and are flagged as posted messages, so
    // they are retrieved after the key down that caused them.
    for (const MSG& m : out) q->translated.push_back(m);
    q->changed |= QS_POSTMESSAGE;
  }
  return TRUE;
}

// Unlike GetAsyncKeyState, reads the calling thread's key state. Bit 15 means down and bit 0 is
// the toggle.
SHORT GetKeyState(int vk) {
  auto lock = waitLock();
  BYTE k = currentQueue()->keys[vk & 0xFF];
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

BOOL GetKeyboardState(PBYTE keys) {
  if (!keys) return FALSE;
  auto lock = waitLock();
  // Copies all 256 entries, so the buffer must hold at least that many bytes.
  std::memcpy(keys, currentQueue()->keys, 256);
  return TRUE;
}
