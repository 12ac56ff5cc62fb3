// Links in the air: the peer script grammar, scripted peers, congestion, listening, and live
// radios of other processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vork/control.h"
#include "vork/radio.h"
#include "vork/radio_control.h"

using namespace vork::radio;

namespace {

// The scripted device's address for every Links test. Its six bytes are the same as the scripts'
// "device 00:0A:3A:11:22:33" line, so connectNow's default target reaches that scripted peer.
const Address kMeter = [] {
  Address a;
  const uint8_t bytes[6] = {0x00, 0x0A, 0x3A, 0x11, 0x22, 0x33};
  std::copy(bytes, bytes + 6, a.bytes);
  return a;
}();

// What a link delivered, collected from its handlers.
struct Collected {
  // The handlers run on the link's threads while the test thread sits in await. Each handler
  // therefore changes a field only under this lock and notifies changed afterwards.
  std::mutex lock;
  std::condition_variable changed;
  // Received bytes are appended in arrival order, so a test compares the whole stream. For
  // example, "hi" followed by the answer "12.5\n" reads "hi12.5\n".
  std::string data;
  int ended = 0;
  // congestion(true) and congestion(false) are counted apart. sentWrites adds up the write counts
  // that the sent notifications report.
  int congested = 0, cleared = 0, sentWrites = 0;

  // Every handler captures this, so the Collected has to stay alive while the link can still call
  // it. Each test closes the link before its Collected leaves scope.
  LinkHandlers handlers() {
    LinkHandlers h;
    h.received = [this](const uint8_t* bytes, size_t length) {
      std::lock_guard<std::mutex> guard(lock);
      data.append(reinterpret_cast<const char*>(bytes), length);
      changed.notify_all();
    };
    h.ended = [this] {
      std::lock_guard<std::mutex> guard(lock);
      ++ended;
      changed.notify_all();
    };
    h.congestion = [this](bool on) {
      std::lock_guard<std::mutex> guard(lock);
      ++(on ? congested : cleared);
      changed.notify_all();
    };
    h.sent = [this](int writes) {
      std::lock_guard<std::mutex> guard(lock);
      sentWrites += writes;
      changed.notify_all();
    };
    return h;
  }

  // The predicate is checked under the lock, so f can read the fields directly. The result is
  // false after ms milliseconds (5000 by default) without f becoming true.
  template <typename F> bool await(F f, int ms = 5000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return f(); });
  }
};

// Connects and waits for the outcome.
Link* connectNow(LinkKind kind, unsigned port, const Address& to = kMeter) {
  // The callback sets result and finished under this local lock. After at most 5 s connectNow
  // returns whatever result holds, which is null when the peer refused or no outcome came.
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Link* result = nullptr;
  Activity* activity = connect(to, kind, port, 672, [&](Link* link) {
    std::lock_guard<std::mutex> guard(lock);
    result = link;
    finished = true;
    done.notify_all();
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    done.wait_for(guard, std::chrono::seconds(5), [&] { return finished; });
  }
  // The activity is stopped whether or not it finished. Its callback refers to this frame's
  // locals, which are gone once connectNow returns.
  stop(activity);
  return result;
}

class Links : public ::testing::Test {
 protected:
  // The previous clock scale is saved and 20 is set for each Links test. TearDown restores the
  // scale and calls VorkRadio_UseFile to undo the test's VorkRadio_Configure.
  void SetUp() override {
    scale = VorkControl_ClockScale();
    VorkControl_SetClockScale(20);
  }
  void TearDown() override {
    VorkRadio_UseFile();
    VorkControl_SetClockScale(scale);
  }
  unsigned scale = 1;
};

TEST_F(Links, PeerScriptsAreReadAndBadLinesReported) {
  std::vector<std::string> problems;
  // Thirteen good lines come first and seven bad ones follow. parseAir keeps what it can and
  // appends one message per bad line to problems.
  Air air = parseAir(
      "device 00:0A:3A:11:22:33\n"
      "rfcomm 3 accept after 40\n"
      "echo\n"
      "send \"A\\r\\n\" at 10\n"
      "send pattern 300\n"
      "answer \"READ\" \"1.5\"\n"
      "stall at 5 for 100\n"
      "drop bytes 10\n"
      "l2cap 0x1001 refuse mtu 100\n"
      "incoming rfcomm 2 after 300\n"
      "drop at 50\n"
      "pin \"0000\"\n"
      "bonded\n"
      // problems
      "echo\n"  // line 14: no port line before it (pin ended the actions)
      "rfcomm 0 accept\n"
      "rfcomm 3 accept\n"  // given twice
      "l2cap 5 maybe\n"
      "send\n"
      "drop soon 5\n"
      "incoming l2cap 7 mtu 0\n",
      &problems);
  ASSERT_EQ(1u, air.devices.size());
  const Device& d = air.devices[0];
  // Only rfcomm 3 and l2cap 0x1001 become ports. "rfcomm 0" and the repeated "rfcomm 3" add none.
  ASSERT_EQ(2u, d.ports.size());
  const PeerPort* rfcomm = d.findPort(LinkKind::Rfcomm, 3);
  ASSERT_TRUE(rfcomm);
  EXPECT_TRUE(rfcomm->accept);
  EXPECT_EQ(40u, rfcomm->afterMs);
  // Six actions belong to rfcomm 3: echo, send "A\r\n" at 10, send pattern 300, answer, stall and
  // drop bytes 10. The l2cap line starts the next port.
  ASSERT_EQ(6u, rfcomm->actions.size());
  EXPECT_EQ(PeerAction::Send, rfcomm->actions[1].kind);
  EXPECT_EQ(std::vector<uint8_t>({'A', '\r', '\n'}), rfcomm->actions[1].bytes);
  EXPECT_EQ(10u, rfcomm->actions[1].atMs);
  EXPECT_EQ(300u, rfcomm->actions[2].bytes.size());
  // "send pattern 300" yields 300 bytes, and the byte at index 255 has the value 255.
  EXPECT_EQ(255, rfcomm->actions[2].bytes[255]);
  EXPECT_EQ("READ", rfcomm->actions[3].request);
  EXPECT_EQ(100u, rfcomm->actions[4].forMs);
  EXPECT_EQ(10u, rfcomm->actions[5].count);
  const PeerPort* l2cap = d.findPort(LinkKind::L2cap, 0x1001);
  ASSERT_TRUE(l2cap);
  EXPECT_FALSE(l2cap->accept);
  EXPECT_EQ(100u, l2cap->mtu);
  // The incoming link's one action is "drop at 50". The pin and bonded lines set device fields
  // instead of actions.
  ASSERT_EQ(1u, d.incoming.size());
  EXPECT_EQ(300u, d.incoming[0].afterMs);
  ASSERT_EQ(1u, d.incoming[0].actions.size());
  EXPECT_TRUE(d.hasPin);
  EXPECT_EQ("0000", d.pin);
  EXPECT_TRUE(d.bonded);
  // There are seven problems, one per bad line. The first message starts with its script line
  // number, 14.
  EXPECT_EQ(7u, problems.size());
  EXPECT_EQ(0u, problems[0].rfind("line 14:", 0)) << problems[0];
}

TEST_F(Links, ScriptedPeersEchoAnswerSendAndDrop) {
  // Port 3 sends "hi" and answers READ with "12.5\n". Port 4 echoes and then ends. Port 5 refuses.
  // Port 6 and any L2CAP port are not scripted.
  ASSERT_EQ(0, VorkRadio_Configure(
                   "device 00:0A:3A:11:22:33\n"
                   "rfcomm 3 accept\nsend \"hi\"\nanswer \"READ\" \"12.5\\n\"\n"
                   "rfcomm 4 accept\necho\ndrop bytes 4\n"
                   "rfcomm 5 refuse\n"));
  Link* link = connectNow(LinkKind::Rfcomm, 3);
  ASSERT_TRUE(link);
  Collected got;
  attach(link, got.handlers());
  EXPECT_TRUE(got.await([&] { return got.data == "hi"; }));
  // send returns how many bytes the link took, here all 6.
  EXPECT_EQ(6, send(link, reinterpret_cast<const uint8_t*>("READ\r\n"), 6));
  EXPECT_TRUE(got.await([&] { return got.data == "hi12.5\n"; })) << got.data;
  // The sent notification reports one write once the queue has emptied.
  EXPECT_TRUE(got.await([&] { return got.sentWrites == 1; })) << "the queue emptied";
  closeLink(link);
  EXPECT_EQ(0, got.ended) << "closing locally is no end reported by the peer";

  Link* echo = connectNow(LinkKind::Rfcomm, 4);
  ASSERT_TRUE(echo);
  Collected back;
  attach(echo, back.handlers());
  EXPECT_EQ(5, send(echo, reinterpret_cast<const uint8_t*>("abcde"), 5));
  // The echo peer sends the bytes back and then ends the link, which counts as one ended
  // notification.
  EXPECT_TRUE(back.await([&] { return back.ended == 1; }));
  EXPECT_EQ("abcde", back.data);
  // Once the peer has ended the link, send returns -1.
  EXPECT_EQ(-1, send(echo, reinterpret_cast<const uint8_t*>("x"), 1));
  closeLink(echo);

  // A refusing port, an unscripted port, the wrong link kind and a default Address all fail.
  EXPECT_EQ(nullptr, connectNow(LinkKind::Rfcomm, 5));
  EXPECT_EQ(nullptr, connectNow(LinkKind::Rfcomm, 6));
  EXPECT_EQ(nullptr, connectNow(LinkKind::L2cap, 3));
  EXPECT_FALSE(reachable(Address()));
}

TEST_F(Links, AStalledPeerCongestsAPacketLinkUntilItReadsAgain) {
  // The peer reads nothing for 1000 ms and then echoes everything it took.
  ASSERT_EQ(0, VorkRadio_Configure("device 00:0A:3A:11:22:33\nl2cap 0x1001 accept mtu 700\nstall for 1000\necho\n"));
  Link* link = connectNow(LinkKind::L2cap, 0x1001);
  ASSERT_TRUE(link);
  // remoteMtu reports the peer's scripted mtu 700.
  EXPECT_EQ(700u, remoteMtu(link));
  Collected got;
  attach(link, got.handlers());
  std::string packet(600, 'p');
  size_t accepted = 0;
  long taken;
  // Sends 600-byte packets until send returns 0. The 10,000,000-byte bound stops the loop if
  // congestion never comes.
  while ((taken = send(link, reinterpret_cast<const uint8_t*>(packet.data()), packet.size())) > 0) {
    EXPECT_EQ(600, taken) << "packets are taken whole";
    accepted += 600;
    ASSERT_LT(accepted, 10000000u);
  }
  // 0 means the link is congested, whereas -1 would mean it is down.
  EXPECT_EQ(0, taken);
  EXPECT_TRUE(got.await([&] { return got.congested == 1; }));
  EXPECT_TRUE(got.await([&] { return got.cleared == 1; })) << "cleared once the peer read again";
  // Every byte the link accepted before congesting comes back once the stall ends.
  EXPECT_TRUE(got.await([&] { return got.data.size() == accepted; }));
  closeLink(link);
}

TEST_F(Links, ListeningTakesScriptedIncomingLinks) {
  // The scripted peer opens a link to RFCOMM port 9 50 ms in and sends "in".
  ASSERT_EQ(0, VorkRadio_Configure("device 00:0A:3A:11:22:33\nincoming rfcomm 9 after 50\nsend \"in\"\n"));
  std::mutex lock;
  std::condition_variable arrived;
  Link* incoming = nullptr;
  Listening* listening = listen(LinkKind::Rfcomm, 9, 1000, [&](Link* link) {
    std::lock_guard<std::mutex> guard(lock);
    incoming = link;
    arrived.notify_all();
  });
  ASSERT_TRUE(listening);
  // A second listener on the same kind and port gets null.
  EXPECT_EQ(nullptr, listen(LinkKind::Rfcomm, 9, 1000, [](Link* link) { closeLink(link); })) << "one listener a port";
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(5), [&] { return incoming != nullptr; }));
  }
  EXPECT_TRUE(remoteAddress(incoming) == kMeter);
  Collected got;
  attach(incoming, got.handlers());
  EXPECT_TRUE(got.await([&] { return got.data == "in"; }));
  closeLink(incoming);
  stopListening(listening);
}

}  // namespace

// ---- Live radios ----------------------------------------------------------------------------
// The other process is this test program started again with VORK_TEST_LIVE_PEER set: it opens
// its radio on the air, publishes a record, echoes on RFCOMM channel 3 and L2CAP PSM 0x1001,
// and ends when its standard input closes.

namespace {

// Runs in the child process. It names its radio, publishes one record whose attribute 0x100 is the
// text "Echo", announces, and echoes on RFCOMM 3 (MTU 1000) and L2CAP 0x1001 (MTU 500). "ready"
// tells the parent all of this is in place.
int livePeer() {
  // The escaped quotes make the name Peer "PDA", which the parent checks.
  VorkRadio_Configure("local 00:0B:0D:00:00:02 \"Peer \\\"PDA\\\"\"\n");
  auto record = std::make_shared<ServiceRecord>();
  Attribute name;
  name.id = 0x100;
  name.value.type = ElementType::Text;
  name.value.bytes = {'E', 'c', 'h', 'o'};
  name.value.size = 4;
  record->attributes.push_back(name);
  publish(newRecordId(), record);
  announce();
  auto echo = [](Link* link) {
    LinkHandlers handlers;
    handlers.received = [link](const uint8_t* data, size_t length) { send(link, data, length); };
    attach(link, handlers);
  };
  Listening* rfcomm = listen(LinkKind::Rfcomm, 3, 1000, echo);
  Listening* l2cap = listen(LinkKind::L2cap, 0x1001, 500, echo);
  std::puts("ready");
  // stdout is a pipe here, so it has to be flushed or the parent's read would not see "ready".
  std::fflush(stdout);
  char c;
  // The loop blocks until the parent closes its end of the pipe and read returns 0.
  while (::read(0, &c, 1) > 0) {
  }
  stopListening(rfcomm);
  stopListening(l2cap);
  return 0;
}

struct LivePeerMode {
  LivePeerMode() {
    // This static constructor runs before main. With the variable set, the process becomes the
    // peer, and _Exit ends it without running the tests or static destructors.
    if (std::getenv("VORK_TEST_LIVE_PEER")) std::_Exit(livePeer());
  }
} livePeerMode;

const Address kPeer = [] {
  Address a;
  const uint8_t bytes[6] = {0x00, 0x0B, 0x0D, 0x00, 0x00, 0x02};
  std::copy(bytes, bytes + 6, a.bytes);
  return a;
}();

// A device only counts when it is marked live.
const Device* livePeerIn(const Air& air) {
  const Device* device = air.find(kPeer);
  return device && device->live ? device : nullptr;
}

TEST(LiveRadios, AnotherProcessIsFoundAndLinkedTo) {
  unsigned scale = VorkControl_ClockScale();
  VorkControl_SetClockScale(1);
  // The air folder is named after this process's pid. The child inherits VORK_AIR because it is
  // set before environ is copied.
  std::string air = ::testing::TempDir() + "vork-air-" + std::to_string(::getpid());
  std::string peerRoot = air + "-peer";
  ::setenv("VORK_AIR", air.c_str(), 1);
  ASSERT_EQ(0, VorkRadio_Configure("local 00:0B:0D:00:00:01 \"Here\"\n"));
  int toPeer[2], fromPeer[2];
  ASSERT_EQ(0, ::pipe(toPeer));
  ASSERT_EQ(0, ::pipe(fromPeer));
  // Everything the child needs is made before the fork: it only redirects and runs again.
  std::vector<std::string> environment = {"VORK_TEST_LIVE_PEER=1", "VORK_DEVICE_ROOT=" + peerRoot};
  // The child gets its own VORK_DEVICE_ROOT, so the parent's entry is left out and not duplicated.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VORK_DEVICE_ROOT=", 17) != 0) environment.push_back(*e);
  // envp points into environment's strings, which stay alive in this frame until execve.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  char self[4096];
  // readlink writes no terminator, so one byte is kept free for the terminator set below.
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = 0;
  char* argv[] = {self, nullptr};
  pid_t pid = ::fork();
  // The read end of toPeer becomes the child's stdin and the write end of fromPeer its stdout.
  // Exit status 127 shows that execve failed, which the exit check below reports.
  if (pid == 0) {
    ::dup2(toPeer[0], 0);
    ::dup2(fromPeer[1], 1);
    ::close(toPeer[1]);
    ::close(fromPeer[0]);
    ::execve(self, argv, envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(toPeer[0]);
  ::close(fromPeer[1]);
  char ready[16] = {};
  // Blocks until the child prints "ready", so its radio and listeners exist before the air is
  // searched.
  ASSERT_GT(::read(fromPeer[0], ready, sizeof ready - 1), 0);
  EXPECT_EQ("ready\n", std::string(ready));

  auto current = currentAir();
  const Device* peer = livePeerIn(*current);
  ASSERT_TRUE(peer);
  EXPECT_EQ("Peer \"PDA\"", peer->name);
  ASSERT_EQ(1u, peer->records.size());
  ASSERT_TRUE(peer->records[0]->find(0x100));
  EXPECT_EQ(4u, peer->records[0]->find(0x100)->value.bytes.size());

  for (LinkKind kind : {LinkKind::Rfcomm, LinkKind::L2cap}) {
    unsigned port = kind == LinkKind::Rfcomm ? 3 : 0x1001;
    // The L2CAP MTU seen is the listener's 500. Port + 2 (5 or 0x1003) has no listener.
    Link* link = connectNow(kind, port, kPeer);
    ASSERT_TRUE(link);
    if (kind == LinkKind::L2cap) {
      EXPECT_EQ(500u, remoteMtu(link)) << "the listener's MTU";
    }
    Collected got;
    attach(link, got.handlers());
    EXPECT_EQ(4, send(link, reinterpret_cast<const uint8_t*>("ping"), 4));
    EXPECT_TRUE(got.await([&] { return got.data == "ping"; })) << got.data;
    closeLink(link);
    EXPECT_EQ(nullptr, connectNow(kind, port + 2, kPeer)) << "nobody listens there";
  }

  ::close(toPeer[1]);
  // Closing toPeer[1] gives the child end of input. It stops listening and exits 0, after which
  // its radio must no longer be on the air.
  int status = 0;
  ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(livePeerIn(*currentAir())) << "gone with its process";
  ::close(fromPeer[0]);
  ::unsetenv("VORK_AIR");
  VorkRadio_UseFile();
  VorkControl_SetClockScale(scale);
}

}  // namespace
