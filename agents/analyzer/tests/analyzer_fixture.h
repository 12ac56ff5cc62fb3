// A VM with the analyzer installed, and a small host of our own written from the packet
// layouts (not the host tool's code): it sends 32-byte requests and decodes what comes back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "k5sim.h"

namespace analyzer_test {

inline uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t le32(const uint8_t* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Packet {
  uint16_t type = 0;
  uint16_t count = 0;
  uint32_t length = 0;
  uint32_t sequence = 0;
  bool nativeOrder = false;  // a trace-data packet: header and records little-endian here
  std::vector<uint8_t> payload;
};

struct Record {
  uint16_t type;
  uint8_t priority, extra;
  uint32_t handle, time, zero, datum, last;
  uint8_t raw[24];  // the record's own bytes, so it outlives its packet
};

// Decodes the 24-byte trace records of a trace-data packet.
inline std::vector<Record> records(const Packet& packet) {
  std::vector<Record> out;
  for (size_t at = 0; at + 24 <= packet.payload.size(); at += 24) {
    const uint8_t* r = packet.payload.data() + at;
    Record record{le16(r), r[2], r[3], le32(r + 4), le32(r + 8), le32(r + 12), le32(r + 16), le32(r + 20), {}};
    memcpy(record.raw, r, sizeof record.raw);
    out.push_back(record);
  }
  return out;
}

// Decodes one packet from the bytes of a header and payload. Information packets are
// big-endian; a header whose type only makes sense little-endian is a trace-data packet.
inline Packet decodeHeader(const uint8_t* h) {
  Packet packet;
  if (le16(h) != 5) {
    packet.type = be16(h);
    packet.count = be16(h + 2);
    packet.length = be32(h + 4);
    packet.sequence = be32(h + 8);
  } else {
    packet.nativeOrder = true;
    packet.type = le16(h);
    packet.count = le16(h + 2);
    packet.length = le32(h + 4);
    packet.sequence = le32(h + 8);
  }
  return packet;
}

inline std::vector<uint8_t> request(uint8_t type) {
  std::vector<uint8_t> r(32, 0);
  r[0] = type;
  return r;
}

// Request 5 with its parameters.
inline std::vector<uint8_t> startRequest(uint8_t bufferMode, uint8_t trigger, uint32_t preTrigger, uint32_t start,
                                         uint32_t stop, uint32_t recordMask, uint32_t controlMask, uint32_t memory) {
  std::vector<uint8_t> r(32, 0);
  r[0] = 5;
  r[1] = bufferMode;
  r[2] = trigger;
  auto put = [&](size_t at, uint32_t v) {
    r[at] = uint8_t(v >> 24);
    r[at + 1] = uint8_t(v >> 16);
    r[at + 2] = uint8_t(v >> 8);
    r[at + 3] = uint8_t(v);
  };
  put(4, preTrigger);
  put(12, start);
  put(16, stop);
  put(20, recordMask);
  put(24, controlMask);
  put(28, memory);
  return r;
}

// One host: a TCP or UDP socket, optionally bound to another loopback address.
class Host {
 public:
  ~Host() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool connectTCP(uint16_t port, const char* from = nullptr) {
    tcp = true;
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (from && !bindTo(from, 0)) return false;
    sockaddr_in to = address("127.0.0.1", port);
    for (int attempt = 0; attempt < 100; attempt++) {
      if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
      }
      ::close(fd);
      usleep(20000);
      fd = socket(AF_INET, SOCK_STREAM, 0);
      if (from && !bindTo(from, 0)) return false;
    }
    return false;
  }
  // Connects and asks for the connection information, as a host begins; fatal when the
  // agent does not answer with it.
  void connectAndGreet(uint16_t port) {
    ASSERT_NO_FATAL_FAILURE(connectAndSend(port, request(14)));
    ASSERT_EQ(next().type, 8);
  }
  // Connects (from another loopback address when `from` is given) and sends one request;
  // fatal when either fails.
  void connectAndSend(uint16_t port, const std::vector<uint8_t>& bytes, const char* from = nullptr) {
    ASSERT_TRUE(connectTCP(port, from));
    ASSERT_TRUE(send(bytes));
  }
  // Connects, greets and starts a trace, as most sessions begin.
  void connectAndStartTrace(uint16_t port, const std::vector<uint8_t>& start) {
    ASSERT_NO_FATAL_FAILURE(connectAndGreet(port));
    ASSERT_NO_FATAL_FAILURE(startTrace(start));
  }
  bool openUDP(uint16_t agentPort, const char* from = "127.0.0.1") {
    tcp = false;
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (!bindTo(from, 0)) return false;
    agent = address("127.0.0.1", agentPort);
    return true;
  }
  bool send(const std::vector<uint8_t>& bytes) {
    if (tcp) return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&agent), sizeof agent) ==
           ssize_t(bytes.size());
  }
  // The next packet, or one with type 0 when none came within the time.
  Packet next(int millis = 10000) {
    if (tcp) {
      uint8_t header[12];
      if (!readFully(header, 12, millis)) return Packet{};
      Packet packet = decodeHeader(header);
      packet.payload.resize(packet.length);
      if (packet.length > 1 << 20 || !readFully(packet.payload.data(), packet.length, millis)) return Packet{};
      return packet;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, millis) <= 0) return Packet{};
    std::vector<uint8_t> datagram(70000);
    ssize_t got = recv(fd, datagram.data(), datagram.size(), 0);
    if (got < 12) return Packet{};
    Packet packet = decodeHeader(datagram.data());
    packet.payload.assign(datagram.begin() + 12, datagram.begin() + got);
    EXPECT_EQ(packet.payload.size(), packet.length) << "a datagram holds one whole packet";
    return packet;
  }
  // Packets until one of the type arrives (it included), or none within the time.
  std::vector<Packet> until(uint16_t type, int millis = 10000) {
    std::vector<Packet> out;
    for (;;) {
      Packet packet = next(millis);
      if (packet.type == 0) return out;
      out.push_back(packet);
      if (packet.type == type) return out;
    }
  }
  // True when the agent closed the stream.
  bool closedByPeer(int millis = 10000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, millis) <= 0) return false;
    uint8_t byte;
    return recv(fd, &byte, 1, 0) == 0;
  }
  // Requests are handled in order: once a statistics reply is back, every request sent
  // before it has been handled (a start request in particular).
  void settle() {
    ASSERT_TRUE(send(request(2)));
    std::vector<Packet> packets = until(2);
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(packets.back().type, 2);
  }
  // Sends a start request and waits until the agent has handled it.
  void startTrace(const std::vector<uint8_t>& start) {
    ASSERT_TRUE(send(start));
    settle();
  }
  uint16_t localPort() {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }
  int fd = -1;

 private:
  static sockaddr_in address(const char* ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }
  bool bindTo(const char* ip, uint16_t port) {
    sockaddr_in a = address(ip, port);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool readFully(uint8_t* to, size_t length, int millis) {
    size_t got = 0;
    while (got < length) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, millis) <= 0) return false;
      ssize_t n = recv(fd, to + got, length - got, 0);
      if (n <= 0) return false;
      got += size_t(n);
    }
    return true;
  }
  bool tcp = true;
  sockaddr_in agent{};
};

// A redirect names, in four bytes, the address of the host that has the agent; `what` says
// which host that is.
inline void expectRedirect(const Packet& packet, const std::vector<uint8_t>& address, const char* what = "") {
  ASSERT_EQ(packet.type, 9);
  ASSERT_EQ(packet.length, 4u);
  EXPECT_EQ(packet.payload, address) << what;
}

// Ports differ per VM so that a socket still closing does not get in the way, and stay below
// the kernel's ephemeral range (from 32768), where the client sockets of tests running beside
// this one take their ports.
inline uint16_t freshPort() {
  static std::atomic<uint16_t> next{static_cast<uint16_t>(20000 + (getpid() % 1200) * 10)};
  return next.fetch_add(2);
}

inline std::string buildDir() { return getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build"; }

// A VM with the analyzer, started with the given options (the target port is added).
class AnalyzerVM {
 public:
  explicit AnalyzerVM(const std::string& options, std::vector<std::string> extra = {}) {
    port = freshPort();
    std::string text = "tp=" + std::to_string(port) + (options.empty() ? "" : "," + options);
    std::vector<std::string> arguments = {"-Xlibpath:" + buildDir() + "/lib", "-Xanalyze:" + text};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::string error;
    vm = k5sim_createVM(arguments, &error);
    EXPECT_NE(vm, nullptr) << error;
    if (!vm) return;
    EXPECT_EQ(k5sim_loadAgents(vm, &error), 0) << error;
    k5sim_initialized(vm);
  }
  ~AnalyzerVM() { shutdown(); }
  void play(const std::string& workload) {
    std::string error;
    ASSERT_EQ(k5sim_playText(vm, workload, &error), 0) << error;
  }
  // Reports the VM's shutdown; the VM stays until destroyed.
  void shutdownOnly() {
    if (vm && !shutDown) k5sim_shutdown(vm, 0);
    shutDown = true;
  }
  void shutdown() {
    if (!vm) return;
    shutdownOnly();
    k5sim_destroyVM(vm);
    vm = nullptr;
  }
  bool shutDown = false;
  K5JavaVM* vm = nullptr;
  uint16_t port = 0;
};

// Workload lines: `count` started threads in group "workers", user events of the types.
const uint32_t kDefaultRecordMask = 0x41E00F00;
const uint32_t kUserRecords = 0x40000000;

inline std::string threads(int count) {
  std::string text;
  for (int i = 1; i <= count; i++)
    text += "start t" + std::to_string(i) + " name=Worker-" + std::to_string(i) + " group=workers\n";
  return text;
}

inline std::string userEvents(int first, int last) {
  std::string text;
  for (int type = first; type <= last; type++) text += "userevent " + std::to_string(type) + "\n";
  return text;
}

// All records of the trace-data packets, in arrival order.
inline std::vector<Record> traceRecords(const std::vector<Packet>& packets, std::vector<Packet>* keep = nullptr) {
  std::vector<Record> out;
  for (const Packet& packet : packets) {
    if (packet.type != 5) continue;
    EXPECT_TRUE(packet.nativeOrder);
    EXPECT_EQ(packet.length, packet.count * 24u);
    if (keep) keep->push_back(packet);
    for (const Record& record : records(packet)) out.push_back(record);
  }
  return out;
}

inline std::vector<uint16_t> typesOf(const std::vector<Record>& list, const std::set<uint16_t>& only = {}) {
  std::vector<uint16_t> out;
  for (const Record& record : list)
    if (only.empty() || only.count(record.type)) out.push_back(record.type);
  return out;
}

// Reads packets until one with a trace-stop record (51) arrives.
inline std::vector<Record> untilStopRecord(Host& host, std::vector<Packet>* packets = nullptr) {
  std::vector<Record> all;
  for (int i = 0; i < 200; i++) {
    Packet packet = host.next();
    if (packet.type == 0) break;
    if (packets) packets->push_back(packet);
    std::vector<Packet> one{packet};
    bool stop = false;
    for (const Record& record : traceRecords(one)) {
      all.push_back(record);
      if (record.type == 51) stop = true;
    }
    if (stop) break;
  }
  return all;
}

}  // namespace analyzer_test
