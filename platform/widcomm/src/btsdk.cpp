// The stack interface over the simulated air. Inquiries and discoveries run on the air's
// activity threads and status changes arrive on its status thread; the notifications are
// called there, as the real stack calls them on its own threads.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "BtSdkCE.h"
#include "vork/radio.h"

namespace radio = vork::radio;

// Adapts the stack's device-level calls to the radio. Inquiries and service discoveries each live
// in a RadioSearch guarded by CBtIfState's mutex. A new one starts only after
// releaseFinishedSearch has stopped the previous one of its kind, and the completion callbacks
// clear the running flag before calling the notifications. Discovery results are kept per remote
// address, and ReadDiscoveryRecords hands them to CSdpDiscoveryRec objects, whose FindAttribute
// flattens one attribute into the stack's value layout. The constructor subscribes to status
// changes; StopNotifications, also run by the destructor, unsubscribes and stops both searches.
struct SdpRecordData {
  std::shared_ptr<const radio::ServiceRecord> record;
};

// An inquiry or a service discovery: the radio's activity and whether it still runs.
struct RadioSearch {
  radio::Activity* activity = nullptr;
  // Set before the radio is asked to start and cleared by the completion callback, so a completed
  // search whose activity is still held can be released.
  bool running = false;
};

struct CBtIfState {
  std::mutex lock;
  RadioSearch inquiry;
  RadioSearch discovery;
  std::map<uint64_t, radio::Records> found;  // by address, from the last discovery of each
  // Status subscription id; 0 means none, so StopNotifications unsubscribes at most once.
  int subscription = 0;
};

namespace {

uint64_t key(const UINT8* address) {
  // Packs the six bytes big-endian into a map key, e.g. 00 11 22 33 44 55 gives 0x001122334455.
  uint64_t value = 0;
  for (int i = 0; i < 6; ++i) value = value << 8 | address[i];
  return value;
}

// Lets go of the last search of its kind, stopping it, so that a new one can start; false while
// that one still runs.
bool releaseFinishedSearch(CBtIfState* state, RadioSearch& search) {
  radio::Activity* previous;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (search.running) return false;
    previous = search.activity;
    search.activity = nullptr;
  }
  // The stop runs after the lock is dropped, so the lock is not held while the radio stops an
  // activity whose callbacks take that same lock.
  radio::stop(previous);
  return true;
}

// Starts a search through `start` (which answers the radio's activity, or null when the radio
// would not start it); answers whether it started.
template <typename Start>
bool startSearch(CBtIfState* state, RadioSearch& search, Start start) {
  std::lock_guard<std::mutex> guard(state->lock);
  // Set before start() is called. A completion callback needs this lock, so it can clear the flag
  // only after this function returns, never before the flag is set.
  search.running = true;
  search.activity = start();
  // A refused start leaves the search idle, so releaseFinishedSearch will not block the next
  // start.
  if (!search.activity) search.running = false;
  return search.activity != nullptr;
}

// Takes the search out of the record (it is stopped by the caller).
radio::Activity* takeSearch(RadioSearch& search) {
  radio::Activity* activity = search.activity;
  // Resetting clears running too, so a later start is not refused even if the taken activity had
  // not completed.
  search = RadioSearch{};
  return activity;
}

radio::Address toAddress(const UINT8* bytes) {
  radio::Address address;
  std::memcpy(address.bytes, bytes, 6);
  return address;
}

// Appends the element (sequences flattened) to the value; false when the value is full.
bool flatten(const radio::Element& element, SDP_DISC_ATTTR_VAL* value, bool startOfSeq) {
  // A sequence adds no entry of its own: its items are appended in order, and only the first is
  // marked start_of_seq. For example, a sequence of UUIDs A and B yields A marked true and B
  // false.
  if (element.type == radio::ElementType::Sequence) {
    bool first = true;
    for (const radio::Element& item : element.items) {
      if (!flatten(item, value, first)) return false;
      first = false;
    }
    return true;
  }
  // Once MAX_SEQ_ENTRIES entries are filled, the rest is dropped, and the false return ends every
  // enclosing loop.
  if (value->num_elem >= MAX_SEQ_ENTRIES) return false;
  auto& out = value->elem[value->num_elem++];
  out.start_of_seq = startOfSeq;
  switch (element.type) {
    case radio::ElementType::UInt:
    case radio::ElementType::Int:
    case radio::ElementType::Bool:
    case radio::ElementType::Uuid:
      out.type = element.type == radio::ElementType::UInt  ? ATTR_TYPE_INT
                 : element.type == radio::ElementType::Int ? ATTR_TYPE_TWO_COMP
                 : element.type == radio::ElementType::Bool ? ATTR_TYPE_BOOL
                                                            : ATTR_TYPE_UUID;
      out.len = static_cast<int>(element.size);
      // A 128-bit UUID is copied from its bytes. Other numbers are written least significant byte
      // first, at most 8 bytes, e.g. a 2-byte UUID 0x1101 gives array bytes 01 11.
      if (element.type == radio::ElementType::Uuid && element.size == 16) {
        std::memcpy(out.val.array, element.bytes.data(), 16);
      } else {
        for (unsigned i = 0; i < element.size && i < 8; ++i)
          out.val.array[i] = static_cast<UINT8>(element.number >> (8 * i));
      }
      break;
    case radio::ElementType::Text: {
      out.type = ATTR_TYPE_ARRAY;
      // Text is cut to MAX_ATTR_LEN_OLD bytes, and len reports the cut length.
      size_t length = std::min<size_t>(element.bytes.size(), MAX_ATTR_LEN_OLD);
      out.len = static_cast<int>(length);
      if (length) std::memcpy(out.val.array, element.bytes.data(), length);
      break;
    }
    // Sequences returned above; this case only completes the switch.
    case radio::ElementType::Sequence: break;
  }
  return true;
}

}  // namespace

// ---- Discovery records -----------------------------------------------------------------------

CSdpDiscoveryRec::CSdpDiscoveryRec() : m_data(nullptr) {}
// The record owns m_data, which ReadDiscoveryRecords replaces.
CSdpDiscoveryRec::~CSdpDiscoveryRec() { delete m_data; }

BOOL CSdpDiscoveryRec::FindAttribute(UINT16 attributeId, SDP_DISC_ATTTR_VAL* value) {
  // FALSE for a record never filled by ReadDiscoveryRecords or for an absent attribute.
  if (!m_data || !m_data->record || !value) return FALSE;
  const radio::Attribute* attribute = m_data->record->find(attributeId);
  if (!attribute) return FALSE;
  // Zeroed so num_elem starts at 0. A value that overflows is still reported TRUE with the entries
  // that fitted.
  std::memset(value, 0, sizeof *value);
  flatten(attribute->value, value, false);
  return TRUE;
}

// ---- The stack interface ---------------------------------------------------------------------

CBtIf::CBtIf() : m_state(new CBtIfState) {
  // Stays zero until GetLocalDeviceInfo copies in the air's local address.
  std::memset(m_BdAddr, 0, sizeof m_BdAddr);
  radio::count("stacks");
  // The callback captures this and runs on the air's status thread, so StopNotifications must end
  // it before the object is gone.
  m_state->subscription = radio::subscribeStatus([this](int status) {
    OnStackStatusChange(static_cast<STACK_STATUS>(status));
  });
}

CBtIf::~CBtIf() {
  // Stops callbacks and searches first, so none runs against the deleted state.
  StopNotifications();
  delete m_state;
}

void CBtIf::StopNotifications() {
  radio::Activity* inquiry;
  radio::Activity* discovery;
  int subscription;
  {
    // Everything is taken under the lock. Unsubscribing and stopping happen outside it, since
    // callbacks on other threads take the same lock.
    std::lock_guard<std::mutex> guard(m_state->lock);
    inquiry = takeSearch(m_state->inquiry);
    discovery = takeSearch(m_state->discovery);
    subscription = m_state->subscription;
    m_state->subscription = 0;
  }
  if (subscription) radio::unsubscribeStatus(subscription);
  radio::stop(inquiry);
  radio::stop(discovery);
}

void CBtIf::OnAudioConnected(UINT16) {}
void CBtIf::OnAudioDisconnect(UINT16) {}
void CBtIf::OnStackStatusChange(STACK_STATUS) {}
void CBtIf::OnInquiryComplete(BOOL, short) {}
void CBtIf::OnDeviceResponded(BD_ADDR, DEV_CLASS, BD_NAME, BOOL) {}
void CBtIf::OnDiscoveryComplete() {}

BOOL CBtIf::GetBTWCEVersionInfo(WCHAR* version, int size) {
  static const char16_t text[] = u"BTW-CE 1.7.1 (simulated)";
  if (!version || size <= 0) return FALSE;
  int n = 0;
  // At most size - 1 characters are copied and the result is always terminated, e.g. size 5 gives
  // the first four characters.
  for (; n < size - 1 && text[n]; ++n) version[n] = text[n];
  version[n] = 0;
  return TRUE;
}

BOOL CBtIf::GetLocalDeviceInfo() {
  auto air = radio::currentAir();
  std::memcpy(m_BdAddr, air->localAddress.bytes, 6);
  // The opened stack's radio becomes visible to the other processes on the same air.
  radio::announce();
  return TRUE;
}

BOOL CBtIf::GetLocalDeviceName(BD_NAME* name) {
  if (!name) return FALSE;
  auto air = radio::currentAir();
  // Cut to BD_NAME_LEN - 1 bytes so the terminator fits.
  size_t length = std::min<size_t>(air->localName.size(), BD_NAME_LEN - 1);
  std::memcpy(*name, air->localName.data(), length);
  (*name)[length] = 0;
  return TRUE;
}

BOOL CBtIf::StartInquiry() {
  // FALSE while the previous inquiry is still running.
  if (!releaseFinishedSearch(m_state, m_state->inquiry)) return FALSE;
  radio::InquiryCallbacks callbacks;
  // Runs on the air's activity thread once per responder, copying the device into local
  // stack-typed buffers for the notification.
  callbacks.responded = [this](const radio::Device& device) {
    BD_ADDR address;
    DEV_CLASS deviceClass;
    BD_NAME name;
    std::memcpy(address, device.address.bytes, 6);
    std::memcpy(deviceClass, device.deviceClass, 3);
    size_t length = std::min<size_t>(device.name.size(), BD_NAME_LEN - 1);
    std::memcpy(name, device.name.data(), length);
    name[length] = 0;
    OnDeviceResponded(address, deviceClass, name, device.linked);
  };
  callbacks.completed = [this](bool success, int responses) {
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      // Cleared before the notification, so a StartInquiry from this point on is not refused.
      m_state->inquiry.running = false;
    }
    OnInquiryComplete(success, static_cast<short>(responses));
  };
  // callbacks is moved inside the lambda, which startSearch calls once.
  return startSearch(m_state, m_state->inquiry, [&] { return radio::startInquiry(std::move(callbacks)); });
}

void CBtIf::StopInquiry() {
  radio::Activity* inquiry;
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    inquiry = takeSearch(m_state->inquiry);
  }
  radio::stop(inquiry);
}

BOOL CBtIf::StartDiscovery(BD_ADDR address, GUID*) {
  // The GUID argument is not used; every record the device returns is kept.
  if (!address || !releaseFinishedSearch(m_state, m_state->discovery)) return FALSE;
  uint64_t device = key(address);
  auto completed = [this, device](const radio::Records& records) {
    {
      std::lock_guard<std::mutex> guard(m_state->lock);
      // Each discovery replaces that device's earlier records, so reads see only the latest.
      m_state->found[device] = records;
      m_state->discovery.running = false;
    }
    OnDiscoveryComplete();
  };
  return startSearch(m_state, m_state->discovery, [&] { return radio::startDiscovery(toAddress(address), completed); });
}

int CBtIf::ReadDiscoveryRecords(BD_ADDR address, int maxRecords, CSdpDiscoveryRec* records, GUID*) {
  // Copies at most maxRecords shared records, in the radio's order, into the caller's array; e.g.
  // 5 found and maxRecords 3 returns 3. Reading leaves the entry in place, so repeated reads give
  // the same records until the next discovery of that device.
  if (!address || !records || maxRecords <= 0) return 0;
  std::lock_guard<std::mutex> guard(m_state->lock);
  auto found = m_state->found.find(key(address));
  if (found == m_state->found.end()) return 0;
  int n = 0;
  for (const auto& record : found->second) {
    if (n == maxRecords) break;
    // Whatever a slot held before is deleted before the new record goes in.
    delete records[n].m_data;
    records[n].m_data = new SdpRecordData{record};
    ++n;
  }
  return n;
}

BOOL CBtIf::GetConnectionStats(BD_ADDR address, tBT_CONN_STATS* stats) {
  if (!address || !stats) return FALSE;
  radio::count("stats");
  auto air = radio::currentAir();
  const radio::Device* device = air->find(toAddress(address));
  // Only a device the air shows as linked gets stats. All fields except the connection flag and
  // RSSI stay zero.
  if (!device || !device->linked) return FALSE;
  std::memset(stats, 0, sizeof *stats);
  stats->bIsConnected = 1;
  stats->Rssi = device->rssi;
  return TRUE;
}
