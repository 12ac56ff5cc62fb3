// A small host for the remote analyzer agent, for its soak and its fuzz target: it connects to
// the agent's TCP port, sends 32-byte requests and reads whole packets back (12-byte headers;
// trace-data packets little-endian, the others big-endian).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vorktest {

struct AnalyzerPacket {
  uint16_t type = 0;
  std::vector<uint8_t> payload;
};

// A loopback port nobody listens on now (for an agent to listen on).
inline uint16_t freeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

class AnalyzerHost {
 public:
  ~AnalyzerHost() { disconnect(); }

  // Connects to the agent on the loopback port, trying for up to `waitMs` (the agent's server
  // thread starts listening shortly after installation).
  bool connectTo(uint16_t port, int waitMs = 5000) {
    disconnect();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int waited = 0; waited <= waitMs; waited += 20) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
      disconnect();
      usleep(20000);
    }
    return false;
  }

  void disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffered_.clear();
  }

  bool connected() const { return fd_ >= 0; }

  bool send(const uint8_t* bytes, size_t length) {
    return fd_ >= 0 && ::send(fd_, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
  }
  bool send(const std::vector<uint8_t>& bytes) { return send(bytes.data(), bytes.size()); }

  // The next whole packet, waiting up to `waitMs` for it; false when none came in time or the
  // agent closed the connection (then disconnected).
  bool receive(AnalyzerPacket* packet, int waitMs) {
    for (;;) {
      if (takeBufferedPacket(packet)) return true;
      pollfd p{fd_, POLLIN, 0};
      if (fd_ < 0 || poll(&p, 1, waitMs) <= 0) return false;
      uint8_t chunk[65536];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) {
        disconnect();
        return false;
      }
      buffered_.insert(buffered_.end(), chunk, chunk + got);
    }
  }

  // Reads packets until one of the type arrives; false when none did within `waitMs` of quiet.
  bool awaitPacket(uint16_t type, int waitMs, AnalyzerPacket* packet = nullptr) {
    AnalyzerPacket got;
    while (receive(&got, waitMs))
      if (got.type == type) {
        if (packet) *packet = got;
        return true;
      }
    return false;
  }

  static std::vector<uint8_t> request(uint8_t type) {
    std::vector<uint8_t> r(32, 0);
    r[0] = type;
    return r;
  }

  // Tracing in network mode with every control event on.
  static std::vector<uint8_t> startTraceRequest() {
    std::vector<uint8_t> r = request(5);
    r[1] = 1;
    r[2] = 1;
    r[24] = 0x40;
    return r;
  }

 private:
  bool takeBufferedPacket(AnalyzerPacket* packet) {
    if (buffered_.size() < 12) return false;
    const uint8_t* h = buffered_.data();
    bool trace = h[0] == 5 && h[1] == 0;
    uint32_t length = trace ? (h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24)
                            : (uint32_t(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7]);
    if (buffered_.size() - 12 < length) return false;
    packet->type = trace ? 5 : static_cast<uint16_t>(h[0] << 8 | h[1]);
    packet->payload.assign(buffered_.begin() + 12, buffered_.begin() + 12 + length);
    buffered_.erase(buffered_.begin(), buffered_.begin() + 12 + length);
    return true;
  }

  int fd_ = -1;
  std::vector<uint8_t> buffered_;
};

}  // namespace vorktest
