// Connections and local services: the records Java holds by handle, the channel objects the
// stack notifies, and what the natives share about them.
#pragma once

#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "BtSdkCE.h"
#include "windows.h"

namespace btce {

struct RfCommChannel;
struct L2CapChannel;

enum Protocol { kL2cap = 0, kRfcomm = 1, kRfcommOther = 2 };

// A connection or a local service; the handle Java holds is its address.
struct ConnectionRecord {
  int protocol = kRfcomm;
  std::atomic<int> closed{0};
  int channel = 0;                 // RFCOMM server channel or L2CAP PSM
  GUID serviceGuid = {};           // a local service's channel was assigned under it
  bool hasServiceGuid = false;
  CSdpService* sdpService = nullptr;
  L2CapChannel* l2capChannel = nullptr;
  RfCommChannel* rfcommChannel = nullptr;
  CRfCommIf* rfcommIf = nullptr;
  CL2CapIf* l2capIf = nullptr;
  // Who is inside the record (under recordsLock): natives using its channel, read loops and
  // accept loops. The record is freed once it is closed and the last of them has left.
  int users = 0;
  int readers = 0;
  int accepting = 0;
  bool released = false;  // closeConnection or disposeLocalRecord is done with it
};

// Data buffered between the stack's data notification and the reading pass.
struct ReceiveBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0, write = 0, read = 0;
};

struct RfCommChannel : public CRfCommPort {
  RfCommChannel(HANDLE connectEvent, bool master);
  ~RfCommChannel() override;
  void OnDataReceived(void* data, UINT16 length) override;
  void OnEventReceived(UINT32 eventCode) override;

  void signalConnect();
  void forgetConnectEvent();  // before the opener closes the event
  // One pending write fewer (never below none): a queue-emptied event, or a write the port
  // took nothing of.
  void dropPendingWrite();

  bool server = false;
  std::atomic<int> pendingWrites{0};  // writes the port took that no queue-emptied event answered
  std::atomic<bool> connected{false};
  std::mutex eventGuard;  // guards connectEvent against the opener closing it
  HANDLE connectEvent = nullptr;
  ConnectionRecord* connection = nullptr;
  ConnectionRecord* service = nullptr;
  int scn = 0;
  bool master = false;
  HANDLE lock = nullptr;  // buffer, sends and the connect transition
  ReceiveBuffer buffer;
  HANDLE dataEvent = nullptr;  // manual reset
};

struct L2CapChannel : public CL2CapConn {
  L2CapChannel(HANDLE connectEvent, bool master);
  ~L2CapChannel() override;
  void OnIncomingConnection() override;
  void OnConnected() override;
  void OnDataReceived(void* data, UINT16 length) override;
  void OnCongestionStatus(BOOL congested) override;
  void OnRemoteDisconnected(UINT16 reason) override;

  void signalConnect();
  void forgetConnectEvent();

  bool server = false;
  std::mutex eventGuard;
  HANDLE connectEvent = nullptr;
  HANDLE congestionEvent = nullptr;
  std::atomic<bool> connected{false};
  std::atomic<bool> congested{false};
  ConnectionRecord* connection = nullptr;
  ConnectionRecord* service = nullptr;
  int psm = 0;
  bool master = false;
  HANDLE bufferLock = nullptr;
  HANDLE sendLock = nullptr;
  ReceiveBuffer buffer;
  HANDLE dataEvent = nullptr;
};

// Closing (ends the link; no notification runs afterwards), releasing the locks, events and
// buffer, and deleting.
void closeChannel(RfCommChannel* channel);
void closeChannel(L2CapChannel* channel);
void releaseChannel(RfCommChannel* channel);
void releaseChannel(L2CapChannel* channel);
void destroyChannel(RfCommChannel* channel);  // all three
void destroyChannel(L2CapChannel* channel);

// ---- Records by handle -----------------------------------------------------------------------
ConnectionRecord* newRecord();
jlong handleOf(ConnectionRecord* record);
std::mutex& recordsLock();
std::condition_variable& recordsChanged();
// The record of a handle, or null for 0 and for handles that name no live record (under
// recordsLock).
ConnectionRecord* findRecord(jlong handle);
// A service record's channel words are also written by the stack's threads (a connection
// arrived): they are read and written under recordsLock.
template <typename Channel> Channel* word(Channel* const& field) {
  std::lock_guard<std::mutex> guard(recordsLock());
  return field;
}
template <typename Channel> void setWord(Channel*& field, Channel* value) {
  std::lock_guard<std::mutex> guard(recordsLock());
  field = value;
}
// Clears the word if it still names the channel.
template <typename Channel> void forget(Channel*& field, Channel* channel) {
  std::lock_guard<std::mutex> guard(recordsLock());
  if (field == channel) field = nullptr;
}

// Frees the record when it is released and nobody is inside any more (under recordsLock).
void freeIfDone(ConnectionRecord* record);

// BlueZ.startReaderThread(handle, 1000); false when that left a Java exception pending.
bool startReaderThread(JNIEnv* env, ConnectionRecord* record);
// The security level for the flags (outgoing or server side).
UINT8 securityLevel(bool server, bool authenticate, bool encrypt);

constexpr DWORD kConnectionLockMs = 10000;

// connectionLock: threads get it in the order they asked (see channels.cpp).
bool lockConnections(DWORD milliseconds);
void unlockConnections();

}  // namespace btce
