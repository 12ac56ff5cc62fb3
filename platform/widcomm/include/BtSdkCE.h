// The Widcomm BTW-CE SDK (BtSdkCE30) as this system uses it: the stack interface class CBtIf
// with its notifications, and the service discovery records. Written for the simulated device:
// the stack works over the simulated air and calls the notifications on its own threads.
#pragma once

#include "windows.h"

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int32_t INT32;

#define BD_ADDR_LEN 6
typedef UINT8 BD_ADDR[BD_ADDR_LEN];
#define DEV_CLASS_LEN 3
typedef UINT8 DEV_CLASS[DEV_CLASS_LEN];
#define BD_NAME_LEN 248
typedef UINT8 BD_NAME[BD_NAME_LEN];

#ifndef GUID_DEFINED
#define GUID_DEFINED
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
#endif

enum STACK_STATUS {
  DEVST_DOWN = 0,
  DEVST_UP = 1,
  DEVST_ERROR = 2,
  DEVST_UNLOADED = 3,
  DEVST_RELOADED = 4
};

// Statistics of an existing link.
struct tBT_CONN_STATS {
  UINT32 bIsConnected;
  INT32 Rssi;
  UINT32 BytesSent;
  UINT32 BytesRcvd;
  UINT32 Duration;
};

// ---- Service discovery records ---------------------------------------------------------------
#define MAX_SEQ_ENTRIES 20
#define MAX_ATTR_LEN_OLD 256

#define ATTR_TYPE_INT 0       // unsigned integer
#define ATTR_TYPE_TWO_COMP 1  // signed integer
#define ATTR_TYPE_UUID 2
#define ATTR_TYPE_BOOL 3
#define ATTR_TYPE_ARRAY 4     // text or byte string

// One attribute's value: its elements in order, sequences flattened (an element that opens a
// sequence has start_of_seq set). Integers and 2- or 4-byte UUIDs are held as little-endian
// numbers; 16-byte UUIDs and strings as byte strings. Values longer than the value field are cut.
struct SDP_DISC_ATTTR_VAL {
  int num_elem;
  struct {
    int type;
    int len;
    BOOL start_of_seq;
    union {
      UINT8 u8;
      UINT16 u16;
      UINT32 u32;
      BOOL b;
      UINT8 array[MAX_ATTR_LEN_OLD];
    } val;
  } elem[MAX_SEQ_ENTRIES];
};
static_assert(sizeof(SDP_DISC_ATTTR_VAL) == 5364, "attribute value structure layout");

struct SdpRecordData;

class CSdpDiscoveryRec {
 public:
  CSdpDiscoveryRec();
  ~CSdpDiscoveryRec();
  CSdpDiscoveryRec(const CSdpDiscoveryRec&) = delete;
  CSdpDiscoveryRec& operator=(const CSdpDiscoveryRec&) = delete;

  // Fills `value` and answers TRUE when the record holds the attribute.
  BOOL FindAttribute(UINT16 attributeId, SDP_DISC_ATTTR_VAL* value);

  SdpRecordData* m_data;  // the stack's copy of the record (none until read)
};

// ---- The stack interface ---------------------------------------------------------------------
struct CBtIfState;

enum BOND_RETURN_CODE { SUCCESS, ALREADY_BONDED, BAD_PARAMETER, FAIL, NO_BT_SERVER };

enum MASTER_SLAVE_ROLE { NEW_MASTER = 0, NEW_SLAVE = 1 };

// Security levels for SetSecurityLevel.
#define BTM_SEC_NONE 0x00
#define BTM_SEC_IN_AUTHORIZE 0x01
#define BTM_SEC_IN_AUTHENTICATE 0x02
#define BTM_SEC_IN_ENCRYPT 0x04
#define BTM_SEC_OUT_AUTHORIZE 0x08
#define BTM_SEC_OUT_AUTHENTICATE 0x10
#define BTM_SEC_OUT_ENCRYPT 0x20

class CBtIf {
 public:
  CBtIf();
  virtual ~CBtIf();
  CBtIf(const CBtIf&) = delete;
  CBtIf& operator=(const CBtIf&) = delete;

  // Notifications, called on the stack's threads.
  virtual void OnAudioConnected(UINT16 audioHandle);
  virtual void OnAudioDisconnect(UINT16 audioHandle);
  virtual void OnStackStatusChange(STACK_STATUS newStatus);
  virtual void OnInquiryComplete(BOOL success, short responses);
  virtual void OnDeviceResponded(BD_ADDR address, DEV_CLASS deviceClass, BD_NAME name, BOOL connected);
  virtual void OnDiscoveryComplete();

  // The stack's version text, in a buffer of `size` wide characters.
  BOOL GetBTWCEVersionInfo(WCHAR* version, int size);
  // Fills m_BdAddr with the local device address.
  BOOL GetLocalDeviceInfo();
  BOOL GetLocalDeviceName(BD_NAME* name);

  BOOL StartInquiry();
  void StopInquiry();
  // Starts a service discovery of the device (every service when `serviceGuid` is null).
  BOOL StartDiscovery(BD_ADDR address, GUID* serviceGuid);
  // Copies the records found by the last discovery of the device; answers how many.
  int ReadDiscoveryRecords(BD_ADDR address, int maxRecords, CSdpDiscoveryRec* records, GUID* filter = nullptr);

  BOOL GetConnectionStats(BD_ADDR address, tBT_CONN_STATS* stats);

  // Pairs with the device using the PIN; ALREADY_BONDED when it is paired already.
  BOND_RETURN_CODE Bond(BD_ADDR address, LPWSTR pinCode);
  // Forgets the pairing; FALSE when there was none.
  BOOL UnBond(BD_ADDR address);

  // Ends this object's inquiry and discovery and its status notifications; no notification runs
  // after it returns. A derived class calls it first in its destructor, while the object is
  // still whole (the base destructor calls it too, but only after the derived part is gone).
  void StopNotifications();

  BD_ADDR m_BdAddr;  // local device address, filled by GetLocalDeviceInfo

 private:
  CBtIfState* m_state;
};

// ---- RFCOMM ----------------------------------------------------------------------------------
// A service channel number (1 to 30) held under a GUID. Two interfaces with the same GUID may
// hold the same channel; the channel is free again when the last of them goes.
class CRfCommIf {
 public:
  CRfCommIf();
  ~CRfCommIf();
  CRfCommIf(const CRfCommIf&) = delete;
  CRfCommIf& operator=(const CRfCommIf&) = delete;

  // TRUE when the channel (0: any free one) was assigned.
  BOOL AssignScnValue(GUID* serviceGuid, UINT8 scn = 0, LPCWSTR serviceName = nullptr);
  UINT8 GetScn();
  BOOL SetSecurityLevel(LPCWSTR serviceName, UINT8 securityLevel, BOOL isServer);

 private:
  UINT8 m_scn;
  GUID m_guid;
};

// Port events (bits of OnEventReceived).
#define PORT_EV_RXCHAR 0x00000001
#define PORT_EV_TXEMPTY 0x00000004
#define PORT_EV_FC 0x00000100
#define PORT_EV_CONNECTED 0x00000200
#define PORT_EV_CONNECT_ERR 0x00008000

struct RfCommPortState;

// One RFCOMM port: a client connection or a server waiting for one. Notifications come on the
// stack's threads, one at a time.
class CRfCommPort {
 public:
  enum PORT_RETURN_CODE {
    SUCCESS,
    UNKNOWN_ERROR,
    ALREADY_OPENED,
    NOT_OPENED,
    NOT_CONNECTED,
    LINE_ERR,
    PEER_CONNECTION_FAILED,
    PEER_TIMEOUT,
    INVALID_PARAMETER,
  };

  CRfCommPort();
  virtual ~CRfCommPort();
  CRfCommPort(const CRfCommPort&) = delete;
  CRfCommPort& operator=(const CRfCommPort&) = delete;

  PORT_RETURN_CODE OpenServer(UINT8 scn, UINT16 desiredMtu = 0);
  // Starts connecting; the outcome arrives as PORT_EV_CONNECTED or PORT_EV_CONNECT_ERR.
  PORT_RETURN_CODE OpenClient(UINT8 scn, BD_ADDR remoteAddress, UINT16 desiredMtu = 0);
  // Ends the connection or the wait for one; no notification runs after it returns (unless it
  // is called from one).
  PORT_RETURN_CODE Close();
  // Takes as many bytes as the link's queue holds now (written tells how many).
  PORT_RETURN_CODE Write(void* data, UINT16 length, UINT16* written);
  BOOL IsConnected(BD_ADDR* remoteAddress);
  PORT_RETURN_CODE SwitchRole(MASTER_SLAVE_ROLE newRole);

  virtual void OnDataReceived(void* data, UINT16 length);
  virtual void OnEventReceived(UINT32 eventCode);
  virtual void OnModemSignalChanged(UINT32 signals);
  virtual void OnFlowEnabled(BOOL enabled);
  virtual void OnAudioConnected(UINT16 audioHandle);
  virtual void OnAudioDisconnect(UINT16 audioHandle);

 private:
  RfCommPortState* m_state;
};

// ---- L2CAP -----------------------------------------------------------------------------------
// A PSM (odd, with bit 8 clear) held under a GUID; dynamic PSMs start at 0x1001.
class CL2CapIf {
 public:
  CL2CapIf();
  ~CL2CapIf();
  CL2CapIf(const CL2CapIf&) = delete;
  CL2CapIf& operator=(const CL2CapIf&) = delete;

  // True when the PSM is now held for the GUID (0: any free PSM). A valid PSM that another
  // service holds is refused but still named by the interface: an outgoing connection may use
  // it (the peer's service), only listening needs it held.
  BOOL AssignPsmValue(GUID* serviceGuid, UINT16 psm = 0);
  BOOL Register();
  void Deregister();
  UINT16 GetPsm();
  BOOL SetSecurityLevel(LPCWSTR serviceName, UINT8 securityLevel, BOOL isServer);

 private:
  friend class CL2CapConn;
  UINT16 m_psm;
  bool m_held;
  GUID m_guid;
  BOOL m_registered;
};

struct L2CapConnState;

class CL2CapConn {
 public:
  CL2CapConn();
  virtual ~CL2CapConn();
  CL2CapConn(const CL2CapConn&) = delete;
  CL2CapConn& operator=(const CL2CapConn&) = delete;

  // Waits for connections to the interface's PSM; each arrives as OnIncomingConnection, which
  // answers it with Accept (or leaves it, which refuses it).
  BOOL Listen(CL2CapIf* l2capIf);
  BOOL Accept(UINT16 desiredMtu = 672);
  BOOL Reject(UINT16 reason);
  // Starts connecting; the outcome arrives as OnConnected or OnRemoteDisconnected.
  BOOL Connect(CL2CapIf* l2capIf, BD_ADDR remoteAddress, UINT16 desiredMtu = 672);
  BOOL Disconnect();
  // Sends one packet whole; FALSE when the link is congested or down.
  BOOL Write(void* data, UINT16 length, UINT16* written);
  BOOL SwitchRole(MASTER_SLAVE_ROLE newRole);
  BOOL GetRemoteBdAddr(BD_ADDR* remoteAddress);
  UINT16 GetRemoteMtu();

  virtual void OnAudioConnected(UINT16 audioHandle);
  virtual void OnAudioDisconnect(UINT16 audioHandle);
  virtual void OnIncomingConnection();
  virtual void OnConnectPendingReceived();
  virtual void OnConnected();
  virtual void OnDataReceived(void* data, UINT16 length);
  virtual void OnCongestionStatus(BOOL congested);
  virtual void OnRemoteDisconnected(UINT16 reason);

 private:
  L2CapConnState* m_state;
};

// ---- Local service records -------------------------------------------------------------------
// Attribute types of AddAttribute: the SDP data element type descriptors.
#define NULL_DESC_TYPE 0
#define UINT_DESC_TYPE 1
#define TWO_COMP_INT_DESC_TYPE 2
#define UUID_DESC_TYPE 3
#define TEXT_STR_DESC_TYPE 4
#define BOOLEAN_DESC_TYPE 5
#define DATA_ELE_SEQ_DESC_TYPE 6
#define DATA_ELE_ALT_DESC_TYPE 7
#define URL_DESC_TYPE 8

enum SDP_RETURN_CODE { SDP_OK, SDP_COULD_NOT_ADD_RECORD, SDP_INVALID_RECORD, SDP_INVALID_PARAMETERS };

struct SdpServiceState;

// A record the local stack publishes; the destructor withdraws it.
class CSdpService {
 public:
  CSdpService();
  virtual ~CSdpService();
  CSdpService(const CSdpService&) = delete;
  CSdpService& operator=(const CSdpService&) = delete;

  SDP_RETURN_CODE AddServiceClassIdList(int count, GUID* guids);
  // The value's bytes without its data element header.
  SDP_RETURN_CODE AddAttribute(UINT16 attributeId, UINT8 type, UINT32 length, UINT8* value);
  SDP_RETURN_CODE MakePublicBrowseable();

 private:
  SdpServiceState* m_state;
};
