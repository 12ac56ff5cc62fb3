// The Toshiba Bluetooth API of the simulated desktop (TosBtAPI.dll): opening the API for a
// window, the local device's information, closing. Every call takes a status word by address.
#pragma once

#include <windows.h>

typedef struct HWND__* HWND;

#define TOSBTAPI_NO_ERROR 0
#define TOSBTAPI_ERROR_NOT_INSTALLED (-1)
#define TOSBTAPI_ERROR_NOT_OPEN (-2)
#define TOSBTAPI_ERROR_DEVICE (-3)
#define TOSBTAPI_ERROR_PARAMETER (-4)

// 32 bytes: the local device as the stack reports it.
struct BTLOCALDEVINFO2 {
  BYTE address[6];  // most significant byte first
  BYTE classOfDevice[3];
  BYTE hciVersion;
  WORD manufacturer;
  char name[20];
};
static_assert(sizeof(BTLOCALDEVINFO2) == 32, "the local information is 32 bytes");

// Settings of the simulated device: HKEY_LOCAL_MACHINE\Substitute\Toshiba, DWORD "Stack":
// 0 or absent, no Toshiba stack (BtOpenAPI fails); 1 the stack works; 2 the stack opens but its
// local device does not answer (BtGetLocalInfo2 fails). Every call is noted as a line in
// <device root>/toshiba.log, BtOpenAPI with whether its window exists and is visible.
BOOL BtOpenAPI(HWND window, const char* applicationName, LONG* status);
BOOL BtGetLocalInfo2(BTLOCALDEVINFO2* info, LONG* status);
BOOL BtCloseAPI(LONG* status);
