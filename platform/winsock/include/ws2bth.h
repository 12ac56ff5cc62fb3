// The Bluetooth address family of Winsock: RFCOMM sockets, the Bluetooth name space and the
// SDP record registration blob.
#pragma once

#include <winsock2.h>

extern "C" {

#define AF_BTH 32
#define PF_BTH AF_BTH
#define NS_BTH 16
#define BTHPROTO_RFCOMM 3
#define BTHPROTO_L2CAP 0x0100
#define SOL_RFCOMM BTHPROTO_RFCOMM
#define SO_BTH_AUTHENTICATE 0x80000001
#define SO_BTH_ENCRYPT 0x00000002
#define BT_PORT_ANY static_cast<ULONG>(-1)
#define BTH_MAX_NAME_SIZE 248

typedef uint64_t BTH_ADDR;
typedef ULONG BTH_COD;

#pragma pack(push, 1)
typedef struct _SOCKADDR_BTH {
  unsigned short addressFamily;
  BTH_ADDR btAddr;
  GUID serviceClassId;
  ULONG port;
} SOCKADDR_BTH, *PSOCKADDR_BTH;
#pragma pack(pop)
static_assert(sizeof(SOCKADDR_BTH) == 30, "the Bluetooth socket address is 30 bytes");

// The blob of a device found by an inquiry (LUP_RETURN_BLOB).
#define BDIF_ADDRESS 0x00000001
#define BDIF_COD 0x00000002
#define BDIF_NAME 0x00000004
#define BDIF_PAIRED 0x00000008
typedef struct _BTH_DEVICE_INFO {
  ULONG flags;
  BTH_ADDR address;
  BTH_COD classOfDevice;
  CHAR name[BTH_MAX_NAME_SIZE];
} BTH_DEVICE_INFO, *PBTH_DEVICE_INFO;

// The blob of WSASetServiceA: a record to register (or, with its handle, to delete).
typedef struct _BTH_SET_SERVICE {
  ULONG* pSdpVersion;
  HANDLE* pRecordHandle;
  ULONG fCodService;
  ULONG Reserved[5];
  ULONG ulRecordLength;
  BYTE pRecord[1];
} BTH_SET_SERVICE, *PBTH_SET_SERVICE;

#define BTH_SDP_VERSION 1
}
