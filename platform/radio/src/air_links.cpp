// Links in the air: local ends of RFCOMM and L2CAP links with their stack thread, the scripted
// peers that run on the far end of a socket pair, connecting and listening, and the records the
// local radio publishes.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "radio_internal.h"
#include "vork/core_internal.h"
#include "vork/radio.h"
#include "vork/radio_control.h"

namespace vork::radio {

// ---- The local end of a link ----------------------------------------------------------------

struct Link {
  // The local socket end. The stack thread reads it, and send writes to it.
  int fd = -1;
  int wake[2] = {-1, -1};  // a pipe that interrupts the stack thread's poll
  LinkKind kind = LinkKind::Rfcomm;
  Address remote;
  // On stream links this also sets the receive buffer size. The default 672 delivers at most 672
  // bytes per received callback.
  unsigned mtu = 672;
  std::thread thread;
  // Guards stopping, selfClosed and held. The stopped condition serves both the wait for release
  // and the wait for closeLink.
  std::mutex lock;
  std::condition_variable stopped;
  LinkHandlers handlers;
  bool stopping = false;
  // Set when closeLink runs on the link's own thread, from a handler. The thread then frees the
  // link after leaving its loop.
  bool selfClosed = false;
  // While held, the thread does not poll, so no handler runs before release, or before closeLink.
  bool held = false;
  // Set when the link ended, was closed or its thread could not start. send answers -1 once it is
  // set.
  std::atomic<bool> down{false};
  // Successful send calls not yet confirmed as drained. The thread reports them through the sent
  // handler when the socket's send queue is empty.
  std::atomic<int> unsentWrites{0};
  // Set by send when the queue was full. The thread then signals congestion and watches for
  // writability.
  std::atomic<bool> wantWritable{false};
};

namespace {

// Send queues: small for packet links, so that a peer that stops reading congests them soon;
// larger for streams, whose writers pause whenever the queue takes only part of a write.
constexpr int kPacketSendBuffer = 32768;
constexpr int kStreamSendBuffer = 262144;

// Picks the send queue size for the link kind: the smaller one for L2CAP packet links, the larger
// one for RFCOMM streams.
int sendBuffer(LinkKind kind) { return kind == LinkKind::L2cap ? kPacketSendBuffer : kStreamSendBuffer; }

// The pipe is non-blocking, so a full pipe drops the byte without blocking the sender. The thread
// wakes anyway because the pipe already has data.
void wakeUp(Link* link) {
  char byte = 1;
  ssize_t ignored = ::write(link->wake[1], &byte, 1);
  (void)ignored;
}

void linkThread(Link* link) {
  // L2CAP reads up to 65536 bytes, so one recv takes a whole packet. Stream links read at most the
  // mtu, clamped to 1 to 65535.
  std::vector<uint8_t> buffer(link->kind == LinkKind::L2cap ? 65536 : std::max(1u, std::min(link->mtu, 65535u)));
  bool congested = false;
  {
    std::unique_lock<std::mutex> guard(link->lock);
    link->stopped.wait(guard, [link] { return !link->held || link->stopping; });
  }
  while (true) {
    {
      std::lock_guard<std::mutex> guard(link->lock);
      if (link->stopping) break;
    }
    bool writable = link->wantWritable.load();
    // POLLOUT is asked only once congestion was reported. The first pass after wantWritable only
    // raises congestion, and later passes wait for space.
    pollfd fds[2] = {{link->fd, static_cast<short>(POLLIN | (writable && congested ? POLLOUT : 0)), 0},
                     {link->wake[0], POLLIN, 0}};
    int pending = link->unsentWrites.load();
    // With writes unconfirmed, a 2 ms timeout lets the thread look at the send queue again,
    // because a queue draining gives no poll event. Otherwise the thread sleeps until data or a
    // wake byte.
    int result = ::poll(fds, 2, pending > 0 ? 2 : -1);
    if (result < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(link->wake[0], drain, sizeof drain) > 0) {
      }
    }
    {
      std::lock_guard<std::mutex> guard(link->lock);
      // Checked again after waking, since closeLink wakes the thread through the pipe and
      // shutdown.
      if (link->stopping) break;
    }
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::recv(link->fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        if (link->handlers.received) link->handlers.received(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        link->down = true;
        if (link->handlers.ended) link->handlers.ended();
        break;
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      link->down = true;
      if (link->handlers.ended) link->handlers.ended();
      break;
    }
    if (link->wantWritable) {
      if (!congested) {
        congested = true;
        if (link->handlers.congestion) link->handlers.congestion(true);
      } else if (fds[0].revents & POLLOUT) {
        congested = false;
        link->wantWritable = false;
        if (link->handlers.congestion) link->handlers.congestion(false);
      }
    }
    if (link->unsentWrites.load() > 0) {
      int queued = 0;
      // SIOCOUTQ gives the bytes still queued for sending. Only at 0 are all counted writes
      // reported, and exchange makes sure each one is reported once.
      if (::ioctl(link->fd, SIOCOUTQ, &queued) == 0 && queued == 0) {
        int writes = link->unsentWrites.exchange(0);
        if (writes > 0 && link->handlers.sent) link->handlers.sent(writes);
      }
    }
  }
  // Stay until closed, then free the link if it was closed from one of its own handlers.
  std::unique_lock<std::mutex> guard(link->lock);
  // The link memory must outlive the thread until closeLink. The lock is released before delete
  // because the mutex lives inside the link.
  link->stopped.wait(guard, [link] { return link->stopping; });
  if (link->selfClosed) {
    guard.unlock();
    ::close(link->fd);
    ::close(link->wake[0]);
    ::close(link->wake[1]);
    delete link;
  }
}

// Takes ownership of fd. If the wake pipe cannot be made, fd is closed and null is returned. The
// send buffer setting is best effort; its result is not checked.
Link* newLink(int fd, LinkKind kind, const Address& remote, unsigned mtu) {
  auto* link = new Link;
  link->fd = fd;
  link->kind = kind;
  link->remote = remote;
  link->mtu = mtu;
  int size = sendBuffer(kind);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::pipe2(link->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    delete link;
    return nullptr;
  }
  return link;
}

}  // namespace

void attach(Link* link, LinkHandlers handlers, bool held) {
  // A link gets one thread. A second attach, or a null link, does nothing.
  if (!link || link->thread.joinable()) return;
  link->handlers = std::move(handlers);
  link->held = held;
  try {
    link->thread = std::thread(linkThread, link);
  } catch (const std::system_error&) {
    // Without a thread no handler ever runs. Marking the link down makes send fail at once.
    link->down = true;
  }
}

// Returns -1 when the link is down or the socket failed. It returns 0 for an empty write or a full
// queue; a full queue also sets wantWritable and wakes the thread to report congestion. Otherwise
// it returns the bytes taken, which on a stream may be fewer than length. MSG_NOSIGNAL turns a
// closed peer into an error rather than SIGPIPE.
long send(Link* link, const uint8_t* data, size_t length) {
  if (!link || link->down) return -1;
  if (length == 0) return 0;
  ssize_t n = ::send(link->fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      link->wantWritable = true;
      wakeUp(link);
      return 0;
    }
    return -1;
  }
  ++link->unsentWrites;
  wakeUp(link);
  return static_cast<long>(n);
}

// Lets a thread started with held begin polling and delivering handlers.
void release(Link* link) {
  if (!link) return;
  {
    std::lock_guard<std::mutex> guard(link->lock);
    link->held = false;
  }
  link->stopped.notify_all();
}

Address remoteAddress(const Link* link) { return link ? link->remote : Address(); }
unsigned remoteMtu(const Link* link) { return link ? link->mtu : 0; }

// From another thread, this joins the link thread, closes both descriptors and the pipe, and frees
// the link. From the link's own handler it cannot join itself, so it detaches and the thread frees
// everything once it leaves its loop. In both cases the pointer must not be used after this call.
void closeLink(Link* link) {
  if (!link) return;
  bool self = link->thread.joinable() && link->thread.get_id() == std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(link->lock);
    link->stopping = true;
    link->selfClosed = self;
  }
  link->down = true;
  ::shutdown(link->fd, SHUT_RDWR);
  wakeUp(link);
  // Wakes a thread still waiting for release as well as the final wait for stopping.
  link->stopped.notify_all();
  if (self) {
    link->thread.detach();
    return;
  }
  if (link->thread.joinable()) link->thread.join();
  ::close(link->fd);
  ::close(link->wake[0]);
  ::close(link->wake[1]);
  delete link;
}

// ---- Scripted peers -------------------------------------------------------------------------
// The far end of a socket pair, played by a thread of its own until either side ends the link.

namespace {

// Writes all bytes (blocking), in packets of at most `packet` bytes on a packet link.
bool writeAll(int fd, const uint8_t* data, size_t length, size_t packet) {
  while (length > 0) {
    size_t piece = packet ? std::min(length, packet) : length;
    ssize_t n = ::send(fd, data, piece, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// All action times count from the thread's start. Each pass does four things in turn: it runs due
// Send and DropAt actions, works out the next due time, and polls. It then echoes or answers the
// data read. DropBytes ends the peer once the total received reaches its count, so drop bytes 0
// ends after the first data. Closing fd at the end makes the local end read end of file.
void runPeer(int fd, LinkKind kind, unsigned mtu, std::vector<PeerAction> actions) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto due = [start](unsigned ms) { return start + hostDuration(ms); };
  size_t packet = kind == LinkKind::L2cap ? std::max(1u, mtu) : 0;
  std::vector<bool> done(actions.size(), false);
  bool echo = false;
  uint64_t received = 0;
  std::string line;
  for (const PeerAction& action : actions) echo = echo || action.kind == PeerAction::Echo;
  std::vector<uint8_t> buffer(65536);
  bool running = true;
  while (running) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    bool stalled = false;
    for (size_t k = 0; k < actions.size() && running; ++k) {
      const PeerAction& action = actions[k];
      switch (action.kind) {
        case PeerAction::Send:
          if (done[k]) break;
          // A Send runs once. It is marked done before writing, so a failed write is not retried.
          if (due(action.atMs) <= now) {
            done[k] = true;
            running = writeAll(fd, action.bytes.data(), action.bytes.size(), packet);
          } else {
            next = std::min(next, due(action.atMs));
          }
          break;
        case PeerAction::DropAt:
          if (due(action.atMs) <= now) running = false;
          else next = std::min(next, due(action.atMs));
          break;
        case PeerAction::Stall: {
          auto from = due(action.atMs);
          bool forGood = action.forMs == 0;
          auto until = forGood ? Clock::time_point::max() : due(action.atMs + action.forMs);
          // A stall with forMs 0 lasts for good. A timed stall covers atMs up to atMs + forMs and
          // sets a wake time at its end.
          if (from <= now && now < until) {
            stalled = true;
            if (!forGood) next = std::min(next, until);
          } else if (now < from) {
            next = std::min(next, from);
          }
          break;
        }
        default: break;
      }
    }
    if (!running) break;
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // One extra millisecond keeps the poll from waking just before the due time. The cap of 1000
      // ms makes the peer look at its actions at least once a second while any is pending.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
      timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 1000)));
    }
    // While stalled, no input is asked. Poll then reports only hangup or error, and unread data
    // backs up into the local end's send queue.
    pollfd pfd = {fd, static_cast<short>(stalled ? 0 : POLLIN), 0};
    int result = ::poll(&pfd, 1, timeout);
    if (result < 0 && errno != EINTR) break;
    if (result <= 0) continue;
    if (!(pfd.revents & POLLIN)) {
      if (pfd.revents & (POLLHUP | POLLERR)) break;
      continue;
    }
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += static_cast<uint64_t>(n);
    if (echo && !writeAll(fd, buffer.data(), static_cast<size_t>(n), packet)) break;
    // Answers match whole lines, without the CR of a CRLF ending. Every matching Answer replies,
    // in script order. A line keeps at most 4096 characters, and longer input is cut.
    for (ssize_t i = 0; i < n && running; ++i) {
      char c = static_cast<char>(buffer[i]);
      if (c != '\n') {
        if (line.size() < 4096) line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const PeerAction& action : actions)
        if (action.kind == PeerAction::Answer && action.request == line)
          running = running && writeAll(fd, action.bytes.data(), action.bytes.size(), packet);
      line.clear();
    }
    for (const PeerAction& action : actions)
      if (action.kind == PeerAction::DropBytes && received >= action.count) running = false;
  }
  ::close(fd);
}

// A socket pair whose far end is played by a scripted peer; answers the local end or null.
Link* scriptedLink(LinkKind kind, const Address& remote, unsigned mtu, const std::vector<PeerAction>& actions) {
  int pair[2];
  int type = (kind == LinkKind::L2cap ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC;
  if (::socketpair(AF_UNIX, type, 0, pair) != 0) return nullptr;
  int size = sendBuffer(kind);
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  try {
    std::thread(runPeer, pair[1], kind, mtu, actions).detach();
  } catch (const std::system_error&) {
    ::close(pair[0]);
    ::close(pair[1]);
    return nullptr;
  }
  return newLink(pair[0], kind, remote, mtu);
}

}  // namespace

// ---- Connecting and listening ---------------------------------------------------------------

bool reachable(const Address& address) { return currentAir()->find(address) != nullptr; }

// A device from another process goes to connectLive on a zero-delay activity. Otherwise the
// scripted port decides. An unknown device or port answers null after 20 ms, and a refusing port
// answers null after its after time. The port is copied because the air may be replaced before the
// activity runs. The requested mtu is not used; the link takes the port's mtu.
Activity* connect(const Address& address, LinkKind kind, unsigned port, unsigned mtu,
                  std::function<void(Link* link)> done) {
  auto air = currentAir();
  const Device* device = air->find(address);
  count(kind == LinkKind::L2cap ? "l2cap connects" : "rfcomm connects");
  if (device && device->live) {
    return runLater(0, [address, kind, port, mtu, done] { done(connectLive(address, kind, port, mtu)); });
  }
  const PeerPort* peer = device ? device->findPort(kind, port) : nullptr;
  unsigned after = peer ? peer->afterMs : 20;
  bool accept = peer && peer->accept;
  PeerPort copy = peer ? *peer : PeerPort();
  (void)mtu;
  return runLater(after, [address, kind, accept, copy, done] {
    done(accept ? scriptedLink(kind, address, copy.mtu, copy.actions) : nullptr);
  });
}

// One open port. scripted holds the activities that deliver the air's incoming links, so
// stopListening can cancel them.
struct Listening {
  LinkKind kind;
  unsigned port;
  unsigned mtu;
  std::function<void(Link*)> incoming;
  std::vector<Activity*> scripted;
};

namespace {

std::mutex& listenLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::pair<int, unsigned>, Listening*>& listeners() {
  static auto* table = new std::map<std::pair<int, unsigned>, Listening*>;
  return *table;
}

}  // namespace

// Only one listener per kind and port; a second one gets null. Each incoming line in the current
// air that matches the kind and port schedules a scripted link after its after time. Such a link
// goes to the incoming callback, which receives an unattached link. Incoming lines added to the
// air later do not reach an existing listener.
Listening* listen(LinkKind kind, unsigned port, unsigned mtu, std::function<void(Link*)> incoming) {
  auto* listening = new Listening{kind, port, mtu, std::move(incoming), {}};
  {
    std::lock_guard<std::mutex> guard(listenLock());
    auto key = std::make_pair(static_cast<int>(kind), port);
    if (listeners().count(key)) {
      delete listening;
      return nullptr;
    }
    listeners()[key] = listening;
  }
  count(kind == LinkKind::L2cap ? "l2cap listens" : "rfcomm listens");
  auto air = currentAir();
  for (const Device& device : air->devices) {
    for (const IncomingLink& link : device.incoming) {
      if (link.kind != kind || link.port != port) continue;
      Address address = device.address;
      IncomingLink copy = link;
      Activity* activity = runLater(link.afterMs, [listening, address, copy] {
        Link* made = scriptedLink(copy.kind, address, copy.mtu, copy.actions);
        if (made) listening->incoming(made);
      });
      if (activity) listening->scripted.push_back(activity);
    }
  }
  return listening;
}

// The map entry is removed only if it is still this listener, because handOver may already have
// erased it. Scheduled incoming links are stopped before the listener is freed.
void stopListening(Listening* listening) {
  if (!listening) return;
  {
    std::lock_guard<std::mutex> guard(listenLock());
    auto key = std::make_pair(static_cast<int>(listening->kind), listening->port);
    auto found = listeners().find(key);
    if (found != listeners().end() && found->second == listening) listeners().erase(found);
  }
  for (Activity* activity : listening->scripted) stop(activity);
  delete listening;
}

// Hands a link that arrived from another process to the listener of the port; false when no
// one listens there.
// (Under the listeners' lock, so that stopListening waits for a handover in progress.)
bool handOver(LinkKind kind, unsigned port, const std::function<Link*(unsigned localMtu)>& make) {
  std::lock_guard<std::mutex> guard(listenLock());
  auto found = listeners().find(std::make_pair(static_cast<int>(kind), port));
  if (found == listeners().end()) return false;
  Listening* listening = found->second;
  Link* link = make(listening->mtu);
  if (!link) return true;
  // A listener takes one connection from another process; the port listens again when asked.
  listeners().erase(found);
  listening->incoming(link);
  return true;
}

// Wraps a socket connected elsewhere as a link. It takes ownership of fd, which is closed if no
// link can be made.
Link* linkFromSocket(int fd, LinkKind kind, const Address& remote, unsigned mtu) {
  return newLink(fd, kind, remote, mtu);
}

// ---- Published records ----------------------------------------------------------------------

namespace {
std::mutex& publishLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<int, std::shared_ptr<const ServiceRecord>>& published() {
  static auto* table = new std::map<int, std::shared_ptr<const ServiceRecord>>;
  return *table;
}
}  // namespace

// Ids start at 1, and the atomic increment gives distinct ids to concurrent callers.
int newRecordId() {
  static std::atomic<int> next{1};
  return next++;
}

// A null record withdraws the id. Both publishing and withdrawing are counted and call
// registerLiveRadio after the lock is released.
void publish(int id, std::shared_ptr<const ServiceRecord> record) {
  {
    std::lock_guard<std::mutex> guard(publishLock());
    if (record) published()[id] = std::move(record);
    else published().erase(id);
  }
  count("publications");
  registerLiveRadio();
}

// A snapshot in ascending id order. The records stay alive for the caller even if they are
// withdrawn meanwhile.
std::vector<std::shared_ptr<const ServiceRecord>> publishedRecords() {
  std::lock_guard<std::mutex> guard(publishLock());
  std::vector<std::shared_ptr<const ServiceRecord>> records;
  for (auto& entry : published()) records.push_back(entry.second);
  return records;
}

}  // namespace vork::radio

// At most size - 1 bytes are copied and a terminator is always written. The full length is
// returned, so a caller can spot a cut: 100 bytes of text with size 40 copies 39 and answers 100.
// A null buffer or a size of zero or less only measures.
extern "C" int VorkRadio_PublishedRecords(char* buffer, int size) {
  std::string text;
  for (const auto& record : vork::radio::publishedRecords()) text += vork::radio::recordText(*record);
  if (buffer && size > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int>(text.size());
}
