// The radio functions over the simulated air. The local radio is the air's; settings of the
// simulated device under HKEY_LOCAL_MACHINE\Substitute\Bluetooth:
//   NoRadio          DWORD 1: no radio is found
//   ClassOfDevice    DWORD: the radio's class of device (default 0x020104, a desktop computer)
//   Discoverable     DWORD 0/1: whether the radio answers inquiries (written by BluetoothEnableDiscovery)
//   RefuseDiscovery  DWORD 1: BluetoothEnableDiscovery fails
// Pairings are this process's, starting from the air's bonded devices; a device with a PIN in the
// air takes only that PIN.
#include "bluetoothapis.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "vork/radio.h"
#include "vork/text.h"

namespace radio = vork::radio;

namespace {

const char16_t* const kKey = u"Substitute\\Bluetooth";
// Radio and find handles are fixed values compared by identity; nothing is allocated, so closing a
// find releases nothing.
HANDLE const kRadio = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7AD10));
HBLUETOOTH_RADIO_FIND const kFind = reinterpret_cast<HBLUETOOTH_RADIO_FIND>(static_cast<uintptr_t>(0x7AD14));

// Answers false when the key is missing, the query fails or the value is not REG_DWORD, so
// settingOr falls back in each of those cases.
bool setting(const char16_t* name, DWORD& value) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = sizeof value;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_DWORD;
}

DWORD settingOr(const char16_t* name, DWORD fallback) {
  DWORD value = 0;
  return setting(name, value) ? value : fallback;
}

// Creates the key when absent; this is the only writer of the settings, used for Discoverable.
bool store(const char16_t* name, DWORD value) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LONG result = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// Packs bytes[0] into the highest of 48 bits: bytes 11 22 33 44 55 66 give 0x112233445566;
// toAddress undoes it and drops bits above 48.
uint64_t key(const radio::Address& address) {
  uint64_t k = 0;
  for (int i = 0; i < 6; ++i) k = k << 8 | address.bytes[i];
  return k;
}

radio::Address toAddress(uint64_t number) {
  radio::Address address;
  for (int i = 0; i < 6; ++i) address.bytes[i] = static_cast<uint8_t>(number >> (8 * (5 - i)));
  return address;
}

// Both sets are keyed by key() and guarded by lock; bonded holds pairings made by
// BluetoothAuthenticateDevice, forgotten holds air-bonded devices removed since, so one removal
// hides the air's bond.
struct Bonds {
  std::mutex lock;
  std::set<uint64_t> bonded;    // paired in this run
  std::set<uint64_t> forgotten;  // bonded in the air, but removed
};
Bonds& bonds() {
  // Allocated once and never deleted, so it stays usable while statics are destroyed at exit.
  static auto* instance = new Bonds;
  return *instance;
}

// Only exactly 1 hides the radio; a missing setting or any other value keeps it.
bool haveRadio() { return settingOr(u"NoRadio", 0) != 1; }

}  // namespace

extern "C" {

HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS* params, HANDLE* radioHandle) {
  // dwSize must match exactly; a larger or smaller size is refused like a null argument.
  if (!params || !radioHandle || params->dwSize != sizeof(BLUETOOTH_FIND_RADIO_PARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!haveRadio()) {
    SetLastError(259);  // ERROR_NO_MORE_ITEMS
    return nullptr;
  }
  *radioHandle = kRadio;
  return kFind;
}

BOOL BluetoothFindNextRadio(HBLUETOOTH_RADIO_FIND find, HANDLE* radioHandle) {
  (void)radioHandle;
  // There is only one radio, so a valid find always answers no more items and leaves radioHandle
  // untouched.
  SetLastError(find == kFind ? 259 : ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND find) {
  if (find != kFind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD BluetoothGetRadioInfo(HANDLE radioHandle, BLUETOOTH_RADIO_INFO* info) {
  // The handle is checked before the setting, so turning on NoRadio makes an earlier handle
  // invalid.
  if (radioHandle != kRadio || !haveRadio()) return ERROR_INVALID_HANDLE;
  if (!info || info->dwSize != sizeof(BLUETOOTH_RADIO_INFO)) return ERROR_INVALID_PARAMETER;
  auto air = radio::currentAir();
  // Everything after dwSize is zeroed, which also leaves the name NUL-terminated after the copy
  // below.
  std::memset(reinterpret_cast<BYTE*>(info) + sizeof info->dwSize, 0, sizeof *info - sizeof info->dwSize);
  // The air's address is most significant byte first, rgBytes least significant first, so the
  // order is reversed.
  for (int i = 0; i < 6; ++i) info->address.rgBytes[i] = air->localAddress.bytes[5 - i];
  std::u16string name = vork::utf16FromUtf8(air->localName);
  // A name of 300 characters keeps 247, leaving szName[247] zero.
  if (name.size() >= BLUETOOTH_MAX_NAME_SIZE) name.resize(BLUETOOTH_MAX_NAME_SIZE - 1);
  std::memcpy(info->szName, name.data(), name.size() * sizeof(char16_t));
  info->ulClassofDevice = settingOr(u"ClassOfDevice", 0x020104);
  info->lmpSubversion = 0x0100;
  info->manufacturer = 0x000F;
  return ERROR_SUCCESS;
}

BOOL BluetoothEnableDiscovery(HANDLE radioHandle, BOOL enabled) {
  // A null handle means all radios and is accepted; RefuseDiscovery 1 fails before anything is
  // stored.
  if ((radioHandle && radioHandle != kRadio) || !haveRadio() || settingOr(u"RefuseDiscovery", 0) == 1) return FALSE;
  return store(u"Discoverable", enabled ? 1 : 0) ? TRUE : FALSE;
}

BOOL BluetoothIsDiscoverable(HANDLE radioHandle) {
  if ((radioHandle && radioHandle != kRadio) || !haveRadio()) return FALSE;
  // With no Discoverable setting the radio counts as not discoverable.
  return settingOr(u"Discoverable", 0) != 0;
}

DWORD BluetoothAuthenticateDevice(HWND parent, HANDLE radioHandle, BLUETOOTH_DEVICE_INFO* device,
                                  const WCHAR* passkey, ULONG passkeyLength) {
  (void)parent;
  if ((radioHandle && radioHandle != kRadio) || !haveRadio()) return ERROR_INVALID_HANDLE;
  if (!device || device->dwSize != sizeof(BLUETOOTH_DEVICE_INFO)) return ERROR_INVALID_PARAMETER;
  // A null passkey is allowed with any length; a given one is taken as exactly passkeyLength
  // characters, not up to a NUL.
  if (passkey && passkeyLength > 16) return ERROR_INVALID_PARAMETER;
  radio::Address address = toAddress(device->Address.ullLong);
  auto air = radio::currentAir();
  const radio::Device* found = air->find(address);
  if (!found) return 1460;  // ERROR_TIMEOUT: nobody answered the pairing
  // Counted before the PIN check, so pairing attempts with a wrong PIN are counted too.
  radio::count("bonds");
  std::string given;
  if (passkey) given = vork::utf8FromUtf16(std::u16string(passkey, passkeyLength));
  // A device without a PIN accepts any passkey, including none.
  if (found->hasPin && given != found->pin) return 1244;  // ERROR_NOT_AUTHENTICATED
  Bonds& b = bonds();
  std::lock_guard<std::mutex> guard(b.lock);
  b.bonded.insert(key(address));
  // Pairing again undoes an earlier removal of an air-bonded device.
  b.forgotten.erase(key(address));
  device->fAuthenticated = TRUE;
  device->fRemembered = TRUE;
  return ERROR_SUCCESS;
}

DWORD BluetoothRemoveDevice(const BLUETOOTH_ADDRESS* address) {
  if (!address) return ERROR_INVALID_PARAMETER;
  radio::Address remote = toAddress(address->ullLong);
  auto air = radio::currentAir();
  const radio::Device* found = air->find(remote);
  Bonds& b = bonds();
  std::lock_guard<std::mutex> guard(b.lock);
  uint64_t k = key(remote);
  // Removal succeeds when the device was paired in this run, or is bonded in the air and not yet
  // forgotten; removing an air-bonded device a second time answers ERROR_NOT_FOUND.
  bool was = b.bonded.erase(k) > 0 || (found && found->bonded && !b.forgotten.count(k));
  if (found && found->bonded) b.forgotten.insert(k);
  return was ? ERROR_SUCCESS : 1168;  // ERROR_NOT_FOUND
}
}
