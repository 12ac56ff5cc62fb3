// The control connection to the host tool: opening it over TCP or UDP, sending packets and
// redirects, and the agent's threads (TCP server, polling, UDP server) that read requests.
#include <string.h>

#include "analyzer.h"

namespace {

const uintptr_t kAgentThreadStack = 256 * 1024;
const int32_t kPollMicros = 500000;

const AgentServices& servicesOf(AnalyzerState* state) { return state->services; }

void location(AnalyzerState* state, int line) { consolePrintf(state, "%s @ %d\n\n", "profiler/profcomm", line); }

void closeSocket(AnalyzerState* state, intptr_t* socket) {
  if (*socket == kNoSocket) return;
  state->services.socketClose(state->services.context, *socket);
  *socket = kNoSocket;
}

// Waits up to the poll step for the socket to be readable: 1 when it is, 0 when the time ran
// out, else the error.
int32_t waitReadable(AnalyzerState* state, intptr_t socket) {
  uint8_t ready = 0;
  return servicesOf(state).socketWait(servicesOf(state).context, &socket, 1, &ready, kPollMicros);
}

bool shuttingDown(AnalyzerState* state) { return __atomic_load_n(&state->shuttingDown, __ATOMIC_SEQ_CST) != 0; }

// Writes all bytes to a stream socket, or one datagram to an address.
bool writeAll(AnalyzerState* state, intptr_t socket, const HostAddress* to, const uint8_t* data, uint32_t length) {
  const AgentServices& services = servicesOf(state);
  if (socket == kNoSocket) return false;
  if (to)
    return services.socketSendTo(services.context, socket, data, static_cast<int32_t>(length), to->address, to->port) >= 0;
  return services.socketWrite(services.context, socket, data, length) == static_cast<intptr_t>(length);
}

// Reads one 32-byte request from a stream socket, waiting in steps so that shutdown and a
// socket shut down by another thread are noticed. False on an error, end of stream or shutdown.
bool readRequest(AnalyzerState* state, intptr_t socket, uint8_t* request) {
  const AgentServices& services = servicesOf(state);
  uint32_t got = 0;
  while (got < kRequestSize) {
    if (shuttingDown(state)) return false;
    int32_t ready = waitReadable(state, socket);
    if (ready == 0) continue;
    if (ready < 0) {
      consolePrintf(state, "Error - commPollSelectRead failed: %d", ready);
      return false;
    }
    int32_t result = services.socketRead(services.context, socket, request + got, static_cast<int32_t>(kRequestSize - got));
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
void adoptHost(AnalyzerState* state, intptr_t socket, const HostAddress& peer) {
  enterMonitor(state, state->sendLock);
  state->connection.socket = socket;
  state->connection.remote = peer;
  setHost(state, peer.address, peer.port);
  state->connection.state = 2;
  exitMonitor(state, state->sendLock);
  sendConnectionInformation(state);
  // Connected before the polling thread can serve the host's first request.
  __atomic_store_n(&state->connected, 1, __ATOMIC_SEQ_CST);
  if (!startPollingThread(state)) {
    __atomic_store_n(&state->connected, 0, __ATOMIC_SEQ_CST);
    enterMonitor(state, state->sendLock);
    closeSocket(state, &state->connection.socket);
    state->connection.state = 1;
    exitMonitor(state, state->sendLock);
  }
}

bool socketConnected(AnalyzerState* state) {
  enterMonitor(state, state->sendLock);
  bool connected = state->connection.socket != kNoSocket;
  exitMonitor(state, state->sendLock);
  return connected;
}

// A connection accepted on the request port whose first request is not complete yet.
struct PendingHost {
  intptr_t socket;
  HostAddress peer;
  uint8_t request[kRequestSize];
  uint32_t got;
  uint64_t heardAt;  // millisecond clock of its connection or its last bytes
};
// The listening socket takes one place of a select set; the others wait for their requests.
const int kPendingHosts = 15;
// A connection that sends nothing for this long is dropped, so an idle peer never keeps the
// port from a real host for long (and never from one that comes while it waits).
const uint64_t kSilentHostMillis = 3000;

// Answers the first request of an accepted connection: a connect or override adopts it as
// the host's connection; anything else closes it.
void serveFirstRequest(AnalyzerState* state, intptr_t accepted, const HostAddress& peer, const uint8_t* request) {
  requestRecord(state, kRecordRequestStart);
  uint32_t newHost = peer.address;
  if (request[0] == kRequestConnect) {
    if (!socketConnected(state)) {
      adoptHost(state, accepted, peer);
      accepted = kNoSocket;
    } else {
      sendRedirect(state, accepted, nullptr, hostAddressOf(state));
    }
  } else if (request[0] == kRequestOverride) {
    if (socketConnected(state)) {
      enterMonitor(state, state->sendLock);
      intptr_t old = state->connection.socket;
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
      accepted = kNoSocket;
    }
  }
  closeSocket(state, &accepted);
  requestRecord(state, kRecordRequestEnd);
}

// Reads what a pending connection has sent. True while it stays pending; false once it is
// closed or its request is complete (then *complete is set).
bool readPending(AnalyzerState* state, PendingHost* host, uint64_t now, bool* complete) {
  const AgentServices& services = servicesOf(state);
  int32_t result = services.socketRead(services.context, host->socket, host->request + host->got,
                                       static_cast<int32_t>(kRequestSize - host->got));
  if (result <= 0) {
    // A host that goes away before asking anything does not end the server.
    closeSocket(state, &host->socket);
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
  const AgentServices& services = servicesOf(state);
  storeWord(&state->serverHandle, selfHandle(state));
  intptr_t listener = state->connection.listenSocket;
  if (services.socketListen(services.context, listener, 1) != 0) {
    consolePrintf(state, "Unable to create remote address.\n");
    signalThreadEnd(state, &state->serverRunning, &state->serverHandle);
    return 0;
  }
  // One select waits on the listening socket and on every connection that has not sent its
  // whole first request, so no connection waits for another.
  PendingHost pending[kPendingHosts];
  int count = 0;
  while (!shuttingDown(state)) {
    intptr_t sockets[1 + kPendingHosts];
    uint8_t readable[1 + kPendingHosts] = {};
    sockets[0] = listener;
    for (int i = 0; i < count; i++) sockets[1 + i] = pending[i].socket;
    int32_t ready = services.socketWait(services.context, sockets, 1 + count, readable, kPollMicros);
    if (ready < 0) break;
    uint64_t now = millisNow(state);
    // Requests in the order their connections came; the complete ones are served after the
    // set is settled.
    PendingHost complete[kPendingHosts];
    int completed = 0, kept = 0;
    for (int i = 0; i < count; i++) {
      PendingHost host = pending[i];
      bool done = false;
      bool stays = true;
      if (ready > 0 && readable[1 + i]) stays = readPending(state, &host, now, &done);
      if (stays && now - host.heardAt >= kSilentHostMillis) {
        closeSocket(state, &host.socket);
        stays = false;
      }
      if (stays) pending[kept++] = host;
      if (done) complete[completed++] = host;
    }
    count = kept;
    bool failed = false;
    if (ready > 0 && readable[0]) {
      HostAddress peer{};
      intptr_t accepted = kNoSocket;
      if (services.socketAccept(services.context, listener, &accepted) != 0) {
        failed = true;
      } else {
        services.socketPeer(services.context, accepted, &peer.address, &peer.port);
        if (count == kPendingHosts) {
          // Full: the connection that has waited longest makes room.
          closeSocket(state, &pending[0].socket);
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
        closeSocket(state, &complete[i].socket);
      else
        serveFirstRequest(state, complete[i].socket, complete[i].peer, complete[i].request);
    }
    if (failed) break;
  }
  for (int i = 0; i < count; i++) closeSocket(state, &pending[i].socket);
  signalThreadEnd(state, &state->serverRunning, &state->serverHandle);
  return 0;
}

int pollingThreadMain(void* arg) {
  auto* state = static_cast<AnalyzerState*>(arg);
  storeWord(&state->pollHandle, selfHandle(state));
  enterMonitor(state, state->sendLock);
  intptr_t socket = state->connection.socket;
  exitMonitor(state, state->sendLock);
  uint8_t request[kRequestSize];
  bool saidGoodbye = false;
  while (socket != kNoSocket && readRequest(state, socket, request)) {
    requestRecord(state, kRecordRequestStart);
    if (request[0] == kRequestConnect) {
      consolePrintf(state, "Error - Asking client for connection.\n");
    } else if (request[0] == kRequestOverride) {
      consolePrintf(state, "Error - Asking client for override connection.\n");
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
  closeSocket(state, &state->connection.socket);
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
void connectUdpHost(AnalyzerState* state, const HostAddress& sender) {
  enterMonitor(state, state->sendLock);
  state->connection.remote = sender;
  setHost(state, sender.address, sender.port);
  exitMonitor(state, state->sendLock);
  __atomic_store_n(&state->connected, 1, __ATOMIC_SEQ_CST);
  sendConnectionInformation(state);
}

int udpThreadMain(void* arg) {
  auto* state = static_cast<AnalyzerState*>(arg);
  const AgentServices& services = servicesOf(state);
  storeWord(&state->pollHandle, selfHandle(state));
  intptr_t socket = state->connection.socket;
  uint8_t request[kRequestSize];
  while (!shuttingDown(state)) {
    int32_t ready = waitReadable(state, socket);
    if (ready == 0) continue;
    if (ready < 0) break;
    HostAddress sender{};
    int32_t got = services.socketReadFrom(services.context, socket, request, kRequestSize, &sender.address, &sender.port);
    if (got < 0) break;
    if (got < static_cast<int32_t>(kRequestSize)) continue;  // not a request
    requestRecord(state, kRecordRequestStart);
    uint32_t senderAddress = sender.address;
    if (request[0] == kRequestConnect) {
      if (acceptableHost(state, senderAddress)) {
        connectUdpHost(state, sender);
      } else {
        sendRedirect(state, socket, &sender, hostAddressOf(state));
      }
    } else if (request[0] == kRequestOverride) {
      enterMonitor(state, state->sendLock);
      HostAddress old = state->connection.remote;
      exitMonitor(state, state->sendLock);
      if (isConnected(state)) sendRedirect(state, socket, &old, senderAddress);
      connectUdpHost(state, sender);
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

bool openControlConnection(AnalyzerState* state) {
  const AgentServices& services = servicesOf(state);
  ControlConnection* connection = &state->connection;
  connection->protocol = state->settings.transport;
  connection->remote = HostAddress{state->settings.hostAddress, state->settings.hostPort};
  bool ok = false;
  if (connection->protocol == kTransportUDP) {
    ok = services.datagramOpen(services.context, state->settings.targetPort, &connection->socket) == 0;
    if (ok) connection->state = 2;
  } else if (connection->protocol == kTransportTCP) {
    ok = services.socketOpen(services.context, &connection->listenSocket) == 0;
    if (ok) {
      int32_t result = services.socketBind(services.context, connection->listenSocket, state->settings.targetPort);
      if (result != 0) {
        consolePrintf(state, "Error - commInitTCP: bind failed: %d", result);
        ok = false;
      }
    }
    if (ok && !state->settings.connectAtStartup) connection->remote = HostAddress{0, 0};
    if (ok && state->settings.connectAtStartup) ok = services.socketOpen(services.context, &connection->socket) == 0;
    if (ok) connection->state = 1;
  } else {
    location(state, __LINE__);
    consolePrintf(state, "Error - Unsupported control connection type: %d\n", connection->protocol);
  }
  if (!ok) {
    consolePrintf(state, "Error initializing connections, the profiler cannot be installed.\n");
    closeSocket(state, &connection->socket);
    closeSocket(state, &connection->listenSocket);
    connection->state = 0;
  }
  return ok;
}

bool connectToHost(AnalyzerState* state) {
  const AgentServices& services = servicesOf(state);
  ControlConnection* connection = &state->connection;
  void* remote = nullptr;
  int32_t result = services.socketAddress(services.context, connection->remote.address, connection->remote.port, &remote);
  if (result == 0) result = services.socketConnect(services.context, connection->socket, remote);
  if (remote) services.socketAddressFree(services.context, remote);
  if (result != 0) {
    consolePrintf(state, "Error connecting to host machine: %d\n", result);
    enterMonitor(state, state->sendLock);
    closeSocket(state, &connection->socket);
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

void sendRedirect(AnalyzerState* state, intptr_t socket, const HostAddress* to, uint32_t address) {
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
  if (state->connection.protocol == kTransportTCP && state->connection.socket != kNoSocket)
    state->services.socketShutdown(state->services.context, state->connection.socket);
  exitMonitor(state, state->sendLock);
}

void closeListenAndDatagramSockets(AnalyzerState* state) {
  enterMonitor(state, state->sendLock);
  closeSocket(state, &state->connection.listenSocket);
  closeSocket(state, &state->connection.socket);
  state->connection.state = 0;
  exitMonitor(state, state->sendLock);
}
