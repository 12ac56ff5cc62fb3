// The Bluetooth radio functions of the desktop (irprops.cpl): the local radio, its
// discoverability, and pairing with remote devices, over the simulated air.
#pragma once

#include <windows.h>

#include <cstdint>

extern "C" {

#define BLUETOOTH_MAX_NAME_SIZE 248

typedef struct HWND__* HWND;
typedef void* HBLUETOOTH_RADIO_FIND;

typedef struct _BLUETOOTH_ADDRESS {
  union {
    uint64_t ullLong;
    BYTE rgBytes[6];  // least significant byte first
  };
} BLUETOOTH_ADDRESS;

typedef struct _BLUETOOTH_FIND_RADIO_PARAMS {
  DWORD dwSize;
} BLUETOOTH_FIND_RADIO_PARAMS;

typedef struct _BLUETOOTH_RADIO_INFO {
  DWORD dwSize;
  BLUETOOTH_ADDRESS address;
  WCHAR szName[BLUETOOTH_MAX_NAME_SIZE];
  ULONG ulClassofDevice;
  uint16_t lmpSubversion;
  uint16_t manufacturer;
} BLUETOOTH_RADIO_INFO;

typedef struct _BT_SYSTEMTIME {
  WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} BT_SYSTEMTIME;

typedef struct _BLUETOOTH_DEVICE_INFO {
  DWORD dwSize;
  BLUETOOTH_ADDRESS Address;
  ULONG ulClassofDevice;
  BOOL fConnected;
  BOOL fRemembered;
  BOOL fAuthenticated;
  BT_SYSTEMTIME stLastSeen;
  BT_SYSTEMTIME stLastUsed;
  WCHAR szName[BLUETOOTH_MAX_NAME_SIZE];
} BLUETOOTH_DEVICE_INFO;
static_assert(sizeof(BLUETOOTH_DEVICE_INFO) == 560, "the device information is 560 bytes");
static_assert(sizeof(BLUETOOTH_RADIO_INFO) == 520, "the radio information is 520 bytes");

// The first radio (the air's local radio), or null with GetLastError() 259 when there is none.
HBLUETOOTH_RADIO_FIND BluetoothFindFirstRadio(const BLUETOOTH_FIND_RADIO_PARAMS* params, HANDLE* radio);
BOOL BluetoothFindNextRadio(HBLUETOOTH_RADIO_FIND find, HANDLE* radio);
BOOL BluetoothFindRadioClose(HBLUETOOTH_RADIO_FIND find);
DWORD BluetoothGetRadioInfo(HANDLE radio, BLUETOOTH_RADIO_INFO* info);
// Null radio: all radios.
BOOL BluetoothEnableDiscovery(HANDLE radio, BOOL enabled);
BOOL BluetoothIsDiscoverable(HANDLE radio);
DWORD BluetoothAuthenticateDevice(HWND parent, HANDLE radio, BLUETOOTH_DEVICE_INFO* device, const WCHAR* passkey,
                                  ULONG passkeyLength);
DWORD BluetoothRemoveDevice(const BLUETOOTH_ADDRESS* address);
}
