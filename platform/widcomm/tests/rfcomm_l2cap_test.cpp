// The SDK's connections and local records: channel and PSM assignment, the order of the port
// notifications, closing from a notification, and records decoded from attribute bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "BtSdkCE.h"
#include "vork/control.h"
#include "vork/radio_control.h"

namespace {

// Polls up to 400 times at 5 ms intervals, about two seconds. A final check after the loop counts
// a condition that turned true during the last sleep.
template <typename F> bool eventually(F f) {
  for (int i = 0; i < 400; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// The GUIDs differ only in Data1, so distinct n give distinct GUIDs.
GUID guid(DWORD n) { return GUID{n, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }

BD_ADDR meter = {0x00, 0x0A, 0x3A, 0x11, 0x22, 0x33};

// Copies the published records into an 8192-byte buffer and returns the text up to its first NUL.
std::string published() {
  char text[8192];
  VorkRadio_PublishedRecords(text, sizeof text);
  return text;
}

TEST(SdkAssignments, ChannelsAndPsms) {
  GUID a = guid(1), b = guid(2);
  CRfCommIf first, second, same, any, bad;
  // A channel held under one GUID is refused to another GUID but shared with the same GUID. A
  // value of 0 asks for any free channel other than a held one.
  EXPECT_TRUE(first.AssignScnValue(&a, 7));
  EXPECT_FALSE(second.AssignScnValue(&b, 7)) << "held under another GUID";
  EXPECT_TRUE(same.AssignScnValue(&a, 7)) << "the same GUID shares it";
  EXPECT_FALSE(bad.AssignScnValue(&b, 31));
  EXPECT_TRUE(any.AssignScnValue(&b, 0));
  EXPECT_NE(7, any.GetScn());
  EXPECT_GE(any.GetScn(), 1);
  {
    CRfCommIf gone;
    ASSERT_TRUE(gone.AssignScnValue(&b, 20));
  }
  // Destroying gone released channel 20.
  EXPECT_TRUE(second.AssignScnValue(&b, 20)) << "free again once its interface went";

  CL2CapIf p1, p2, p3, p4;
  // A PSM is refused if it is held, even, or has bit 8 set. With 0x1001 held, asking for 0 gives
  // 0x1003, the next odd value with bit 8 clear.
  EXPECT_TRUE(p1.AssignPsmValue(&a, 0x1001));
  EXPECT_FALSE(p2.AssignPsmValue(&b, 0x1001));
  EXPECT_FALSE(p2.AssignPsmValue(&b, 0x1002)) << "even";
  EXPECT_FALSE(p2.AssignPsmValue(&b, 0x1101)) << "bit 8 set";
  EXPECT_TRUE(p3.AssignPsmValue(&b, 0));
  EXPECT_EQ(0x1003, p3.GetPsm());
  EXPECT_TRUE(p4.Register() == FALSE) << "nothing to register without a PSM";
}

// Counts connected and remote-disconnected notifications, so that eventually can wait for either
// one.
struct Conn : CL2CapConn {
  std::atomic<int> connected{0}, lost{0};
  void OnConnected() override { ++connected; }
  void OnRemoteDisconnected(UINT16) override { ++lost; }
};

// A handheld that offers a service on a PSM can still connect to the same PSM on a peer (two
// handhelds running the same application): the client's interface names the PSM without
// holding it, and only listening needs it held.
TEST(SdkAssignments, AnOutgoingConnectionMayNameAPsmALocalServiceHolds) {
  ASSERT_EQ(0, VorkRadio_Configure("device 00:0A:3A:11:22:33\nl2cap 0x1001 accept\n"));
  GUID service = guid(10), client = guid(11);
  CL2CapIf held, named;
  ASSERT_TRUE(held.AssignPsmValue(&service, 0x1001));
  ASSERT_TRUE(held.Register());
  Conn listener;
  ASSERT_TRUE(listener.Listen(&held));

  // The assignment is refused, yet GetPsm still reports 0x1001. That lets named address the peer's
  // 0x1001 in Connect even though it may not register or listen there.
  EXPECT_FALSE(named.AssignPsmValue(&client, 0x1001)) << "the PSM stays the local service's";
  EXPECT_EQ(0x1001, named.GetPsm());
  EXPECT_FALSE(named.Register());
  Conn second;
  EXPECT_FALSE(second.Listen(&named)) << "no second listener on a PSM another service holds";
  Conn outgoing;
  ASSERT_TRUE(outgoing.Connect(&named, meter, 672));
  // Waits for either outcome, so a failed connection shows up as connected being 0 rather than as
  // a timeout.
  ASSERT_TRUE(eventually([&] { return outgoing.connected + outgoing.lost > 0; }));
  EXPECT_EQ(1, outgoing.connected.load());
  outgoing.Disconnect();
  listener.Disconnect();

  CL2CapIf next;
  EXPECT_TRUE(next.AssignPsmValue(&client, 0x1003)) << "a refused interface holds nothing";
  VorkRadio_UseFile();
}

// Records the port's notifications in order.
struct Port : CRfCommPort {
  // Notifications append to log while the test reads it through text(), so every access takes
  // lock.
  std::mutex lock;
  std::string log;
  bool closeOnLoss = false;
  void OnDataReceived(void* data, UINT16 length) override {
    std::lock_guard<std::mutex> guard(lock);
    log += "data:" + std::string(static_cast<char*>(data), length) + " ";
  }
  void OnEventReceived(UINT32 event) override {
    // Closed before the loss is noted, so that a test that sees the note sees the port closed.
    if ((event & PORT_EV_CONNECT_ERR) && closeOnLoss) Close();
    std::lock_guard<std::mutex> guard(lock);
    if (event & PORT_EV_CONNECTED) log += "connected ";
    if (event & PORT_EV_CONNECT_ERR) log += "error ";
    if (event & PORT_EV_TXEMPTY) log += "txempty ";
  }
  // Returns a copy taken under the lock, so the caller can search it without holding the lock.
  std::string text() {
    std::lock_guard<std::mutex> guard(lock);
    return log;
  }
};

TEST(SdkRfcomm, ConnectedComesBeforeDataAndALossMayCloseFromItsNotification) {
  // Channel 3 accepts and sends "hi"; channel 4 refuses. After the two-byte write below, the test
  // waits for the connection's loss to be reported as an error event.
  ASSERT_EQ(0, VorkRadio_Configure("device 00:0A:3A:11:22:33\nrfcomm 3 accept\nsend \"hi\"\necho\ndrop bytes 2\n"
                                   "rfcomm 4 refuse\n"));
  Port port;
  port.closeOnLoss = true;
  ASSERT_EQ(CRfCommPort::SUCCESS, port.OpenClient(3, meter, 1000));
  // A port that is already open refuses a second open without touching the first connection.
  EXPECT_EQ(CRfCommPort::ALREADY_OPENED, port.OpenClient(3, meter, 1000));
  ASSERT_TRUE(eventually([&] { return port.text().find("data:hi") != std::string::npos; }));
  // The log starts with these words, which shows that the connected event was delivered before the
  // first data.
  EXPECT_EQ(0u, port.text().find("connected data:hi")) << port.text();
  BD_ADDR remote = {};
  EXPECT_TRUE(port.IsConnected(&remote));
  EXPECT_EQ(0, std::memcmp(remote, meter, 6));
  UINT16 written = 0;
  EXPECT_EQ(CRfCommPort::SUCCESS, port.Write(const_cast<char*>("ok"), 2, &written));
  EXPECT_EQ(2, written);
  ASSERT_TRUE(eventually([&] { return port.text().find("error") != std::string::npos; })) << port.text();
  // Because closeOnLoss is set, the error notification closed the port. From then on IsConnected
  // is false and Write returns NOT_CONNECTED.
  EXPECT_FALSE(port.IsConnected(nullptr)) << "closed from its own notification";
  EXPECT_EQ(CRfCommPort::NOT_CONNECTED, port.Write(const_cast<char*>("x"), 1, &written));

  Port refused;
  ASSERT_EQ(CRfCommPort::SUCCESS, refused.OpenClient(4, meter, 1000));
  // The refusal is not seen by OpenClient, which succeeds. It arrives only as the error event, and
  // the log then holds exactly "error ".
  ASSERT_TRUE(eventually([&] { return refused.text() == "error "; })) << refused.text();
  BD_ADDR nowhere = {1, 2, 3, 4, 5, 6};
  Port absent;
  // Unlike a refusal, an address with no device behind it fails in OpenClient itself.
  EXPECT_NE(CRfCommPort::SUCCESS, absent.OpenClient(4, nowhere, 1000));
  VorkRadio_UseFile();
}

TEST(SdkRecords, AttributesAreDecodedAndBrokenOnesRefused) {
  size_t before = published().size();
  {
    CSdpService service;
    GUID serial = {0x00001101, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    // The GUID's fields, printed in order, appear as the uuid128 of attribute 0x0001.
    EXPECT_EQ(SDP_OK, service.AddServiceClassIdList(1, &serial));
    UINT8 sequence[] = {0x35, 0x03, 0x19, 0x01, 0x00, 0x08, 0x05};  // ( ( uuid16:0100 ) u8:5 )
    EXPECT_EQ(SDP_OK, service.AddAttribute(4, DATA_ELE_SEQ_DESC_TYPE, sizeof sequence, sequence));
    UINT8 text[] = {'M', 'e', 't', 'e', 'r'};
    EXPECT_EQ(SDP_OK, service.AddAttribute(0x100, TEXT_STR_DESC_TYPE, sizeof text, text));
    UINT8 number[] = {0x12, 0x34};
    EXPECT_EQ(SDP_OK, service.AddAttribute(0x200, UINT_DESC_TYPE, 2, number));
    UINT8 broken[] = {0x35, 0x09, 0x19};  // a sequence longer than its bytes
    // AddAttribute refuses a sequence that overruns its bytes, a UINT of length 3, and the unknown
    // type 42, and none of them is published.
    EXPECT_NE(SDP_OK, service.AddAttribute(0x201, DATA_ELE_SEQ_DESC_TYPE, sizeof broken, broken));
    EXPECT_NE(SDP_OK, service.AddAttribute(0x202, UINT_DESC_TYPE, 3, number));
    EXPECT_NE(SDP_OK, service.AddAttribute(0x203, 42, 2, number));
    EXPECT_EQ(SDP_OK, service.MakePublicBrowseable());
    std::string text_ = published();
    EXPECT_NE(std::string::npos, text_.find("attribute 0x0001 ( uuid128:00001101-0000-1000-8000-00805F9B34FB )"));
    // The bytes 0x12, 0x34 read most significant first give u16:0x1234 below.
    EXPECT_NE(std::string::npos, text_.find("attribute 0x0004 ( ( uuid16:100 ) u8:0x5 )")) << text_;
    EXPECT_NE(std::string::npos, text_.find("attribute 0x0100 text:\"Meter\""));
    EXPECT_NE(std::string::npos, text_.find("attribute 0x0200 u16:0x1234"));
    EXPECT_EQ(std::string::npos, text_.find("attribute 0x0201"));
    // MakePublicBrowseable shows up as attribute 0x0005.
    EXPECT_NE(std::string::npos, text_.find("attribute 0x0005 ( uuid16:1002 )"));
  }
  EXPECT_EQ(before, published().size()) << "the destructor withdraws the record";
}

TEST(SdkBonds, PinsAndBonds) {
  ASSERT_EQ(0, VorkRadio_Configure("device 00:0A:3A:11:22:33\npin \"1234\"\n"));
  CBtIf stack;
  // Wrong PIN fails; right PIN bonds. Once bonded, Bond reports ALREADY_BONDED whatever the PIN.
  // UnBond succeeds once, then fails, and an unknown address cannot bond.
  WCHAR wrong[] = u"0000";
  WCHAR right[] = u"1234";
  EXPECT_EQ(FAIL, stack.Bond(meter, wrong));
  EXPECT_EQ(SUCCESS, stack.Bond(meter, right));
  EXPECT_EQ(ALREADY_BONDED, stack.Bond(meter, wrong));
  EXPECT_TRUE(stack.UnBond(meter));
  EXPECT_FALSE(stack.UnBond(meter));
  BD_ADDR nowhere = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(FAIL, stack.Bond(nowhere, right));
  stack.StopNotifications();
  VorkRadio_UseFile();
}

}  // namespace
