// Winsock 2.2 of the simulated desktop: the calls the Bluetooth back end makes, with sockets of
// the Bluetooth address family (ws2bth.h) running over the simulated air. Other address
// families are not provided.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Pointer-sized handle. INVALID_SOCKET has every bit set, so it cannot be mistaken for a small
// handle value.
typedef uintptr_t SOCKET;
#define INVALID_SOCKET (~static_cast<SOCKET>(0))
// The failure return of the int-returning calls, whose cause WSAGetLastError then gives.
#define SOCKET_ERROR (-1)

#define SOCK_STREAM 1
#define SOL_SOCKET 0xFFFF
#define SO_PROTOCOL_INFOA 0x2004

// The character arrays of WSADATA are declared one longer than these lengths, leaving room for a
// terminating NUL.
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

#ifndef MAKEWORD
// Each argument is cut to 8 bits. The low byte goes to bits 0–7 and the high byte to bits 8–15, so
// MAKEWORD(2, 2) is 0x0202.
#define MAKEWORD(low, high) static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8))
#endif

// Error numbers (WSAGetLastError).
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAENOTSOCK 10038
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSA_E_NO_MORE 10110
#define WSAEACCES 10013
#define WSASERVICE_NOT_FOUND 10108

// 16 bytes in all. Callers pass the 30-byte SOCKADDR_BTH through a SOCKADDR pointer, with sizeof
// SOCKADDR_BTH as the length.
typedef struct sockaddr {
  unsigned short sa_family;
  char sa_data[14];
} SOCKADDR, *LPSOCKADDR;

// ---- Protocol information -----------------------------------------------------------------------
#define MAX_PROTOCOL_CHAIN 7
#define WSAPROTOCOL_LEN 255

// 4 + 2 + 2 + 8 bytes, 16 in all. guid(n) in the tests fills only Data1.
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, *LPGUID;

// ChainEntries has a fixed size of MAX_PROTOCOL_CHAIN, and ChainLen tells how many of them are
// used.
typedef struct _WSAPROTOCOLCHAIN {
  int ChainLen;
  DWORD ChainEntries[MAX_PROTOCOL_CHAIN];
} WSAPROTOCOLCHAIN;

typedef struct _WSAPROTOCOL_INFOA {
  DWORD dwServiceFlags1;
  DWORD dwServiceFlags2;
  DWORD dwServiceFlags3;
  DWORD dwServiceFlags4;
  DWORD dwProviderFlags;
  GUID ProviderId;
  DWORD dwCatalogEntryId;
  WSAPROTOCOLCHAIN ProtocolChain;
  int iVersion;
  int iAddressFamily;
  int iMaxSockAddr;
  int iMinSockAddr;
  int iSocketType;
  int iProtocol;
  int iProtocolMaxOffset;
  int iNetworkByteOrder;
  int iSecurityScheme;
  DWORD dwMessageSize;
  DWORD dwProviderReserved;
  // One byte longer than WSAPROTOCOL_LEN, leaving room for the terminating NUL.
  CHAR szProtocol[WSAPROTOCOL_LEN + 1];
} WSAPROTOCOL_INFOA, *LPWSAPROTOCOL_INFOA;

// ---- Name spaces and lookups --------------------------------------------------------------------
#define LUP_DEEP 0x0001
// Single-bit flags that are ORed together into the controlFlags of the lookup calls.
#define LUP_CONTAINERS 0x0002
#define LUP_NOCONTAINERS 0x0004
#define LUP_RETURN_NAME 0x0010
#define LUP_RETURN_TYPE 0x0020
#define LUP_RETURN_VERSION 0x0040
#define LUP_RETURN_COMMENT 0x0080
#define LUP_RETURN_ADDR 0x0100
#define LUP_RETURN_BLOB 0x0200
#define LUP_FLUSHCACHE 0x1000
#define LUP_FLUSHPREVIOUS 0x2000
#define LUP_RES_SERVICE 0x8000

// The operations take the values 0, 1 and 2 in the order written.
typedef enum _WSAESETSERVICEOP { RNRSERVICE_REGISTER = 0, RNRSERVICE_DEREGISTER, RNRSERVICE_DELETE } WSAESETSERVICEOP;

typedef struct _BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
} BLOB, *LPBLOB;

typedef struct _SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  int iSockaddrLength;
} SOCKET_ADDRESS;

typedef struct _CSADDR_INFO {
  SOCKET_ADDRESS LocalAddr;
  SOCKET_ADDRESS RemoteAddr;
  int iSocketType;
  int iProtocol;
} CSADDR_INFO, *LPCSADDR_INFO;

// Serves both as the restrictions given to WSALookupServiceBeginA and as the buffer that
// WSALookupServiceNextA fills. Its lpBlob carries the Bluetooth blobs of ws2bth.h.
typedef struct _WSAQuerySetA {
  DWORD dwSize;
  LPSTR lpszServiceInstanceName;
  LPGUID lpServiceClassId;
  void* lpVersion;
  LPSTR lpszComment;
  DWORD dwNameSpace;
  LPGUID lpNSProviderId;
  LPSTR lpszContext;
  DWORD dwNumberOfProtocols;
  void* lpafpProtocols;
  LPSTR lpszQueryString;
  DWORD dwNumberOfCsAddrs;
  LPCSADDR_INFO lpcsaBuffer;
  DWORD dwOutputFlags;
  LPBLOB lpBlob;
} WSAQUERYSETA, *LPWSAQUERYSETA;

// The benchmark and the soak both call this with MAKEWORD(2, 2) before creating any socket.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// The socket calls carry names of their own in the library (vork_ws2_<name>), so that they do
// not take the place of the host C library's calls of the same names, on which the simulated air
// itself runs. Callers write the usual names.
#define VORK_WS2_NAME(name) __asm__("vork_ws2_" #name)
// VORK_WS2_NAME is an asm label: #name is pasted after the prefix, so socket links to the symbol
// vork_ws2_socket. Code that includes this header reaches the library's call, and code that does
// not still reaches the C library's socket.
SOCKET socket(int family, int type, int protocol) VORK_WS2_NAME(socket);
int closesocket(SOCKET s) VORK_WS2_NAME(closesocket);
int bind(SOCKET s, const SOCKADDR* name, int length) VORK_WS2_NAME(bind);
int getsockname(SOCKET s, SOCKADDR* name, int* length) VORK_WS2_NAME(getsockname);
int getpeername(SOCKET s, SOCKADDR* name, int* length) VORK_WS2_NAME(getpeername);
int listen(SOCKET s, int backlog) VORK_WS2_NAME(listen);
SOCKET accept(SOCKET s, SOCKADDR* address, int* length) VORK_WS2_NAME(accept);
int connect(SOCKET s, const SOCKADDR* name, int length) VORK_WS2_NAME(connect);
int send(SOCKET s, const char* data, int length, int flags) VORK_WS2_NAME(send);
int recv(SOCKET s, char* buffer, int length, int flags) VORK_WS2_NAME(recv);
int shutdown(SOCKET s, int how) VORK_WS2_NAME(shutdown);
int getsockopt(SOCKET s, int level, int name, char* value, int* length) VORK_WS2_NAME(getsockopt);
int setsockopt(SOCKET s, int level, int name, const char* value, int length) VORK_WS2_NAME(setsockopt);

// A lookup opens with Begin, which fills the handle. Next is then called with that handle for each
// result, and End releases it.
int WSALookupServiceBeginA(LPWSAQUERYSETA restrictions, DWORD controlFlags, HANDLE* lookup);
int WSALookupServiceNextA(HANDLE lookup, DWORD controlFlags, DWORD* bufferLength, LPWSAQUERYSETA results);
int WSALookupServiceEnd(HANDLE lookup);
// The registration's lpBlob carries a BTH_SET_SERVICE. The operation selects whether the record is
// registered or deleted.
int WSASetServiceA(LPWSAQUERYSETA registration, WSAESETSERVICEOP operation, DWORD controlFlags);
// textLength gives the size of the text buffer.
int WSAAddressToStringA(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOA protocolInfo,
                        LPSTR text, DWORD* textLength);
}
