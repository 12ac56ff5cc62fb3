// The profile's output: XML and CSV texts, and their delivery to files or over TCP.
#include <ctype.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>

#include "qtprof.h"

namespace qt {

namespace {

// ---- Output ---------------------------------------------------------------------------------------------

// One formatted piece of the profile; pieces longer than the usual 1280-byte buffer get a
// larger one rather than being cut.
void appendFormatted(std::string* out, const char* format, ...) {
  char buffer[1280];
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  uintptr_t needed = portLibrary->str_vprintf(portLibrary, nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= sizeof buffer) {
    portLibrary->str_vprintf(portLibrary, buffer, sizeof buffer, format, args);
    out->append(buffer);
  } else {
    std::string big(needed, '\0');
    portLibrary->str_vprintf(portLibrary, &big[0], needed, format, args);
    big.resize(needed - 1);
    out->append(big);
  }
  va_end(args);
}

// Constructor and class-initialiser names: the leading '<' and the last character become
// entities.
std::string xmlName(const char* name) {
  size_t length = strlen(name);
  if (length == 0 || name[0] != '<') return name;
  std::string result = "&lt;";
  result.append(name + 1, length > 1 ? length - 2 : 0);
  if (length > 1) result += "&gt;";
  return result;
}

}  // namespace

uint64_t elapsedMillis() {
  uint64_t now = portLibrary->time_hires_clock(portLibrary);
  return portLibrary->time_hires_delta(portLibrary, state->startTime, now, 1000);
}

namespace {

template <typename F>
void forEachClass(F f) {
  Table* t = &state->classTable;
  for (uint32_t b = 0; b < t->bucketCount; b++)
    for (Element* e = t->buckets[b]; e; e = e->next) f(reinterpret_cast<ClassEntry*>(e));
}

}  // namespace

std::string xmlProfile() {
  std::string out;
  appendFormatted(&out, "<?xml version=\"1.0\" standalone=\"yes\"?>\n");
  unsigned long elapsed = static_cast<unsigned long>(elapsedMillis());
  unsigned long cpu = static_cast<unsigned long>(state->totalCpu / 1000000);
  if (state->mode == kCalls)
    appendFormatted(&out, "<fdoProfile elapsed=\"%lu\" cpu=\"%lu\" calls=\"%lu\">\n", elapsed, cpu,
          static_cast<unsigned long>(state->callsTraced));
  else
    appendFormatted(&out, "<fdoProfile elapsed=\"%lu\" cpu=\"%lu\" samples=\"%lu\" activeSamples=\"%lu\">\n", elapsed, cpu,
          static_cast<unsigned long>(state->samples), static_cast<unsigned long>(state->activeSamples));
  forEachClass([&](ClassEntry* c) {
    appendFormatted(&out, "<class name=\"%s\">\n", c->name);
    for (MethodEntry* m = c->methods; m; m = m->nextInClass) {
      std::string tag = "<method name=\"" + xmlName(m->name) + "\" sig=\"" + m->signature + "\"";
      appendFormatted(&out, "%s", tag.c_str());
      if (m->interpretedCount) appendFormatted(&out, " icount=\"%lu\"", static_cast<unsigned long>(m->interpretedCount));
      if (m->nativeCount) appendFormatted(&out, " ncount=\"%lu\"", static_cast<unsigned long>(m->nativeCount));
      if (m->interpretedCpu / 1000) appendFormatted(&out, " icpu=\"%" PRId64 "\"", m->interpretedCpu / 1000);
      if (m->nativeCpu / 1000) appendFormatted(&out, " ncpu=\"%" PRId64 "\"", m->nativeCpu / 1000);
      appendFormatted(&out, ">\n");
      for (CallsiteEntry* site = m->callsites; site; site = site->nextOfCaller) {
        if (!site->count) continue;
        std::string callee = xmlName(site->callee->name);
        if (site->line >= 1)
          appendFormatted(&out, "<callsite class=\"%s\" name=\"%s\" sig=\"%s\" count=\"%lu\" lineno=\"%ld\" />\n",
                site->callee->owner->name, callee.c_str(), site->callee->signature,
                static_cast<unsigned long>(site->count), static_cast<long>(site->line));
        else
          appendFormatted(&out, "<callsite class=\"%s\" name=\"%s\" sig=\"%s\" count=\"%lu\"/>\n", site->callee->owner->name,
                callee.c_str(), site->callee->signature, static_cast<unsigned long>(site->count));
      }
      appendFormatted(&out, "</method>\n");
    }
    appendFormatted(&out, "</class>\n");
  });
  appendFormatted(&out, "</fdoProfile>\n");
  return out;
}

std::string csvProfile() {
  std::string out;
  appendFormatted(&out, "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu");
  if (state->mode == kCalls)
    appendFormatted(&out, ",Called class name,Called method name,Called method signature,Callsite count,Callsite lineno");
  appendFormatted(&out, "\n");
  forEachClass([&](ClassEntry* c) {
    for (MethodEntry* m = c->methods; m; m = m->nextInClass) {
      appendFormatted(&out, "%s,%s,%s,%lu,%lu,%" PRId64 ",%" PRId64 "\n", c->name, m->name, m->signature,
            static_cast<unsigned long>(m->interpretedCount), static_cast<unsigned long>(m->nativeCount),
            m->interpretedCpu / 1000, m->nativeCpu / 1000);
      for (CallsiteEntry* site = m->callsites; site; site = site->nextOfCaller)
        appendFormatted(&out, "%s,%s,%s,,,,,%s,%s,%s,%lu,%lu\n", c->name, m->name, m->signature, site->callee->owner->name,
              site->callee->name, site->callee->signature, static_cast<unsigned long>(site->count),
              static_cast<unsigned long>(static_cast<uint32_t>(site->line)));
    }
  });
  return out;
}

namespace {

// ---- Transport --------------------------------------------------------------------------------------------

bool sendAll(k5socket_t socket, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    int32_t chunk = static_cast<int32_t>(length - done > 65536 ? 65536 : length - done);
    int32_t n = portLibrary->sock_write(portLibrary, socket, reinterpret_cast<const uint8_t*>(data + done), chunk, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

const char kHandshake[] = "QTPF-Handshake";
constexpr int32_t kHandshakeLength = 14;

void prepareForHandshake(k5socket_t socket) {
  int32_t on = 1;
  portLibrary->sock_setopt_int(portLibrary, socket, K5_IPPROTO_TCP, K5_TCP_NODELAY, &on);
}

bool handshake(k5socket_t socket) {
  prepareForHandshake(socket);
  uint8_t got[kHandshakeLength];
  int32_t have = 0;
  while (have < kHandshakeLength) {
    int32_t n = portLibrary->sock_read(portLibrary, socket, got + have, kHandshakeLength - have, 0);
    if (n <= 0) return false;
    have += n;
  }
  if (memcmp(got, kHandshake, kHandshakeLength) != 0) return false;
  return sendAll(socket, kHandshake, kHandshakeLength);
}

void closeSocket(k5socket_t* socket) {
  if (*socket) portLibrary->sock_close(portLibrary, socket);
  *socket = nullptr;
}

// A client accepted in listen mode whose handshake is not complete yet.
struct PendingClient {
  k5socket_t socket;
  uint8_t got[kHandshakeLength];
  int32_t have;
  uintptr_t heardAt;  // millisecond clock of its connection or its last bytes
};
// The listening socket takes one place of a select set.
constexpr int kPendingClients = 15;
// A client that sends nothing for this long is dropped.
constexpr uintptr_t kSilentClientMillis = 3000;
constexpr int32_t kSelectMicros = 200000;

enum class Greeting { Waiting, Accepted, Refused };

// Reads what a pending client has sent and answers a whole handshake.
Greeting readGreeting(PendingClient* client, uintptr_t now) {
  int32_t n = portLibrary->sock_read(portLibrary, client->socket, client->got + client->have,
                                     kHandshakeLength - client->have, 0);
  if (n == K5PORT_ERROR_SOCKET_INTERRUPTED) return Greeting::Waiting;
  if (n <= 0) return Greeting::Refused;
  client->have += n;
  client->heardAt = now;
  if (client->have < kHandshakeLength) return Greeting::Waiting;
  if (memcmp(client->got, kHandshake, kHandshakeLength) != 0) return Greeting::Refused;
  return sendAll(client->socket, kHandshake, kHandshakeLength) ? Greeting::Accepted : Greeting::Refused;
}

// Listen mode: waits on the listening socket and on every client that has not sent its whole
// handshake at once, so a client that sends part of it (or nothing) never keeps the others
// waiting, and is dropped once it has been silent for a while. The first client with the
// right handshake becomes the connection.
bool acceptClient(ProfilerState* s) {
  PendingClient pending[kPendingClients];
  int count = 0;
  bool connected = false, failed = false;
  while (!connected && !failed) {
    K5FdSet set{};
    set.count = 1 + count;
    set.sockets[0] = s->listenSocket;
    for (int i = 0; i < count; i++) set.sockets[1 + i] = pending[i].socket;
    K5TimeVal limit{0, kSelectMicros};
    int32_t ready = portLibrary->sock_select(portLibrary, &set, &limit);
    if (ready < 0 && ready != K5PORT_ERROR_SOCKET_TIMEOUT) {
      errorf("QTPROF Error: socket accept failed");
      break;
    }
    uintptr_t now = portLibrary->time_msec_clock(portLibrary);
    int kept = 0;
    for (int i = 0; i < count; i++) {
      PendingClient client = pending[i];
      Greeting greeting = Greeting::Waiting;
      if (!connected && ready > 0 && set.ready[1 + i]) greeting = readGreeting(&client, now);
      if (greeting == Greeting::Accepted) {
        s->connection = client.socket;
        connected = true;
      } else if (greeting == Greeting::Refused || connected || now - client.heardAt >= kSilentClientMillis) {
        closeSocket(&client.socket);
      } else {
        pending[kept++] = client;
      }
    }
    count = kept;
    if (connected || ready <= 0 || !set.ready[0]) continue;
    K5SockAddr peer;
    k5socket_t accepted = nullptr;
    if (portLibrary->sock_accept(portLibrary, s->listenSocket, &peer, &accepted) != 0) {
      errorf("QTPROF Error: socket accept failed");
      failed = true;
      break;
    }
    prepareForHandshake(accepted);
    if (count == kPendingClients) {
      // Full: the client that has waited longest makes room.
      closeSocket(&pending[0].socket);
      for (int i = 1; i < count; i++) pending[i - 1] = pending[i];
      count--;
    }
    pending[count++] = PendingClient{accepted, {}, 0, now};
  }
  for (int i = 0; i < count; i++) closeSocket(&pending[i].socket);
  if (!connected) closeSocket(&s->listenSocket);
  return connected;
}

}  // namespace

bool connectTransport() {
  ProfilerState* s = state;
  int hostPort = portLibrary->sock_ntohs(portLibrary, s->port);
  K5SockAddr address;
  if (s->haveServer) {
    if (portLibrary->sock_socket(portLibrary, &s->connection, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL) != 0) {
      errorf("\nQTPROF Error: failed to create socket with port %d", hostPort);
      s->connection = nullptr;
      return false;
    }
    if (portLibrary->sock_sockaddr_init(portLibrary, &address, K5SOCK_AFINET, s->serverAddress, s->port) != 0) {
      errorf("\nQTPROF Error: failed to create socket with port %d", hostPort);
      closeSocket(&s->connection);
      return false;
    }
    errorf("QTPROF: connecting to server on port %d\n", hostPort);
    if (portLibrary->sock_connect(portLibrary, s->connection, &address) != 0) {
      errorf("\nQTPROF Error: failed to connect\n");
      closeSocket(&s->connection);
      return false;
    }
    if (!handshake(s->connection)) {
      closeSocket(&s->connection);
      return false;
    }
    return true;
  }
  if (portLibrary->sock_socket(portLibrary, &s->listenSocket, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL) != 0) {
    errorf("\nQTPROF Error: failed to create socket");
    s->listenSocket = nullptr;
    return false;
  }
  uint8_t reuse = 1;
  portLibrary->sock_setopt_bool(portLibrary, s->listenSocket, K5_SOL_SOCKET, K5_SO_REUSEADDR, &reuse);
  if (portLibrary->sock_sockaddr_init(portLibrary, &address, K5SOCK_AFINET, K5SOCK_INADDR_ANY, s->port) != 0 ||
      portLibrary->sock_bind(portLibrary, s->listenSocket, &address) != 0) {
    errorf("\nQTPROF Error: failed to bind socket");
    closeSocket(&s->listenSocket);
    return false;
  }
  if (portLibrary->sock_listen(portLibrary, s->listenSocket, 100) != 0) {
    errorf("\nQTPROF Error: failed to connect");
    closeSocket(&s->listenSocket);
    return false;
  }
  errorf("QTPROF: waiting for client on port=%d\n", hostPort);
  return acceptClient(s);
}

void closeTransport() {
  if (state->connection) {
    static const char kClose[] = "QTPF-Close";
    sendAll(state->connection, kClose, sizeof kClose);  // with its NUL: 11 bytes
  }
  closeSocket(&state->connection);
  closeSocket(&state->listenSocket);
}

void deliverProfile(const std::string& text, const char* extension) {
  std::string name = state->fileName + extension;
  if (state->tcp) {
    if (!state->connection) return;
    std::string head = "QTPF-FILE-BEGIN\n" + name + "\n";
    if (!sendAll(state->connection, head.data(), head.size()) || !sendAll(state->connection, text.data(), text.size()))
      closeSocket(&state->connection);
    return;
  }
  errorf("QTPROF: Writing profile to file \"%s\"\n", name.c_str());
  intptr_t fd = portLibrary->file_open(portLibrary, name.c_str(), K5_OPEN_WRITE | K5_OPEN_CREATE | K5_OPEN_TRUNCATE, 0666);
  if (fd < 0) {
    errorf("QTPROF Error: opening profiler data output file \"%s\" for writing\n", name.c_str());
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    intptr_t n = portLibrary->file_write(portLibrary, fd, text.data() + done, static_cast<intptr_t>(text.size() - done));
    if (n <= 0) {
      errorf("QTPROF Error: writing profiler data output file \"%s\" failed\n", name.c_str());
      break;
    }
    done += static_cast<size_t>(n);
  }
  portLibrary->file_close(portLibrary, fd);
}

}  // namespace qt
