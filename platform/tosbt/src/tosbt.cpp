/*
 * Simulates the three TosBt calls. Each call takes one process-wide mutex, appends a line to
 * toshiba.log and rereads the Stack registry value, so changing the value affects the next call.
 * BtOpenAPI sets the shared opened flag, BtGetLocalInfo2 needs that flag and fills its structure
 * from the current air, and BtCloseAPI clears it. Every outcome goes through answer.
 */
#include "TosBtAPI.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "vork/radio.h"
#include "vork/text.h"
#include "winuser.h"

namespace {

// Allocated once and never freed, so the lock outlives static destruction.
std::mutex& lock() {
  static auto* instance = new std::mutex;
  return *instance;
}
bool opened = false;

// A missing key, a failed query or a non-DWORD value all read as 0, meaning no stack.
DWORD stackSetting() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Substitute\\Toshiba", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0, type = 0, size = sizeof value;
  LONG result = RegQueryValueExW(key, u"Stack", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

void note(const std::string& line) {
  std::string path = vork::deviceRoot() + "/toshiba.log";
  if (FILE* file = std::fopen(path.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// A null status pointer is allowed. The result is TRUE only for no error.
BOOL answer(LONG* status, LONG code) {
  if (status) *status = code;
  return code == TOSBTAPI_NO_ERROR;
}

}  // namespace

BOOL BtOpenAPI(HWND window, const char* applicationName, LONG* status) {
  std::lock_guard<std::mutex> guard(lock());
  note(std::string("BtOpenAPI ") + (applicationName ? applicationName : "(null)") + " window " +
       (IsWindow(window) ? "1" : "0") + " visible " + (IsWindowVisible(window) ? "1" : "0"));
  if (stackSetting() == 0) return answer(status, TOSBTAPI_ERROR_NOT_INSTALLED);
  if (!window || !IsWindow(window)) return answer(status, TOSBTAPI_ERROR_PARAMETER);
  opened = true;
  return answer(status, TOSBTAPI_NO_ERROR);
}

BOOL BtGetLocalInfo2(BTLOCALDEVINFO2* info, LONG* status) {
  std::lock_guard<std::mutex> guard(lock());
  note("BtGetLocalInfo2");
  if (!opened) return answer(status, TOSBTAPI_ERROR_NOT_OPEN);
  if (!info) return answer(status, TOSBTAPI_ERROR_PARAMETER);
  // Stack 2 lets BtOpenAPI succeed but fails here.
  if (stackSetting() != 1) return answer(status, TOSBTAPI_ERROR_DEVICE);
  auto air = vork::radio::currentAir();
  // The structure is zeroed first, so the class of device and the unused name bytes are zero.
  // snprintf keeps at most 19 name characters plus the terminator.
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->address, air->localAddress.bytes, 6);
  info->hciVersion = 2;
  info->manufacturer = 0x000F;
  std::snprintf(info->name, sizeof info->name, "%s", air->localName.c_str());
  return answer(status, TOSBTAPI_NO_ERROR);
}

BOOL BtCloseAPI(LONG* status) {
  std::lock_guard<std::mutex> guard(lock());
  note("BtCloseAPI");
  bool was = opened;
  opened = false;
  // A second close in a row reports NOT_OPEN.
  return answer(status, was ? TOSBTAPI_NO_ERROR : TOSBTAPI_ERROR_NOT_OPEN);
}
