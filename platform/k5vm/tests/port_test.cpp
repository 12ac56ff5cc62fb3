// The VM's port library as the agents use it: versions, formatted text, files and sockets.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "k5port.h"
#include "k5vm.h"

namespace {

// Asks for the library's own major number and full capability mask, and returns null if either
// allocation or startup fails, so every caller must ASSERT on the result before using it.
K5PortLibrary* makePort() {
  K5PortLibraryVersion version{K5PORT_MAJOR_VERSION_NUMBER, 0, 0, K5PORT_CAPABILITY_MASK};
  K5PortLibrary* port = nullptr;
  if (k5port_allocate_library(&version, &port) != 0 || k5port_startup_library(port) != 0) return nullptr;
  return port;
}

TEST(PortLibrary, VersionsAreChecked) {
  struct Case {
    uint16_t major;
    uint64_t capabilities;
    bool ok;
  } cases[] = {{14, 7, true}, {14, 1, true}, {13, 7, false}, {15, 7, false}, {14, 8, false}};
  for (const Case& c : cases) {
    K5PortLibraryVersion version{c.major, 0, 0, c.capabilities};
    K5PortLibrary* port = nullptr;
    // Only allocation is judged against the case; the streamed values name the case that failed.
    EXPECT_EQ(k5port_allocate_library(&version, &port) == 0, c.ok) << c.major << " " << c.capabilities;
    // A port exists only when allocation produced one; it is then started and shut down so each
    // accepted case releases its library before the next.
    if (port) {
      EXPECT_EQ(k5port_startup_library(port), 0);
      port->port_shutdown_library(port);
    }
  }
}

TEST(PortLibrary, FormattedTextAndFiles) {
  K5PortLibrary* port = makePort();
  ASSERT_NE(port, nullptr);
  // Without a buffer: the size the text needs, its NUL included.
  EXPECT_EQ(port->str_printf(port, nullptr, 0, "%d-%s", 42, "abc"), 7u);
  // With a 5-byte buffer the 8-character text is cut to 4 characters plus the NUL, and the call
  // returns 4, the count written without the NUL, unlike the sizing call above, which counts it:
  // "42-abc" is 6 characters, so 7.
  char small[5];
  EXPECT_EQ(port->str_printf(port, small, sizeof small, "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(small, "abcd");

  // mkdtemp rewrites the X characters in place, so the name must be a writable array; the folder
  // gives the test a path no other run shares.
  char folder[] = "/tmp/k5port-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/out.txt";
  intptr_t fd = port->file_open(port, path.c_str(), K5_OPEN_WRITE | K5_OPEN_CREATE | K5_OPEN_TRUNCATE, 0666);
  ASSERT_GE(fd, 0);
  port->file_printf(port, fd, "%s %d\n", "line", 1);
  EXPECT_EQ(port->file_write(port, fd, "xyz", 3), 3);
  port->file_close(port, fd);
  fd = port->file_open(port, path.c_str(), K5_OPEN_READ | K5_OPEN_TEXT, 0);
  ASSERT_GE(fd, 0);
  char buffer[64];
  // One 64-byte read is expected to return the whole 10-byte file; a negative count is clamped to
  // 0 so the string is never built with a negative length.
  intptr_t got = port->file_read(port, fd, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "line 1\nxyz");
  // At end of file the read returns -1, not 0.
  EXPECT_EQ(port->file_read(port, fd, buffer, sizeof buffer), -1);  // the end
  port->file_close(port, fd);
  // Truncation on a second open for writing.
  fd = port->file_open(port, path.c_str(), 14, 0777);
  port->file_close(port, fd);
  fd = port->file_open(port, path.c_str(), 33, 0777);
  // The file left by the truncating open is empty, so the first read already reports the end.
  EXPECT_EQ(port->file_read(port, fd, buffer, sizeof buffer), -1);
  port->file_close(port, fd);
  // A path through a folder that does not exist fails with -1 rather than creating the folder.
  EXPECT_EQ(port->file_open(port, (std::string(folder) + "/none/x").c_str(), 33, 0), -1);
  unlink(path.c_str());
  rmdir(folder);

  // The span is 3001000 - 1000 = 3000000 ticks; 3 at 1000 units per second and 3000000 at
  // 1000000000 per second both fit ticks of one nanosecond.
  EXPECT_EQ(port->time_hires_delta(port, 1000, 3001000, 1000), 3u);
  EXPECT_EQ(port->time_hires_delta(port, 1000, 3001000, 1000000000), 3000000u);
  EXPECT_GT(port->time_hires_clock(port), 0u);
  EXPECT_GT(port->time_current_time_millis(port), 1600000000000LL);

  // Stderr is captured because nls_printf writes there; with 7 as the length, only "a/Bcdef" of
  // the argument may appear and "-extra" must be left out.
  testing::internal::CaptureStderr();
  port->nls_printf(port, K5NLS_WARNING, K5NLS_MODULE('J', 'V', 'M', 'P'), 0, 7, "a/Bcdef-extra");
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("a/Bcdef"), std::string::npos);
  EXPECT_EQ(message.find("extra"), std::string::npos);
  port->port_shutdown_library(port);
}

TEST(PortLibrary, SocketsRoundTripOverLoopback) {
  K5PortLibrary* port = makePort();
  ASSERT_NE(port, nullptr);
  k5socket_t server = nullptr, client = nullptr, accepted = nullptr;
  ASSERT_EQ(port->sock_socket(port, &server, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL), 0);
  K5SockAddr address;
  uint32_t loopback = 0;
  ASSERT_EQ(port->sock_inetaddr(port, "127.0.0.1", &loopback), 0);
  // A dotted address with only three parts is refused.
  EXPECT_NE(port->sock_inetaddr(port, "127.0.0", &loopback), 0);
  // Parsed again in case the refused call above wrote into loopback.
  port->sock_inetaddr(port, "127.0.0.1", &loopback);
  // Port 0 leaves the choice of port to the system; getsockname below reads back the real one, and
  // the client connects to that address.
  ASSERT_EQ(port->sock_sockaddr_init(port, &address, K5SOCK_AFINET, loopback, port->sock_htons(port, 0)), 0);
  ASSERT_EQ(port->sock_bind(port, server, &address), 0);
  ASSERT_EQ(port->sock_listen(port, server, 1), 0);
  K5SockAddr bound;
  ASSERT_EQ(port->sock_getsockname(port, server, &bound), 0);
  // No client has connected yet, so waiting for the listener to become readable times out.
  EXPECT_EQ(port->sock_select_read(port, server, 0, 1000), K5PORT_ERROR_SOCKET_TIMEOUT);
  ASSERT_EQ(port->sock_socket(port, &client, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL), 0);
  ASSERT_EQ(port->sock_connect(port, client, &bound), 0);
  // The pending connection makes the listener readable, and the call reports one ready socket.
  EXPECT_EQ(port->sock_select_read(port, server, 1, 0), 1);
  K5SockAddr peer;
  ASSERT_EQ(port->sock_accept(port, server, &peer, &accepted), 0);
  EXPECT_EQ(port->sock_sockaddr_address(port, &peer), loopback);
  EXPECT_EQ(port->sock_write(port, client, reinterpret_cast<const uint8_t*>("hello"), 5, 0), 5);
  uint8_t buffer[16];
  EXPECT_EQ(port->sock_read(port, accepted, buffer, sizeof buffer, 0), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
  // Close takes the handle's address and sets it to null; the peer then sees a read error for the
  // closed connection instead of a zero count.
  port->sock_close(port, &client);
  EXPECT_EQ(client, nullptr);
  EXPECT_EQ(port->sock_read(port, accepted, buffer, sizeof buffer, 0), K5PORT_ERROR_SOCKET_CLOSED);
  port->sock_close(port, &accepted);
  port->sock_close(port, &server);
  // Once closed, the server handle is reported as not valid.
  EXPECT_EQ(port->sock_socketIsValid(port, server), 0);

  K5HostEnt host;
  // localhost must resolve to at least one address with a non-empty alias list; the entry's
  // storage is released before it is reused below.
  ASSERT_EQ(port->sock_gethostbyname(port, "localhost", &host), 0);
  ASSERT_GT(host.addressCount, 0);
  ASSERT_NE(host.aliases, nullptr);
  EXPECT_NE(host.aliases[0], nullptr);
  port->sock_freehostent(port, &host);
  // Names under .invalid never resolve, so this fails with host-not-found.
  EXPECT_EQ(port->sock_gethostbyname(port, "no-such-host.invalid", &host), K5PORT_ERROR_SOCKET_HOSTNOTFOUND);
  EXPECT_STREQ(port->sock_inetntoa(port, loopback), "127.0.0.1");
  port->port_shutdown_library(port);
}

}  // namespace
