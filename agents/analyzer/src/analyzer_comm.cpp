// The control connection to the host tool: opening it over TCP or UDP, sending packets and
// redirects, and the agent's threads (TCP server, polling, UDP server) that read requests.
#include <string.h>

#include "analyzer.h"

namespace {

const uintptr_t kAgentThreadStack = 256 * 1024;
const int32_t kPollSeconds = 0;
const int32_t kPollMicros = 500000;

K5PortLibrary* portOf(AnalyzerState* state) { return state->port; }

void location(AnalyzerState* state, int line) {
  consolePrintf(state, "%s @ %d\n\n", "profiler/profcomm", line);
}

bool shuttingDown(AnalyzerState* state) { return __atomic_load_n(&state->shuttingDown, __ATOMIC_SEQ_CST) != 0; }

// Writes all bytes to a stream socket, or one datagram to an address.
bool writeAll(AnalyzerState* state, k5socket_t socket, K5SockAddr* to, const uint8_t* data, uint32_t length) {
  K5PortLibrary* port = portOf(state);
  if (!socket) return false;
  if (to) {
    for (;;) {
      int32_t result = port->sock_writeto(port, socket, data, static_cast<int32_t>(length), 0, to);
      if (result == K5PORT_ERROR_SOCKET_INTERRUPTED) continue;
      return result >= 0;
    }
  }
  uint32_t sent = 0;
  while (sent < length) {
    int32_t result = port->sock_write(port, socket, data + sent, static_cast<int32_t>(length - sent), 0);
    if (result < 0) return false;
    sent += static_cast<uint32_t>(result);
  }
  return true;
}

// Reads one 32-byte request from a stream socket, waiting in steps so that shutdown and a
// socket shut down by another thread are noticed. False on an error, end of stream or shutdown.
bool readRequest(AnalyzerState* state, k5socket_t socket, uint8_t* request) {
  K5PortLibrary* port = portOf(state);
  uint32_t got = 0;
  while (got < kRequestSize) {
    if (shuttingDown(state)) return false;
    int32_t ready = port->sock_select_read(port, socket, kPollSeconds, kPollMicros);
    if (ready == K5PORT_ERROR_SOCKET_TIMEOUT || ready == 0) continue;
    if (ready < 0) {
      port->tty_printf(port, "Error - commPollSelectRead failed: %d", ready);
      return false;
    }
    int32_t result = port->sock_read(port, socket, request + got, static_cast<int32_t>(kRequestSize - got), 0);
    if (result == K5PORT_ERROR_SOCKET_TIMEOUT || result == K5PORT_ERROR_SOCKET_INTERRUPTED) continue;
    if (result <= 0) return false;
    got += static_cast<uint32_t>(result);
  }
  return true;
}

// An agent thread ends: its count drops (a new polling thread may already run beside the
// one ending) and whoever waits for it is told.
void signalThreadEnd(AnalyzerState* state, volatile int* running, uint32_t* handle) {
  enterMonitor(state, state->threadMonitor);
  if (loadWord(handle) == selfHandle(state)) storeWord(handle, 0);
  __atomic_sub_fetch(running, 1, __ATOMIC_SEQ_CST);
  notifyMonitor(state, state->threadMonitor);
  exitMonitor(state, state->threadMonitor);
}

void requestRecord(AnalyzerState* state, uint16_t type) {
  writeAgentRecord(state, type, static_cast<uint8_t>(state->settings.priority), 0, selfHandle(state), nullptr, false);
}

// Adopts an accepted stream socket as the connected socket: the host is its peer.
void adoptHost(AnalyzerState* state, k5socket_t socket, K5SockAddr* peer) {
  enterMonitor(state, state->sendLock);
  state->connection.socket = socket;
  memcpy(&state->connection.remote, peer, sizeof *peer);
  setHost(state, socketAddressOf(state, peer), state->port->sock_sockaddr_port(state->port, peer));
  state->connection.state = 2;
  exitMonitor(state, state->sendLock);
  sendConnectionInformation(state);
  // Connected before the polling thread can serve the host's first request.
  __atomic_store_n(&state->connected, 1, __ATOMIC_SEQ_CST);
  if (!startPollingThread(state)) {
    __atomic_store_n(&state->connected, 0, __ATOMIC_SEQ_CST);
    enterMonitor(state, state->sendLock);
    state->port->sock_close(state->port, &state->connection.socket);
    state->connection.state = 1;
    exitMonitor(state, state->sendLock);
  }
}

bool socketConnected(AnalyzerState* state) {
  enterMonitor(state, state->sendLock);
  bool connected = state->connection.socket != nullptr;
  exitMonitor(state, state->sendLock);
  return connected;
}

// A connection accepted on the request port whose first request is not complete yet.
struct PendingHost {
  k5socket_t socket;
  K5SockAddr peer;
  uint8_t request[kRequestSize];
  uint32_t got;
  uintptr_t heardAt;  // millisecond clock of its connection or its last bytes
};
// The listening socket takes one place of a select set; the others wait for their requests.
const int kPendingHosts = 15;
// A connection that sends nothing for this long is dropped, so an idle peer never keeps the
// port from a real host for long (and never from one that comes while it waits).
const uintptr_t kSilentHostMillis = 3000;

// Answers the first request of an accepted connection: a connect or override adopts it as
// the host's connection; anything else closes it.
void serveFirstRequest(AnalyzerState* state, k5socket_t accepted, K5SockAddr* peer, const uint8_t* request) {
  K5PortLibrary* port = state->port;
  requestRecord(state, kRecordRequestStart);
  uint32_t newHost = socketAddressOf(state, peer);
  if (request[0] == kRequestConnect) {
    if (!socketConnected(state)) {
      adoptHost(state, accepted, peer);
      accepted = nullptr;
    } else {
      sendRedirect(state, accepted, nullptr, hostAddressOf(state));
    }
  } else if (request[0] == kRequestOverride) {
    if (socketConnected(state)) {
      enterMonitor(state, state->sendLock);
      k5socket_t old = state->connection.socket;
      exitMonitor(state, state->sendLock);
      sendRedirect(state, old, nullptr, newHost);
      pause(state, 300);
      wakeConnectedSocket(state);
      // The polling thread closes the old socket as it ends.
      while ((socketConnected(state) || __atomic_load_n(&state->pollRunning, __ATOMIC_SEQ_CST) > 0) &&
             !shuttingDown(state))
        pause(state, 20);
    }
    if (!shuttingDown(state)) {
      adoptHost(state, accepted, peer);
      accepted = nullptr;
    }
  }
  if (accepted) port->sock_close(port, &accepted);
  requestRecord(state, kRecordRequestEnd);
}

// Reads what a pending connection has sent. True while it stays pending; false once it is
// closed or its request is complete (then *complete is set).
bool readPending(AnalyzerState* state, PendingHost* host, uintptr_t now, bool* complete) {
  K5PortLibrary* port = state->port;
  int32_t result =
      port->sock_read(port, host->socket, host->request + host->got, static_cast<int32_t>(kRequestSize - host->got), 0);
  if (result == K5PORT_ERROR_SOCKET_TIMEOUT || result == K5PORT_ERROR_SOCKET_INTERRUPTED) return true;
  if (result <= 0) {
    // A host that goes away before asking anything does not end the server.
    port->sock_close(port, &host->socket);
    return false;
  }
  host->got += static_cast<uint32_t>(result);
  host->heardAt = now;
  if (host->got < kRequestSize) return true;
  *complete = true;
  return false;
}

int serverThreadMain(void* arg) {
  auto* state = static_cast<AnalyzerState*>(arg);
  K5PortLibrary* port = state->port;
  storeWord(&state->serverHandle, selfHandle(state));
  k5socket_t listener = state->connection.listenSocket;
  if (port->sock_listen(port, listener, 1) != 0) {
    port->tty_printf(port, "Unable to create remote address.\n");
    signalThreadEnd(state, &state->serverRunning, &state->serverHandle);
    return 0;
  }
  // One select waits on the listening socket and on every connection that has not sent its
  // whole first request, so no connection waits for another.
  PendingHost pending[kPendingHosts];
  int count = 0;
  while (!shuttingDown(state)) {
    K5FdSet set{};
    set.count = 1 + count;
    set.sockets[0] = listener;
    for (int i = 0; i < count; i++) set.sockets[1 + i] = pending[i].socket;
    K5TimeVal limit{kPollSeconds, kPollMicros};
    int32_t ready = port->sock_select(port, &set, &limit);
    if (ready < 0 && ready != K5PORT_ERROR_SOCKET_TIMEOUT) break;
    uintptr_t now = port->time_msec_clock(port);
    // Requests in the order their connections came; the complete ones are served after the
    // set is settled.
    PendingHost complete[kPendingHosts];
    int completed = 0, kept = 0;
    for (int i = 0; i < count; i++) {
      PendingHost host = pending[i];
      bool done = false;
      bool stays = true;
      if (ready > 0 && set.ready[1 + i]) stays = readPending(state, &host, now, &done);
      if (stays && now - host.heardAt >= kSilentHostMillis) {
        port->sock_close(port, &host.socket);
        stays = false;
      }
      if (stays) pending[kept++] = host;
      if (done) complete[completed++] = host;
    }
    count = kept;
    bool failed = false;
    if (ready > 0 && set.ready[0]) {
      K5SockAddr peer{};
      k5socket_t accepted = nullptr;
      if (port->sock_accept(port, listener, &peer, &accepted) != 0) {
        failed = true;
      } else {
        if (count == kPendingHosts) {
          // Full: the connection that has waited longest makes room.
          port->sock_close(port, &pending[0].socket);
          for (int i = 1; i < count; i++) pending[i - 1] = pending[i];
          count--;
        }
        PendingHost& host = pending[count++];
        host.socket = accepted;
        host.peer = peer;
        host.got = 0;
        host.heardAt = now;
      }
    }
    for (int i = 0; i < completed; i++) {
      if (shuttingDown(state))
        port->sock_close(port, &complete[i].socket);
      else
        serveFirstRequest(state, complete[i].socket, &complete[i].peer, complete[i].request);
    }
    if (failed) break;
  }
  for (int i = 0; i < count; i++) port->sock_close(port, &pending[i].socket);
  signalThreadEnd(state, &state->serverRunning, &state->serverHandle);
  return 0;
}

int pollingThreadMain(void* arg) {
  auto* state = static_cast<AnalyzerState*>(arg);
  K5PortLibrary* port = state->port;
  storeWord(&state->pollHandle, selfHandle(state));
  enterMonitor(state, state->sendLock);
  k5socket_t socket = state->connection.socket;
  exitMonitor(state, state->sendLock);
  uint8_t request[kRequestSize];
  bool saidGoodbye = false;
  while (socket && readRequest(state, socket, request)) {
    requestRecord(state, kRecordRequestStart);
    if (request[0] == kRequestConnect) {
      port->tty_printf(port, "Error - Asking client for connection.\n");
    } else if (request[0] == kRequestOverride) {
      port->tty_printf(port, "Error - Asking client for override connection.\n");
    } else if (request[0] == kRequestDisconnect) {
      dropTracing(state);
      sendRedirect(state, socket, nullptr, hostAddressOf(state));
      requestRecord(state, kRecordRequestEnd);
      saidGoodbye = true;
      break;
    } else {
      processRequest(state, request);
    }
    requestRecord(state, kRecordRequestEnd);
  }
  (void)saidGoodbye;
  // The host is gone (or leaves, or the VM shuts down): tracing off, masks back, socket closed.
  __atomic_store_n(&state->connected, 0, __ATOMIC_SEQ_CST);
  dropTracing(state);
  enterMonitor(state, state->sendLock);
  if (state->connection.socket) port->sock_close(port, &state->connection.socket);
  state->connection.state = 1;
  exitMonitor(state, state->sendLock);
  state->vm.agentThreadEnds(state->vm.context);
  signalThreadEnd(state, &state->pollRunning, &state->pollHandle);
  return 0;
}

// UDP: a host is acceptable when nobody is connected yet, when it is the current host, or
// when the current host is the loopback address and the sender is this device.
bool acceptableHost(AnalyzerState* state, uint32_t sender) {
  uint32_t host = hostAddressOf(state);
  if (state->connection.state != 2 || !isConnected(state) || host == 0) return true;
  if (sender == host) return true;
  const uint8_t* current = reinterpret_cast<const uint8_t*>(&host);
  bool loopback = current[0] == 127 && current[1] == 0 && current[2] == 0 && current[3] == 1;
  return loopback && state->deviceAddress != 0 && sender == state->deviceAddress;
}

// UDP: the sender becomes the host the agent sends to, and gets the connection information.
void connectUdpHost(AnalyzerState* state, K5SockAddr* sender, uint32_t senderAddress) {
  K5PortLibrary* port = state->port;
  enterMonitor(state, state->sendLock);
  memcpy(&state->connection.remote, sender, sizeof *sender);
  setHost(state, senderAddress, port->sock_sockaddr_port(port, sender));
  exitMonitor(state, state->sendLock);
  __atomic_store_n(&state->connected, 1, __ATOMIC_SEQ_CST);
  sendConnectionInformation(state);
}

int udpThreadMain(void* arg) {
  auto* state = static_cast<AnalyzerState*>(arg);
  K5PortLibrary* port = state->port;
  storeWord(&state->pollHandle, selfHandle(state));
  k5socket_t socket = state->connection.socket;
  uint8_t request[kRequestSize];
  while (!shuttingDown(state)) {
    int32_t ready = port->sock_select_read(port, socket, kPollSeconds, kPollMicros);
    if (ready == K5PORT_ERROR_SOCKET_TIMEOUT || ready == 0) continue;
    if (ready < 0) break;
    K5SockAddr sender{};
    int32_t got = port->sock_readfrom(port, socket, request, kRequestSize, 0, &sender);
    if (got == K5PORT_ERROR_SOCKET_TIMEOUT || got == K5PORT_ERROR_SOCKET_INTERRUPTED) continue;
    if (got < 0) break;
    if (got < static_cast<int32_t>(kRequestSize)) continue;  // not a request
    requestRecord(state, kRecordRequestStart);
    uint32_t senderAddress = socketAddressOf(state, &sender);
    if (request[0] == kRequestConnect) {
      if (acceptableHost(state, senderAddress)) {
        connectUdpHost(state, &sender, senderAddress);
      } else {
        sendRedirect(state, socket, &sender, hostAddressOf(state));
      }
    } else if (request[0] == kRequestOverride) {
      K5SockAddr old;
      enterMonitor(state, state->sendLock);
      memcpy(&old, &state->connection.remote, sizeof old);
      exitMonitor(state, state->sendLock);
      if (isConnected(state)) sendRedirect(state, socket, &old, senderAddress);
      connectUdpHost(state, &sender, senderAddress);
    } else if (request[0] == kRequestDisconnect) {
      __atomic_store_n(&state->connected, 0, __ATOMIC_SEQ_CST);
      dropTracing(state);
      sendRedirect(state, socket, &sender, senderAddress);
    } else {
      processRequest(state, request);
    }
    requestRecord(state, kRecordRequestEnd);
  }
  state->vm.agentThreadEnds(state->vm.context);
  signalThreadEnd(state, &state->pollRunning, &state->pollHandle);
  return 0;
}

bool startThread(AnalyzerState* state, volatile int* running, int (*entry)(void*)) {
  __atomic_add_fetch(running, 1, __ATOMIC_SEQ_CST);
  if (state->services.threadStart(state->services.context, entry, state, state->settings.priority, kAgentThreadStack) !=
      0) {
    __atomic_sub_fetch(running, 1, __ATOMIC_SEQ_CST);
    return false;
  }
  return true;
}

}  // namespace

uint32_t socketAddressOf(AnalyzerState* state, K5SockAddr* address) {
  return state->port->sock_sockaddr_address(state->port, address);
}

bool openControlConnection(AnalyzerState* state) {
  K5PortLibrary* port = state->port;
  ControlConnection* connection = &state->connection;
  connection->protocol = state->settings.transport;
  bool ok = false;
  if (connection->protocol == kTransportUDP) {
    ok = port->sock_socket(port, &connection->socket, K5SOCK_AFINET, K5SOCK_DGRAM, K5SOCK_DEFPROTOCOL) == 0 &&
         port->sock_sockaddr_init(port, &connection->local, K5SOCK_AFINET, K5SOCK_INADDR_ANY,
                                  state->settings.targetPort) == 0 &&
         port->sock_bind(port, connection->socket, &connection->local) == 0 &&
         port->sock_sockaddr_init(port, &connection->remote, K5SOCK_AFINET, state->settings.hostAddress,
                                  state->settings.hostPort) == 0;
    if (ok) connection->state = 2;
  } else if (connection->protocol == kTransportTCP) {
    ok = port->sock_socket(port, &connection->listenSocket, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL) == 0 &&
         port->sock_sockaddr_init(port, &connection->local, K5SOCK_AFINET, K5SOCK_INADDR_ANY,
                                  state->settings.targetPort) == 0;
    if (ok) {
      int32_t result = port->sock_bind(port, connection->listenSocket, &connection->local);
      if (result != 0) {
        port->tty_printf(port, "Error - commInitTCP: bind failed: %d", result);
        ok = false;
      }
    }
    if (ok) ok = port->sock_sockaddr_init(port, &connection->remote, K5SOCK_AFINET, 0, 0) == 0;
    if (ok && state->settings.connectAtStartup) {
      ok = port->sock_socket(port, &connection->socket, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL) == 0 &&
           port->sock_sockaddr_init(port, &connection->remote, K5SOCK_AFINET, state->settings.hostAddress,
                                    state->settings.hostPort) == 0;
    }
    if (ok) connection->state = 1;
  } else {
    location(state, __LINE__);
    port->tty_printf(port, "Error - Unsupported control connection type: %d\n", connection->protocol);
  }
  if (!ok) {
    port->tty_printf(port, "Error initializing connections, the profiler cannot be installed.\n");
    if (connection->socket) port->sock_close(port, &connection->socket);
    if (connection->listenSocket) port->sock_close(port, &connection->listenSocket);
    connection->state = 0;
  }
  return ok;
}

bool connectToHost(AnalyzerState* state) {
  K5PortLibrary* port = state->port;
  ControlConnection* connection = &state->connection;
  int32_t result = port->sock_connect(port, connection->socket, &connection->remote);
  if (result != 0) {
    port->tty_printf(port, "Error connecting to host machine: %d\n", result);
    enterMonitor(state, state->sendLock);
    port->sock_close(port, &connection->socket);
    exitMonitor(state, state->sendLock);
    return false;
  }
  connection->state = 2;
  return startPollingThread(state);
}

bool startPollingThread(AnalyzerState* state) {
  if (!startThread(state, &state->pollRunning, pollingThreadMain)) {
    consolePrintf(state, "Error creating polling thread.\n");
    return false;
  }
  return true;
}

bool startAgentThreads(AnalyzerState* state) {
  if (state->connection.protocol == kTransportUDP)
    return startThread(state, &state->pollRunning, udpThreadMain);
  if (!startThread(state, &state->serverRunning, serverThreadMain)) return false;
  if (state->settings.connectAtStartup && !connectToHost(state)) return true;  // the server still waits
  return true;
}

bool sendPacket(AnalyzerState* state, const uint8_t* data, uint32_t length) {
  enterMonitor(state, state->sendLock);
  ControlConnection* connection = &state->connection;
  bool ok = false;
  if (connection->protocol == kTransportUDP)
    ok = writeAll(state, connection->socket, &connection->remote, data, length);
  else if (connection->protocol == kTransportTCP)
    ok = connection->state == 2 && writeAll(state, connection->socket, nullptr, data, length);
  else
    consolePrintf(state, "Unknown Comm Protocol (Send Control): %d\n", connection->protocol);
  exitMonitor(state, state->sendLock);
  return ok;
}

void sendRedirect(AnalyzerState* state, k5socket_t socket, K5SockAddr* to, uint32_t address) {
  uint8_t packet[kHeaderSize + 4] = {};
  putBE16(packet, kPacketRedirect);
  putBE16(packet + 2, 1);
  putBE32(packet + 4, 4);
  memcpy(packet + kHeaderSize, &address, 4);  // as the socket layer keeps it: network order
  enterMonitor(state, state->sendLock);
  writeAll(state, socket, to, packet, sizeof packet);
  exitMonitor(state, state->sendLock);
}

void wakeConnectedSocket(AnalyzerState* state) {
  enterMonitor(state, state->sendLock);
  if (state->connection.protocol == kTransportTCP && state->connection.socket)
    state->port->sock_shutdown(state->port, state->connection.socket, K5SOCK_SHUT_RDWR);
  exitMonitor(state, state->sendLock);
}

void closeListenAndDatagramSockets(AnalyzerState* state) {
  enterMonitor(state, state->sendLock);
  if (state->connection.listenSocket) state->port->sock_close(state->port, &state->connection.listenSocket);
  if (state->connection.socket) state->port->sock_close(state->port, &state->connection.socket);
  state->connection.state = 0;
  exitMonitor(state, state->sendLock);
}
