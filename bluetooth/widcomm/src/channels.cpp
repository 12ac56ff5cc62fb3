// The channel objects the stack notifies: the receive buffer, the reading pass, the RFCOMM and
// L2CAP notifications; and the records that Java holds by handle.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <set>

#include "bluez/common.h"
#include "btce.h"
#include "connection_records.h"

namespace btce {

namespace {

// Size in bytes of a receive buffer's first allocation, made when its first bytes arrive.
constexpr size_t kFirstCapacity = 1000;
// How long an arrival waits for the buffer lock; if it cannot get the lock in time, the arriving
// bytes are dropped.
constexpr DWORD kArrivalLockMs = 1000;
// How long the RFCOMM connect notification waits for the channel lock before giving up on marking
// the channel connected.
constexpr DWORD kTransitionLockMs = 1000;

// Appends arriving bytes, growing the buffer so that no unread byte is lost (under the lock).
bool append(ReceiveBuffer& b, const uint8_t* data, size_t length) {
  // The first append allocates the buffer and starts both offsets at zero.
  if (!b.data) {
    b.data = static_cast<uint8_t*>(std::malloc(kFirstCapacity));
    if (!b.data) return false;
    b.capacity = kFirstCapacity;
    b.write = b.read = 0;
  }
  // On overflow, the unread bytes move to the start of a new block at least as large as the old
  // one. Example: capacity 1000, read 900, write 1000, length 200 gives unread 100 and capacity
  // max(300, 1000) = 1000, so write ends at 300. If allocation fails, the old buffer is kept and
  // the new bytes are dropped.
  if (b.capacity < b.write + length) {
    size_t unread = b.write - b.read;
    size_t capacity = std::max(unread + length, b.capacity);
    auto* grown = static_cast<uint8_t*>(std::malloc(capacity));
    if (!grown) return false;
    if (unread) std::memcpy(grown, b.data + b.read, unread);
    std::free(b.data);
    b.data = grown;
    b.capacity = capacity;
    b.write = unread;
    b.read = 0;
  }
  // A zero-length arrival copies nothing, so a null data pointer is not touched.
  if (length) std::memcpy(b.data + b.write, data, length);
  b.write += length;
  return true;
}

// Copies up to `count` buffered bytes (under the lock).
int take(ReceiveBuffer& b, uint8_t* out, int count) {
  // Takes min(count, unread) bytes and advances read. The offsets are not rewound when the buffer
  // empties; only growth compacts them.
  size_t n = std::min<size_t>(static_cast<size_t>(count), b.write - b.read);
  if (n) std::memcpy(out, b.data + b.read, n);
  b.read += n;
  return static_cast<int>(n);
}

// Frees the storage and resets the buffer to a default ReceiveBuffer.
void freeBuffer(ReceiveBuffer& b) {
  std::free(b.data);
  b = ReceiveBuffer();
}

// The reading pass over either channel kind.
// Bytes that arrived before the peer ended the link are still delivered; only then does the
// pass report the end.
template <typename Channel>
int readingPass(Channel* channel, HANDLE lock, DWORD lockMs, uint8_t* out, int count) {
  // Returns the bytes taken, 0 when nothing arrived within 100 ms so the caller polls again, or -1
  // at the end of the link or on a lock timeout. A disconnected channel is drained without waiting
  // on the event.
  if (!channel->connected) {
    if (WaitForSingleObject(lock, lockMs) != WAIT_OBJECT_0) return -1;
    int left = take(channel->buffer, out, count);
    ReleaseMutex(lock);
    return left > 0 ? left : -1;
  }
  // dataEvent is manual-reset, so it stays set until a pass resets it.
  if (WaitForSingleObject(channel->dataEvent, 100) != WAIT_OBJECT_0) return 0;
  if (WaitForSingleObject(lock, lockMs) != WAIT_OBJECT_0) return -1;
  // The reset happens under the same lock an arrival holds while setting the event, so bytes
  // appended after this reset still leave the event set.
  ResetEvent(channel->dataEvent);
  int result = take(channel->buffer, out, count);
  // Bytes the caller had no room for are delivered by the next pass, not after the next arrival.
  if (channel->buffer.write > channel->buffer.read) SetEvent(channel->dataEvent);
  // The event was set with nothing buffered, as a disconnect does, so the pass reports the end.
  if (result == 0 && !channel->connected) result = -1;
  ReleaseMutex(lock);
  return result;
}

}  // namespace

// ---- RFCOMM ----------------------------------------------------------------------------------

RfCommChannel::RfCommChannel(HANDLE event, bool isMaster)
    : connectEvent(event),
      master(isMaster),
      lock(CreateMutexW(nullptr, FALSE, nullptr)),
      dataEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// destroyChannel has already released and nulled the handles, so this second release closes
// nothing twice.
RfCommChannel::~RfCommChannel() { releaseChannel(this); }

// eventGuard orders this against forgetConnectEvent, so the connect event is never set after its
// waiter has dropped it.
void RfCommChannel::signalConnect() {
  std::lock_guard<std::mutex> guard(eventGuard);
  if (connectEvent) SetEvent(connectEvent);
}

void RfCommChannel::forgetConnectEvent() {
  std::lock_guard<std::mutex> guard(eventGuard);
  connectEvent = nullptr;
}

void RfCommChannel::OnDataReceived(void* data, UINT16 length) {
  // Arrivals are ignored before the connection is up, after release has nulled the lock, or when
  // the lock is busy too long.
  if (!connected || !lock || WaitForSingleObject(lock, kArrivalLockMs) != WAIT_OBJECT_0) return;
  if (append(buffer, static_cast<const uint8_t*>(data), length)) SetEvent(dataEvent);
  ReleaseMutex(lock);
}

void RfCommChannel::dropPendingWrite() {
  // Decrements pendingWrites but never below zero; a failed compare-exchange reloads pending and
  // retries.
  int pending = pendingWrites.load();
  while (pending > 0 && !pendingWrites.compare_exchange_weak(pending, pending - 1)) {
  }
}

void RfCommChannel::OnEventReceived(UINT32 event) {
  if (event & PORT_EV_TXEMPTY) dropPendingWrite();
  if (event & PORT_EV_CONNECTED) {
    // A repeated connect notification is ignored.
    if (connected) return;
    // Removes this channel from the service's rfcommChannel slot once it is connected.
    if (service) forget(service->rfcommChannel, this);
    if (!lock || WaitForSingleObject(lock, kTransitionLockMs) != WAIT_OBJECT_0) return;
    // A server that asked to be master requests the role switch before reporting the connection.
    if (server && master) SwitchRole(NEW_MASTER);
    connected = true;
    signalConnect();
    ReleaseMutex(lock);
  } else if (event & PORT_EV_CONNECT_ERR) {
    // A connect error on a live link is a drop: readers are woken to see the end and the port is
    // closed. Without a live link it is a failed connect, and only the connecting thread is woken.
    if (connected) {
      connected = false;
      SetEvent(dataEvent);
      Close();
    } else {
      signalConnect();
    }
  }
}

void closeChannel(RfCommChannel* channel) {
  // connected is cleared before any waiter wakes, so woken readers and connectors see the end.
  channel->connected = false;
  channel->signalConnect();
  if (channel->dataEvent) SetEvent(channel->dataEvent);
  channel->Close();
}

void releaseChannel(RfCommChannel* channel) {
  if (channel->lock) CloseHandle(channel->lock);
  if (channel->dataEvent) CloseHandle(channel->dataEvent);
  channel->lock = channel->dataEvent = nullptr;
  freeBuffer(channel->buffer);
}

// Waiters are woken before their handles are closed and the object is deleted.
void destroyChannel(RfCommChannel* channel) {
  closeChannel(channel);
  releaseChannel(channel);
  delete channel;
}

// ---- L2CAP -----------------------------------------------------------------------------------

L2CapChannel::L2CapChannel(HANDLE event, bool isMaster)
    : connectEvent(event),
      master(isMaster),
      bufferLock(CreateMutexW(nullptr, FALSE, nullptr)),
      sendLock(CreateMutexW(nullptr, FALSE, nullptr)),
      dataEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

L2CapChannel::~L2CapChannel() { releaseChannel(this); }

void L2CapChannel::signalConnect() {
  std::lock_guard<std::mutex> guard(eventGuard);
  if (connectEvent) SetEvent(connectEvent);
}

void L2CapChannel::forgetConnectEvent() {
  std::lock_guard<std::mutex> guard(eventGuard);
  connectEvent = nullptr;
}

// Accepts each incoming connection as soon as it is announced.
void L2CapChannel::OnIncomingConnection() { Accept(672); }

void L2CapChannel::OnConnected() {
  // Same sequence as the RFCOMM connect path, but without taking a lock.
  if (connected) return;
  if (service) forget(service->l2capChannel, this);
  if (server && master) SwitchRole(NEW_MASTER);
  connected = true;
  signalConnect();
}

void L2CapChannel::OnDataReceived(void* data, UINT16 length) {
  if (!connected || !bufferLock || WaitForSingleObject(bufferLock, kArrivalLockMs) != WAIT_OBJECT_0) return;
  if (append(buffer, static_cast<const uint8_t*>(data), length)) SetEvent(dataEvent);
  ReleaseMutex(bufferLock);
}

void L2CapChannel::OnCongestionStatus(BOOL isCongested) {
  // Congestion state and its event change only under sendLock. The manual-reset event is created
  // on first congestion, reset while congested and set when the congestion clears.
  if (!sendLock || WaitForSingleObject(sendLock, 1000) != WAIT_OBJECT_0) return;
  congested = isCongested != FALSE;
  if (isCongested && !congestionEvent) congestionEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (isCongested && congestionEvent) ResetEvent(congestionEvent);
  if (!isCongested && congestionEvent) SetEvent(congestionEvent);
  ReleaseMutex(sendLock);
}

// Wakes the connecting thread, the readers and any writer waiting on congestion.
void L2CapChannel::OnRemoteDisconnected(UINT16) {
  connected = false;
  signalConnect();
  if (dataEvent) SetEvent(dataEvent);
  // A writer waiting for the congestion to clear gives up once the link is gone.
  if (sendLock && WaitForSingleObject(sendLock, 1000) == WAIT_OBJECT_0) {
    if (congestionEvent) SetEvent(congestionEvent);
    ReleaseMutex(sendLock);
  }
}

void closeChannel(L2CapChannel* channel) {
  channel->connected = false;
  channel->signalConnect();
  if (channel->dataEvent) SetEvent(channel->dataEvent);
  channel->Disconnect();
}

void releaseChannel(L2CapChannel* channel) {
  if (channel->bufferLock) CloseHandle(channel->bufferLock);
  if (channel->sendLock) CloseHandle(channel->sendLock);
  if (channel->dataEvent) CloseHandle(channel->dataEvent);
  if (channel->congestionEvent) CloseHandle(channel->congestionEvent);
  channel->bufferLock = channel->sendLock = channel->dataEvent = channel->congestionEvent = nullptr;
  freeBuffer(channel->buffer);
}

void destroyChannel(L2CapChannel* channel) {
  closeChannel(channel);
  releaseChannel(channel);
  delete channel;
}

int rfcommPass(RfCommChannel* channel, uint8_t* out, int count) {
  // RFCOMM passes wait up to 3000 ms for the buffer lock; L2CAP passes wait up to 1000 ms.
  return readingPass(channel, channel->lock, 3000, out, count);
}

int l2capPass(L2CapChannel* channel, uint8_t* out, int count) {
  return readingPass(channel, channel->bufferLock, 1000, out, count);
}

// ---- Records ---------------------------------------------------------------------------------

namespace {
std::set<ConnectionRecord*>& liveRecords() {
  // Allocated once and never freed, so the set outlives static destruction.
  static auto* records = new std::set<ConnectionRecord*>;
  return *records;
}
}  // namespace

std::mutex& recordsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::condition_variable& recordsChanged() {
  static auto* changed = new std::condition_variable;
  return *changed;
}

ConnectionRecord* newRecord() {
  auto* record = new ConnectionRecord;
  std::lock_guard<std::mutex> guard(recordsLock());
  liveRecords().insert(record);
  return record;
}

// A record's handle for Java is its address.
jlong handleOf(ConnectionRecord* record) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(record));
}

ConnectionRecord* findRecord(jlong handle) {
  if (handle == 0) return nullptr;
  auto* record = reinterpret_cast<ConnectionRecord*>(static_cast<intptr_t>(handle));
  // Only addresses still in the live set resolve, so a stale or zero handle yields null. The set
  // is read without taking recordsLock here.
  return liveRecords().count(record) ? record : nullptr;
}

void freeIfDone(ConnectionRecord* record) {
  // A record is deleted only after it is released and no user, reader or accept loop still holds
  // it.
  if (!record->released || record->users || record->readers || record->accepting) return;
  liveRecords().erase(record);
  delete record;
}

// ---- connectionLock ----
// A lock that threads get in the order they asked for it (as the device's mutexes hand
// themselves on), so that the read passes of several connections, closes and accept loops take
// turns. Recursive like a device mutex; waits run on the device clock.

namespace {

struct FairLock {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<uint64_t> queue;  // tickets of the waiting threads, oldest first
  uint64_t nextTicket = 0;
  std::thread::id owner;
  int depth = 0;
};

FairLock& connectionLock() {
  static auto* instance = new FairLock;
  return *instance;
}

}  // namespace

bool lockConnections(DWORD milliseconds) {
  FairLock& f = connectionLock();
  std::unique_lock<std::mutex> guard(f.lock);
  auto self = std::this_thread::get_id();
  if (f.depth > 0 && f.owner == self) {
    ++f.depth;
    return true;
  }
  // Tickets queue in arrival order, and a thread proceeds only when the lock is free and its
  // ticket is first. Example: while A holds the lock, B takes ticket 5 and C ticket 6; A's unlock
  // lets B in, and C waits for B.
  uint64_t ticket = f.nextTicket++;
  f.queue.push_back(ticket);
  DWORD start = GetTickCount();
  while (f.depth > 0 || f.queue.front() != ticket) {
    // The unsigned tick difference stays correct across counter wraparound. A timed-out thread
    // removes its ticket and notifies, so the next ticket can move up.
    if (GetTickCount() - start >= milliseconds) {
      f.queue.erase(std::find(f.queue.begin(), f.queue.end(), ticket));
      f.changed.notify_all();
      return false;
    }
    // Waits up to 1 ms between checks, so the timeout is checked at least every millisecond.
    f.changed.wait_for(guard, std::chrono::milliseconds(1));
  }
  f.queue.pop_front();
  f.owner = self;
  f.depth = 1;
  return true;
}

void unlockConnections() {
  FairLock& f = connectionLock();
  std::lock_guard<std::mutex> guard(f.lock);
  // An unlock by a thread that does not hold the lock is ignored. Each nested lock needs its own
  // unlock.
  if (f.depth == 0 || f.owner != std::this_thread::get_id()) return;
  if (--f.depth == 0) {
    f.owner = std::thread::id();
    f.changed.notify_all();
  }
}

// ---- Shared by the natives -------------------------------------------------------------------

bool startReaderThread(JNIEnv* env, ConnectionRecord* record) {
  jclass bluez = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
  jmethodID start = bluez ? env->GetStaticMethodID(bluez, "startReaderThread", "(JI)V") : nullptr;
  // The Java side receives the record's handle and the value 1000.
  if (start) env->CallStaticVoidMethod(bluez, start, handleOf(record), jint(1000));
  // Reports failure only through a pending Java exception, which stays pending for the caller.
  bool started = !env->ExceptionCheck();
  if (bluez) env->DeleteLocalRef(bluez);
  return started;
}

UINT8 securityLevel(bool server, bool authenticate, bool encrypt) {
  // Authentication takes precedence over encryption; servers get the incoming flags and clients
  // the outgoing ones.
  if (authenticate) return server ? BTM_SEC_IN_AUTHENTICATE : BTM_SEC_OUT_AUTHENTICATE;
  if (encrypt) return server ? BTM_SEC_IN_ENCRYPT : BTM_SEC_OUT_ENCRYPT;
  return BTM_SEC_NONE;
}

}  // namespace btce
