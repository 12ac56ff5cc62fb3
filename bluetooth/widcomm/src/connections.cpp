// Outgoing RFCOMM and L2CAP connections, reading, writing, flushing and closing them, pairing,
// and the natives with fixed answers of the handheld stack.
#include <algorithm>
#include <string>

#include "bluez/common.h"
#include "bluez/read_loop.h"
#include "btce.h"
#include "connection_records.h"

namespace btce {

// readPass calls one of these two, chosen by the record's protocol, while it holds connectionLock.
// Their return value becomes readPass's result.
int rfcommPass(RfCommChannel* channel, uint8_t* out, int count);
int l2capPass(L2CapChannel* channel, uint8_t* out, int count);

namespace {

// Outgoing connections register their interface under this GUID.
GUID clientServiceGuid() {
  return GUID{0xAABBCCDD, 0xAABB, 0xCCDD, {0xEE, 0x96, 0x19, 0x18, 0x82, 0xEE, 0x44, 0xFC}};
}

// This is how long each RFCOMM write pass waits for the channel's lock before writeBytes gives up
// and answers 0. L2CAP waits 1000 ms for its sendLock, both inside the congestion loop and before
// the write.
constexpr DWORD kRfcommSendLockMs = 3000;
constexpr DWORD kL2capSendLockMs = 1000;
// This caps pendingWrites. A pass made while ten are already counted still writes but is not
// counted, so flush may stop waiting before that write's queue-emptied event arrives.
constexpr int kMaxPendingWrites = 10;

// A native's use of a record's channel outside connectionLock: closeConnection waits for it to
// end before it deletes the channel.
struct RecordUse {
  ConnectionRecord* record = nullptr;
  // The record is taken only if it is live and closeConnection has not released it. An unknown or
  // released handle leaves record null, and every caller treats that as a closed connection.
  explicit RecordUse(jlong handle) {
    std::lock_guard<std::mutex> guard(recordsLock());
    record = findRecord(handle);
    if (record && record->released) record = nullptr;
    if (record) ++record->users;
  }
  // Leaving must notify recordsChanged, because closeConnection's waitForUsers sleeps until users
  // reaches 0. If the record was released meanwhile and this was the last one inside, freeIfDone
  // frees it here.
  ~RecordUse() {
    if (!record) return;
    std::lock_guard<std::mutex> guard(recordsLock());
    --record->users;
    recordsChanged().notify_all();
    freeIfDone(record);
  }
  // A copy would decrement users a second time.
  RecordUse(const RecordUse&) = delete;
  RecordUse& operator=(const RecordUse&) = delete;
};

// Waits until no native uses the record's channels any more.
void waitForUsers(ConnectionRecord* record) {
  // closeConnection calls this after closeChannel has woken the natives blocked on the channel.
  // The predicate ignores wake-ups caused by other records changing.
  std::unique_lock<std::mutex> guard(recordsLock());
  recordsChanged().wait(guard, [record] { return record->users == 0; });
}

// ---- readBytes -------------------------------------------------------------------------------

struct ReadTarget {
  // runReadLoop hands this back to readPass as its opaque connection pointer. readBytes counts the
  // record in readers, so it is not freed while the loop runs, even after it is released.
  ConnectionRecord* record;
};

// Each pass holds connectionLock, so closeConnection cannot clear or close the channel mid-pass.
// The pass answers -1 when the lock wait fails (and then also throws), when the record is closed,
// or when its channel word is already cleared.
int readPass(void* connection, JNIEnv* env, uint8_t* buffer, int size) {
  auto* target = static_cast<ReadTarget*>(connection);
  if (!lockConnections(kConnectionLockMs)) {
    bluez::throwBlueZ(env, "Error aquiring lock (readBytes)");
    return -1;
  }
  ConnectionRecord* record = target->record;
  int result = -1;
  if (!record->closed) {
    if (record->protocol != kL2cap) {
      if (record->rfcommChannel) result = rfcommPass(record->rfcommChannel, buffer, size);
    } else if (record->l2capChannel) {
      result = l2capPass(record->l2capChannel, buffer, size);
    }
  }
  unlockConnections();
  return result;
}

// This is the pass used for a handle with no live record: it answers -1 at once, so the read loop
// ends on its first pass.
int endedPass(void*, JNIEnv*, uint8_t*, int) { return -1; }

}  // namespace

}  // namespace btce

using namespace btce;

extern "C" {

// ---- Outgoing connections --------------------------------------------------------------------

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_openRFCommNative(JNIEnv* env, jclass, jstring addressText,
                                                                             jint channel, jboolean master,
                                                                             jboolean authenticate, jboolean encrypt,
                                                                             jint timeout, jint) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "openRFCommNative")) return 0;
  BD_ADDR address = {};
  if (!bluez::parseAddress(env, addressText, address)) {
    bluez::throwBlueZ(env, "Unable to find the bluetooth device!");
    return -1;
  }
  // The interface is given the requested channel under the client GUID and the outgoing security
  // level. The record owns it on success, and closeConnection deletes it; on failure it is deleted
  // here.
  auto* rfcommIf = new CRfCommIf;
  GUID guid = clientServiceGuid();
  rfcommIf->AssignScnValue(&guid, static_cast<UINT8>(channel));
  rfcommIf->SetSecurityLevel(u"name", securityLevel(false, authenticate, encrypt), FALSE);
  // This auto-reset event becomes the channel's connectEvent, and the wait below ends when the
  // channel signals it or the timeout runs out.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto* port = new RfCommChannel(event, master);
  if (port->OpenClient(static_cast<UINT8>(channel), address, 1000) != CRfCommPort::SUCCESS) {
    // forgetConnectEvent comes before CloseHandle, so the channel, under its eventGuard, cannot
    // signal a handle that is already closed.
    port->forgetConnectEvent();
    CloseHandle(event);
    destroyChannel(port);
    delete rfcommIf;
    bluez::throwBlueZ(env, "Unable to find the bluetooth device!");
    return -1;
  }
  // A timeout of 0 or less becomes a zero wait, so the connection must already be signalled. For
  // example, a timeout of 5000 waits up to 5 s.
  DWORD waited = WaitForSingleObject(event, timeout > 0 ? static_cast<DWORD>(timeout) : 0);
  port->forgetConnectEvent();
  CloseHandle(event);
  // A signalled event alone does not count as success; connected must also be set. A timeout or a
  // failed connect destroys the port and throws "Connection failure".
  if (waited == WAIT_OBJECT_0 && port->connected) {
    ConnectionRecord* record = newRecord();
    record->protocol = kRfcomm;
    record->rfcommChannel = port;
    record->rfcommIf = rfcommIf;
    record->channel = channel;
    port->connection = record;
    startReaderThread(env, record);
    return handleOf(record);
  }
  destroyChannel(port);
  delete rfcommIf;
  bluez::throwBlueZ(env, "Connection failure");
  return -1;
}

JNIEXPORT jobject JNICALL Java_de_brelna_bluetooth_stack_BlueZ_openL2CAPNative(JNIEnv* env, jclass, jstring addressText,
                                                                              jint psm, jboolean master,
                                                                              jboolean authenticate, jboolean encrypt,
                                                                              jint echoedMtu, jint requestedMtu,
                                                                              jint timeout) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "openL2CAPNative")) return nullptr;
  BD_ADDR address = {};
  if (!bluez::parseAddress(env, addressText, address)) {
    bluez::throwBlueZ(env, "Unable to find the bluetooth device!");
    return nullptr;
  }
  // Unlike the RFCOMM path, this interface is registered before connecting, so every path that
  // drops it must deregister it first; dropInterface does both.
  auto* l2capIf = new CL2CapIf;
  GUID guid = clientServiceGuid();
  l2capIf->AssignPsmValue(&guid, static_cast<UINT16>(psm));
  l2capIf->Register();
  l2capIf->SetSecurityLevel(u"name", securityLevel(false, authenticate, encrypt), FALSE);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto* conn = new L2CapChannel(event, master);
  auto dropInterface = [l2capIf] {
    l2capIf->Deregister();
    delete l2capIf;
  };
  // Only requestedMtu reaches the stack. echoedMtu goes back to Java unchanged in the connection
  // object.
  if (!conn->Connect(l2capIf, address, static_cast<UINT16>(requestedMtu))) {
    conn->forgetConnectEvent();
    CloseHandle(event);
    destroyChannel(conn);
    dropInterface();
    bluez::throwBlueZ(env, "Unable to find the bluetooth device!");
    return nullptr;
  }
  DWORD waited = WaitForSingleObject(event, timeout > 0 ? static_cast<DWORD>(timeout) : 0);
  conn->forgetConnectEvent();
  CloseHandle(event);
  if (waited != WAIT_OBJECT_0 || !conn->connected) {
    destroyChannel(conn);
    dropInterface();
    bluez::throwBlueZ(env, "Connection failed!");
    return nullptr;
  }
  // The class and constructor are resolved only after the link is up. If either is missing, the
  // link and interface are torn down again and a BlueZ exception is thrown instead.
  jclass type = bluez::resolveClass(env, "de/brelna/bluetooth/l2cap/L2CAPConnParam");
  bluez::describeAndClear(env);
  jmethodID init = type ? env->GetMethodID(type, "<init>", "(JII)V") : nullptr;
  if (!init) {
    bluez::describeAndClear(env);
    if (type) env->DeleteLocalRef(type);
    destroyChannel(conn);
    dropInterface();
    bluez::throwBlueZ(env, "Java_de_brelna_bluetooth_stack_BlueZ_openL2CAPNative: Unable to construct connection object");
    return nullptr;
  }
  ConnectionRecord* record = newRecord();
  record->protocol = kL2cap;
  record->l2capChannel = conn;
  record->l2capIf = l2capIf;
  // The record and the channel both take the PSM the interface reports, not the psm argument.
  record->channel = l2capIf->GetPsm();
  conn->connection = record;
  conn->psm = l2capIf->GetPsm();
  // The object carries L2CAPConnParam(handle, echoedMtu, the remote MTU). The reader thread is
  // started only when the object was made.
  jobject param = env->NewObject(type, init, handleOf(record), echoedMtu, jint(conn->GetRemoteMtu()));
  env->DeleteLocalRef(type);
  if (param) startReaderThread(env, record);
  return param;
}

// ---- Data ------------------------------------------------------------------------------------

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_readBytes(JNIEnv* env, jclass, jlong handle, jint size) {
  // Counting readers keeps freeIfDone from freeing the record while the loop runs. After
  // closeConnection, readPass sees closed and ends the loop.
  ReadTarget target{nullptr};
  {
    std::lock_guard<std::mutex> guard(recordsLock());
    target.record = findRecord(handle);
    if (target.record) ++target.record->readers;
  }
  // A handle that names no open connection (closed and gone, or never made) ends at once.
  bluez::ReadLoop loop{target.record ? readPass : endedPass, false};
  bluez::runReadLoop(env, handle, size, loop, &target);
  // The last reader out frees a record that is already released and has no users left.
  if (target.record) {
    std::lock_guard<std::mutex> guard(recordsLock());
    --target.record->readers;
    freeIfDone(target.record);
  }
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_writeBytes(JNIEnv* env, jclass, jlong handle,
                                                                       jbyteArray data, jint offset, jint length) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "writeBytes")) return 0;
  // While use holds users above 0, closeConnection waits before it destroys the channels, so the
  // pointers copied below stay valid.
  RecordUse use(handle);
  ConnectionRecord* record = use.record;
  if (!record) {
    bluez::throwBlueZ(env, "Connection closed");
    return 0;
  }
  RfCommChannel* rfcomm = nullptr;
  L2CapChannel* l2cap = nullptr;
  {
    // The channel words are copied under recordsLock because closeConnection clears them under the
    // same lock.
    std::lock_guard<std::mutex> guard(recordsLock());
    rfcomm = record->rfcommChannel;
    l2cap = record->l2capChannel;
  }
  if (record->protocol == kL2cap && !l2cap) {
    bluez::throwBlueZ(env, "Connection closed");
    return 0;
  }
  if ((record->protocol == kRfcomm || record->protocol == kRfcommOther) && (!rfcomm || !rfcomm->connected)) {
    bluez::throwBlueZ(env, "Connection closed");
    return 0;
  }
  // Any other protocol value writes nothing and answers 0.
  if (record->protocol != kL2cap && record->protocol != kRfcomm && record->protocol != kRfcommOther) return 0;
  // The bytes named must lie inside the array.
  jsize arrayLength = data ? env->GetArrayLength(data) : 0;
  // Example: for an array of 10, offset 8 and length 3, 3 > 10 - 8, so the call answers 0.
  // Comparing against the subtraction keeps offset + length from overflowing.
  if (!data || offset < 0 || length < 0 || offset > arrayLength || length > arrayLength - offset) return 0;
  // An empty RFCOMM write answers 1 without touching the port, while an empty L2CAP write still
  // goes to Write as a zero-length packet.
  if (length == 0 && record->protocol != kL2cap) return 1;
  jbyte* elements = env->GetByteArrayElements(data, nullptr);
  if (!elements) return 0;
  auto* bytes = reinterpret_cast<uint8_t*>(elements) + offset;
  jint result = 0;
  if (record->protocol == kL2cap) {
    // One packet: a length beyond 16 bits would be cut, so it is refused.
    while (l2cap->congested && l2cap->connected && !record->closed) {
      HANDLE congestion = nullptr;
      if (WaitForSingleObject(l2cap->sendLock, kL2capSendLockMs) == WAIT_OBJECT_0) {
        congestion = l2cap->congestionEvent;
        ReleaseMutex(l2cap->sendLock);
      }
      // The event lives as long as the channel (writers reset it rather than close it).
      if (congestion) WaitForSingleObject(congestion, 100);
      else Sleep(100);
    }
    // connected is checked again because the congestion loop may have ended on a disconnect. A
    // length above 65535, a disconnect or a lock timeout leaves the result at 0 without sending.
    if (length <= 0xFFFF && l2cap->connected && WaitForSingleObject(l2cap->sendLock, kL2capSendLockMs) == WAIT_OBJECT_0) {
      // An event still set from earlier is cleared before the write, so a later congestion wait
      // here does not return at once on that old signal.
      if (l2cap->congestionEvent && !l2cap->congested) ResetEvent(l2cap->congestionEvent);
      UINT16 written = 0;
      BOOL ok = l2cap->Write(bytes, static_cast<UINT16>(length), &written);
      ReleaseMutex(l2cap->sendLock);
      // Only Write's BOOL decides the answer; the written count is not compared with length.
      result = ok ? 1 : 0;
    }
  } else {
    // RFCOMM writes in passes of at most 65535 bytes until the port has taken everything. For
    // example, 70000 bytes offers 65535 first, then 4465 if the whole first offer was taken.
    jint sent = 0;
    result = 1;
    while (sent < length) {
      // The lock is taken anew for each pass. A disconnect, a close or a 3 s lock timeout answers
      // 0, even if part of the data was already sent.
      if (!rfcomm->connected || record->closed || WaitForSingleObject(rfcomm->lock, kRfcommSendLockMs) != WAIT_OBJECT_0) {
        result = 0;
        break;
      }
      // Counted before the write, so that its queue-emptied event cannot come first; a pass
      // the port took nothing of gets no such event and is not counted after all.
      bool counted = rfcomm->pendingWrites < kMaxPendingWrites;
      if (counted) ++rfcomm->pendingWrites;
      UINT16 offered = static_cast<UINT16>(std::min<jint>(length - sent, 0xFFFF));
      UINT16 taken = 0;
      CRfCommPort::PORT_RETURN_CODE code = rfcomm->Write(bytes + sent, offered, &taken);
      if (counted && taken == 0) rfcomm->dropPendingWrite();
      ReleaseMutex(rfcomm->lock);
      // When the port took less than offered, a 30 ms pause follows before the rest is offered.
      // The pause is taken after the lock is released, so other users of the lock are not held up.
      if (taken < offered) Sleep(30);
      sent += taken;
      // Any code other than SUCCESS ends the loop with 0. Java learns only 1 or 0, never how many
      // bytes were sent.
      if (code != CRfCommPort::SUCCESS) {
        result = 0;
        break;
      }
    }
  }
  env->ReleaseByteArrayElements(data, elements, JNI_ABORT);
  return result;
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_flush(JNIEnv* env, jclass, jlong handle) {
  RecordUse use(handle);
  ConnectionRecord* record = use.record;
  if (!record) {
    bluez::throwBlueZ(env, "Connection closed");
    return;
  }
  // L2CAP has nothing to wait for, so flush returns at once.
  if (record->protocol == kL2cap) return;
  RfCommChannel* rfcomm;
  {
    std::lock_guard<std::mutex> guard(recordsLock());
    rfcomm = record->rfcommChannel;
  }
  if (!rfcomm) {
    bluez::throwBlueZ(env, "Connection closed");
    return;
  }
  // This waits at most 10 × 300 ms = 3 s for the counted writes' queue-emptied events, stopping
  // early on a disconnect. The caller is not told whether the count reached zero.
  for (int pass = 0; pass < 10 && rfcomm->pendingWrites > 0 && rfcomm->connected; ++pass) Sleep(300);
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_closeConnection(JNIEnv* env, jclass, jlong handle) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "closeConnection")) return;
  // Handle 0 names no record, so it is ignored without an exception.
  if (handle == 0) return;
  // connectionLock is held for the whole close, so no readPass is inside a channel while it is
  // closed and deleted.
  if (!lockConnections(kConnectionLockMs)) {
    bluez::throwBlueZ(env, "Error aquiring lock (closeConnection)");
    return;
  }
  ConnectionRecord* record;
  RfCommChannel* rfcomm = nullptr;
  L2CapChannel* l2cap = nullptr;
  CRfCommIf* rfcommIf = nullptr;
  CL2CapIf* l2capIf = nullptr;
  {
    std::lock_guard<std::mutex> guard(recordsLock());
    record = findRecord(handle);
    // The channel and interface words are moved out and cleared under recordsLock, so writeBytes
    // and flush arriving afterwards find no channel and throw "Connection closed". A released
    // record, or one that is not found, makes this a no-op.
    if (record && !record->released) {
      if (record->protocol == kL2cap) {
        l2cap = record->l2capChannel;
        l2capIf = record->l2capIf;
        record->l2capChannel = nullptr;
        record->l2capIf = nullptr;
      } else {
        rfcomm = record->rfcommChannel;
        rfcommIf = record->rfcommIf;
        record->rfcommChannel = nullptr;
        record->rfcommIf = nullptr;
      }
    } else {
      record = nullptr;
    }
  }
  if (record) {
    // Closing ends the link and wakes every native waiting on the channel; the channel is
    // deleted once none of them uses it any more.
    if (l2cap) closeChannel(l2cap);
    if (rfcomm) closeChannel(rfcomm);
    record->closed = 1;
    waitForUsers(record);
    if (l2cap) destroyChannel(l2cap);
    if (l2capIf) {
      l2capIf->Deregister();
      delete l2capIf;
    }
    delete rfcommIf;
    if (rfcomm) destroyChannel(rfcomm);
    std::lock_guard<std::mutex> guard(recordsLock());
    // The record itself remains until readers and accept loops have also left; freeIfDone frees it
    // only then.
    record->released = true;
    freeIfDone(record);
  }
  unlockConnections();
}

// ---- Pairing ---------------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_authenticate(JNIEnv* env, jclass, jint, jstring addressText,
                                                                         jstring pinText) {
  auto current = adapter();
  if (!bluez::requireOpen(env, current != nullptr, "authenticate")) return 0;
  BD_ADDR address = {};
  if (!bluez::parseAddress(env, addressText, address)) return 0;
  // With no PIN given, Java's PinRequest.requestPin is asked. No answer, or any exception left
  // pending by the lookup or the call, answers 0 with that exception still pending.
  jstring pin = pinText;
  bool asked = false;
  if (!pin) {
    jclass request = bluez::resolveClass(env, "de/brelna/bluetooth/util/PinRequest");
    jmethodID requestPin = request ? env->GetStaticMethodID(request, "requestPin", "()Ljava/lang/String;") : nullptr;
    if (requestPin) pin = static_cast<jstring>(env->CallStaticObjectMethod(request, requestPin));
    bool failed = env->ExceptionCheck();
    if (request) env->DeleteLocalRef(request);
    if (failed || !pin) return 0;
    asked = true;
  }
  const jchar* chars = env->GetStringChars(pin, nullptr);
  jint result = 0;
  if (chars) {
    // The PIN is copied into a u16string, whose c_str is terminated, because the JNI chars are
    // released before Bond runs.
    std::u16string wide(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(env->GetStringLength(pin)));
    env->ReleaseStringChars(pin, chars);
    BOND_RETURN_CODE code = current->Bond(address, const_cast<WCHAR*>(wide.c_str()));
    // An address that is already bonded also counts as success.
    result = code == SUCCESS || code == ALREADY_BONDED ? 1 : 0;
  }
  // Only a PIN obtained from requestPin is a local reference made here; the caller's string is
  // left alone.
  if (asked) env->DeleteLocalRef(pin);
  return result;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_unPairN(JNIEnv* env, jclass, jstring addressText) {
  auto current = adapter();
  if (!bluez::requireOpen(env, current != nullptr, "unPairN")) return 0;
  BD_ADDR address = {};
  if (!bluez::parseAddress(env, addressText, address)) return 0;
  return current->UnBond(address) ? 1 : 0;
}

// ---- Fixed answers ---------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_getAccessMode(JNIEnv*, jclass, jint) { return 0; }
// These natives do nothing and always answer 0.
JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_setAccessMode(JNIEnv*, jclass, jint, jint) { return 0; }
JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_sendHCI(JNIEnv*, jclass, jint, jint, jbyteArray) { return 0; }
JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_setDeviceName(JNIEnv*, jclass, jstring) { return 0; }

}  // extern "C"
