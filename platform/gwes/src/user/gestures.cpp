// Press-and-hold recognition of the shell: the stylus held still on a window.
#include <atomic>
#include <cstdlib>

#include "aygshell.h"
#include "user/user.h"

using namespace vork;
using namespace gwes;

namespace {

std::atomic<unsigned> holdTime{600};

}  // namespace

extern "C" void VorkControl_SetHoldTime(unsigned milliseconds) { holdTime = milliseconds; }

DWORD SHRecognizeGesture(SHRGINFO* info) {
  if (!info || info->cbSize < sizeof(SHRGINFO) || !IsWindow(info->hwndClient)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  POINT down = info->ptDown;
  ClientToScreen(info->hwndClient, &down);
  // The stylus may wobble by half the double-click size before the hold counts as a move.
  int slopX = GetSystemMetrics(SM_CXDOUBLECLK) / 2, slopY = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
  DWORD hold = holdTime * ((info->dwFlags & SHRG_LONGDELAY) ? 2 : 1);
  DWORD start = GetTickCount();
  for (;;) {
    if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) return 0;
    POINT now;
    GetCursorPos(&now);
    if (std::abs(now.x - down.x) > slopX || std::abs(now.y - down.y) > slopY) return 0;
    if (GetTickCount() - start >= hold) break;
    Sleep(5);
  }
  if (!(info->dwFlags & SHRG_RETURNCMD)) {
    HWND target = info->hwndClient;
    if ((info->dwFlags & SHRG_NOTIFYPARENT) && GetParent(target)) target = GetParent(target);
    SendMessageW(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(info->hwndClient), MAKELPARAM(down.x, down.y));
  }
  return GN_CONTEXTMENU;
}
