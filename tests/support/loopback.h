// Loopback TCP for the tests of agents and tools that talk to a host: sockets bound to a port
// the system picks, connections that retry while the other side starts, and reads to the end
// or of an exact length.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace loopback {

// A TCP socket bound to 127.0.0.1 on a port of the system's choosing, not listening (a port
// nobody answers on while it stays open); -1 when it cannot be had.
inline int bindSocket(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A listening socket on 127.0.0.1; -1 when it cannot be had.
inline int listenSocket(uint16_t* port, int backlog = 1) {
  int fd = bindSocket(port);
  if (fd >= 0 && listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A port that was free a moment ago (0 when none could be had).
inline uint16_t freePort() {
  uint16_t port = 0;
  int fd = bindSocket(&port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

// Connects to 127.0.0.1:port, retrying for about ten seconds while the listener starts; -1
// when nobody answered.
inline int connectWithRetry(uint16_t port) {
  for (int attempt = 0; attempt < 400; attempt++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

// Everything the peer sends until it closes (or an error or time-out ends the reading).
inline std::string readToEnd(int fd) {
  std::string data;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  return data;
}

// The next count bytes, or fewer when the peer closes first.
inline std::string readExactly(int fd, size_t count) {
  std::string data;
  char buffer[64];
  while (data.size() < count) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - data.size()));
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// A server on 127.0.0.1 that takes one client and collects all it sends, on a thread of its
// own; finish() waits for the client to close and answers what came.
struct Collector {
  int listener = -1;
  uint16_t port = 0;
  std::thread thread;
  std::string received;
  Collector() {
    listener = listenSocket(&port);
    thread = std::thread([this] {
      int client = accept(listener, nullptr, nullptr);
      if (client < 0) return;
      received = readToEnd(client);
      close(client);
    });
  }
  std::string finish() {
    thread.join();
    close(listener);
    return received;
  }
};

}  // namespace loopback
