// RFCOMM and L2CAP over links in the simulated air, local service records and bonding. The
// link's own thread (a stack thread) calls the notifications.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "BtSdkCE.h"
#include "vork/radio.h"

namespace radio = vork::radio;

namespace {

// Maps RFCOMM and L2CAP ports, interfaces, bonding and local SDP records onto the radio.
// Interfaces reserve channel numbers and PSMs in one process-wide Assignments table. A value there
// may be shared only by interfaces of the same service GUID, and it is freed when its last holder
// releases it. Ports and connections keep their connect, listening and link in a LinkEndState
// under its mutex: the radio's callbacks install a new link through takeRfCommLink or
// takeL2CapLink, and Close or Disconnect tears it down through shutDown. Each CSdpService
// republishes its whole record after every change.
radio::Address toAddress(const UINT8* bytes) {
  radio::Address address;
  std::memcpy(address.bytes, bytes, 6);
  return address;
}

// Big-endian packing of the six address bytes, used as the key in the bond sets.
uint64_t key(const UINT8* address) {
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = value << 8 | address[i];
  return value;
}

// Bytewise comparison, so any difference in any field makes the GUIDs differ.
bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Channels and PSMs held by the interfaces of this stack, with how many interfaces hold each.
struct Holding {
  GUID guid;
  // How many interfaces hold the value. take adds one; release removes one and erases the entry at
  // zero.
  int holders;
};
struct Assignments {
  std::mutex lock;
  std::map<unsigned, Holding> scns, psms;
};
Assignments& assignments() {
  // Never deleted, so destructors running at process exit can still release into it.
  static auto* instance = new Assignments;
  return *instance;
}

// A free value is taken for the guid, but a held one only when the guid matches. For example, two
// interfaces of one service can share channel 3, while an interface of another service is refused
// it.
bool take(std::map<unsigned, Holding>& table, unsigned value, const GUID& guid) {
  auto found = table.find(value);
  if (found == table.end()) {
    table[value] = Holding{guid, 1};
    return true;
  }
  if (!sameGuid(found->second.guid, guid)) return false;
  ++found->second.holders;
  return true;
}

void release(std::map<unsigned, Holding>& table, unsigned value) {
  auto found = table.find(value);
  // Releasing a value not in the table does nothing.
  if (found != table.end() && --found->second.holders <= 0) table.erase(found);
}

// A PSM must fit 16 bits, be odd and have bit 8 clear. For example, 0x1001 passes, 0x1002 is even,
// and 0x1101 has bit 8 set.
bool validPsm(unsigned psm) { return psm <= 0xFFFF && (psm & 1) == 1 && (psm & 0x100) == 0; }

// Ends whatever a port or connection has under way (a connect, a listen, a link), in that order,
// each outside the state's lock; false when nothing was open.
template <typename State>
bool shutDown(State* state) {
  radio::Activity* connecting;
  radio::Listening* listening;
  radio::Link* link;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // closing makes the take functions close, rather than install, a link that arrives during
    // teardown.
    state->closing = true;
    connecting = state->connecting;
    listening = state->listening;
    state->connecting = nullptr;
    state->listening = nullptr;
  }
  // Connect and listen are stopped first, so no new link is handed over. The link is then taken
  // under the lock again, which also catches one installed while they were stopping.
  radio::stop(connecting);
  radio::stopListening(listening);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    link = state->link;
    state->link = nullptr;
  }
  radio::closeLink(link);
  std::lock_guard<std::mutex> guard(state->lock);
  state->closing = false;
  // True when any of the three was set before teardown.
  return link || connecting || listening;
}

}  // namespace

// ---- Bonds -----------------------------------------------------------------------------------

namespace {
struct Bonds {
  std::mutex lock;
  std::set<uint64_t> bonded;    // paired in this run
  std::set<uint64_t> unbonded;  // the air says bonded, but UnBond forgot it
};
Bonds& bonds() {
  // Never deleted, so it stays usable for the whole process.
  static auto* instance = new Bonds;
  return *instance;
}
}  // namespace

BOND_RETURN_CODE CBtIf::Bond(BD_ADDR address, LPWSTR pinCode) {
  if (!address || !pinCode) return BAD_PARAMETER;
  radio::count("bonds");
  auto air = radio::currentAir();
  const radio::Device* device = air->find(toAddress(address));
  if (!device) return FAIL;
  Bonds& b = bonds();
  std::lock_guard<std::mutex> guard(b.lock);
  uint64_t k = key(address);
  // Already bonded if paired in this run, or if the air marks the device bonded and UnBond has not
  // forgotten it.
  if (b.bonded.count(k) || (device->bonded && !b.unbonded.count(k))) return ALREADY_BONDED;
  std::string pin;
  // The PIN is narrowed to ASCII, with every other character becoming '?', before comparison. A
  // device without a PIN accepts any.
  for (const WCHAR* c = pinCode; *c; ++c) pin += *c < 0x80 ? static_cast<char>(*c) : '?';
  if (device->hasPin && pin != device->pin) return FAIL;
  b.bonded.insert(k);
  // Removing the address from unbonded makes a device forgotten by UnBond count as bonded again.
  b.unbonded.erase(k);
  return SUCCESS;
}

BOOL CBtIf::UnBond(BD_ADDR address) {
  if (!address) return FALSE;
  auto air = radio::currentAir();
  const radio::Device* device = air->find(toAddress(address));
  Bonds& b = bonds();
  std::lock_guard<std::mutex> guard(b.lock);
  uint64_t k = key(address);
  // Reports whether a bond existed from either source. The air's own mark is not changed; it is
  // masked by adding the address to unbonded.
  bool was = b.bonded.erase(k) > 0 || (device && device->bonded && !b.unbonded.count(k));
  if (device && device->bonded) b.unbonded.insert(k);
  return was ? TRUE : FALSE;
}

// ---- RFCOMM interface ------------------------------------------------------------------------

CRfCommIf::CRfCommIf() : m_scn(0), m_guid() {}

CRfCommIf::~CRfCommIf() {
  // Only an assigned channel is released; 0 means none.
  if (!m_scn) return;
  std::lock_guard<std::mutex> guard(assignments().lock);
  release(assignments().scns, m_scn);
}

BOOL CRfCommIf::AssignScnValue(GUID* serviceGuid, UINT8 scn, LPCWSTR) {
  if (!serviceGuid) return FALSE;
  Assignments& a = assignments();
  std::lock_guard<std::mutex> guard(a.lock);
  // A new assignment first gives up this interface's old channel, even if the new one then fails.
  if (m_scn) {
    release(a.scns, m_scn);
    m_scn = 0;
  }
  if (scn == 0) {
    // Channel 0 asks for the lowest free channel from 1 to 30. A channel held by anyone, even by
    // the same service, is skipped.
    for (unsigned candidate = 1; candidate <= 30; ++candidate) {
      if (a.scns.count(candidate)) continue;
      take(a.scns, candidate, *serviceGuid);
      m_scn = static_cast<UINT8>(candidate);
      m_guid = *serviceGuid;
      return TRUE;
    }
    return FALSE;
  }
  // An explicit channel above 30, or one held by another service, fails; one held by the same
  // service is shared.
  if (scn > 30 || !take(a.scns, scn, *serviceGuid)) return FALSE;
  m_scn = scn;
  m_guid = *serviceGuid;
  return TRUE;
}

UINT8 CRfCommIf::GetScn() { return m_scn; }

// Security settings are accepted and change nothing.
BOOL CRfCommIf::SetSecurityLevel(LPCWSTR, UINT8, BOOL) { return TRUE; }

// What a port or a connection holds of its link, under its lock: the connect or the listening
// under way, then the link.
struct LinkEndState {
  std::mutex lock;
  radio::Activity* connecting = nullptr;
  radio::Listening* listening = nullptr;
  radio::Link* link = nullptr;
  // True while shutDown runs, so a link arriving meanwhile is closed rather than kept.
  bool closing = false;
};

// ---- RFCOMM port -----------------------------------------------------------------------------

struct RfCommPortState : LinkEndState {};

namespace {

// Hands the link to the port: first the connected event, then the link's data. The link's thread
// is started (held) while the port takes the link, so that a Close at any moment finds a link it
// can close.
void takeRfCommLink(CRfCommPort* port, RfCommPortState* state, radio::Link* link) {
  radio::LinkHandlers handlers;
  // Runs on the link's thread with the radio's buffer; the notification gets its length as UINT16.
  handlers.received = [port](const uint8_t* data, size_t length) {
    port->OnDataReceived(const_cast<uint8_t*>(data), static_cast<UINT16>(length));
  };
  handlers.sent = [port](int writes) {
    // Each completed write is reported as one PORT_EV_TXEMPTY event, e.g. writes 3 fires it three
    // times.
    for (int k = 0; k < writes; ++k) port->OnEventReceived(PORT_EV_TXEMPTY);
  };
  // Flow is enabled exactly when the link is not congested.
  handlers.congestion = [port](bool congested) { port->OnFlowEnabled(congested ? FALSE : TRUE); };
  // A link that ends is reported to the port as a connect error event.
  handlers.ended = [port] { port->OnEventReceived(PORT_EV_CONNECT_ERR); };
  {
    std::lock_guard<std::mutex> guard(state->lock);
    // A port that is closing or already linked refuses the new link and closes it.
    if (state->closing || state->link) {
      radio::closeLink(link);
      return;
    }
    state->link = link;
    radio::attach(link, std::move(handlers), true);
  }
  port->OnEventReceived(PORT_EV_CONNECTED);
  std::lock_guard<std::mutex> guard(state->lock);
  // Released only if the port still holds this link, that is, when no Close took it during the
  // connected event.
  if (state->link == link) radio::release(link);
}

}  // namespace

CRfCommPort::CRfCommPort() : m_state(new RfCommPortState) {}

CRfCommPort::~CRfCommPort() {
  Close();
  delete m_state;
}

CRfCommPort::PORT_RETURN_CODE CRfCommPort::OpenServer(UINT8 scn, UINT16 desiredMtu) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  // A port holds at most one of listening, connecting or link at a time.
  if (m_state->listening || m_state->connecting || m_state->link) return ALREADY_OPENED;
  // Server channels must be 1 to 30.
  if (scn == 0 || scn > 30) return INVALID_PARAMETER;
  RfCommPortState* state = m_state;
  // An MTU of 0 selects 1000. The callback captures the state pointer next to this.
  m_state->listening = radio::listen(radio::LinkKind::Rfcomm, scn, desiredMtu ? desiredMtu : 1000,
                                     [this, state](radio::Link* link) { takeRfCommLink(this, state, link); });
  return m_state->listening ? SUCCESS : ALREADY_OPENED;
}

CRfCommPort::PORT_RETURN_CODE CRfCommPort::OpenClient(UINT8 scn, BD_ADDR remoteAddress, UINT16 desiredMtu) {
  if (!remoteAddress || scn == 0 || scn > 30) return INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (m_state->listening || m_state->connecting || m_state->link) return ALREADY_OPENED;
  radio::Address address = toAddress(remoteAddress);
  // An unreachable address fails at once, before any connect is started.
  if (!radio::reachable(address)) return PEER_CONNECTION_FAILED;
  RfCommPortState* state = m_state;
  m_state->connecting = radio::connect(address, radio::LinkKind::Rfcomm, scn, desiredMtu ? desiredMtu : 1000,
                                       [this, state](radio::Link* link) {
                                         // A null link means the connect failed, which is reported
                                         // as a connect error event.
                                         if (link) takeRfCommLink(this, state, link);
                                         else OnEventReceived(PORT_EV_CONNECT_ERR);
                                       });
  return m_state->connecting ? SUCCESS : UNKNOWN_ERROR;
}

CRfCommPort::PORT_RETURN_CODE CRfCommPort::Close() {
  // NOT_OPENED when nothing was listening, connecting or linked.
  return shutDown(m_state) ? SUCCESS : NOT_OPENED;
}

CRfCommPort::PORT_RETURN_CODE CRfCommPort::Write(void* data, UINT16 length, UINT16* written) {
  // Zeroed first, so every failure reports zero bytes written.
  if (written) *written = 0;
  if (!data && length) return INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (!m_state->link) return NOT_CONNECTED;
  long taken = radio::send(m_state->link, static_cast<const uint8_t*>(data), length);
  // A negative count from the radio is a link failure; otherwise the count it took is reported as
  // written.
  if (taken < 0) return PEER_CONNECTION_FAILED;
  if (written) *written = static_cast<UINT16>(taken);
  return SUCCESS;
}

BOOL CRfCommPort::IsConnected(BD_ADDR* remoteAddress) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (!m_state->link) return FALSE;
  // Done under the lock, so shutDown cannot take and close this link in between.
  if (remoteAddress) std::memcpy(*remoteAddress, radio::remoteAddress(m_state->link).bytes, 6);
  return TRUE;
}

CRfCommPort::PORT_RETURN_CODE CRfCommPort::SwitchRole(MASTER_SLAVE_ROLE) {
  // Role switches are only counted.
  radio::count("role switches");
  return SUCCESS;
}

void CRfCommPort::OnDataReceived(void*, UINT16) {}
void CRfCommPort::OnEventReceived(UINT32) {}
void CRfCommPort::OnModemSignalChanged(UINT32) {}
void CRfCommPort::OnFlowEnabled(BOOL) {}
void CRfCommPort::OnAudioConnected(UINT16) {}
void CRfCommPort::OnAudioDisconnect(UINT16) {}

// ---- L2CAP interface -------------------------------------------------------------------------

CL2CapIf::CL2CapIf() : m_psm(0), m_held(false), m_guid(), m_registered(FALSE) {}

CL2CapIf::~CL2CapIf() {
  // Only a held PSM is released. An explicit PSM that another service held was never taken.
  if (!m_held) return;
  std::lock_guard<std::mutex> guard(assignments().lock);
  release(assignments().psms, m_psm);
}

BOOL CL2CapIf::AssignPsmValue(GUID* serviceGuid, UINT16 psm) {
  if (!serviceGuid) return FALSE;
  Assignments& a = assignments();
  std::lock_guard<std::mutex> guard(a.lock);
  // The old PSM is given up before anything else, so a failed assignment leaves none held.
  if (m_held) release(a.psms, m_psm);
  m_psm = 0;
  m_held = false;
  if (psm == 0) {
    // Automatic PSMs are tried from 0x1001 upward in odd steps. validPsm still skips those with
    // bit 8 set, e.g. 0x1101 to 0x11FF.
    for (unsigned candidate = 0x1001; candidate <= 0xFEFF; candidate += 2) {
      if (!validPsm(candidate) || a.psms.count(candidate)) continue;
      take(a.psms, candidate, *serviceGuid);
      m_psm = static_cast<UINT16>(candidate);
      m_held = true;
      m_guid = *serviceGuid;
      return TRUE;
    }
    return FALSE;
  }
  if (!validPsm(psm)) return FALSE;
  // Held by another service or not, the PSM is what an outgoing connection asks the peer for.
  m_psm = psm;
  m_guid = *serviceGuid;
  // FALSE here still leaves m_psm set, which Connect uses, while Listen and Register require
  // m_held.
  m_held = take(a.psms, psm, *serviceGuid);
  return m_held ? TRUE : FALSE;
}

BOOL CL2CapIf::Register() {
  // Registration succeeds only for a held PSM.
  m_registered = m_held;
  return m_registered;
}

void CL2CapIf::Deregister() { m_registered = FALSE; }

UINT16 CL2CapIf::GetPsm() { return m_psm; }

BOOL CL2CapIf::SetSecurityLevel(LPCWSTR, UINT8, BOOL) { return TRUE; }

// ---- L2CAP connection ------------------------------------------------------------------------

struct L2CapConnState : LinkEndState {
  bool accepted = false;  // Accept was called from OnIncomingConnection
};

namespace {

void takeL2CapLink(CL2CapConn* conn, L2CapConnState* state, radio::Link* link) {
  radio::LinkHandlers handlers;
  handlers.received = [conn](const uint8_t* data, size_t length) {
    // Lengths above 0xFFFF are reported as 0xFFFF.
    conn->OnDataReceived(const_cast<uint8_t*>(data), static_cast<UINT16>(std::min<size_t>(length, 0xFFFF)));
  };
  handlers.congestion = [conn](bool congested) { conn->OnCongestionStatus(congested ? TRUE : FALSE); };
  // A link that ends is reported as a remote disconnect with reason 0.
  handlers.ended = [conn] { conn->OnRemoteDisconnected(0); };
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->closing || state->link) {
      radio::closeLink(link);
      return;
    }
    state->link = link;
    radio::attach(link, std::move(handlers), true);
  }
  conn->OnConnected();
  std::lock_guard<std::mutex> guard(state->lock);
  // Released only if no Disconnect took the link during OnConnected.
  if (state->link == link) radio::release(link);
}

}  // namespace

CL2CapConn::CL2CapConn() : m_state(new L2CapConnState) {}

CL2CapConn::~CL2CapConn() {
  Disconnect();
  delete m_state;
}

BOOL CL2CapConn::Listen(CL2CapIf* l2capIf) {
  // Listening needs a PSM this interface holds, not just one it asks peers for.
  if (!l2capIf || !l2capIf->m_held) return FALSE;
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (m_state->listening || m_state->connecting || m_state->link) return FALSE;
  L2CapConnState* state = m_state;
  // The listen MTU is fixed at 672, unlike Connect, which passes the caller's.
  m_state->listening = radio::listen(radio::LinkKind::L2cap, l2capIf->GetPsm(), 672, [this, state](radio::Link* link) {
    {
      std::lock_guard<std::mutex> guard(state->lock);
      if (state->closing || state->link) {
        radio::closeLink(link);
        return;
      }
      // Reset before asking the application, so only an Accept from within OnIncomingConnection
      // lets the link through. Reject, or no call at all, closes it.
      state->accepted = false;
    }
    // Called outside the lock, since Accept and Reject take it.
    OnIncomingConnection();
    bool accepted;
    {
      std::lock_guard<std::mutex> guard(state->lock);
      accepted = state->accepted;
    }
    if (accepted) takeL2CapLink(this, state, link);
    else radio::closeLink(link);
  });
  return m_state->listening ? TRUE : FALSE;
}

BOOL CL2CapConn::Accept(UINT16) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->accepted = true;
  return TRUE;
}

BOOL CL2CapConn::Reject(UINT16) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  m_state->accepted = false;
  return TRUE;
}

BOOL CL2CapConn::Connect(CL2CapIf* l2capIf, BD_ADDR remoteAddress, UINT16 desiredMtu) {
  // Connect needs only a nonzero PSM, whether or not this interface holds it.
  if (!l2capIf || !remoteAddress || !l2capIf->GetPsm()) return FALSE;
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (m_state->listening || m_state->connecting || m_state->link) return FALSE;
  radio::Address address = toAddress(remoteAddress);
  if (!radio::reachable(address)) return FALSE;
  L2CapConnState* state = m_state;
  // desiredMtu is passed as given, with no default for 0.
  m_state->connecting = radio::connect(address, radio::LinkKind::L2cap, l2capIf->GetPsm(), desiredMtu,
                                       [this, state](radio::Link* link) {
                                         if (link) takeL2CapLink(this, state, link);
                                         else OnRemoteDisconnected(0);
                                       });
  return m_state->connecting ? TRUE : FALSE;
}

BOOL CL2CapConn::Disconnect() {
  return shutDown(m_state) ? TRUE : FALSE;
}

BOOL CL2CapConn::Write(void* data, UINT16 length, UINT16* written) {
  if (written) *written = 0;
  if (!data && length) return FALSE;
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (!m_state->link) return FALSE;
  // A zero-length write succeeds without sending.
  if (length == 0) return TRUE;
  long taken = radio::send(m_state->link, static_cast<const uint8_t*>(data), length);
  // A partial send counts as failure and leaves written at 0.
  if (taken != length) return FALSE;
  if (written) *written = length;
  return TRUE;
}

BOOL CL2CapConn::SwitchRole(MASTER_SLAVE_ROLE) {
  radio::count("role switches");
  return TRUE;
}

BOOL CL2CapConn::GetRemoteBdAddr(BD_ADDR* remoteAddress) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  if (!m_state->link || !remoteAddress) return FALSE;
  std::memcpy(*remoteAddress, radio::remoteAddress(m_state->link).bytes, 6);
  return TRUE;
}

UINT16 CL2CapConn::GetRemoteMtu() {
  std::lock_guard<std::mutex> guard(m_state->lock);
  return static_cast<UINT16>(radio::remoteMtu(m_state->link));
}

void CL2CapConn::OnAudioConnected(UINT16) {}
void CL2CapConn::OnAudioDisconnect(UINT16) {}
void CL2CapConn::OnIncomingConnection() {}
void CL2CapConn::OnConnectPendingReceived() {}
void CL2CapConn::OnConnected() {}
void CL2CapConn::OnDataReceived(void*, UINT16) {}
void CL2CapConn::OnCongestionStatus(BOOL) {}
void CL2CapConn::OnRemoteDisconnected(UINT16) {}

// ---- Local service records -------------------------------------------------------------------

struct SdpServiceState {
  std::mutex lock;
  // Record id from the radio, used both for publishing and for the handle attribute.
  int id = 0;
  // Attributes are kept sorted by id by put.
  radio::ServiceRecord record;
};

namespace {

// Decodes one SDP data element (header included) at `at`; false for a broken encoding.
bool decodeElement(const UINT8* data, size_t size, size_t& at, radio::Element& element, int depth);

// The value of a given type from its bytes (no header).
bool decodeValue(unsigned type, const UINT8* value, size_t length, radio::Element& element, int depth) {
  switch (type) {
    case UINT_DESC_TYPE:
    case TWO_COMP_INT_DESC_TYPE:
      // Integers must be 1, 2, 4 or 8 bytes and are read big-endian, e.g. bytes 01 00 give 256.
      if (length != 1 && length != 2 && length != 4 && length != 8) return false;
      element.type = type == UINT_DESC_TYPE ? radio::ElementType::UInt : radio::ElementType::Int;
      element.size = static_cast<unsigned>(length);
      element.number = 0;
      for (size_t i = 0; i < length; ++i) element.number = element.number << 8 | value[i];
      return true;
    case UUID_DESC_TYPE:
      element.type = radio::ElementType::Uuid;
      element.size = static_cast<unsigned>(length);
      // A 128-bit UUID keeps its bytes; a 16- or 32-bit one becomes a number.
      if (length == 16) {
        element.bytes.assign(value, value + 16);
        return true;
      }
      if (length != 2 && length != 4) return false;
      element.number = 0;
      for (size_t i = 0; i < length; ++i) element.number = element.number << 8 | value[i];
      return true;
    case TEXT_STR_DESC_TYPE:
    case URL_DESC_TYPE:
      element.type = radio::ElementType::Text;
      element.bytes.assign(value, value + length);
      element.size = static_cast<unsigned>(length);
      return true;
    case BOOLEAN_DESC_TYPE:
      if (length != 1) return false;
      element.type = radio::ElementType::Bool;
      element.size = 1;
      element.number = value[0] ? 1 : 0;
      return true;
    case DATA_ELE_SEQ_DESC_TYPE:
    case DATA_ELE_ALT_DESC_TYPE: {
      // Nesting deeper than 16 sequences is refused, bounding the recursion.
      if (depth > 16) return false;
      element.type = radio::ElementType::Sequence;
      size_t at = 0;
      // Items are decoded until the sequence's bytes are used up. An item running past them fails
      // the whole sequence.
      while (at < length) {
        radio::Element item;
        if (!decodeElement(value, length, at, item, depth + 1)) return false;
        element.items.push_back(std::move(item));
      }
      return true;
    }
    default:
      return false;
  }
}

bool decodeElement(const UINT8* data, size_t size, size_t& at, radio::Element& element, int depth) {
  if (at >= size) return false;
  unsigned header = data[at++];
  // The top five header bits are the type and the low three the size index; e.g. header 0x19 is
  // type 3 with index 1.
  unsigned type = header >> 3, sizeIndex = header & 7;
  size_t length;
  if (sizeIndex < 5) {
    // Indexes 0 to 4 mean 1, 2, 4, 8 or 16 bytes, so index 1 gives 2; type 0 has none.
    length = type == 0 ? 0 : size_t(1) << sizeIndex;
  } else {
    // Indexes 5 to 7 put the length in a following 1, 2 or 4-byte big-endian field, e.g. 0x35 0x03
    // is type 6 with 3 bytes of value.
    size_t bytes = size_t(1) << (sizeIndex - 5);
    if (size - at < bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | data[at++];
  }
  // Each length is checked against the bytes left, so a short buffer fails instead of being read
  // past its end.
  if (size - at < length) return false;
  bool ok = decodeValue(type, data + at, length, element, depth);
  at += length;
  return ok;
}

void put(SdpServiceState* state, radio::Attribute attribute) {
  auto& list = state->record.attributes;
  // Binary search keeps the list sorted by id; an existing id is replaced, not duplicated.
  auto at = std::lower_bound(list.begin(), list.end(), attribute.id,
                             [](const radio::Attribute& a, uint16_t wanted) { return a.id < wanted; });
  if (at != list.end() && at->id == attribute.id) *at = std::move(attribute);
  else list.insert(at, std::move(attribute));
  // Every change publishes a fresh const copy of the whole record, so a holder of an earlier copy
  // sees it unchanged.
  radio::publish(state->id, std::make_shared<const radio::ServiceRecord>(state->record));
}

}  // namespace

CSdpService::CSdpService() : m_state(new SdpServiceState) {
  m_state->id = radio::newRecordId();
  radio::Attribute handle;
  handle.id = 0;
  handle.value.type = radio::ElementType::UInt;
  handle.value.size = 4;
  // Attribute 0 holds 0x00010000 plus the id, e.g. id 5 gives 0x00010005.
  handle.value.number = 0x00010000u + static_cast<unsigned>(m_state->id);
  std::lock_guard<std::mutex> guard(m_state->lock);
  put(m_state, std::move(handle));
}

CSdpService::~CSdpService() {
  // The record's id is published with null before the state is freed.
  radio::publish(m_state->id, nullptr);
  delete m_state;
}

SDP_RETURN_CODE CSdpService::AddServiceClassIdList(int count, GUID* guids) {
  // count 0 publishes an empty class list; a negative count or a missing array is refused.
  if (count < 0 || (count > 0 && !guids)) return SDP_INVALID_PARAMETERS;
  radio::Attribute attribute;
  attribute.id = 1;
  attribute.value.type = radio::ElementType::Sequence;
  for (int i = 0; i < count; ++i) {
    radio::Element uuid;
    uuid.type = radio::ElementType::Uuid;
    uuid.size = 16;
    const GUID& g = guids[i];
    // The integer fields are written most significant byte first and Data4 as it stands, giving
    // the 16 UUID bytes in big-endian order.
    uint8_t bytes[16] = {uint8_t(g.Data1 >> 24), uint8_t(g.Data1 >> 16), uint8_t(g.Data1 >> 8), uint8_t(g.Data1),
                         uint8_t(g.Data2 >> 8),  uint8_t(g.Data2),       uint8_t(g.Data3 >> 8), uint8_t(g.Data3)};
    std::memcpy(bytes + 8, g.Data4, 8);
    uuid.bytes.assign(bytes, bytes + 16);
    attribute.value.items.push_back(std::move(uuid));
  }
  std::lock_guard<std::mutex> guard(m_state->lock);
  put(m_state, std::move(attribute));
  return SDP_OK;
}

SDP_RETURN_CODE CSdpService::AddAttribute(UINT16 attributeId, UINT8 type, UINT32 length, UINT8* value) {
  if (length && !value) return SDP_INVALID_PARAMETERS;
  radio::Attribute attribute;
  attribute.id = attributeId;
  // value holds the bytes of one element of the given type without its header, e.g. an unsigned
  // type with bytes 00 03 gives 3. A sequence type decodes each item with its header.
  if (!decodeValue(type, value, length, attribute.value, 0)) return SDP_INVALID_PARAMETERS;
  std::lock_guard<std::mutex> guard(m_state->lock);
  put(m_state, std::move(attribute));
  return SDP_OK;
}

SDP_RETURN_CODE CSdpService::MakePublicBrowseable() {
  radio::Attribute attribute;
  attribute.id = 5;
  attribute.value.type = radio::ElementType::Sequence;
  radio::Element root;
  root.type = radio::ElementType::Uuid;
  root.size = 2;
  // Attribute 5 holds one 16-bit UUID 0x1002; calling again replaces it rather than adding a
  // second.
  root.number = 0x1002;
  attribute.value.items.push_back(root);
  std::lock_guard<std::mutex> guard(m_state->lock);
  put(m_state, std::move(attribute));
  return SDP_OK;
}
