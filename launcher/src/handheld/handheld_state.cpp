/*
 * Prepares the handheld for the VM run and puts it back afterwards. Before the run it can move a
 * saved database directory into place, switch off the battery idle timeout, record the Widcomm
 * stack mode and, in LAUNCHER_RADIO builds, make the radio connectable. The global handheld record
 * is shared by prepareHandheld and restoreHandheld. The values the first saves there are the ones
 * the second puts back, so a restore only makes sense after a prepare in the same process.
 */
#include "handheld_state.h"

#include "winuser.h"
#ifdef LAUNCHER_RADIO
#include "bthutil.h"
#endif

// Shared by prepare and restore. As a global it starts zeroed, so suspendTimeoutSaved stays false
// until the registry fallback runs.
HandheldState handheld;

static const WCHAR DATABASE[] = u"\\vork\\database";
static const WCHAR DATABASE_SAVED[] = u"\\vork\\database_saved";
static const WCHAR WIDCOMM_KEY[] = u"SOFTWARE\\Widcomm\\BtConfig\\General";
static const WCHAR POWER_TIMEOUTS_KEY[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
static const WCHAR POWER_EVENT[] = u"PowerManager/ReloadActivityTimeouts";
static const UINT TRAY_STACK_OFF = 4097;

// Acts only when \vork\database is absent and \vork\database_saved exists. In every other case
// both directories stay as they are; with both present nothing moves.
void restoreDatabase() {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(DATABASE, &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return;
  }
  search = FindFirstFileW(DATABASE_SAVED, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  MoveFileW(DATABASE_SAVED, DATABASE);
}

// Answers -1 when the Widcomm key cannot be opened, 1 for a nonzero DWORD StackMode, and 0
// otherwise. A missing value, or one of another type such as the string "1", counts as 0.
LONG readWidcommStackMode() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WIDCOMM_KEY, 0, 0xF003F, &key) != ERROR_SUCCESS) return -1;
  DWORD mode = 0, type = 0, size = sizeof mode;
  if (RegQueryValueExW(key, u"StackMode", nullptr, &type, reinterpret_cast<BYTE*>(&mode), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    mode = 0;
  }
  RegCloseKey(key);
  return mode != 0 ? 1 : 0;
}

// Sends the command only when the stack reads as on (1) and a window matches both the class and
// the title. The tests record it as "273 4097 0": WM_COMMAND, TRAY_STACK_OFF, lParam 0.
void switchWidcommStackOff() {
  if (readWidcommStackMode() != 1) return;
  HWND tray = FindWindowW(u"WCE_BTTRAY", u"Bluetooth Console");
  if (!tray) return;
  SendMessageW(tray, WM_COMMAND, TRAY_STACK_OFF, 0);
}

// Tells the power manager to reload its timeouts after the registry changed.
static void writeSuspendTimeout(DWORD value, DWORD size) {
  // The value is written first and the event set after it, with size passed on unchanged as the
  // value length.
  HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, POWER_EVENT);
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, POWER_TIMEOUTS_KEY, 0, 0, &key) == ERROR_SUCCESS) {
    RegSetValueExW(key, u"BattSuspendTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), size);
    RegCloseKey(key);
  }
  EventModify(reload, EVENT_SET);
  // The event handle stays open until the launcher exits.
}

// Reads the idle timeout into handheld first, then sets it to 0. When the system parameter
// succeeds, the registry is not touched and no event is set.
void overrideBatterySuspend() {
  SystemParametersInfoW(SPI_GETBATTERYIDLETIMEOUT, 0, &handheld.savedIdleTimeout, 0);
  if (SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, 0, nullptr, 0)) return;
  // Registry fallback.
  HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, POWER_EVENT);
  HKEY key;
  // Starts at the DWORD's size, so the query can store at most that many bytes into
  // savedSuspendTimeout.
  DWORD size = sizeof handheld.savedSuspendTimeout;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, POWER_TIMEOUTS_KEY, 0, 0, &key) == ERROR_SUCCESS) {
    RegQueryValueExW(key, u"BattSuspendTimeout", nullptr, nullptr, reinterpret_cast<BYTE*>(&handheld.savedSuspendTimeout),
                     &size);
    // The length the read reported, but never more than the value holds.
    DWORD never = 0;
    RegSetValueExW(key, u"BattSuspendTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&never),
                   size < sizeof never ? size : sizeof never);
    RegCloseKey(key);
  }
  // Marks that the registry path was taken, which lets restoreBatterySuspend fall back to the
  // registry as well.
  handheld.suspendTimeoutSaved = true;
  EventModify(reload, EVENT_SET);
}

void restoreBatterySuspend() {
  // Puts back the idle timeout read by the override. If the system parameter is refused, it writes
  // the saved BattSuspendTimeout and sets the reload event, which is the second event the fallback
  // test expects.
  if (SystemParametersInfoW(SPI_SETBATTERYIDLETIMEOUT, handheld.savedIdleTimeout, nullptr, 0)) return;
  // Registry fallback: only a value that the override read can be put back.
  if (!handheld.suspendTimeoutSaved) return;
  writeSuspendTimeout(handheld.savedSuspendTimeout, sizeof handheld.savedSuspendTimeout);
}

#ifdef LAUNCHER_RADIO
void saveRadioMode() { BthGetMode(&handheld.savedRadioMode); }
void setRadioConnectable() { BthSetMode(BTH_CONNECTABLE); }
void restoreRadioMode() {
  // Only a radio that was off is switched off again. A radio found in mode 2 stays connectable, as
  // RadioCase{2, 1} shows.
  if (handheld.savedRadioMode == BTH_POWER_OFF) BthSetMode(BTH_POWER_OFF);
}
#else
void saveRadioMode() {}
void setRadioConnectable() {}
void restoreRadioMode() {}
#endif

// The stack mode is read after the radio mode is saved but before setRadioConnectable runs, so
// what gets recorded is the stack state from before the radio changes.
void prepareHandheld(const LaunchOptions& options, bool withRadio) {
  if (options.batteryOverride) overrideBatterySuspend();
  if (withRadio) saveRadioMode();
  handheld.stackModeAtStart = readWidcommStackMode();
  if (withRadio) setRadioConnectable();
}

void restoreHandheld(const LaunchOptions& options, bool withRadio) {
  if (options.batteryOverride) restoreBatterySuspend();
  if (withRadio) restoreRadioMode();
  // Only a stack that was off (0) at start is switched off. Both -1 (no Widcomm key) and 1 leave
  // the stack as the run left it.
  if (handheld.stackModeAtStart == 0) switchWidcommStackOff();
}
