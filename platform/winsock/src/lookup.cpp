// The Bluetooth name space: lookups of the devices in range (an inquiry of the air, or what the
// last one found) and of a device's service records (a discovery, records as SDP bytes), the
// registration of local records, and addresses as text.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sdp_bytes.h"
#include "vork/core_internal.h"
#include "vork/radio.h"
#include "ws2bth.h"

namespace radio = vork::radio;

namespace {

// How long a lookup waits at most for an inquiry or discovery of the air (device milliseconds).
constexpr unsigned kInquiryLimitMs = 30000;
constexpr unsigned kDiscoveryLimitMs = 30000;

// A device that an inquiry heard; classOf packs its three class bytes into the low 24 bits of
// deviceClass.
struct FoundDevice {
  radio::Address address;
  std::string name;
  uint32_t deviceClass = 0;
};

// One open lookup, owned by the State set from WSALookupServiceBeginA until WSALookupServiceEnd;
// its address is the handle. devices picks which vector WSALookupServiceNextA walks: found for
// device inquiries, or records for service searches, each record being the whole SDP bytes from
// encodeRecord. next is the index of the entry the next successful call returns.
struct Lookup {
  bool devices = true;
  radio::Address address;  // services: the device searched
  std::vector<FoundDevice> found;
  std::vector<std::vector<uint8_t>> records;
  size_t next = 0;
};

// Shared by all threads and guarded by lock. lookups holds every live handle, so a handle is used
// only after it is found there. cache and cached keep the devices of the last inquiry for lookups
// made without LUP_FLUSHCACHE. registered holds the ids WSASetServiceA published, and only those
// can be withdrawn.
struct State {
  std::mutex lock;
  std::set<Lookup*> lookups;
  bool cached = false;
  std::vector<FoundDevice> cache;  // what the last inquiry found
  std::set<int> registered;        // record ids of WSASetService
};

// Allocated on first use and never deleted.
State& state() {
  static auto* instance = new State;
  return *instance;
}

// Records the error for WSAGetLastError and returns SOCKET_ERROR, so a caller can write return
// fail(code).
int fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

// The first class byte is the most significant: bytes 0x5A, 0x02, 0x0C give 0x5A020C.
uint32_t classOf(const radio::Device& device) {
  return static_cast<uint32_t>(device.deviceClass[0]) << 16 | device.deviceClass[1] << 8 | device.deviceClass[2];
}

// bytes[0] becomes the most significant of the low 48 bits, the same order WSAAddressToStringA
// prints.
BTH_ADDR toNumber(const radio::Address& address) {
  BTH_ADDR number = 0;
  for (int i = 0; i < 6; ++i) number = number << 8 | address.bytes[i];
  return number;
}

// An address as text: "XX:XX:XX:XX:XX:XX" or 12 digits, within parentheses or not.
bool parseAddressText(const char* text, radio::Address& address) {
  if (!text) return false;
  std::string digits;
  // Colons, parentheses and spaces are skipped wherever they stand, so "(0A:1B:2C:3D:4E:5F)" and
  // "0A1B2C3D4E5F" both give bytes 0x0A through 0x5F. Any other character rejects the text.
  for (const char* c = text; *c; ++c) {
    if (std::isxdigit(static_cast<unsigned char>(*c))) digits += *c;
    else if (*c != ':' && *c != '(' && *c != ')' && *c != ' ') return false;
  }
  // Exactly 12 hex digits are needed; each pair is already checked as hex, so stoi below always
  // parses it.
  if (digits.size() != 12) return false;
  for (int i = 0; i < 6; ++i) address.bytes[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return true;
}

// What a radio activity's callbacks fill for the thread that waits for it to finish.
template <typename Result>
struct RadioWait {
  std::mutex lock;
  std::condition_variable done;
  // Set once and read under lock, so a wait that starts after finish() returns at once.
  bool finished = false;
  Result result;

  void finish() {
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    done.notify_all();
  }
};

// Waits up to the limit for the activity to finish, stops it and hands over what it found;
// false when the activity did not start.
template <typename Result>
bool awaitRadio(radio::Activity* activity, RadioWait<Result>& wait, unsigned limitMs, Result& out) {
  // Null means the radio did not start the activity; the callers turn that into WSAENETDOWN.
  if (!activity) return false;
  {
    std::unique_lock<std::mutex> guard(wait.lock);
    // Returns when the activity finishes or the limit passes. Either way the activity is stopped
    // and what was gathered is used, so an inquiry cut off at 30 seconds still yields the devices
    // that had responded.
    wait.done.wait_for(guard, vork::hostDuration(limitMs), [&] { return wait.finished; });
  }
  radio::stop(activity);
  std::lock_guard<std::mutex> guard(wait.lock);
  // Copied under the same lock the callbacks take while writing the result.
  out = wait.result;
  return true;
}

bool runInquiry(std::vector<FoundDevice>& found) {
  // The callbacks also hold this shared_ptr, so a callback that runs after this function returned
  // still has a live RadioWait.
  auto wait = std::make_shared<RadioWait<std::vector<FoundDevice>>>();
  radio::InquiryCallbacks callbacks;
  callbacks.responded = [wait](const radio::Device& device) {
    std::lock_guard<std::mutex> guard(wait->lock);
    // A device that answers more than once is kept once, with the name and class of its first
    // answer.
    for (const FoundDevice& known : wait->result)
      if (known.address == device.address) return;
    wait->result.push_back({device.address, device.name, classOf(device)});
  };
  // The completion's arguments are ignored; an inquiry that ends badly still hands over the
  // devices it found.
  callbacks.completed = [wait](bool, int) { wait->finish(); };
  return awaitRadio(radio::startInquiry(callbacks), *wait, kInquiryLimitMs, found);
}

bool runDiscovery(const radio::Address& address, radio::Records& records) {
  auto wait = std::make_shared<RadioWait<radio::Records>>();
  radio::Activity* discovery = radio::startDiscovery(address, [wait](const radio::Records& found) {
    {
      std::lock_guard<std::mutex> guard(wait->lock);
      // Each report replaces the result, so the lookup gets the last set of records reported.
      wait->result = found;
    }
    wait->finish();
  });
  return awaitRadio(discovery, *wait, kDiscoveryLimitMs, records);
}

// The 16 bytes of a UUID, most significant first; short UUIDs on the Bluetooth base UUID.
void uuidBytes(const radio::Element& element, uint8_t out[16]) {
  static const uint8_t base[16] = {0, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  // Only a 16-byte UUID with all 16 bytes present is copied; every other UUID is built from
  // number.
  if (element.size == 16 && element.bytes.size() == 16) {
    std::memcpy(out, element.bytes.data(), 16);
    return;
  }
  std::memcpy(out, base, 16);
  // The short number fills the first four bytes, most significant first: 0x1101 gives 00 00 11 01,
  // followed by bytes 4 to 15 of base.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(element.number >> (8 * (3 - i)));
}

bool containsUuid(const radio::Element& element, const uint8_t uuid[16]) {
  // Searches the element and its nested items at any depth; leaves of other types have no items
  // and give false.
  if (element.type == radio::ElementType::Uuid) {
    uint8_t bytes[16];
    uuidBytes(element, bytes);
    return std::memcmp(bytes, uuid, 16) == 0;
  }
  for (const radio::Element& item : element.items)
    if (containsUuid(item, uuid)) return true;
  return false;
}

// Data1, Data2 and Data3 are written most significant byte first and Data4 as stored. This is the
// byte order uuidBytes produces, so memcmp can compare the two.
void guidBytes(const GUID& guid, uint8_t out[16]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(guid.Data1 >> (8 * (3 - i)));
  out[4] = static_cast<uint8_t>(guid.Data2 >> 8);
  out[5] = static_cast<uint8_t>(guid.Data2);
  out[6] = static_cast<uint8_t>(guid.Data3 >> 8);
  out[7] = static_cast<uint8_t>(guid.Data3);
  std::memcpy(out + 8, guid.Data4, 8);
}

// Call only with s.lock held. A handle not in the set gives null and is never dereferenced.
Lookup* findLookup(HANDLE handle) {
  State& s = state();
  auto* lookup = static_cast<Lookup*>(handle);
  return s.lookups.count(lookup) ? lookup : nullptr;
}

}  // namespace

extern "C" {

int WSALookupServiceBeginA(LPWSAQUERYSETA restrictions, DWORD controlFlags, HANDLE* handle) {
  // dwSize must cover at least a whole WSAQUERYSETA.
  if (!restrictions || !handle || restrictions->dwSize < sizeof(WSAQUERYSETA)) return fail(WSAEFAULT);
  if (restrictions->dwNameSpace != NS_BTH) return fail(WSAEINVAL);
  char counterName[32];
  // The counter name carries the control flags in hex, so each flag combination is counted
  // separately.
  std::snprintf(counterName, sizeof counterName, "lookups 0x%X", controlFlags);
  radio::count(counterName);
  auto lookup = std::make_unique<Lookup>();
  State& s = state();
  // LUP_CONTAINERS asks for the devices in range. Without it, the lookup searches the services of
  // the device named as text in lpszContext.
  if (controlFlags & LUP_CONTAINERS) {
    bool useCache;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      // The cache is copied under the lock, but the inquiry below runs without it. Two lookups can
      // therefore inquire at once, and whichever finishes later sets the cache.
      useCache = s.cached && !(controlFlags & LUP_FLUSHCACHE);
      if (useCache) lookup->found = s.cache;
    }
    if (!useCache) {
      // The unique_ptr frees the lookup on this and every other early return.
      if (!runInquiry(lookup->found)) return fail(WSAENETDOWN);
      std::lock_guard<std::mutex> guard(s.lock);
      s.cache = lookup->found;
      s.cached = true;
    }
  } else {
    lookup->devices = false;
    // A null or malformed context fails with WSAEINVAL before any discovery starts.
    if (!parseAddressText(restrictions->lpszContext, lookup->address)) return fail(WSAEINVAL);
    radio::Records records;
    if (!runDiscovery(lookup->address, records)) return fail(WSAENETDOWN);
    uint8_t wanted[16];
    // Without a service class id every record is kept. With one, a record stays only if some
    // attribute value holds that UUID at any depth.
    if (restrictions->lpServiceClassId) guidBytes(*restrictions->lpServiceClassId, wanted);
    for (const auto& record : records) {
      if (restrictions->lpServiceClassId) {
        bool match = false;
        for (const radio::Attribute& attribute : record->attributes) match = match || containsUuid(attribute.value, wanted);
        if (!match) continue;
      }
      lookup->records.push_back(vork::winsock::encodeRecord(*record));
    }
  }
  std::lock_guard<std::mutex> guard(s.lock);
  *handle = lookup.get();
  // Ownership passes to the set; only WSALookupServiceEnd deletes the lookup.
  s.lookups.insert(lookup.release());
  return 0;
}

int WSALookupServiceNextA(HANDLE handle, DWORD controlFlags, DWORD* bufferLength, LPWSAQUERYSETA results) {
  State& s = state();
  // Held for the whole call, so WSALookupServiceEnd cannot delete the lookup while its entry is
  // being written.
  std::lock_guard<std::mutex> guard(s.lock);
  Lookup* lookup = findLookup(handle);
  if (!lookup) return fail(WSAEINVAL);
  if (!bufferLength) return fail(WSAEFAULT);
  size_t count = lookup->devices ? lookup->found.size() : lookup->records.size();
  // Past the last entry the call fails with WSA_E_NO_MORE, and every later call fails the same
  // way.
  if (lookup->next >= count) return fail(WSA_E_NO_MORE);
  // Everything goes into the caller's buffer after the query set itself.
  size_t need = sizeof(WSAQUERYSETA);
  // Rounds up to a multiple of 8, so each part placed after it starts 8-byte aligned: 126 becomes
  // 128, and 128 stays 128.
  auto align = [](size_t n) { return (n + 7) & ~size_t(7); };
  std::string name;
  std::vector<uint8_t> blob;
  // Addresses come back only for devices; a service lookup ignores LUP_RETURN_ADDR.
  bool withAddress = lookup->devices && (controlFlags & LUP_RETURN_ADDR);
  if (lookup->devices) {
    const FoundDevice& device = lookup->found[lookup->next];
    if (controlFlags & LUP_RETURN_NAME) name = device.name;
    if (controlFlags & LUP_RETURN_BLOB) {
      BTH_DEVICE_INFO info;
      std::memset(&info, 0, sizeof info);
      info.flags = BDIF_ADDRESS | BDIF_COD | BDIF_NAME;
      info.address = toNumber(device.address);
      info.classOfDevice = device.deviceClass;
      // snprintf cuts a long name to fit info.name and always ends it with a NUL.
      std::snprintf(info.name, sizeof info.name, "%s", device.name.c_str());
      blob.assign(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + sizeof info);
    }
  } else if (controlFlags & LUP_RETURN_BLOB) {
    // A service entry's blob is that record's SDP bytes, unchanged.
    blob = lookup->records[lookup->next];
  }
  // Offsets are measured from the start of the caller's buffer. Every part lies after the query
  // set, so an offset of 0 means the part is absent.
  size_t nameAt = 0, csAt = 0, sockAt = 0, blobAt = 0, blobDataAt = 0;
  // If the query set took 120 bytes, a name "Phone" would sit at 120 and need would become
  // align(126) = 128, where a CSADDR_INFO would start.
  if ((controlFlags & LUP_RETURN_NAME) && lookup->devices) {
    nameAt = need;
    need = align(need + name.size() + 1);
  }
  if (withAddress) {
    csAt = need;
    need = align(need + sizeof(CSADDR_INFO));
    sockAt = need;
    // Two addresses follow: the local one, left zero apart from its family, and the remote
    // device's.
    need = align(need + 2 * sizeof(SOCKADDR_BTH));
  }
  if (controlFlags & LUP_RETURN_BLOB) {
    blobAt = need;
    need = align(need + sizeof(BLOB));
    blobDataAt = need;
    // The blob bytes come last and are not padded.
    need += blob.size();
  }
  // When the buffer is missing or short, the needed size goes back in bufferLength and next is not
  // advanced, so a retry with that size gets the same entry.
  if (!results || *bufferLength < need) {
    *bufferLength = static_cast<DWORD>(need);
    return fail(WSAEFAULT);
  }
  auto* base = reinterpret_cast<uint8_t*>(results);
  // The whole used area is zeroed, so pointers and counts not set below stay null and zero.
  std::memset(base, 0, need);
  results->dwSize = sizeof(WSAQUERYSETA);
  results->dwNameSpace = NS_BTH;
  if (nameAt) {
    std::memcpy(base + nameAt, name.c_str(), name.size() + 1);
    // All pointers point into the caller's buffer, so the results stay valid only as long as that
    // buffer does.
    results->lpszServiceInstanceName = reinterpret_cast<LPSTR>(base + nameAt);
  }
  if (withAddress) {
    auto* cs = reinterpret_cast<CSADDR_INFO*>(base + csAt);
    auto* addresses = reinterpret_cast<SOCKADDR_BTH*>(base + sockAt);
    addresses[0].addressFamily = AF_BTH;
    addresses[1].addressFamily = AF_BTH;
    addresses[1].btAddr = toNumber(lookup->found[lookup->next].address);
    cs->LocalAddr.lpSockaddr = reinterpret_cast<LPSOCKADDR>(&addresses[0]);
    cs->LocalAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
    cs->RemoteAddr.lpSockaddr = reinterpret_cast<LPSOCKADDR>(&addresses[1]);
    cs->RemoteAddr.iSockaddrLength = sizeof(SOCKADDR_BTH);
    cs->iSocketType = SOCK_STREAM;
    cs->iProtocol = BTHPROTO_RFCOMM;
    results->dwNumberOfCsAddrs = 1;
    results->lpcsaBuffer = cs;
  }
  if (blobAt) {
    auto* b = reinterpret_cast<BLOB*>(base + blobAt);
    b->cbSize = static_cast<ULONG>(blob.size());
    b->pBlobData = base + blobDataAt;
    if (!blob.empty()) std::memcpy(base + blobDataAt, blob.data(), blob.size());
    results->lpBlob = b;
  }
  // Advanced only after the entry has been written out.
  ++lookup->next;
  return 0;
}

int WSALookupServiceEnd(HANDLE handle) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  Lookup* lookup = findLookup(handle);
  if (!lookup) return fail(WSAEINVAL);
  // Once erased, the handle is no longer found, so a second End with it fails with WSAEINVAL.
  s.lookups.erase(lookup);
  delete lookup;
  return 0;
}

int WSASetServiceA(LPWSAQUERYSETA registration, WSAESETSERVICEOP operation, DWORD controlFlags) {
  (void)controlFlags;
  // lpBlob must point at a BTH_SET_SERVICE whose record bytes follow it inside the same blob.
  if (!registration || registration->dwSize < sizeof(WSAQUERYSETA) || !registration->lpBlob ||
      !registration->lpBlob->pBlobData)
    return fail(WSAEFAULT);
  if (registration->dwNameSpace != NS_BTH) return fail(WSAEINVAL);
  const BLOB& blob = *registration->lpBlob;
  // The fixed part ends where pRecord starts; a cbSize smaller than that cannot hold the
  // structure.
  constexpr size_t header = offsetof(BTH_SET_SERVICE, pRecord);
  if (blob.cbSize < header) return fail(WSAEINVAL);
  auto* set = reinterpret_cast<BTH_SET_SERVICE*>(blob.pBlobData);
  // Checked for every operation, because registration writes through it and withdrawal reads the
  // id from it.
  if (!set->pRecordHandle) return fail(WSAEFAULT);
  State& s = state();
  if (operation == RNRSERVICE_REGISTER) {
    if (!set->pSdpVersion || *set->pSdpVersion != BTH_SDP_VERSION) return fail(WSAEINVAL);
    // The record may not run past the blob: with a 100-byte blob and a 40-byte fixed part, at most
    // 60 record bytes are accepted.
    if (set->ulRecordLength > blob.cbSize - header) return fail(WSAEINVAL);
    radio::ServiceRecord record;
    // Bytes that decodeRecord rejects fail with WSAEINVAL, and nothing is published.
    if (!vork::winsock::decodeRecord(set->pRecord, set->ulRecordLength, record)) return fail(WSAEINVAL);
    int id = radio::newRecordId();
    // Publishing under a fresh id makes the record visible; the same id goes back to the caller as
    // the handle's value.
    radio::publish(id, std::make_shared<const radio::ServiceRecord>(std::move(record)));
    std::lock_guard<std::mutex> guard(s.lock);
    s.registered.insert(id);
    *set->pRecordHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id));
    return 0;
  }
  if (operation == RNRSERVICE_DELETE || operation == RNRSERVICE_DEREGISTER) {
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(*set->pRecordHandle));
    {
      std::lock_guard<std::mutex> guard(s.lock);
      // Only ids registered here by this process can be withdrawn. Any other id, or one already
      // withdrawn, gives WSASERVICE_NOT_FOUND.
      if (!s.registered.erase(id)) return fail(WSASERVICE_NOT_FOUND);
    }
    // Publishing null under the id withdraws the record.
    radio::publish(id, nullptr);
    return 0;
  }
  return fail(WSAEINVAL);
}

int WSAAddressToStringA(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOA protocolInfo, LPSTR text,
                        DWORD* textLength) {
  (void)protocolInfo;
  if (!address || !textLength) return fail(WSAEFAULT);
  if (addressLength < sizeof(SOCKADDR_BTH)) return fail(WSAEFAULT);
  SOCKADDR_BTH bth;
  // Only the first sizeof(SOCKADDR_BTH) bytes are read, into a local copy.
  std::memcpy(&bth, address, sizeof bth);
  if (bth.addressFamily != AF_BTH) return fail(WSAEINVAL);
  char formatted[32];
  // Bytes are printed from bits 47 to 40 down to bits 7 to 0. btAddr 0x0A1B2C3D4E5F gives
  // "(0A:1B:2C:3D:4E:5F)", 19 characters, which parseAddressText reads back.
  int n = std::snprintf(formatted, sizeof formatted, "(%02X:%02X:%02X:%02X:%02X:%02X)",
                        static_cast<unsigned>(bth.btAddr >> 40 & 0xFF), static_cast<unsigned>(bth.btAddr >> 32 & 0xFF),
                        static_cast<unsigned>(bth.btAddr >> 24 & 0xFF), static_cast<unsigned>(bth.btAddr >> 16 & 0xFF),
                        static_cast<unsigned>(bth.btAddr >> 8 & 0xFF), static_cast<unsigned>(bth.btAddr & 0xFF));
  // The text needs n + 1 = 20 bytes with its NUL. When text is null or too short, the needed
  // length is written back and nothing is copied.
  if (!text || *textLength < static_cast<DWORD>(n + 1)) {
    *textLength = static_cast<DWORD>(n + 1);
    return fail(WSAEFAULT);
  }
  std::memcpy(text, formatted, static_cast<size_t>(n) + 1);
  *textLength = static_cast<DWORD>(n + 1);
  return 0;
}

}  // extern "C"
