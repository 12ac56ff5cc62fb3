// Winsock with the Bluetooth address family and the radio functions over a configured air:
// records as SDP bytes, device and service lookups, RFCOMM sockets to scripted peers, local
// records, security options and pairing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bluetoothapis.h"
#include "sdp_bytes.h"
#include "vork/radio.h"
#include "vork/radio_control.h"
#include "ws2bth.h"

namespace radio = vork::radio;

namespace {

// The scripted air for every fixture test. It sets the local radio's address and name and the
// inquiry and discovery times. It lists two devices. The meter has a pin, two service records and
// three channels: 3 accepts and echoes, 4 refuses, and 6 accepts only after a delay far longer
// than the close-during-connect case waits. The bare device has no records; it connects in on
// channel 2 once that channel listens, sends a greeting and echoes.
const char* const kAir = R"(
local 00:0B:0D:00:00:01 "Desk PC"
inquiry complete 300
discovery complete 20
device 00:0A:3A:58:1C:07 "Brelna Meter 7" class 1F0500 after 50
pin "1234"
service
attribute 0x0001 ( uuid16:0x1101 )
attribute 0x0004 ( ( uuid16:0x0100 ) ( uuid16:0x0003 u8:3 ) )
attribute 0x0100 text:"Meter serial port"
service
attribute 0x0001 ( uuid128:00001234-0000-1000-8000-00805F9B34FB )
attribute 0x0004 ( ( uuid16:0x0100 u16:0x1001 ) )
rfcomm 3 accept after 10
echo
rfcomm 4 refuse
rfcomm 6 accept after 100000
device 00:0A:3A:00:00:02 "Bare" class 000104 after 80
incoming rfcomm 2 after 30
send "hello desk"
echo
)";

// Writes one DWORD switch under HKLM Substitute\Bluetooth; the cases below show the library
// honouring these switches. ASSERT_EQ returns from this void function on failure, so the value is
// then never written.
void setDword(const char16_t* name, DWORD value) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Substitute\\Bluetooth", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// Gives each test a freshly configured air, zeroed counters and Winsock started. Only
// RefuseSecurity and FailWinsock are reset here; NoRadio and RefuseDiscovery are restored by
// RadioFunctions itself.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, VorkRadio_Configure(kAir));
    // Counters are cleared after configuring, so the counts a test checks start from zero at its
    // own first call.
    VorkRadio_ResetCounters();
    setDword(u"RefuseSecurity", 0);
    // This must come before WSAStartup below: SecurityOptionsAndProtocolInformation leaves
    // FailWinsock at 1, which would make the next startup fail with WSASYSNOTREADY.
    setDword(u"FailWinsock", 0);
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
  }

  // Zeroing first leaves every field but family, address and port at zero, so only the device and
  // channel steer connect and bind.
  static SOCKADDR_BTH address(BTH_ADDR device, ULONG port) {
    SOCKADDR_BTH a;
    std::memset(&a, 0, sizeof a);
    a.addressFamily = AF_BTH;
    a.btAddr = device;
    a.port = port;
    return a;
  }

  static SOCKET rfcomm() { return socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM); }

  // Every result of a lookup, each as the query set followed by its data.
  static std::vector<std::vector<uint8_t>> results(HANDLE lookup, DWORD flags) {
    std::vector<std::vector<uint8_t>> all;
    all.reserve(64);
    while (true) {
      // A fresh buffer for each result, because a returned query set points into the buffer it was
      // written to; reusing one buffer would overwrite earlier results.
      std::vector<uint8_t> buffer(4096);
      DWORD length = static_cast<DWORD>(buffer.size());
      // Any failure ends the loop. Only WSA_E_NO_MORE counts as a normal end; any other error is
      // reported but still returns what was gathered.
      if (WSALookupServiceNextA(lookup, flags, &length, reinterpret_cast<WSAQUERYSETA*>(buffer.data())) != 0) {
        EXPECT_EQ(WSA_E_NO_MORE, WSAGetLastError());
        return all;
      }
      all.push_back(std::move(buffer));  // moved, so the pointers inside stay good
    }
  }
};

// The kAir device address 00:0A:3A:58:1C:07 read as a 48-bit number, first octet highest; kBare is
// built the same way.
constexpr BTH_ADDR kMeter = 0x000A3A581C07ull;
constexpr BTH_ADDR kBare = 0x000A3A000002ull;

TEST(SdpBytes, RecordsSurviveEncodingAndBadBytesAreRefused) {
  radio::Air air = radio::parseAir(
      "device 00:00:00:00:00:09\nservice\n"
      "attribute 0x0001 ( uuid16:0x1101 uuid32:0x00011101 uuid128:00001101-0000-1000-8000-00805F9B34FB )\n"
      "attribute 0x0004 ( ( uuid16:0x0100 ) ( uuid16:0x0003 u8:30 ) )\n"
      "attribute 0x0005 ( i8:-1 i16:-2 i32:-3 i64:-4 u16:65535 u32:0xFFFFFFFF u64:0x0102030405060708 bool:true )\n"
      "attribute 0x0100 text:\"Meter\"\n",
      nullptr);
  // The only device's first record, holding every element kind the parser accepts, in one record.
  const radio::ServiceRecord& record = *air.devices.at(0).records.at(0);
  std::vector<uint8_t> bytes = vork::winsock::encodeRecord(record);
  radio::ServiceRecord back;
  ASSERT_TRUE(vork::winsock::decodeRecord(bytes.data(), bytes.size(), back));
  EXPECT_EQ(radio::recordText(record), radio::recordText(back));
  // Re-encoding the decoded record must give the same bytes, so the encoding of a record is
  // deterministic.
  EXPECT_EQ(bytes, vork::winsock::encodeRecord(back));
  // A long text takes a 16-bit length.
  radio::ServiceRecord big;
  big.attributes.push_back({0x100, {radio::ElementType::Text, 300, 0, std::vector<uint8_t>(300, 'x'), {}}});
  bytes = vork::winsock::encodeRecord(big);
  // Traced: the content is 3 bytes of id plus 3 of text header plus 300 of text, 306 bytes, over
  // 255, so the outer sequence header takes 3 bytes (0-2). The id 0x09 0x01 0x00 fills 3-5, and
  // the text header sits at 6. 0x26 is SDP type 4 (text) shifted by three, with size index 6
  // (16-bit length).
  EXPECT_EQ(0x26, bytes[6]);
  ASSERT_TRUE(vork::winsock::decodeRecord(bytes.data(), bytes.size(), back));
  EXPECT_EQ(300u, back.attributes.at(0).value.bytes.size());

  // Each entry breaks one rule. 0x08 is an 8-bit unsigned element where a 16-bit id (0x09) is
  // required, and ids must ascend.
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                        // nothing
      {0x35, 0x03, 0x09, 0x00, 0x01},            // id without a value
      {0x35, 0x05, 0x09, 0x00, 0x01, 0x08},      // value cut short
      {0x35, 0x04, 0x08, 0x01, 0x08, 0x01},      // 8-bit id
      {0x35, 0x0A, 0x09, 0x00, 0x02, 0x08, 0x01, 0x09, 0x00, 0x01, 0x08, 0x01},  // ids out of order
      {0x35, 0x09, 0x09, 0x00, 0x01, 0x35, 0x09, 0x08, 0x01},  // inner sequence beyond its outer
      {0x35, 0x02, 0x09, 0x00},                  // id cut short
      {0x08, 0x01},                              // not a sequence
      {0x35, 0x05, 0x09, 0x00, 0x01, 0x08, 0x01, 0x00},  // bytes after the record
  };
  // The size is streamed so a failing entry can be told apart.
  for (const auto& b : bad) EXPECT_FALSE(vork::winsock::decodeRecord(b.data(), b.size(), back)) << b.size();
}

TEST_F(WinsockTest, DeviceLookupGivesNamesClassesAndAddressesAndKeepsItsCache) {
  WSAQUERYSETA query;
  std::memset(&query, 0, sizeof query);
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  HANDLE lookup;
  // The counter keys lookups by their exact flags in hex, so this shows the flags reached the
  // radio unchanged.
  ASSERT_EQ(0, WSALookupServiceBeginA(&query, 0x3312, &lookup));
  EXPECT_EQ(1, VorkRadio_Counter("inquiries"));
  EXPECT_EQ(1, VorkRadio_Counter("lookups 0x3312"));
  auto found = results(lookup, 0x310);
  ASSERT_EQ(0, WSALookupServiceEnd(lookup));
  ASSERT_EQ(2u, found.size());
  // The meter is expected first, in the order kAir lists the devices.
  auto* first = reinterpret_cast<WSAQUERYSETA*>(found[0].data());
  EXPECT_STREQ("Brelna Meter 7", first->lpszServiceInstanceName);
  ASSERT_NE(nullptr, first->lpBlob);
  auto* info = reinterpret_cast<BTH_DEVICE_INFO*>(first->lpBlob->pBlobData);
  // In BTH_DEVICE_INFO the flags take 4 bytes, the 8-byte address aligns to offset 8, the class of
  // device sits at 16 and the name at 20.
  EXPECT_EQ(0x1F0500u, *reinterpret_cast<ULONG*>(first->lpBlob->pBlobData + 16));
  EXPECT_STREQ("Brelna Meter 7", reinterpret_cast<char*>(first->lpBlob->pBlobData + 20));
  EXPECT_EQ(kMeter, info->address);
  ASSERT_EQ(1u, first->dwNumberOfCsAddrs);
  char text[256];
  DWORD length = sizeof text;
  ASSERT_EQ(0, WSAAddressToStringA(first->lpcsaBuffer->RemoteAddr.lpSockaddr, sizeof(SOCKADDR_BTH), nullptr, text, &length));
  EXPECT_STREQ("(00:0A:3A:58:1C:07)", text);
  // 19 characters, the 17 of the address plus two parentheses, and the terminator make 20.
  EXPECT_EQ(20u, length);
  length = 5;
  // A 5-byte buffer is refused, and length still reports the 20 needed.
  EXPECT_EQ(SOCKET_ERROR, WSAAddressToStringA(first->lpcsaBuffer->RemoteAddr.lpSockaddr, sizeof(SOCKADDR_BTH), nullptr, text, &length));
  EXPECT_EQ(20u, length);

  // Without flushing the cache the last inquiry's devices come back at once.
  ASSERT_EQ(0, WSALookupServiceBeginA(&query, 0x2312, &lookup));
  // 0x2312 is 0x3312 without its 0x1000 bit. The inquiry count stays 1, so the devices came from
  // the cache of the last inquiry.
  EXPECT_EQ(1, VorkRadio_Counter("inquiries"));
  EXPECT_EQ(2u, results(lookup, 0x310).size());
  WSALookupServiceEnd(lookup);
  // After the first end the handle is gone; a second end must fail rather than reuse it.
  EXPECT_EQ(SOCKET_ERROR, WSALookupServiceEnd(lookup));

  // A buffer too small is refused with the size it needs; the result stays for the next call.
  ASSERT_EQ(0, WSALookupServiceBeginA(&query, 0x2312, &lookup));
  std::vector<uint8_t> small(sizeof(WSAQUERYSETA));
  length = static_cast<DWORD>(small.size());
  EXPECT_EQ(SOCKET_ERROR, WSALookupServiceNextA(lookup, 0x310, &length, reinterpret_cast<WSAQUERYSETA*>(small.data())));
  EXPECT_EQ(WSAEFAULT, WSAGetLastError());
  // The size asked for covers at least the query set and the device info, plus the name and
  // address data.
  EXPECT_GT(length, sizeof(WSAQUERYSETA) + sizeof(BTH_DEVICE_INFO));
  // Both devices still come back, so the refused call did not use up the first result.
  EXPECT_EQ(2u, results(lookup, 0x310).size());
  WSALookupServiceEnd(lookup);
}

TEST_F(WinsockTest, ServiceLookupGivesEachRecordAsSdpBytes) {
  WSAQUERYSETA query;
  std::memset(&query, 0, sizeof query);
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  // This GUID is the base UUID with 0x0100 as its first field, the UUID both meter records name in
  // attribute 0x0004, so both match. The serial class 0x1101 below is only in the first record,
  // giving one.
  GUID l2cap = {0x00000100, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  query.lpServiceClassId = &l2cap;
  // The context is the device address, accepted both bare and in parentheses; three octets are
  // refused at Begin.
  char context[] = "00:0A:3A:58:1C:07";
  query.lpszContext = context;
  HANDLE lookup;
  ASSERT_EQ(0, WSALookupServiceBeginA(&query, LUP_FLUSHCACHE, &lookup));
  auto found = results(lookup, LUP_RETURN_BLOB);
  WSALookupServiceEnd(lookup);
  ASSERT_EQ(2u, found.size());
  auto* first = reinterpret_cast<WSAQUERYSETA*>(found[0].data());
  radio::ServiceRecord record;
  ASSERT_TRUE(vork::winsock::decodeRecord(first->lpBlob->pBlobData, first->lpBlob->cbSize, record));
  ASSERT_NE(nullptr, record.find(0x100));
  // Attribute 0x100 of the first record is its text, matching the first service in kAir.
  EXPECT_EQ("Meter serial port", std::string(record.find(0x100)->value.bytes.begin(), record.find(0x100)->value.bytes.end()));

  // A class the records do not hold, a device without records, an address that is no address.
  GUID serial = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  query.lpServiceClassId = &serial;
  ASSERT_EQ(0, WSALookupServiceBeginA(&query, LUP_FLUSHCACHE, &lookup));
  EXPECT_EQ(1u, results(lookup, LUP_RETURN_BLOB).size());
  WSALookupServiceEnd(lookup);
  char bare[] = "(00:0A:3A:00:00:02)";
  query.lpszContext = bare;
  ASSERT_EQ(0, WSALookupServiceBeginA(&query, LUP_FLUSHCACHE, &lookup));
  EXPECT_EQ(0u, results(lookup, LUP_RETURN_BLOB).size());
  WSALookupServiceEnd(lookup);
  char junk[] = "00:0A:3A";
  query.lpszContext = junk;
  EXPECT_EQ(SOCKET_ERROR, WSALookupServiceBeginA(&query, LUP_FLUSHCACHE, &lookup));

  // This replaces the air for the rest of the test, so discovery fails; SetUp configures kAir
  // again for the next test.
  ASSERT_EQ(0, VorkRadio_Configure("discovery fail\n"));
  query.lpszContext = context;
  EXPECT_EQ(SOCKET_ERROR, WSALookupServiceBeginA(&query, LUP_FLUSHCACHE, &lookup));
}

TEST_F(WinsockTest, ConnectSendsAndReceivesOverTheAir) {
  SOCKET s = rfcomm();
  ASSERT_NE(INVALID_SOCKET, s);
  // Channel 3 accepts and echoes everything back.
  SOCKADDR_BTH peer = address(kMeter, 3);
  ASSERT_EQ(0, connect(s, reinterpret_cast<SOCKADDR*>(&peer), sizeof peer));
  std::vector<char> data(300000);
  // The i*7 pattern, truncated to char, makes the echoed bytes checkable in order rather than all
  // alike.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::vector<char> back;
  // The reader drains the echo while send is still running. It stops at the full count, or at an
  // error or close, so a broken link ends the thread and the comparison then fails.
  std::thread reader([&] {
    char buffer[4096];
    while (back.size() < data.size()) {
      int n = recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      back.insert(back.end(), buffer, buffer + n);
    }
  });
  // All 300000 bytes are expected to be taken by a single send call.
  EXPECT_EQ(static_cast<int>(data.size()), send(s, data.data(), static_cast<int>(data.size()), 0));
  reader.join();
  EXPECT_EQ(data, back);
  SOCKADDR_BTH name;
  int length = sizeof name;
  ASSERT_EQ(0, getpeername(s, reinterpret_cast<SOCKADDR*>(&name), &length));
  // The address record is packed, as on the device: its fields are compared as copies.
  EXPECT_EQ(kMeter, BTH_ADDR{name.btAddr});
  EXPECT_EQ(0, closesocket(s));
  // The first close frees the socket; closing it again, or sending on it, fails with WSAENOTSOCK.
  EXPECT_EQ(SOCKET_ERROR, closesocket(s));
  EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
  EXPECT_EQ(SOCKET_ERROR, send(s, data.data(), 1, 0));
}

TEST_F(WinsockTest, ConnectFailuresAndACloseDuringTheConnect) {
  struct Case {
    BTH_ADDR device;
    ULONG port;
    int error;
  } cases[] = {{kMeter, 4, WSAECONNREFUSED}, {kMeter, 9, WSAECONNREFUSED}, {0x112233445566ull, 3, WSAETIMEDOUT},
               {kMeter, 0, WSAEINVAL}, {kMeter, 31, WSAEINVAL}};
  for (const Case& c : cases) {
    SOCKET s = rfcomm();
    SOCKADDR_BTH peer = address(c.device, c.port);
    EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<SOCKADDR*>(&peer), sizeof peer)) << c.port;
    EXPECT_EQ(c.error, WSAGetLastError()) << c.port;
    closesocket(s);
  }
  // A connect that would take long ends when another thread closes the socket.
  SOCKET s = rfcomm();
  // The socket is copied into the thread. After 100 ms the channel 6 connect is still waiting for
  // its long accept delay, so the close interrupts it with WSAEINTR.
  std::thread closer([s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closesocket(s);
  });
  SOCKADDR_BTH slow = address(kMeter, 6);
  EXPECT_EQ(SOCKET_ERROR, connect(s, reinterpret_cast<SOCKADDR*>(&slow), sizeof slow));
  EXPECT_EQ(WSAEINTR, WSAGetLastError());
  closer.join();
  // Other families and protocols are not offered.
  EXPECT_EQ(INVALID_SOCKET, socket(2, SOCK_STREAM, 0));
  EXPECT_EQ(INVALID_SOCKET, socket(AF_BTH, SOCK_STREAM, BTHPROTO_L2CAP));
}

TEST_F(WinsockTest, BindPicksAFreeChannelAndAcceptTakesAnIncomingLink) {
  SOCKET first = rfcomm(), second = rfcomm(), third = rfcomm();
  SOCKADDR_BTH any = address(0, BT_PORT_ANY);
  ASSERT_EQ(0, bind(first, reinterpret_cast<SOCKADDR*>(&any), sizeof any));
  ASSERT_EQ(0, bind(second, reinterpret_cast<SOCKADDR*>(&any), sizeof any));
  SOCKADDR_BTH name;
  int length = sizeof name;
  ASSERT_EQ(0, getsockname(first, reinterpret_cast<SOCKADDR*>(&name), &length));
  // Bind with BT_PORT_ANY hands out the lowest free channel in bind order: 1 to the first socket,
  // 2 to the second.
  EXPECT_EQ(1u, ULONG{name.port});
  // The bound address is the local radio from kAir's local line, not the zero the bind passed.
  EXPECT_EQ(0x000B0D000001ull, BTH_ADDR{name.btAddr});
  ASSERT_EQ(0, getsockname(second, reinterpret_cast<SOCKADDR*>(&name), &length));
  EXPECT_EQ(2u, ULONG{name.port});
  SOCKADDR_BTH taken = address(0, 2);
  // An explicit bind to a channel already held fails with WSAEADDRINUSE.
  EXPECT_EQ(SOCKET_ERROR, bind(third, reinterpret_cast<SOCKADDR*>(&taken), sizeof taken));
  EXPECT_EQ(WSAEADDRINUSE, WSAGetLastError());

  // The bare device connects to channel 2 once it listens, says hello and echoes.
  ASSERT_EQ(0, listen(second, 10));
  SOCKADDR_BTH from;
  length = sizeof from;
  SOCKET link = accept(second, reinterpret_cast<SOCKADDR*>(&from), &length);
  ASSERT_NE(INVALID_SOCKET, link);
  EXPECT_EQ(kBare, BTH_ADDR{from.btAddr});
  char buffer[64];
  std::string got;
  // recv may return the 10-byte greeting in parts, so the loop gathers until all 10 are in.
  while (got.size() < 10) {
    int n = recv(link, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, n);
  }
  EXPECT_EQ("hello desk", got);
  closesocket(link);

  // A close of the listening socket ends an accept that waits; its channel is free again.
  std::thread closer([first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    closesocket(first);
  });
  // listen runs before the closer's 50 ms sleep ends, so accept is waiting when the close arrives
  // and returns INVALID_SOCKET.
  ASSERT_EQ(0, listen(first, 10));
  EXPECT_EQ(INVALID_SOCKET, accept(first, nullptr, nullptr));
  closer.join();
  SOCKADDR_BTH one = address(0, 1);
  // The third socket's earlier bind failed, so it is still unbound. Binding it to channel 1 now
  // shows the close freed that channel.
  EXPECT_EQ(0, bind(third, reinterpret_cast<SOCKADDR*>(&one), sizeof one));
  closesocket(second);
  closesocket(third);
}

TEST_F(WinsockTest, SecurityOptionsAndProtocolInformation) {
  SOCKET s = rfcomm();
  ULONG on = 1;
  EXPECT_EQ(0, setsockopt(s, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<char*>(&on), sizeof on));
  EXPECT_EQ(0, setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<char*>(&on), sizeof on));
  setDword(u"RefuseSecurity", 1);
  // RefuseSecurity 1 refuses authentication but still allows encryption; 2 refuses encryption.
  EXPECT_EQ(SOCKET_ERROR, setsockopt(s, SOL_RFCOMM, SO_BTH_AUTHENTICATE, reinterpret_cast<char*>(&on), sizeof on));
  EXPECT_EQ(0, setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<char*>(&on), sizeof on));
  setDword(u"RefuseSecurity", 2);
  EXPECT_EQ(SOCKET_ERROR, setsockopt(s, SOL_RFCOMM, SO_BTH_ENCRYPT, reinterpret_cast<char*>(&on), sizeof on));
  WSAPROTOCOL_INFOA info;
  int length = sizeof info;
  // getsockopt copies the whole record, so its size is pinned at compile time.
  static_assert(sizeof info == 372, "protocol information is 372 bytes");
  ASSERT_EQ(0, getsockopt(s, SOL_SOCKET, SO_PROTOCOL_INFOA, reinterpret_cast<char*>(&info), &length));
  EXPECT_EQ(AF_BTH, info.iAddressFamily);
  EXPECT_EQ(BTHPROTO_RFCOMM, info.iProtocol);
  closesocket(s);
  setDword(u"FailWinsock", 1);
  WSADATA data;
  // Left at 1 here; SetUp sets FailWinsock back to 0 before the next WSAStartup.
  EXPECT_EQ(WSASYSNOTREADY, WSAStartup(MAKEWORD(2, 2), &data));
}

TEST_F(WinsockTest, LocalRecordsAreRegisteredAndDeleted) {
  radio::ServiceRecord record;
  record.attributes.push_back({0x100, {radio::ElementType::Text, 4, 0, {'D', 'e', 's', 'k'}, {}}});
  std::vector<uint8_t> bytes = vork::winsock::encodeRecord(record);
  // The blob is BTH_SET_SERVICE up to its trailing pRecord array, followed by the encoded record.
  std::vector<uint8_t> blob(offsetof(BTH_SET_SERVICE, pRecord) + bytes.size());
  auto* set = reinterpret_cast<BTH_SET_SERVICE*>(blob.data());
  ULONG version = BTH_SDP_VERSION;
  HANDLE handle = nullptr;
  set->pSdpVersion = &version;
  // Registration writes the new record's handle through this pointer.
  set->pRecordHandle = &handle;
  set->ulRecordLength = static_cast<ULONG>(bytes.size());
  std::memcpy(set->pRecord, bytes.data(), bytes.size());
  BLOB b = {static_cast<ULONG>(blob.size()), blob.data()};
  WSAQUERYSETA query;
  std::memset(&query, 0, sizeof query);
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  query.lpBlob = &b;
  ASSERT_EQ(0, WSASetServiceA(&query, RNRSERVICE_REGISTER, 0));
  EXPECT_NE(nullptr, handle);
  char text[4096];
  VorkRadio_PublishedRecords(text, sizeof text);
  EXPECT_NE(std::string::npos, std::string(text).find("Desk"));

  // A record length beyond the blob, and bytes that are no record, are refused.
  b.cbSize = static_cast<ULONG>(blob.size() - 1);
  EXPECT_EQ(SOCKET_ERROR, WSASetServiceA(&query, RNRSERVICE_REGISTER, 0));
  b.cbSize = static_cast<ULONG>(blob.size());
  // 0x08 as the first byte is no sequence, so the bytes decode as no record.
  set->pRecord[0] = 0x08;
  EXPECT_EQ(SOCKET_ERROR, WSASetServiceA(&query, RNRSERVICE_REGISTER, 0));

  // Delete still succeeds with just one record byte left in the blob, so deletion does not need
  // the full record bytes. Deleting a second time fails, because nothing is published.
  b.cbSize = offsetof(BTH_SET_SERVICE, pRecord) + 1;
  ASSERT_EQ(0, WSASetServiceA(&query, RNRSERVICE_DELETE, 0));
  VorkRadio_PublishedRecords(text, sizeof text);
  EXPECT_EQ(std::string::npos, std::string(text).find("Desk"));
  EXPECT_EQ(SOCKET_ERROR, WSASetServiceA(&query, RNRSERVICE_DELETE, 0));
}

TEST_F(WinsockTest, RadioFunctions) {
  BLUETOOTH_FIND_RADIO_PARAMS params = {sizeof params};
  HANDLE radioHandle = nullptr;
  // NoRadio is not reset by SetUp, so it is set here and restored at the end.
  setDword(u"NoRadio", 0);
  HBLUETOOTH_RADIO_FIND find = BluetoothFindFirstRadio(&params, &radioHandle);
  ASSERT_NE(nullptr, find);
  BLUETOOTH_RADIO_INFO info;
  info.dwSize = sizeof info;
  ASSERT_EQ(ERROR_SUCCESS, BluetoothGetRadioInfo(radioHandle, &info));
  EXPECT_EQ(std::u16string(u"Desk PC"), std::u16string(info.szName));
  // Name and address come from kAir's local line.
  EXPECT_EQ(0x000B0D000001ull, info.address.ullLong);
  EXPECT_TRUE(BluetoothFindRadioClose(find));
  setDword(u"NoRadio", 1);
  EXPECT_EQ(nullptr, BluetoothFindFirstRadio(&params, &radioHandle));
  setDword(u"NoRadio", 0);

  // A null radio handle is accepted.
  ASSERT_TRUE(BluetoothEnableDiscovery(nullptr, TRUE));
  EXPECT_TRUE(BluetoothIsDiscoverable(nullptr));
  ASSERT_TRUE(BluetoothEnableDiscovery(nullptr, FALSE));
  EXPECT_FALSE(BluetoothIsDiscoverable(nullptr));
  setDword(u"RefuseDiscovery", 1);
  EXPECT_FALSE(BluetoothEnableDiscovery(nullptr, TRUE));
  setDword(u"RefuseDiscovery", 0);

  BLUETOOTH_DEVICE_INFO device;
  std::memset(&device, 0, sizeof device);
  device.dwSize = sizeof device;
  device.Address.ullLong = kMeter;
  // kAir sets the meter's pin to "1234", so "9999" fails. Once paired, the device can be removed
  // once; a second removal fails.
  EXPECT_NE(ERROR_SUCCESS, BluetoothAuthenticateDevice(nullptr, nullptr, &device, u"9999", 4));
  EXPECT_EQ(ERROR_SUCCESS, BluetoothAuthenticateDevice(nullptr, nullptr, &device, u"1234", 4));
  EXPECT_EQ(ERROR_SUCCESS, BluetoothRemoveDevice(&device.Address));
  EXPECT_NE(ERROR_SUCCESS, BluetoothRemoveDevice(&device.Address));
  device.Address.ullLong = 0x112233445566ull;
  // An address not in kAir fails even with the right pin.
  EXPECT_NE(ERROR_SUCCESS, BluetoothAuthenticateDevice(nullptr, nullptr, &device, u"1234", 4));
}

}  // namespace
