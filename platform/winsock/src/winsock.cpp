// Winsock 2.2 over the simulated air: RFCOMM sockets of the Bluetooth address family whose
// links are the air's, the Bluetooth name space (inquiries and service searches) and the
// registration of local SDP records.
//
// Settings of the simulated device under HKEY_LOCAL_MACHINE\Substitute\Bluetooth:
//   FailWinsock     DWORD 1: WSAStartup fails (WSASYSNOTREADY)
//   RefuseSecurity  DWORD bits: 1 the authenticate option is refused, 2 the encrypt option
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdp_bytes.h"
#include "vork/faults.h"
#include "vork/radio.h"
#include "ws2bth.h"

namespace radio = vork::radio;

namespace {

// Kept per thread and read by WSAGetLastError; fail and the direct assignments below set it.
thread_local int lastError = 0;

int fail(int error) {
  lastError = error;
  return SOCKET_ERROR;
}

// A missing key, a missing value, or a value that is not a DWORD reads as 0, so every setting is
// off by default.
DWORD setting(const char16_t* name) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Substitute\\Bluetooth", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0, type = 0, size = sizeof value;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
}

// Bits 47 to 40 go to bytes[0]; this is the inverse of toNumber, so 0x0A1B2C3D4E5F and bytes 0A to
// 5F convert into each other.
radio::Address toAddress(BTH_ADDR number) {
  radio::Address address;
  for (int i = 0; i < 6; ++i) address.bytes[i] = static_cast<uint8_t>(number >> (8 * (5 - i)));
  return address;
}

BTH_ADDR toNumber(const radio::Address& address) {
  BTH_ADDR number = 0;
  for (int i = 0; i < 6; ++i) number = number << 8 | address.bytes[i];
  return number;
}

// ---- Sockets ----------------------------------------------------------------------------------
enum class State { Fresh, Bound, Listening, Connecting, Connected, Closed };

// Bytes a connected socket keeps before its link stops reading (the peer then waits).
constexpr size_t kReceiveQueue = 262144;

// One socket's state, guarded by lock. changed wakes recv, send, accept, connect and the link's
// received handler. State goes from Fresh to Bound and Listening, or to Connecting and Connected,
// and ends at Closed once closesocket has run. closesocket takes out link, connecting and
// listening and leaves them null.
struct Socket {
  std::mutex lock;
  std::condition_variable changed;
  State state = State::Fresh;
  unsigned port = 0;  // the bound channel, or the connected one
  bool authenticate = false, encrypt = false;
  // Connected
  radio::Link* link = nullptr;
  radio::Address remote;
  std::deque<uint8_t> received;
  bool ended = false;
  bool congested = false;
  unsigned reliefs = 0;  // how often the link's queue had room again after it was full
  // Connecting
  radio::Activity* connecting = nullptr;
  // Listening
  radio::Listening* listening = nullptr;
  // Links the radio handed over that accept has not taken yet; closesocket closes whatever is
  // left.
  std::deque<radio::Link*> backlog;
};

// Process-wide and guarded by lock. bind holds a socket's lock while it takes this one, and no
// code here takes a socket lock while holding this one.
struct Sockets {
  std::mutex lock;
  bool started = false;
  // Handles start at 0x100 and step by 4 (0x100, 0x104, 0x108), so a closed handle's number is not
  // given to the next socket.
  SOCKET next = 0x100;
  std::map<SOCKET, std::shared_ptr<Socket>> table;
  std::map<unsigned, SOCKET> channels;  // bound RFCOMM channels of this process
};

Sockets& sockets() {
  static auto* instance = new Sockets;
  return *instance;
}

// Returns a shared_ptr, so the socket stays alive for the caller even if closesocket removes it
// from the table meanwhile.
std::shared_ptr<Socket> find(SOCKET s) {
  Sockets& all = sockets();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.table.find(s);
  if (found == all.table.end()) return nullptr;
  return found->second;
}

SOCKET add(std::shared_ptr<Socket> socket) {
  Sockets& all = sockets();
  std::lock_guard<std::mutex> guard(all.lock);
  SOCKET s = all.next;
  all.next += 4;
  all.table[s] = std::move(socket);
  return s;
}

// Hands the link's events to the socket. Runs the link from then on.
// False (and the link left to the caller) when the socket was closed meanwhile.
bool attachLink(const std::shared_ptr<Socket>& socket, radio::Link* link) {
  // The handlers hold only a weak pointer, so they do nothing once the last owner has released the
  // socket.
  std::weak_ptr<Socket> weak = socket;
  radio::LinkHandlers handlers;
  handlers.received = [weak](const uint8_t* data, size_t length) {
    auto s = weak.lock();
    if (!s) return;
    std::unique_lock<std::mutex> guard(s->lock);
    // A full queue holds the link's thread, so the peer's writes wait instead of piling up here.
    s->changed.wait(guard, [&] { return s->received.size() < kReceiveQueue || s->state == State::Closed; });
    // Data that arrives while a close is waiting is dropped.
    if (s->state == State::Closed) return;
    // The size is checked before inserting, so the queue can exceed kReceiveQueue by one delivery.
    s->received.insert(s->received.end(), data, data + length);
    s->changed.notify_all();
  };
  handlers.congestion = [weak](bool congested) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->lock);
    s->congested = congested;
    // Counting reliefs lets send notice a relief that came while it was unlocked, even if
    // congestion has come back since.
    if (!congested) ++s->reliefs;
    s->changed.notify_all();
  };
  handlers.ended = [weak] {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard<std::mutex> guard(s->lock);
    // Once ended, recv returns 0 after the queue empties and send fails with WSAECONNRESET.
    s->ended = true;
    s->changed.notify_all();
  };
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    // A socket closed before the link arrived takes nothing; the caller must close the link.
    if (socket->state == State::Closed) return false;
    socket->link = link;
    socket->remote = radio::remoteAddress(link);
    socket->state = State::Connected;
    // Attached under the lock, so that a close right now finds a link it can close.
    radio::attach(link, std::move(handlers));
  }
  return true;
}

// Frees the channel only if s still owns it, so a late release cannot free a channel that another
// socket has bound since.
void releaseChannel(SOCKET s, unsigned port) {
  Sockets& all = sockets();
  std::lock_guard<std::mutex> guard(all.lock);
  auto found = all.channels.find(port);
  if (found != all.channels.end() && found->second == s) all.channels.erase(found);
}

// Copies the caller's Bluetooth socket address: 0, or the error the call fails with.
int takeAddress(const SOCKADDR* name, int length, SOCKADDR_BTH& address) {
  // A null or too short name gives WSAEFAULT, and another address family gives WSAEAFNOSUPPORT.
  if (!name || length < static_cast<int>(sizeof(SOCKADDR_BTH))) return WSAEFAULT;
  std::memcpy(&address, name, sizeof address);
  if (address.addressFamily != AF_BTH) return WSAEAFNOSUPPORT;
  return 0;
}

}  // namespace

extern "C" {

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  if (setting(u"FailWinsock") == 1) return WSASYSNOTREADY;
  // The low byte is the major version and the high byte the minor: MAKEWORD(1, 1) gives major 1
  // and minor 1.
  BYTE major = versionRequested & 0xFF, minor = versionRequested >> 8;
  std::memset(data, 0, sizeof *data);
  data->wVersion = MAKEWORD(2, 2);
  data->wHighVersion = MAKEWORD(2, 2);
  std::snprintf(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  // Below 2.2 the requested version is echoed in wVersion. Version 1.x still succeeds, while major
  // 0 fails with WSAVERNOTSUPPORTED before started is set.
  if (major < 2 || (major == 2 && minor < 2)) {
    data->wVersion = versionRequested;
    if (major < 1) return WSAVERNOTSUPPORTED;
  }
  {
    std::lock_guard<std::mutex> guard(sockets().lock);
    sockets().started = true;
  }
  // Other processes on the same air find this radio from now on.
  radio::announce();
  return 0;
}

// Changes nothing: sockets stay open and started stays true.
int WSACleanup() { return 0; }
int WSAGetLastError() { return lastError; }
void WSASetLastError(int error) { lastError = error; }

// Succeeds only after WSAStartup and only for AF_BTH, SOCK_STREAM and BTHPROTO_RFCOMM; each
// failure sets its own error and returns INVALID_SOCKET.
SOCKET socket(int family, int type, int protocol) {
  {
    std::lock_guard<std::mutex> guard(sockets().lock);
    if (!sockets().started) {
      lastError = WSANOTINITIALISED;
      return INVALID_SOCKET;
    }
  }
  if (family != AF_BTH) {
    lastError = WSAEAFNOSUPPORT;
    return INVALID_SOCKET;
  }
  if (type != SOCK_STREAM) {
    lastError = WSAESOCKTNOSUPPORT;
    return INVALID_SOCKET;
  }
  if (protocol != BTHPROTO_RFCOMM) {
    lastError = WSAEPROTONOSUPPORT;
    return INVALID_SOCKET;
  }
  radio::count("sockets");
  return add(std::make_shared<Socket>());
}

int closesocket(SOCKET s) {
  std::shared_ptr<Socket> socket;
  {
    Sockets& all = sockets();
    // Removed from the table first, so no other call finds this handle from here on.
    std::lock_guard<std::mutex> guard(all.lock);
    auto found = all.table.find(s);
    if (found == all.table.end()) return fail(WSAENOTSOCK);
    socket = found->second;
    all.table.erase(found);
  }
  radio::Link* link;
  radio::Activity* connecting;
  radio::Listening* listening;
  std::deque<radio::Link*> backlog;
  unsigned port;
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    link = socket->link;
    connecting = socket->connecting;
    listening = socket->listening;
    backlog.swap(socket->backlog);
    port = socket->port;
    socket->link = nullptr;
    socket->connecting = nullptr;
    socket->listening = nullptr;
    socket->state = State::Closed;
    // The Closed state wakes every waiter: the received handler, send, recv, accept and connect.
    socket->changed.notify_all();
  }
  // The radio calls below run after the socket lock is released; the handlers set up by attachLink
  // and keepListening take that lock.
  releaseChannel(s, port);
  radio::stop(connecting);
  radio::stopListening(listening);
  // Links in the backlog were never accepted, so they are closed along with the socket.
  for (radio::Link* waiting : backlog) radio::closeLink(waiting);
  radio::closeLink(link);
  return 0;
}

int bind(SOCKET s, const SOCKADDR* name, int length) {
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  SOCKADDR_BTH address;
  if (int error = takeAddress(name, length, address)) return fail(error);
  // btAddr 0 means any local address; any other address must be this radio's.
  if (address.btAddr != 0 && !(toAddress(address.btAddr) == radio::currentAir()->localAddress))
    return fail(WSAEADDRNOTAVAIL);
  // Lock order: the socket's lock, then the table's.
  std::lock_guard<std::mutex> guard(socket->lock);
  if (socket->state != State::Fresh) return fail(WSAEINVAL);
  Sockets& all = sockets();
  std::lock_guard<std::mutex> tableGuard(all.lock);
  unsigned port = address.port;
  // BT_PORT_ANY or 0 takes the lowest free channel from 1 to 30; with 1 and 2 already bound, the
  // socket gets 3.
  if (port == BT_PORT_ANY || port == 0) {
    port = 0;
    for (unsigned channel = 1; channel <= 30 && !port; ++channel)
      if (!all.channels.count(channel)) port = channel;
    if (!port) return fail(WSAEADDRINUSE);
  } else if (port > 30) {
    // Explicit channels above 30 fail with WSAEINVAL.
    return fail(WSAEINVAL);
  } else if (all.channels.count(port)) {
    return fail(WSAEADDRINUSE);
  }
  // The table records which socket owns the channel, for releaseChannel.
  all.channels[port] = s;
  socket->port = port;
  socket->state = State::Bound;
  return 0;
}

namespace {
static void fillAddress(SOCKADDR_BTH& address, const radio::Address& device, unsigned port) {
  std::memset(&address, 0, sizeof address);
  address.addressFamily = AF_BTH;
  address.btAddr = toNumber(device);
  address.port = port;
}

static int giveAddress(const SOCKADDR_BTH& address, SOCKADDR* name, int* length) {
  if (!name || !length || *length < static_cast<int>(sizeof address)) return fail(WSAEFAULT);
  std::memcpy(name, &address, sizeof address);
  *length = sizeof address;
  return 0;
}
}  // namespace


int getsockname(SOCKET s, SOCKADDR* name, int* length) {
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  std::lock_guard<std::mutex> guard(socket->lock);
  // Every state past Fresh has a port: the bound channel, or the one being connected to.
  if (socket->state == State::Fresh) return fail(WSAEINVAL);
  SOCKADDR_BTH address;
  fillAddress(address, radio::currentAir()->localAddress, socket->port);
  return giveAddress(address, name, length);
}

int getpeername(SOCKET s, SOCKADDR* name, int* length) {
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  std::lock_guard<std::mutex> guard(socket->lock);
  if (socket->state != State::Connected) return fail(WSAENOTCONN);
  SOCKADDR_BTH address;
  // An accepted socket reports the listening socket's channel; a connected socket reports the
  // channel it connected to.
  fillAddress(address, socket->remote, socket->port);
  return giveAddress(address, name, length);
}

}  // extern "C"

namespace {

// Listens (again) on the socket's channel; a link from another process takes the air's
// listener with it, so accept asks for a new one before it waits.
bool keepListening(const std::shared_ptr<Socket>& socket) {
  unsigned port;
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    if (socket->state != State::Listening) return false;
    port = socket->port;
  }
  std::weak_ptr<Socket> weak = socket;
  // The callback queues each incoming link for accept. It closes the link instead when the socket
  // is gone or no longer listening.
  radio::Listening* listening = radio::listen(radio::LinkKind::Rfcomm, port, 672, [weak](radio::Link* link) {
    auto s = weak.lock();
    if (!s) {
      radio::closeLink(link);
      return;
    }
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->state != State::Listening) {
      radio::closeLink(link);
      return;
    }
    s->backlog.push_back(link);
    s->changed.notify_all();
  });
  if (!listening) return true;  // still listening
  radio::Listening* old;
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    // If the socket stopped listening during radio::listen, the new listener is the one that gets
    // stopped.
    if (socket->state != State::Listening) {
      old = listening;
      listening = nullptr;
    } else {
      old = socket->listening;
      socket->listening = listening;
    }
  }
  radio::stopListening(old);
  return listening != nullptr;
}

}  // namespace

extern "C" {

int listen(SOCKET s, int backlog) {
  (void)backlog;
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    // A repeated listen succeeds; the backlog argument is ignored.
    if (socket->state == State::Listening) return 0;
    if (socket->state != State::Bound) return fail(WSAEINVAL);
    socket->state = State::Listening;
  }
  bool ok = keepListening(socket);
  std::lock_guard<std::mutex> guard(socket->lock);
  // When the very first radio::listen returns null, socket->listening stays null. The call then
  // fails with WSAEADDRINUSE and the socket goes back to Bound.
  if (!ok || !socket->listening) {
    if (socket->state == State::Listening) socket->state = State::Bound;
    return fail(WSAEADDRINUSE);
  }
  return 0;
}

SOCKET accept(SOCKET s, SOCKADDR* address, int* length) {
  auto socket = find(s);
  if (!socket) {
    lastError = WSAENOTSOCK;
    return INVALID_SOCKET;
  }
  // An address buffer without room for a SOCKADDR_BTH fails before any waiting.
  if (address && (!length || *length < static_cast<int>(sizeof(SOCKADDR_BTH)))) {
    lastError = WSAEFAULT;
    return INVALID_SOCKET;
  }
  if (VorkFault_Fires(VORK_FAULT_SOCKET)) {
    lastError = WSAECONNRESET;
    return INVALID_SOCKET;
  }
  radio::Link* link = nullptr;
  unsigned port;
  // Each round renews the listener and then waits up to 100 ms, so the listener is asked for again
  // at least every 100 ms while no link arrives.
  while (!link) {
    if (!keepListening(socket)) {
      lastError = WSAEINTR;
      return INVALID_SOCKET;
    }
    std::unique_lock<std::mutex> guard(socket->lock);
    socket->changed.wait_for(guard, std::chrono::milliseconds(100),
                             [&] { return !socket->backlog.empty() || socket->state != State::Listening; });
    if (socket->state != State::Listening) {
      // A closed socket gives WSAEINTR; any other state that is not Listening gives WSAEINVAL.
      lastError = socket->state == State::Closed ? WSAEINTR : WSAEINVAL;
      return INVALID_SOCKET;
    }
    if (!socket->backlog.empty()) {
      link = socket->backlog.front();
      socket->backlog.pop_front();
    }
    port = socket->port;
  }
  auto accepted = std::make_shared<Socket>();
  accepted->port = port;
  attachLink(accepted, link);  // a new socket: nobody can have closed it
  radio::count("rfcomm accepts");
  if (address) {
    SOCKADDR_BTH peer;
    fillAddress(peer, radio::remoteAddress(link), port);
    // The length was checked above, so this copy always fits.
    giveAddress(peer, address, length);
  }
  // The accepted socket gets its handle only once it is connected.
  return add(accepted);
}

int connect(SOCKET s, const SOCKADDR* name, int length) {
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  SOCKADDR_BTH address;
  if (int error = takeAddress(name, length, address)) return fail(error);
  // Only channels 1 to 30 can be connected to.
  if (address.port == 0 || address.port > 30) return fail(WSAEINVAL);
  radio::Address device = toAddress(address.btAddr);
  // An unreachable device fails at once with WSAETIMEDOUT, before the socket's state changes.
  if (!radio::reachable(device)) return fail(WSAETIMEDOUT);
  if (VorkFault_Fires(VORK_FAULT_SOCKET)) return fail(WSAECONNREFUSED);
  struct Outcome {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    radio::Link* link = nullptr;
  };
  // The callback also holds this shared_ptr, so it can still report after connect has returned.
  auto outcome = std::make_shared<Outcome>();
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    if (socket->state == State::Connected || socket->state == State::Connecting) return fail(WSAEISCONN);
    if (socket->state == State::Listening) return fail(WSAEINVAL);
    // While Connecting, a second connect fails with WSAEISCONN.
    socket->state = State::Connecting;
    socket->port = address.port;
  }
  radio::Activity* activity =
      radio::connect(device, radio::LinkKind::Rfcomm, address.port, 672, [outcome](radio::Link* link) {
        std::lock_guard<std::mutex> guard(outcome->lock);
        outcome->link = link;
        outcome->finished = true;
        outcome->done.notify_all();
      });
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    // If closesocket ran while radio::connect was starting, it found no activity to stop, so the
    // activity is stopped here instead.
    if (socket->state == State::Closed) {
      radio::stop(activity);
      activity = nullptr;
    } else {
      socket->connecting = activity;
    }
  }
  // Wait for the outcome, or for the socket to be closed under the connect (closesocket then
  // stops the connect, and no outcome comes).
  while (true) {
    {
      std::unique_lock<std::mutex> guard(outcome->lock);
      // Waits in 20 ms slices, so a close under the connect is noticed within about 20 ms.
      if (outcome->done.wait_for(guard, std::chrono::milliseconds(20), [&] { return outcome->finished; })) break;
    }
    std::lock_guard<std::mutex> guard(socket->lock);
    if (socket->state == State::Closed) break;
  }
  radio::Activity* mine;
  bool closed;
  {
    std::lock_guard<std::mutex> guard(socket->lock);
    // closesocket may already have taken and stopped the activity, in which case mine is null.
    mine = socket->connecting;
    socket->connecting = nullptr;
    closed = socket->state == State::Closed;
  }
  radio::stop(mine);
  radio::Link* link;
  {
    std::lock_guard<std::mutex> guard(outcome->lock);
    link = outcome->link;
    outcome->link = nullptr;
  }
  if (closed) {
    // A link that arrived for a socket closed meanwhile is closed here.
    radio::closeLink(link);
    return fail(WSAEINTR);
  }
  if (!link) {
    std::lock_guard<std::mutex> guard(socket->lock);
    // A refused connect puts the socket back to Fresh, so it can try again.
    if (socket->state == State::Connecting) socket->state = State::Fresh;
    return fail(WSAECONNREFUSED);
  }
  // attachLink fails when the socket was closed between the check above and now.
  if (!attachLink(socket, link)) {
    radio::closeLink(link);
    return fail(WSAEINTR);
  }
  return 0;
}

}  // extern "C"

namespace {

// What send and recv check first: a socket, a buffer for the length, a connection. On success
// the socket is found and locked; otherwise the error to fail with.
int startTransfer(SOCKET s, const char* buffer, int length, std::shared_ptr<Socket>& socket,
                  std::unique_lock<std::mutex>& guard) {
  socket = find(s);
  if (!socket) return WSAENOTSOCK;
  // A negative length, or a null buffer with a positive length, gives WSAEFAULT; a null buffer
  // with length 0 passes.
  if (length < 0 || (!buffer && length > 0)) return WSAEFAULT;
  // On success the caller returns holding the socket's lock; send and recv rely on that.
  guard = std::unique_lock<std::mutex>(socket->lock);
  if (socket->state != State::Connected) return WSAENOTCONN;
  if (VorkFault_Fires(VORK_FAULT_SOCKET)) return WSAECONNRESET;
  return 0;
}

}  // namespace

extern "C" {

int send(SOCKET s, const char* data, int length, int flags) {
  (void)flags;
  std::shared_ptr<Socket> socket;
  std::unique_lock<std::mutex> guard;
  if (int error = startTransfer(s, data, length, socket, guard)) return fail(error);
  int sent = 0;
  while (sent < length) {
    // Checked every round, because the lock is dropped during radio::send.
    if (socket->state != State::Connected || !socket->link) return fail(WSAECONNABORTED);
    if (socket->ended) return fail(WSAECONNRESET);
    radio::Link* link = socket->link;
    // Read before unlocking, so a relief that comes during radio::send ends the wait below at
    // once.
    unsigned reliefs = socket->reliefs;
    guard.unlock();
    // A positive n is the number of bytes the link took, 0 means its queue is full, and a negative
    // value means the link failed.
    long n = radio::send(link, reinterpret_cast<const uint8_t*>(data) + sent, static_cast<size_t>(length - sent));
    guard.lock();
    if (n < 0) return fail(WSAECONNRESET);
    if (n == 0) {
      // The queue is full: wait until the link says it has room again (or, to be safe, a while).
      socket->changed.wait_for(guard, std::chrono::milliseconds(50), [&] {
        return socket->reliefs != reliefs || socket->ended || socket->state != State::Connected;
      });
      continue;
    }
    // Loops until all length bytes are taken, so a successful send always returns length.
    sent += static_cast<int>(n);
  }
  return sent;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  (void)flags;
  std::shared_ptr<Socket> socket;
  std::unique_lock<std::mutex> guard;
  if (int error = startTransfer(s, buffer, length, socket, guard)) return fail(error);
  // Blocks with no time limit until data arrives, the link ends, or the socket leaves Connected.
  socket->changed.wait(guard, [&] { return !socket->received.empty() || socket->ended || socket->state != State::Connected; });
  if (socket->state != State::Connected) return fail(WSAECONNABORTED);
  if (socket->received.empty()) return 0;  // the peer closed the link
  // Returns at most length bytes; the rest stay queued for the next recv.
  size_t n = std::min(socket->received.size(), static_cast<size_t>(length));
  std::copy(socket->received.begin(), socket->received.begin() + static_cast<long>(n), buffer);
  socket->received.erase(socket->received.begin(), socket->received.begin() + static_cast<long>(n));
  // Wakes a received handler that is waiting for room below kReceiveQueue.
  socket->changed.notify_all();
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  (void)how;
  // Only checks that the handle exists; how is ignored.
  return find(s) ? 0 : fail(WSAENOTSOCK);
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  if (!value || !length) return fail(WSAEFAULT);
  if (level == SOL_SOCKET && name == SO_PROTOCOL_INFOA) {
    if (*length < static_cast<int>(sizeof(WSAPROTOCOL_INFOA))) return fail(WSAEFAULT);
    WSAPROTOCOL_INFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwServiceFlags1 = 0x20066;  // reliable, ordered, graceful close, expedited data, ifs handles
    info.iVersion = 2;
    info.iAddressFamily = AF_BTH;
    info.iMaxSockAddr = sizeof(SOCKADDR_BTH);
    info.iMinSockAddr = sizeof(SOCKADDR_BTH);
    info.iSocketType = SOCK_STREAM;
    info.iProtocol = BTHPROTO_RFCOMM;
    info.ProtocolChain.ChainLen = 1;
    std::snprintf(info.szProtocol, sizeof info.szProtocol, "MSAFD RfComm [Bluetooth]");
    std::memcpy(value, &info, sizeof info);
    *length = sizeof info;
    return 0;
  }
  if (level == SOL_RFCOMM && (name == static_cast<int>(SO_BTH_AUTHENTICATE) || name == SO_BTH_ENCRYPT)) {
    if (*length < static_cast<int>(sizeof(ULONG))) return fail(WSAEFAULT);
    std::lock_guard<std::mutex> guard(socket->lock);
    // Reports the flag that setsockopt stored, as a ULONG of 1 or 0.
    ULONG on = name == SO_BTH_ENCRYPT ? socket->encrypt : socket->authenticate;
    std::memcpy(value, &on, sizeof on);
    *length = sizeof on;
    return 0;
  }
  return fail(WSAENOPROTOOPT);
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  auto socket = find(s);
  if (!socket) return fail(WSAENOTSOCK);
  if (level != SOL_RFCOMM || (name != static_cast<int>(SO_BTH_AUTHENTICATE) && name != SO_BTH_ENCRYPT))
    return fail(WSAENOPROTOOPT);
  if (!value || length < static_cast<int>(sizeof(ULONG))) return fail(WSAEFAULT);
  ULONG on;
  std::memcpy(&on, value, sizeof on);
  // Bit 1 of RefuseSecurity refuses authenticate and bit 2 refuses encrypt; turning an option off
  // is never refused. With RefuseSecurity 2, turning encrypt on fails with WSAEACCES while turning
  // authenticate on succeeds.
  DWORD refused = setting(u"RefuseSecurity");
  bool encrypt = name == SO_BTH_ENCRYPT;
  if (on && (refused & (encrypt ? 2u : 1u))) return fail(WSAEACCES);
  // Any nonzero value turns the option on.
  std::lock_guard<std::mutex> guard(socket->lock);
  (encrypt ? socket->encrypt : socket->authenticate) = on != 0;
  return 0;
}

}  // extern "C"
