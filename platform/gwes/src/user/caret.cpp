// The caret's blink time, shared by every text control of the device.
#include <atomic>

#include "winuser.h"

namespace {
std::atomic<UINT> blinkTime{500};
}

UINT GetCaretBlinkTime() { return blinkTime.load(); }

BOOL SetCaretBlinkTime(UINT milliseconds) {
  if (milliseconds == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  blinkTime.store(milliseconds);
  return TRUE;
}
