// The plain Linux agent services: files with the table's open flags, text output, clocks, monitors with
// their waits, threads, thread words, a socket to a local server, datagrams, a peer's address
// and a shutdown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "plain_services.h"
#include "scratch_folder.h"

namespace {

// A socket of the type bound to a free loopback port (in *bound), or -1.
int loopbackSocket(int type, sockaddr_in* bound) {
  int fd = ::socket(AF_INET, type, 0);
  *bound = sockaddr_in{};
  bound->sin_family = AF_INET;
  bound->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(*bound);
  // A zeroed sockaddr has port 0, so bind picks a free port, and getsockname reads that port back
  // into *bound.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(bound), sizeof(*bound)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(bound), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Each test gets a scratch folder at dir_ and a fresh service table.
class PlainServices : public vorktest::ScratchFolderTest {
 protected:
  PlainServices() : ScratchFolderTest("plain-services") {}
  std::string readBack(const std::string& path) {
    intptr_t fd = s_.fileOpen(s_.context, path.c_str(), kServiceOpenRead, 0);
    std::string text;
    char buffer[7];  // small, so reads continue
    // The loop ends when fileRead returns -1, which covers end of file. For example, 11 bytes read
    // as 7, then 4, then -1.
    for (intptr_t n; fd != -1 && (n = s_.fileRead(s_.context, fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
    if (fd != -1) s_.fileClose(s_.context, fd);
    return text;
  }

  AgentServices s_ = plainServices();
};

TEST_F(PlainServices, FilesFollowTheOpenFlags) {
  std::string path = dir_ + "/f.txt";
  const int32_t create = kServiceOpenWrite | kServiceOpenCreate | kServiceOpenTruncate;
  EXPECT_EQ(s_.fileOpen(s_.context, path.c_str(), kServiceOpenRead, 0), -1);  // not there yet
  intptr_t fd = s_.fileOpen(s_.context, path.c_str(), create, 0644);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(s_.fileWrite(s_.context, fd, "hello world", 11), 11);
  EXPECT_EQ(s_.fileClose(s_.context, fd), 0);
  EXPECT_EQ(readBack(path), "hello world");
  // Write with Append opens O_WRONLY|O_APPEND, so the byte lands after the existing text.
  fd = s_.fileOpen(s_.context, path.c_str(), kServiceOpenWrite | kServiceOpenAppend, 0);
  s_.fileWrite(s_.context, fd, "!", 1);
  s_.fileClose(s_.context, fd);
  EXPECT_EQ(readBack(path), "hello world!");
  fd = s_.fileOpen(s_.context, path.c_str(), create, 0644);  // truncates
  s_.fileClose(s_.context, fd);
  EXPECT_EQ(readBack(path), "");
  // O_CREAT makes only the file, not missing parent folders, so the open fails.
  EXPECT_EQ(s_.fileOpen(s_.context, (dir_ + "/no/such/dir").c_str(), create, 0644), -1);
}

// Console text goes to standard output, errors to standard error, each whole.
TEST_F(PlainServices, TextGoesToItsStream) {
  std::string outPath = dir_ + "/out.txt", errPath = dir_ + "/err.txt";
  // Buffered stdio output is flushed first so it cannot land in the capture files, since the
  // services write to the descriptors directly.
  fflush(stdout);
  fflush(stderr);
  // Duplicates of the original descriptors let standard output and standard error be restored
  // before any expectation prints.
  int savedOut = dup(1), savedErr = dup(2);
  intptr_t out = s_.fileOpen(s_.context, outPath.c_str(), kServiceOpenWrite | kServiceOpenCreate, 0644);
  intptr_t err = s_.fileOpen(s_.context, errPath.c_str(), kServiceOpenWrite | kServiceOpenCreate, 0644);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  dup2(static_cast<int>(out), 1);
  dup2(static_cast<int>(err), 2);
  s_.outWrite(s_.context, "Kaltview 2.0 Installed.\n");
  s_.errWrite(s_.context, "an error\n");
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  s_.fileClose(s_.context, out);
  s_.fileClose(s_.context, err);
  EXPECT_EQ(readBack(outPath), "Kaltview 2.0 Installed.\n");
  EXPECT_EQ(readBack(errPath), "an error\n");
}

TEST_F(PlainServices, ClocksAndCpuTime) {
  int64_t millis = s_.timeMillis(s_.context);
  EXPECT_GT(millis, 1600000000000LL);  // after 2020
  uint64_t start = s_.hiresClock(s_.context);
  int64_t cpu = s_.threadCpuTime(s_.context);
  volatile uint64_t sink = 0;
  // The volatile sink keeps the loop from being removed, so the thread really uses CPU time
  // between the two readings.
  for (int i = 0; i < 20000000; ++i) sink = sink + static_cast<uint64_t>(i);
  uint64_t end = s_.hiresClock(s_.context);
  EXPECT_GT(s_.threadCpuTime(s_.context), cpu);
  uint64_t nanos = s_.hiresDelta(s_.context, start, end, 1000000000ull);
  EXPECT_GT(nanos, 0u);
  // Per-second 1,000,000 gives microseconds, computed as nanos*1,000,000/1,000,000,000, which
  // truncates to exactly nanos/1000.
  EXPECT_EQ(s_.hiresDelta(s_.context, start, end, 1000000ull), nanos / 1000);
}

TEST_F(PlainServices, MonitorsAreReentrantAndExclusive) {
  void* monitor = s_.monitorCreate(s_.context, "test");
  ASSERT_NE(monitor, nullptr);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto worker = [&] {
    for (int i = 0; i < 20000; ++i) {
      s_.monitorEnter(s_.context, monitor);
      // The second enter checks reentrance: with a non-recursive mutex the thread would deadlock
      // here.
      s_.monitorEnter(s_.context, monitor);
      // A nonzero count before the increment would mean both threads were inside at once.
      if (inside.fetch_add(1) != 0) overlapped = true;
      inside.fetch_sub(1);
      s_.monitorExit(s_.context, monitor);
      s_.monitorExit(s_.context, monitor);
    }
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_FALSE(overlapped);
  s_.monitorDestroy(s_.context, monitor);
}

// A thread of the agent's own waits on a monitor until it is notified; a wait nobody ends
// returns after its time, and a thread's handle is its own.
TEST_F(PlainServices, AgentThreadsWaitUntilNotifiedOrTheirTime) {
  struct Shared {
    AgentServices* s;
    void* monitor;
    bool ready = false;
    bool woken = false;
    uint32_t handle = 0;
  } shared{&s_, s_.monitorCreate(s_.context, "wait")};
  ASSERT_NE(shared.monitor, nullptr);
  auto waiter = [](void* arg) {
    auto* sh = static_cast<Shared*>(arg);
    sh->s->monitorEnter(sh->s->context, sh->monitor);
    sh->handle = sh->s->threadHandle(sh->s->context);
    while (!sh->ready) sh->s->monitorWait(sh->s->context, sh->monitor, 0);
    sh->woken = true;
    sh->s->monitorNotifyAll(sh->s->context, sh->monitor);
    sh->s->monitorExit(sh->s->context, sh->monitor);
    return 0;
  };
  // Priority 5 is ignored. The 256 KB stack is applied when it is not below PTHREAD_STACK_MIN.
  ASSERT_EQ(s_.threadStart(s_.context, waiter, &shared, 5, 256 * 1024), 0);
  // The pause only lets the waiter reach its wait. Correctness rests on the ready flag, not on
  // timing.
  s_.sleepMillis(s_.context, 50);
  s_.monitorEnter(s_.context, shared.monitor);
  shared.ready = true;
  s_.monitorNotifyAll(s_.context, shared.monitor);
  while (!shared.woken) EXPECT_EQ(s_.monitorWait(s_.context, shared.monitor, 1000), 0);
  s_.monitorExit(s_.context, shared.monitor);
  EXPECT_NE(shared.handle, 0u);
  // The waiter's kernel thread id differs from the test thread's.
  EXPECT_NE(shared.handle, s_.threadHandle(s_.context));

  s_.monitorEnter(s_.context, shared.monitor);
  uint64_t before = s_.hiresClock(s_.context);
  // Nobody notifies, so the wait ends by timeout and still returns 0.
  EXPECT_EQ(s_.monitorWait(s_.context, shared.monitor, 30), 0);
  // Per-second 1000 turns the delta into milliseconds. The bound is 25 rather than 30 to allow
  // clock granularity.
  EXPECT_GE(s_.hiresDelta(s_.context, before, s_.hiresClock(s_.context), 1000), 25u);
  s_.monitorExit(s_.context, shared.monitor);
  s_.monitorDestroy(s_.context, shared.monitor);
}

TEST_F(PlainServices, ThreadWordsArePerThread) {
  int mine = 0;
  int theirs = 0;
  s_.threadWordSet(s_.context, &mine);
  std::thread other([&] {
    // The thread_local word starts null in a new thread, whatever the test thread set.
    EXPECT_EQ(s_.threadWordGet(s_.context), nullptr);
    s_.threadWordSet(s_.context, &theirs);
    EXPECT_EQ(s_.threadWordGet(s_.context), &theirs);
  });
  other.join();
  EXPECT_EQ(s_.threadWordGet(s_.context), &mine);
  // Resetting to null keeps a pointer to this stack frame from outliving the test in this thread.
  s_.threadWordSet(s_.context, nullptr);
}

TEST_F(PlainServices, SocketWritesReachALocalServer) {
  sockaddr_in bound{};
  int server = loopbackSocket(SOCK_STREAM, &bound);
  ASSERT_GE(server, 0);
  ::listen(server, 1);

  uint32_t address = 0;
  ASSERT_EQ(s_.lookupHost(s_.context, "localhost", &address), 0);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_LT(s_.lookupHost(s_.context, "no-such-host.invalid", &address), 0);
  intptr_t socket = -1;
  ASSERT_EQ(s_.socketOpen(s_.context, &socket), 0);
  void* remote = nullptr;
  // bound.sin_port is already in network byte order, as socketAddress expects.
  ASSERT_EQ(s_.socketAddress(s_.context, address, bound.sin_port, &remote), 0);
  ASSERT_EQ(s_.socketConnect(s_.context, socket, remote), 0);
  s_.socketAddressFree(s_.context, remote);
  // The connection completed through the listen queue, so accept returns at once.
  int accepted = ::accept(server, nullptr, nullptr);
  // One MB exceeds the socket buffers, so socketWrite blocks until the reader thread drains them.
  std::string big(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(accepted, buffer, sizeof(buffer))) > 0;) received.append(buffer, n);
  });
  EXPECT_EQ(s_.socketWrite(s_.context, socket, big.data(), static_cast<intptr_t>(big.size())),
            static_cast<intptr_t>(big.size()));
  // Closing the socket gives the reader end of file, which lets reader.join return.
  s_.socketClose(s_.context, socket);
  reader.join();
  EXPECT_EQ(received, big);
  ::close(accepted);
  ::close(server);
}

// A datagram socket on a port: what it reads comes with the sender's address and port, and
// its answers reach that sender. A second socket cannot take the port.
TEST_F(PlainServices, DatagramsKnowTheirSender) {
  sockaddr_in peerAddress{};
  int peer = loopbackSocket(SOCK_DGRAM, &peerAddress);
  ASSERT_GE(peer, 0);
  // A port free a moment ago.
  sockaddr_in agentAddress{};
  // Binding and closing a probe socket finds a port that was free a moment ago.
  int probe = loopbackSocket(SOCK_DGRAM, &agentAddress);
  ASSERT_GE(probe, 0);
  ::close(probe);

  intptr_t socket = -1;
  ASSERT_EQ(s_.datagramOpen(s_.context, agentAddress.sin_port, &socket), 0);
  intptr_t second = -1;
  // The port is taken and datagramOpen sets no reuse option, so the bind fails and *second stays
  // -1.
  EXPECT_LT(s_.datagramOpen(s_.context, agentAddress.sin_port, &second), 0);
  EXPECT_EQ(second, -1);

  ASSERT_EQ(::sendto(peer, "hello", 5, 0, reinterpret_cast<sockaddr*>(&agentAddress), sizeof(agentAddress)), 5);
  uint8_t ready = 0;
  // 2,000,000 µs becomes a 2000 ms poll, and exactly one socket is ready.
  ASSERT_EQ(s_.socketWait(s_.context, &socket, 1, &ready, 2000000), 1);
  char buffer[32] = {};
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(s_.socketReadFrom(s_.context, socket, buffer, sizeof(buffer), &from, &fromPort), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(from, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(fromPort, peerAddress.sin_port);

  ASSERT_EQ(s_.socketSendTo(s_.context, socket, "back", 4, from, fromPort), 4);
  char answer[8] = {};
  EXPECT_EQ(::recv(peer, answer, sizeof(answer), 0), 4);
  EXPECT_EQ(std::string(answer, 4), "back");
  s_.socketClose(s_.context, socket);
  ::close(peer);
}

// A connected stream socket names its peer; shutting it down wakes a reader blocked on it.
TEST_F(PlainServices, StreamPeerAndShutdown) {
  sockaddr_in bound{};
  int server = loopbackSocket(SOCK_STREAM, &bound);
  ASSERT_GE(server, 0);
  ::listen(server, 1);

  intptr_t socket = -1;
  ASSERT_EQ(s_.socketOpen(s_.context, &socket), 0);
  uint32_t address = 0;
  uint16_t port = 0;
  // getpeername fails on a socket that is not yet connected.
  EXPECT_LT(s_.socketPeer(s_.context, socket, &address, &port), 0) << "not connected yet";
  void* remote = nullptr;
  ASSERT_EQ(s_.socketAddress(s_.context, bound.sin_addr.s_addr, bound.sin_port, &remote), 0);
  ASSERT_EQ(s_.socketConnect(s_.context, socket, remote), 0);
  s_.socketAddressFree(s_.context, remote);
  int accepted = ::accept(server, nullptr, nullptr);
  ASSERT_EQ(s_.socketPeer(s_.context, socket, &address, &port), 0);
  EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(port, bound.sin_port);

  // Starting at 1 means a negative value can only come from socketRead's return.
  std::atomic<int32_t> read{1};
  std::thread reader([&] {
    char buffer[8];
    read = s_.socketRead(s_.context, socket, buffer, sizeof(buffer));
  });
  // The pause lets the reader block in recv before the shutdown.
  usleep(100000);
  // Shutdown makes the blocked recv return 0, and with size 8 socketRead reports that as -1.
  s_.socketShutdown(s_.context, socket);
  reader.join();
  EXPECT_LT(read.load(), 0);
  s_.socketClose(s_.context, socket);
  ::close(accepted);
  ::close(server);
}

}  // namespace
