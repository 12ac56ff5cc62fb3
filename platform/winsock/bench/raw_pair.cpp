/*
 * Echoes bytes over a Unix-domain stream socket pair. Opening starts a thread that sends back
 * whatever reaches the far end. A round trip writes from a second thread while the caller reads
 * the same count back. Closing shuts the near end, so the echo thread's recv returns 0 and the
 * thread can be joined before both descriptors are closed.
 */
#include "raw_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

struct RawEcho {
  int local = -1, far = -1;
  std::thread thread;
};

RawEcho* rawEchoOpen() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return nullptr;
  auto* echo = new RawEcho{pair[0], pair[1], {}};
  echo->thread = std::thread([far = pair[1]] {
    char buffer[65536];
    while (true) {
      ssize_t n = ::recv(far, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      // send may take fewer bytes than offered, so the loop resends the remainder. MSG_NOSIGNAL
      // turns a closed peer into an error return rather than SIGPIPE.
      for (ssize_t sent = 0; sent < n;) {
        ssize_t m = ::send(far, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) return;
        sent += m;
      }
    }
  });
  return echo;
}

void rawEchoRoundTrip(RawEcho* echo, const char* data, char* back, size_t length) {
  // With 1 MiB and blocking calls, writing everything before reading would fill both socket
  // buffers and stall. The separate writer lets the caller drain the echo meanwhile.
  std::thread writer([&] {
    for (size_t sent = 0; sent < length;) {
      ssize_t n = ::send(echo->local, data + sent, std::min<size_t>(length - sent, 65536), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  for (size_t got = 0; got < length;) {
    ssize_t n = ::recv(echo->local, back + got, length - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  writer.join();
}

void rawEchoClose(RawEcho* echo) {
  ::shutdown(echo->local, SHUT_RDWR);
  echo->thread.join();
  ::close(echo->local);
  ::close(echo->far);
  delete echo;
}
