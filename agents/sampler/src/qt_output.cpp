// The profile's output: XML and CSV texts, and their delivery to files or over TCP.
#include <arpa/inet.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "qt_handshake.h"
#include "qtprof.h"

namespace qt {

namespace {

// ---- Output ---------------------------------------------------------------------------------------------

// One formatted piece of the profile; pieces longer than the usual 1280-byte buffer get a
// larger one rather than being cut.
void appendFormatted(std::string* out, const char* format, ...) {
  // Packs the variadic arguments into a va_list for appendVformatted; va_end must follow va_start
  // before returning.
  va_list args;
  va_start(args, format);
  appendVformatted(out, format, args);
  va_end(args);
}

// Constructor and class-initialiser names: the leading '<' and the last character become
// entities.
std::string xmlName(const char* name) {
  size_t length = strlen(name);
  // Names not starting with '<' are returned unchanged. For example "<init>" (length 6) keeps its
  // four middle characters and becomes "&lt;init&gt;", while a lone "<" becomes just "&lt;".
  if (length == 0 || name[0] != '<') return name;
  std::string result = "&lt;";
  result.append(name + 1, length > 1 ? length - 2 : 0);
  if (length > 1) result += "&gt;";
  return result;
}

}  // namespace

// Elapsed time since state->startTime, as hiresDelta converts it at a scale of 1000; xmlProfile
// writes it as the elapsed attribute.
uint64_t elapsedMillis() {
  uint64_t now = services.hiresClock(services.context);
  return services.hiresDelta(services.context, state->startTime, now, 1000);
}

namespace {

template <typename F>
void forEachClass(F f) {
  // Walks every bucket chain of the class table in bucket order. Each chain Element is cast to
  // ClassEntry, so the link must stay at the start of the entry.
  Table* t = &state->classTable;
  for (uint32_t b = 0; b < t->bucketCount; b++)
    for (Element* e = t->buckets[b]; e; e = e->next) f(reinterpret_cast<ClassEntry*>(e));
}

}  // namespace

std::string xmlProfile() {
  std::string out;
  appendFormatted(&out, "<?xml version=\"1.0\" standalone=\"yes\"?>\n");
  unsigned long elapsed = static_cast<unsigned long>(elapsedMillis());
  // totalCpu sums the thread CPU-time growth given to chargeCpu, in GetCurrentThreadCpuTime's
  // nanoseconds, so dividing by 1000000 gives milliseconds; for example 2,500,000,000 gives
  // cpu="2500".
  unsigned long cpu = static_cast<unsigned long>(state->totalCpu / 1000000);
  // Calls mode reports the number of traced calls; other modes report sample counts instead.
  if (state->mode == kCalls)
    appendFormatted(&out, "<fdoProfile elapsed=\"%lu\" cpu=\"%lu\" calls=\"%lu\">\n", elapsed, cpu,
          static_cast<unsigned long>(state->callsTraced));
  else
    appendFormatted(&out, "<fdoProfile elapsed=\"%lu\" cpu=\"%lu\" samples=\"%lu\" activeSamples=\"%lu\">\n", elapsed, cpu,
          static_cast<unsigned long>(state->samples), static_cast<unsigned long>(state->activeSamples));
  forEachClass([&](ClassEntry* c) {
    appendFormatted(&out, "<class name=\"%s\">\n", c->name);
    for (MethodEntry* m = c->methods; m; m = m->nextInClass) {
      // Method names go through xmlName so that names starting with '<' become entities;
      // signatures are written as they stand.
      std::string tag = "<method name=\"" + xmlName(m->name) + "\" sig=\"" + m->signature + "\"";
      appendFormatted(&out, "%s", tag.c_str());
      if (m->interpretedCount) appendFormatted(&out, " icount=\"%lu\"", static_cast<unsigned long>(m->interpretedCount));
      if (m->nativeCount) appendFormatted(&out, " ncount=\"%lu\"", static_cast<unsigned long>(m->nativeCount));
      // Zero counts are left out, and so is CPU below 1000, which divides to zero. CPU is written
      // divided by 1000, so 1,234,567 becomes icpu="1234".
      if (m->interpretedCpu / 1000) appendFormatted(&out, " icpu=\"%" PRId64 "\"", m->interpretedCpu / 1000);
      if (m->nativeCpu / 1000) appendFormatted(&out, " ncpu=\"%" PRId64 "\"", m->nativeCpu / 1000);
      appendFormatted(&out, ">\n");
      for (CallsiteEntry* site = m->callsites; site; site = site->nextOfCaller) {
        // Callsites that were never counted are left out of the XML.
        if (!site->count) continue;
        std::string callee = xmlName(site->callee->name);
        // A source line below 1, as when the caller was known without a call trace, drops the
        // lineno attribute.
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
  // The header has seven columns; in calls mode five callsite columns are added.
  appendFormatted(&out, "Class name,Method name,Method signature,Interpreted count,Native count,Interpreted cpu,Native cpu");
  if (state->mode == kCalls)
    appendFormatted(&out, ",Called class name,Called method name,Called method signature,Callsite count,Callsite lineno");
  appendFormatted(&out, "\n");
  forEachClass([&](ClassEntry* c) {
    for (MethodEntry* m = c->methods; m; m = m->nextInClass) {
      // One row per method, with raw counts and CPU divided by 1000 as in the XML.
      appendFormatted(&out, "%s,%s,%s,%lu,%lu,%" PRId64 ",%" PRId64 "\n", c->name, m->name, m->signature,
            static_cast<unsigned long>(m->interpretedCount), static_cast<unsigned long>(m->nativeCount),
            m->interpretedCpu / 1000, m->nativeCpu / 1000);
      // Each callsite gets its own row that repeats the caller's three names and leaves the four
      // per-method columns empty. Unlike the XML, uncounted callsites are listed too, and the line
      // is printed as an unsigned 32-bit number.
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

constexpr intptr_t kNoSocket = -1;

// Succeeds only when a single socketWrite takes the whole length; an empty write succeeds without
// calling the socket.
bool sendAll(intptr_t socket, const char* data, size_t length) {
  if (length == 0) return true;
  return services.socketWrite(services.context, socket, data, static_cast<intptr_t>(length)) ==
         static_cast<intptr_t>(length);
}

bool handshake(intptr_t socket) {
  services.socketNoDelay(services.context, socket);
  uint8_t got[kHandshakeLength];
  int32_t have = 0;
  // Reads until all 14 bytes have come, asking each time only for what is still missing, so no
  // byte after the greeting is consumed; an end of stream or an error (n <= 0) fails.
  while (have < kHandshakeLength) {
    int32_t n = services.socketRead(services.context, socket, got + have, kHandshakeLength - have);
    if (n <= 0) return false;
    have += n;
  }
  // With exactly 14 bytes the check can only accept or refuse; on acceptance the same 14 bytes are
  // echoed back.
  if (checkGreeting(got, have) != Greeting::Accepted) return false;
  return sendAll(socket, kHandshake, kHandshakeLength);
}

// Leaves the handle at kNoSocket, so closing a socket twice, or closing one that was never opened,
// does nothing.
void closeSocket(intptr_t* socket) {
  if (*socket != kNoSocket) services.socketClose(services.context, *socket);
  *socket = kNoSocket;
}

// Counts from 0 rather than from the profiler's start; only differences between two readings are
// used, to time client silence.
uint64_t clockMillis() { return services.hiresDelta(services.context, 0, services.hiresClock(services.context), 1000); }

// A client accepted in listen mode whose handshake is not complete yet.
struct PendingClient {
  intptr_t socket;
  // Greeting bytes received so far; `have` counts them and stays at 14 or below because each read
  // asks only for the remainder.
  uint8_t got[kHandshakeLength];
  int32_t have;
  uint64_t heardAt;  // millisecond clock of its connection or its last bytes
};
// The listening socket takes one place of a wait set.
constexpr int kPendingClients = 15;
// A client that sends nothing for this long is dropped.
constexpr uint64_t kSilentClientMillis = 3000;
// 200000 microseconds, or 200 ms: the limit passed to each wait, so silent clients are checked for
// timeout even when nothing arrives.
constexpr int32_t kWaitMicros = 200000;

// Reads what a pending client has sent and answers a whole handshake.
Greeting readGreeting(PendingClient* client, uint64_t now) {
  // Asks only for the bytes still missing, so a client that sends more than the greeting leaves
  // the extra bytes unread.
  int32_t n = services.socketRead(services.context, client->socket, client->got + client->have,
                                  kHandshakeLength - client->have);
  // A closed or failing connection (n <= 0) refuses the client.
  if (n <= 0) return Greeting::Refused;
  client->have += n;
  // Any bytes that arrive restart the silence clock.
  client->heardAt = now;
  Greeting greeting = checkGreeting(client->got, client->have);
  // Waiting (a partial greeting) and Refused (wrong bytes) are returned as they are. Only an
  // accepted greeting is echoed, and a failed echo turns it into Refused.
  if (greeting != Greeting::Accepted) return greeting;
  return sendAll(client->socket, kHandshake, kHandshakeLength) ? Greeting::Accepted : Greeting::Refused;
}

// Listen mode: waits on the listening socket and on every client that has not sent its whole
// handshake at once, so a client that sends part of it (or nothing) never keeps the others
// waiting, and is dropped once it has been silent for a while. The first client with the
// right handshake becomes the connection.
bool acceptClient(ProfilerState* s) {
  // Clients are kept in accept order, so index 0 is always the oldest.
  PendingClient pending[kPendingClients];
  int count = 0;
  bool connected = false;
  while (!connected) {
    // Slot 0 of the wait set is the listening socket and slots 1 to count are the pending clients
    // in the same order, so ready[1 + i] belongs to pending[i].
    intptr_t sockets[1 + kPendingClients];
    uint8_t ready[1 + kPendingClients] = {};
    sockets[0] = s->listenSocket;
    for (int i = 0; i < count; i++) sockets[1 + i] = pending[i].socket;
    int32_t readyCount = services.socketWait(services.context, sockets, 1 + count, ready, kWaitMicros);
    // A failed wait ends listening: the loop breaks, and everything is closed below.
    if (readyCount < 0) {
      errorf("QTPROF Error: socket accept failed");
      break;
    }
    uint64_t now = clockMillis();
    int kept = 0;
    // Compacts pending in place: clients still waiting are copied down to `kept` in their order,
    // and the others are closed.
    for (int i = 0; i < count; i++) {
      // Reads go into a copy, which returns to the array only if the client is kept.
      PendingClient client = pending[i];
      Greeting greeting = Greeting::Waiting;
      // Once a client is accepted, the rest of this pass only closes the others.
      if (!connected && ready[1 + i]) greeting = readGreeting(&client, now);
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
    // A connection ends the loop; when the listening socket has nothing ready, the loop simply
    // waits again.
    if (connected || !ready[0]) continue;
    intptr_t accepted = kNoSocket;
    // A failed accept ends listening, as a failed wait does.
    if (services.socketAccept(services.context, s->listenSocket, &accepted) != 0) {
      errorf("QTPROF Error: socket accept failed");
      break;
    }
    services.socketNoDelay(services.context, accepted);
    if (count == kPendingClients) {
      // Full: the client that has waited longest makes room.
      closeSocket(&pending[0].socket);
      // Shifting keeps accept order, so the next oldest client moves to index 0.
      for (int i = 1; i < count; i++) pending[i - 1] = pending[i];
      count--;
    }
    // A new client starts with no bytes and with its silence clock set to the accept time.
    pending[count++] = PendingClient{accepted, {}, 0, now};
  }
  // Clients still pending are closed whether or not a client connected; the listening socket stays
  // open only after a successful connection.
  for (int i = 0; i < count; i++) closeSocket(&pending[i].socket);
  if (!connected) closeSocket(&s->listenSocket);
  return connected;
}

// Connect mode: the server given with the options, greeted with the handshake.
bool connectToServer(ProfilerState* s, int hostPort) {
  // If opening the socket or building the server address fails, the partly opened connection is
  // closed.
  void* remote = nullptr;
  if (services.socketOpen(services.context, &s->connection) != 0 ||
      services.socketAddress(services.context, s->serverAddress, s->port, &remote) != 0) {
    errorf("\nQTPROF Error: failed to create socket with port %d", hostPort);
    closeSocket(&s->connection);
    return false;
  }
  errorf("QTPROF: connecting to server on port %d\n", hostPort);
  // The address object is freed whether or not the connect succeeded.
  bool connected = services.socketConnect(services.context, s->connection, remote) == 0;
  services.socketAddressFree(services.context, remote);
  if (!connected) {
    errorf("\nQTPROF Error: failed to connect\n");
    closeSocket(&s->connection);
    return false;
  }
  // A server that does not echo the greeting back is disconnected.
  if (!handshake(s->connection)) {
    closeSocket(&s->connection);
    return false;
  }
  return true;
}

}  // namespace

bool connectTransport() {
  ProfilerState* s = state;
  // The option parser stores the port in network byte order; ntohs turns it back for the messages.
  int hostPort = ntohs(s->port);
  // A server given with ia= chooses connect mode; otherwise the profiler listens for a client.
  if (s->haveServer) return connectToServer(s, hostPort);
  if (services.socketOpen(services.context, &s->listenSocket) != 0) {
    errorf("\nQTPROF Error: failed to create socket");
    s->listenSocket = kNoSocket;
    return false;
  }
  if (services.socketBind(services.context, s->listenSocket, s->port) != 0) {
    errorf("\nQTPROF Error: failed to bind socket");
    closeSocket(&s->listenSocket);
    return false;
  }
  if (services.socketListen(services.context, s->listenSocket, 100) != 0) {
    errorf("\nQTPROF Error: failed to connect");
    closeSocket(&s->listenSocket);
    return false;
  }
  errorf("QTPROF: waiting for client on port=%d\n", hostPort);
  // Blocks until a client greets correctly or a socket call fails.
  return acceptClient(s);
}

void closeTransport() {
  // The close notice is sent only over an open connection; both sockets are then closed, and each
  // close does nothing if that socket is already closed.
  if (state->connection != kNoSocket) {
    static const char kClose[] = "QTPF-Close";
    sendAll(state->connection, kClose, sizeof kClose);  // with its NUL: 11 bytes
  }
  closeSocket(&state->connection);
  closeSocket(&state->listenSocket);
}

// For example, fileName "out" with extension ".xml" gives "out.xml".
void deliverProfile(const std::string& text, const char* extension) {
  std::string name = state->fileName + extension;
  if (state->tcp) {
    // Over TCP, a lost or never-made connection drops the profile without a message.
    if (state->connection == kNoSocket) return;
    // Each profile is framed by a header line QTPF-FILE-BEGIN and a line with the file name,
    // followed by the raw text with no length or terminator.
    std::string head = "QTPF-FILE-BEGIN\n" + name + "\n";
    // A failed write closes the connection, so later deliveries return early.
    if (!sendAll(state->connection, head.data(), head.size()) || !sendAll(state->connection, text.data(), text.size()))
      closeSocket(&state->connection);
    return;
  }
  errorf("QTPROF: Writing profile to file \"%s\"\n", name.c_str());
  intptr_t fd = services.fileOpen(services.context, name.c_str(),
                                  kServiceOpenWrite | kServiceOpenCreate | kServiceOpenTruncate, 0666);
  if (fd < 0) {
    errorf("QTPROF Error: opening profiler data output file \"%s\" for writing\n", name.c_str());
    return;
  }
  size_t done = 0;
  // Loops because one write may take only part of the text; a write that returns zero or an error
  // stops after what has been written so far.
  while (done < text.size()) {
    intptr_t n = services.fileWrite(services.context, fd, text.data() + done, static_cast<intptr_t>(text.size() - done));
    if (n <= 0) {
      errorf("QTPROF Error: writing profiler data output file \"%s\" failed\n", name.c_str());
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The file is closed even after a failed write.
  services.fileClose(services.context, fd);
}

}  // namespace qt
