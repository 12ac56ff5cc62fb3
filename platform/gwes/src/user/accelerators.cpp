// Accelerator tables: key combinations turned into WM_COMMAND messages.
#include <set>
#include <vector>

#include "user/user.h"

using namespace vork;
using namespace gwes;

namespace {
struct AcceleratorTable {
  std::vector<ACCEL> entries;
};
std::set<AcceleratorTable*> acceleratorTables;  // under the wait lock
}  // namespace

HACCEL CreateAcceleratorTableW(LPACCEL entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The entries are copied into the table, so the caller's array is not kept.
  auto* table = new AcceleratorTable{std::vector<ACCEL>(entries, entries + count)};
  auto lock = waitLock();
  acceleratorTables.insert(table);
  return reinterpret_cast<HACCEL>(table);
}

BOOL DestroyAcceleratorTable(HACCEL handle) {
  auto lock = waitLock();
  auto* table = reinterpret_cast<AcceleratorTable*>(handle);
  // Handles are checked against the set of live tables before use, so an unknown or already
  // destroyed handle fails here instead of being deleted.
  if (!acceleratorTables.erase(table)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete table;
  return TRUE;
}

int TranslateAcceleratorW(HWND handle, HACCEL accelerators, LPMSG message) {
  if (!message) return 0;
  UINT kind = message->message;
  bool key = kind == WM_KEYDOWN || kind == WM_SYSKEYDOWN;
  bool character = kind == WM_CHAR || kind == WM_SYSCHAR;
  if (!key && !character) return 0;
  WORD command = 0;
  bool found = false;
  {
    auto lock = waitLock();
    auto* table = reinterpret_cast<AcceleratorTable*>(accelerators);
    if (!acceleratorTables.count(table)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    Queue* q = currentQueue();
    BYTE held = 0;
    // Modifier state comes from the calling thread's key table, where the high bit marks a key
    // that is down.
    if (q->keys[VK_SHIFT] & 0x80) held |= FSHIFT;
    if (q->keys[VK_CONTROL] & 0x80) held |= FCONTROL;
    if (q->keys[VK_MENU] & 0x80) held |= FALT;
    for (const ACCEL& entry : table->entries) {
      if (entry.fVirt & FVIRTKEY) {
        if (!key || entry.key != (message->wParam & 0xFFFF)) continue;
        // Virtual-key entries need the exact modifier set. An entry with FVIRTKEY|FCONTROL for 'S'
        // fires only while Control is down and Shift and Alt are up.
        if ((entry.fVirt & (FSHIFT | FCONTROL | FALT)) != held) continue;
      } else {
        if (!character || entry.key != (message->wParam & 0xFFFF)) continue;
        // Character entries compare only the Alt flag; Shift and Control are ignored.
        if ((entry.fVirt & FALT) != (held & FALT)) continue;
      }
      command = entry.cmd;
      found = true;
      // The first matching entry wins, so later duplicates never fire.
      break;
    }
  }
  if (!found) return 0;
  // The command is sent after the lock is released, so the window procedure runs without it held.
  // The high word 1 marks the command as coming from an accelerator.
  SendMessageW(handle, WM_COMMAND, MAKEWPARAM(command, 1), 0);
  return 1;
}
