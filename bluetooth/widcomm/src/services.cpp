// Local services: their records published through the stack, channels and PSMs assigned under
// a GUID of their own, and the loops that accept one incoming connection.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bluez/common.h"
#include "btce.h"
#include "connection_records.h"

namespace btce {

namespace {

constexpr DWORD kAcceptWaitMs = 1000;
constexpr DWORD kAcceptLockMs = 1000;
constexpr int kMaxScnTries = 256;      // the channel wraps to "any" after 255
constexpr int kMaxPsm = 0xFFFF;

const char kBadMethod[] = "de_brelna_bluetooth_stack_BlueZ_createService: Bad method description. Unable to createService! ";

void badMethod(JNIEnv* env, int number) {
  bluez::describeAndClear(env);
  std::string message = kBadMethod + std::to_string(number);
  bluez::throwBlueZ(env, message.c_str());
}

// The methods a service record is read through.
struct RecordJava {
  jclass recordClass = nullptr, elementClass = nullptr, uuidClass = nullptr;
  jmethodID classIds = nullptr, attributeIds = nullptr, attributeValue = nullptr;
  jmethodID dataType = nullptr, toByteArray = nullptr, toByteArray128 = nullptr;
  jmethodID updateChannel = nullptr, getChannel = nullptr, getProtocol = nullptr;

  void release(JNIEnv* env) {
    if (recordClass) env->DeleteLocalRef(recordClass);
    if (elementClass) env->DeleteLocalRef(elementClass);
    if (uuidClass) env->DeleteLocalRef(uuidClass);
  }
};

jmethodID method(JNIEnv* env, jclass type, const char* name, const char* signature) {
  if (!type) return nullptr;
  jmethodID id = env->GetMethodID(type, name, signature);
  if (!id) env->ExceptionClear();
  return id;
}

// The SDK attribute type and the header length to skip for an element of this type.
void mapType(jint dataType, const jbyte* bytes, jsize length, UINT8& type, jsize& header) {
  auto first = length > 0 ? static_cast<uint8_t>(bytes[0]) : 0;
  if (dataType >= 0x08 && dataType <= 0x0C) { type = UINT_DESC_TYPE; header = 1; }
  else if (dataType >= 0x10 && dataType <= 0x14) { type = TWO_COMP_INT_DESC_TYPE; header = 1; }
  else if (dataType == 0x18) { type = UUID_DESC_TYPE; header = 2; }
  else if (dataType == 0x20 || dataType == 0x25) {
    type = TEXT_STR_DESC_TYPE;
    header = first == 0x26 ? 3 : first == 0x27 ? 5 : 2;
  }
  else if (dataType == 0x28) { type = BOOLEAN_DESC_TYPE; header = 1; }
  else if (dataType == 0x30) { type = DATA_ELE_SEQ_DESC_TYPE; header = 2; }
  else if (dataType == 0x38) { type = DATA_ELE_ALT_DESC_TYPE; header = 2; }
  else if (dataType == 0x40) { type = URL_DESC_TYPE; header = 2; }
  else { type = NULL_DESC_TYPE; header = 1; }
}

// Adds one attribute of the Java record to the SDP service. Answers the SDK's result, or -1 when
// the value could not be read (a Java exception may then be pending).
int addAttribute(JNIEnv* env, const RecordJava& java, jobject record, jint id, CSdpService* sdp) {
  jobject value = env->CallObjectMethod(record, java.attributeValue, id);
  if (env->ExceptionCheck() || !value) return -1;
  jint dataType = env->CallIntMethod(value, java.dataType);
  auto bytes = env->ExceptionCheck() ? nullptr : static_cast<jbyteArray>(env->CallObjectMethod(value, java.toByteArray));
  env->DeleteLocalRef(value);
  if (env->ExceptionCheck() || !bytes) return -1;
  jsize length = env->GetArrayLength(bytes);
  jbyte* elements = env->GetByteArrayElements(bytes, nullptr);
  int result = -1;
  if (elements) {
    UINT8 type;
    jsize header;
    mapType(dataType, elements, length, type, header);
    // An encoding shorter than its header has no value to add.
    if (length >= header)
      result = sdp->AddAttribute(static_cast<UINT16>(id), type, static_cast<UINT32>(length - header),
                                 reinterpret_cast<UINT8*>(elements) + header);
    env->ReleaseByteArrayElements(bytes, elements, JNI_ABORT);
  }
  env->DeleteLocalRef(bytes);
  return result;
}

// The attribute ids of the Java record, or false (a Java exception may be pending).
bool attributeIds(JNIEnv* env, const RecordJava& java, jobject record, std::vector<jint>& ids) {
  auto array = static_cast<jintArray>(env->CallObjectMethod(record, java.attributeIds));
  if (env->ExceptionCheck()) return false;
  if (!array) return true;
  jsize count = env->GetArrayLength(array);
  ids.resize(static_cast<size_t>(count));
  if (count) env->GetIntArrayRegion(array, 0, count, ids.data());
  env->DeleteLocalRef(array);
  return !env->ExceptionCheck();
}

// Frees a service record once neither Java nor an accept loop holds it.
void releaseRecord(ConnectionRecord* record) {
  std::lock_guard<std::mutex> guard(recordsLock());
  record->released = true;
  freeIfDone(record);
}

// Enters an accept loop on a live service record; null when the handle names none.
ConnectionRecord* enterAccept(jlong handle) {
  std::lock_guard<std::mutex> guard(recordsLock());
  ConnectionRecord* record = findRecord(handle);
  if (!record || record->released) return nullptr;
  ++record->accepting;
  return record;
}

void leaveAccept(ConnectionRecord* record) {
  std::lock_guard<std::mutex> guard(recordsLock());
  --record->accepting;
  freeIfDone(record);
}

// The connection record of an incoming connection: a copy of the service's without its SDP
// service, interfaces and closed flag.
ConnectionRecord* incomingRecord(const ConnectionRecord* service) {
  ConnectionRecord* record = newRecord();
  record->protocol = service->protocol;
  record->channel = service->channel;
  record->serviceGuid = service->serviceGuid;
  record->hasServiceGuid = service->hasServiceGuid;
  record->rfcommChannel = word(service->rfcommChannel);
  record->l2capChannel = word(service->l2capChannel);
  return record;
}

void dropRecord(ConnectionRecord* record) {
  std::lock_guard<std::mutex> guard(recordsLock());
  record->released = true;
  freeIfDone(record);
}

jobject plainAddress(JNIEnv* env, const BD_ADDR address) {
  char text[13];
  bluez::formatAddressPlain(address, text);
  return env->NewStringUTF(text);
}

// The start of an accept loop: takes connectionLock and enters the service record. Null, with
// the lock let go, when the lock cannot be had (thrown to Java) or the handle names no open
// service with an interface of the kind.
template <typename Interface>
ConnectionRecord* enterOpenService(JNIEnv* env, jlong handle, Interface* ConnectionRecord::*interface) {
  if (!lockConnections(kConnectionLockMs)) {
    bluez::throwBlueZ(env, "Error aquiring Mutex (registerService)");
    return nullptr;
  }
  ConnectionRecord* service = enterAccept(handle);
  if (!service || !(service->*interface) || service->closed) {
    if (service) leaveAccept(service);
    unlockConnections();
    return nullptr;
  }
  return service;
}

// Makes the channel the service's server channel and gives it the record its connection will
// have; `describe` fills in what the kind of channel knows of the service. A server channel
// of the service that is still waiting goes.
template <typename Channel, typename Describe>
ConnectionRecord* installServerChannel(ConnectionRecord* service, Channel* ConnectionRecord::*word, Channel* channel,
                                       Describe describe) {
  Channel* previous = btce::word(service->*word);
  setWord(service->*word, channel);
  ConnectionRecord* connection = incomingRecord(service);
  channel->connection = connection;
  channel->service = service;
  describe();
  channel->server = true;
  if (previous && previous->server && !previous->connected) destroyChannel(previous);
  return connection;
}

// The accept loop, entered under connectionLock: waits with the lock let go until the server
// channel is connected or the service closes. `announce` tells Java of the connection. Leaves
// the lock and the service; the handle of the connection, or 0.
template <typename Channel, typename Announce>
jlong acceptConnection(JNIEnv* env, ConnectionRecord* service, Channel* ConnectionRecord::*word, Channel* channel,
                       HANDLE event, ConnectionRecord* connection, Announce announce) {
  jlong result = 0;
  while (true) {
    unlockConnections();
    WaitForSingleObject(event, kAcceptWaitMs);
    if (!lockConnections(kAcceptLockMs)) {
      channel->forgetConnectEvent();
      CloseHandle(event);
      dropRecord(connection);
      leaveAccept(service);
      bluez::throwBlueZ(env, "Error aquiring Mutex (registerService)");
      return 0;
    }
    if (service->closed) {
      channel->forgetConnectEvent();
      CloseHandle(event);
      // The waiting channel, or a connection that arrived as the service went, goes with it.
      forget(service->*word, channel);
      destroyChannel(channel);
      dropRecord(connection);
      break;
    }
    if (!channel->connected) continue;
    channel->forgetConnectEvent();
    CloseHandle(event);
    announce();
    result = handleOf(connection);
    break;
  }
  unlockConnections();
  leaveAccept(service);
  return result;
}

// Closes the server channel of a service that goes; a waiting accept loop deletes its own
// channel when it sees the service closed (and waits for connectionLock meanwhile, so there
// is no pause here).
template <typename Channel>
void closeServerChannel(ConnectionRecord* service, Channel* ConnectionRecord::*word, bool accepting) {
  Channel* channel = btce::word(service->*word);
  if (!channel || !channel->server) return;
  closeChannel(channel);
  if (!accepting) {
    Sleep(100);
    forget(service->*word, channel);
    destroyChannel(channel);
  }
}

}  // namespace

}  // namespace btce

using namespace btce;

extern "C" {

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_createService(JNIEnv* env, jclass, jobject record, jint) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "createService")) return 0;
  if (!record) {
    badMethod(env, 1);
    return 0;
  }
  RecordJava java;
  java.recordClass = env->GetObjectClass(record);
  java.elementClass = bluez::resolveClass(env, "javax/bluetooth/DataElement");
  bluez::describeAndClear(env);
  java.uuidClass = bluez::resolveClass(env, "javax/bluetooth/UUID");
  bluez::describeAndClear(env);
  java.classIds = method(env, java.recordClass, "getServiceClassIDList", "()[Ljavax/bluetooth/UUID;");
  java.attributeIds = method(env, java.recordClass, "getAttributeIDs", "()[I");
  java.attributeValue = method(env, java.recordClass, "getAttributeValue", "(I)Ljavax/bluetooth/DataElement;");
  java.dataType = method(env, java.elementClass, "getDataType", "()I");
  java.toByteArray = method(env, java.elementClass, "toByteArray", "()[B");
  java.toByteArray128 = method(env, java.uuidClass, "toByteArray128", "()[B");
  java.updateChannel = method(env, java.recordClass, "updateChannelNumber", "(I)V");
  java.getChannel = method(env, java.recordClass, "getChannelNumber", "()I");
  java.getProtocol = method(env, java.recordClass, "getProtocol", "()S");
  const jmethodID order[] = {java.classIds,       java.attributeIds,   java.attributeValue,
                             java.dataType,       java.getProtocol,    java.toByteArray128,
                             java.updateChannel,  java.getChannel,     java.toByteArray};
  for (int k = 0; k < 9; ++k) {
    if (!order[k]) {
      java.release(env);
      badMethod(env, k + 1);
      return 0;
    }
  }
  // The service class GUIDs.
  std::vector<GUID> guids;
  auto uuids = static_cast<jobjectArray>(env->CallObjectMethod(record, java.classIds));
  jsize count = uuids && !env->ExceptionCheck() ? env->GetArrayLength(uuids) : 0;
  for (jsize i = 0; i < count && !env->ExceptionCheck(); ++i) {
    jobject uuid = env->GetObjectArrayElement(uuids, i);
    auto bytes = uuid ? static_cast<jbyteArray>(env->CallObjectMethod(uuid, java.toByteArray128)) : nullptr;
    if (bytes && !env->ExceptionCheck() && env->GetArrayLength(bytes) >= 16) {
      jbyte b[16];
      env->GetByteArrayRegion(bytes, 0, 16, b);
      auto u = reinterpret_cast<uint8_t*>(b);
      GUID guid;
      guid.Data1 = static_cast<DWORD>(u[0]) << 24 | u[1] << 16 | u[2] << 8 | u[3];
      guid.Data2 = static_cast<WORD>(u[4] << 8 | u[5]);
      guid.Data3 = static_cast<WORD>(u[6] << 8 | u[7]);
      for (int k = 0; k < 8; ++k) guid.Data4[k] = u[8 + k];
      guids.push_back(guid);
    }
    if (bytes) env->DeleteLocalRef(bytes);
    if (uuid) env->DeleteLocalRef(uuid);
  }
  if (uuids) env->DeleteLocalRef(uuids);
  if (env->ExceptionCheck()) {
    java.release(env);
    return 0;
  }
  auto* sdp = new CSdpService;
  sdp->AddServiceClassIdList(static_cast<int>(guids.size()), guids.data());
  jshort protocol = env->CallShortMethod(record, java.getProtocol);
  jint channel = env->ExceptionCheck() ? 0 : env->CallIntMethod(record, java.getChannel);
  if (env->ExceptionCheck()) {
    delete sdp;
    java.release(env);
    return 0;
  }
  ConnectionRecord* service = newRecord();
  service->protocol = protocol;
  service->channel = channel;
  service->sdpService = sdp;
  std::srand(s.guidSeed);
  uint8_t drawn[16];
  for (uint8_t& b : drawn) b = static_cast<uint8_t>(std::rand() & 0xFF);
  service->serviceGuid.Data1 = static_cast<DWORD>(drawn[0]) << 24 | drawn[1] << 16 | drawn[2] << 8 | drawn[3];
  service->serviceGuid.Data2 = static_cast<WORD>(drawn[4] << 8 | drawn[5]);
  service->serviceGuid.Data3 = static_cast<WORD>(drawn[6] << 8 | drawn[7]);
  for (int k = 0; k < 8; ++k) service->serviceGuid.Data4[k] = drawn[8 + k];
  service->hasServiceGuid = true;
  bool assigned = true;
  if (protocol == kL2cap) {
    auto* l2capIf = new CL2CapIf;
    if (channel != 0) {
      // Odd steps from the wanted PSM; past the last PSM, any free one.
      assigned = false;
      for (jint psm = channel; psm > 0 && psm <= kMaxPsm && !assigned; psm += 2)
        if (l2capIf->AssignPsmValue(&service->serviceGuid, static_cast<UINT16>(psm))) assigned = true;
    }
    if (!assigned || channel == 0) assigned = l2capIf->AssignPsmValue(&service->serviceGuid, 0);
    l2capIf->Register();
    channel = l2capIf->GetPsm();
    service->l2capIf = l2capIf;
  } else if (protocol == kRfcomm || protocol == kRfcommOther) {
    auto* rfcommIf = new CRfCommIf;
    assigned = false;
    for (int tries = 0; tries < kMaxScnTries && !assigned; ++tries, ++channel)
      if (rfcommIf->AssignScnValue(&service->serviceGuid, static_cast<UINT8>(channel))) assigned = true;
    if (!assigned) assigned = rfcommIf->AssignScnValue(&service->serviceGuid, 0);
    channel = rfcommIf->GetScn();
    service->rfcommIf = rfcommIf;
  }
  service->channel = channel;
  s.guidSeed = static_cast<unsigned>(std::rand());
  if (!assigned) {
    delete service->rfcommIf;
    delete service->l2capIf;
    delete sdp;
    service->rfcommIf = nullptr;
    service->l2capIf = nullptr;
    service->sdpService = nullptr;
    releaseRecord(service);
    java.release(env);
    bluez::throwBlueZ(env, "de_brelna_bluetooth_stack_BlueZ_createService: No free channel. Unable to createService!");
    return 0;
  }
  env->CallVoidMethod(record, java.updateChannel, channel);
  std::vector<jint> ids;
  bool ok = !env->ExceptionCheck() && attributeIds(env, java, record, ids);
  for (size_t i = 0; ok && i < ids.size(); ++i) {
    if (ids[i] <= 1 || ids[i] > 0xFFFF) continue;
    if (addAttribute(env, java, record, ids[i], sdp) < 0 && env->ExceptionCheck()) ok = false;
  }
  java.release(env);
  if (!ok) {
    // A Java failure while reading the record: nothing is left published, the exception stays.
    delete service->rfcommIf;
    if (service->l2capIf) service->l2capIf->Deregister();
    delete service->l2capIf;
    delete sdp;
    service->rfcommIf = nullptr;
    service->l2capIf = nullptr;
    service->sdpService = nullptr;
    releaseRecord(service);
    return 0;
  }
  sdp->MakePublicBrowseable();
  return handleOf(service);
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_updateService(JNIEnv* env, jclass, jobject record,
                                                                           jlong handle, jint) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "updateService")) return 0;
  if (!record) {
    badMethod(env, 2);
    return 0;
  }
  RecordJava java;
  java.recordClass = env->GetObjectClass(record);
  java.elementClass = bluez::resolveClass(env, "javax/bluetooth/DataElement");
  bluez::describeAndClear(env);
  java.attributeIds = method(env, java.recordClass, "getAttributeIDs", "()[I");
  java.attributeValue = method(env, java.recordClass, "getAttributeValue", "(I)Ljavax/bluetooth/DataElement;");
  java.dataType = method(env, java.elementClass, "getDataType", "()I");
  java.toByteArray = method(env, java.elementClass, "toByteArray", "()[B");
  const jmethodID order[] = {java.attributeIds, java.attributeValue, java.dataType, java.toByteArray};
  for (int k = 0; k < 4; ++k) {
    if (!order[k]) {
      java.release(env);
      badMethod(env, k + 2);
      return 0;
    }
  }
  std::vector<jint> ids;
  if (!attributeIds(env, java, record, ids)) {
    java.release(env);
    return handle;
  }
  // The record stays in use while its attributes are added.
  ConnectionRecord* service = enterAccept(handle);
  CSdpService* sdp = service ? service->sdpService : nullptr;
  for (jint id : ids) {
    if (id <= 0) continue;
    if (id == 1) {
      std::fputs("!!!!Warning, Widcomm stack does not support change of LocalServiceRecord!!!\n", stdout);
      std::fflush(stdout);
      continue;
    }
    int result = sdp && id <= 0xFFFF ? addAttribute(env, java, record, id, sdp) : -1;
    if (env->ExceptionCheck()) break;
    if (result != 0) {
      std::printf("Setting of attribute %d failed!\n", static_cast<int>(id));
      std::fflush(stdout);
    }
  }
  if (service) leaveAccept(service);
  java.release(env);
  return handle;
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_registerService(JNIEnv* env, jclass, jlong handle, jint,
                                                                             jboolean master, jboolean authenticate,
                                                                             jboolean encrypt) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "registerService")) return 0;
  ConnectionRecord* service = enterOpenService(env, handle, &ConnectionRecord::rfcommIf);
  if (!service) return 0;
  service->rfcommIf->SetSecurityLevel(u"name", securityLevel(true, authenticate, encrypt), TRUE);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto* channel = new RfCommChannel(event, master);
  ConnectionRecord* connection = installServerChannel(service, &ConnectionRecord::rfcommChannel, channel,
                                                      [&] { channel->scn = service->rfcommIf->GetScn(); });
  channel->OpenServer(service->rfcommIf->GetScn(), 1000);
  return acceptConnection(env, service, &ConnectionRecord::rfcommChannel, channel, event, connection, [&] {
    BD_ADDR remote = {};
    channel->IsConnected(&remote);
    jobject address = plainAddress(env, remote);
    jclass bluez = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
    bool started = bluez && startReaderThread(env, connection);
    jmethodID established =
        started ? env->GetStaticMethodID(bluez, "connectionEstablished", "(JIILjava/lang/String;)Z") : nullptr;
    if (established)
      env->CallStaticBooleanMethod(bluez, established, handleOf(connection), jint(service->channel), jint(1), address);
    if (bluez) env->DeleteLocalRef(bluez);
    if (address) env->DeleteLocalRef(address);
  });
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_registerL2CAPService(JNIEnv* env, jclass, jlong handle,
                                                                                  jint, jboolean master,
                                                                                  jboolean authenticate,
                                                                                  jboolean encrypt, jint, jint) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "registerL2CAPService")) return 0;
  if (handle == 0) return 0;
  // The accept loop's setup is done under connectionLock, so that a dispose cannot pull the
  // service away in the middle.
  ConnectionRecord* service = enterOpenService(env, handle, &ConnectionRecord::l2capIf);
  if (!service) return 0;
  service->l2capIf->SetSecurityLevel(u"name", securityLevel(true, authenticate, encrypt), TRUE);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto* channel = new L2CapChannel(event, master);
  ConnectionRecord* connection = installServerChannel(service, &ConnectionRecord::l2capChannel, channel,
                                                      [&] { channel->psm = service->l2capIf->GetPsm(); });
  channel->Listen(service->l2capIf);
  return acceptConnection(env, service, &ConnectionRecord::l2capChannel, channel, event, connection, [&] {
    BD_ADDR remote = {};
    channel->GetRemoteBdAddr(&remote);
    jobject address = plainAddress(env, remote);
    jclass bluez = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
    jmethodID established =
        bluez ? env->GetStaticMethodID(bluez, "connectionEstablished", "(JIILjava/lang/String;II)Z") : nullptr;
    if (established)
      env->CallStaticBooleanMethod(bluez, established, handleOf(connection), jint(service->channel), jint(0), address,
                                   jint(0x7FFF), jint(channel->GetRemoteMtu()));
    bool failed = env->ExceptionCheck();
    if (bluez) env->DeleteLocalRef(bluez);
    if (address) env->DeleteLocalRef(address);
    if (!failed) startReaderThread(env, connection);
  });
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_disposeLocalRecord(JNIEnv* env, jclass, jlong handle) {
  State& s = state();
  if (!bluez::requireOpen(env, s.javaReady, "disposeLocalRecord")) return;
  if (handle == 0) return;
  // Under connectionLock, so that no accept loop is between its checks of the record.
  bool locked = lockConnections(kConnectionLockMs);
  ConnectionRecord* service;
  bool accepting = false;
  {
    std::lock_guard<std::mutex> guard(recordsLock());
    service = findRecord(handle);
    if (service && service->released) service = nullptr;
    accepting = service && service->accepting > 0;
  }
  if (service) {
    delete service->sdpService;
    service->sdpService = nullptr;
    service->closed = 1;
    if (service->rfcommIf) {
      delete service->rfcommIf;
      service->rfcommIf = nullptr;
      closeServerChannel(service, &ConnectionRecord::rfcommChannel, accepting);
    } else if (service->l2capIf) {
      service->l2capIf->Deregister();
      delete service->l2capIf;
      service->l2capIf = nullptr;
      closeServerChannel(service, &ConnectionRecord::l2capChannel, accepting);
    }
    releaseRecord(service);
  }
  if (locked) unlockConnections();
}

}  // extern "C"
