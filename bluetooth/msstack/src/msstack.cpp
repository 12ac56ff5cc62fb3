// The BlueZ natives on the desktop over the Microsoft stack: Winsock with the Bluetooth address
// family for inquiries, service searches, local records and RFCOMM sockets, and the radio
// functions for the local radio, discoverability and pairing. A connection handle is its socket;
// a service handle names a ServiceSocketRecord.
#include <jni.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bluetoothapis.h"
#include "bluez/common.h"
#include "bluez/read_loop.h"
#include "vork/text.h"
#include "ws2bth.h"

namespace {

// The radio name is copied as this many UTF-16 units. State::name holds one more unit, so the copy
// always ends in a terminator.
constexpr int kNameUnits = 124;
// LUP_CONTAINERS makes the lookup a device inquiry rather than a service search. The return flags
// ask for the name, the address and the BTH_DEVICE_INFO blob.
constexpr DWORD kInquiryFlags = LUP_CONTAINERS | LUP_RETURN_NAME | LUP_RETURN_ADDR | LUP_RETURN_BLOB | LUP_FLUSHPREVIOUS;
constexpr DWORD kResultFlags = LUP_RETURN_NAME | LUP_RETURN_ADDR | LUP_RETURN_BLOB;
// Each WSALookupServiceNextA result must fit in this many bytes. A call that fails for any reason
// ends the enumeration loop.
constexpr size_t kResultBuffer = 4096;
// listService returns without searching, without a completion callback and without an exception
// when more UUIDs than this are given.
constexpr int kMaxUuids = 12;
const char* const kL2capMessage = "Java_de_brelna_bluetooth_stack_BlueZ_openL2CAPNative: MS Stack does not support L2CAP !";

// open becomes true after the open step even when no radio was found. radioFound alone says
// whether name, address and class were read. inquiryIdle starts false, so no inquiry can begin
// until hciOpenDevice has set it.
struct State {
  std::mutex openLock;
  std::atomic<bool> open{false};
  std::atomic<bool> winsockStarted{false};
  std::atomic<bool> inquiryIdle{false};
  std::atomic<bool> radioFound{false};
  char16_t name[kNameUnits + 1] = {};
  char address[18] = {};
  std::atomic<uint32_t> deviceClass{0};
  HANDLE radio = nullptr;
};

// Allocated once and never deleted, so the state stays valid for natives called during process
// shutdown.
State& state() {
  static auto* instance = new State;
  return *instance;
}

// A local service: its listening socket and the SDP record handle of its registration.
struct ServiceSocketRecord {
  int kind = 1;  // RFCOMM
  SOCKET listening = INVALID_SOCKET;
  HANDLE recordHandle = nullptr;
};

std::mutex& servicesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::set<ServiceSocketRecord*>& services() {
  static auto* table = new std::set<ServiceSocketRecord*>;
  return *table;
}

// A handle counts only when the set holds its pointer. A stale or foreign handle gives null rather
// than a pointer that would be dereferenced.
ServiceSocketRecord* serviceOf(jlong handle) {
  auto* record = reinterpret_cast<ServiceSocketRecord*>(static_cast<uintptr_t>(handle));
  std::lock_guard<std::mutex> guard(servicesLock());
  return services().count(record) ? record : nullptr;
}

// Connection handles are made as jlong(uint32_t(socket)), so the low 32 bits give the socket back.
// For example, socket 0x1A4 becomes handle 420 and back.
SOCKET socketOf(jlong handle) { return static_cast<SOCKET>(static_cast<uint32_t>(handle)); }

// The open step: the first radio's name, address and class, once.
void openStep(bool verbose) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.openLock);
  if (s.open) return;
  BLUETOOTH_FIND_RADIO_PARAMS params = {sizeof params};
  HANDLE radio = nullptr;
  HBLUETOOTH_RADIO_FIND find = BluetoothFindFirstRadio(&params, &radio);
  if (find) {
    BLUETOOTH_RADIO_INFO info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    if (BluetoothGetRadioInfo(radio, &info) == ERROR_SUCCESS) {
      s.radio = radio;
      s.deviceClass = info.ulClassofDevice;
      std::memcpy(s.name, info.szName, kNameUnits * sizeof(char16_t));
      s.name[kNameUnits] = 0;
      uint8_t bytes[6];
      // rgBytes holds the least significant byte first, so it is reversed for formatAddress. For
      // example, rgBytes 66 55 44 33 22 11 gives "11:22:33:44:55:66".
      for (int i = 0; i < 6; ++i) bytes[i] = info.address.rgBytes[5 - i];
      bluez::formatAddress(bytes, s.address);
      s.radioFound = true;  // the name and address are complete from here on
      if (verbose) {
        std::printf("Local Name %s\n", vork::utf8FromUtf16(s.name).c_str());
        std::printf("Local Address %s\n", s.address);
        std::printf("Local Device class %x\n", s.deviceClass.load());
        std::fflush(stdout);
      }
    }
    BluetoothFindRadioClose(find);
  }
  s.open = true;
}

// An address text of Java: 12 plain digits when the third character is a decimal digit,
// otherwise the colon form's digit positions. False when a digit is missing or no digit.
bool parseJavaAddress(const char* text, uint64_t& address) {
  // The digit positions of the colon form skip the separators at 2, 5, 8, 11 and 14.
  static const int colon[12] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
  size_t length = std::strlen(text);
  if (length < 3) return false;
  // For example, "001122334455" has '1' at position 2 and is read as plain, while
  // "00:11:22:33:44:55" has ':' there and uses the colon table. In both, the first digit ends up
  // most significant.
  bool plain = std::isdigit(static_cast<unsigned char>(text[2])) != 0;
  uint64_t value = 0;
  for (int i = 0; i < 12; ++i) {
    size_t at = plain ? static_cast<size_t>(i) : static_cast<size_t>(colon[i]);
    if (at >= length || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
    char c = text[at];
    // isxdigit has already been checked, so a non-decimal character here is a–f or A–F, and
    // toupper maps it to 10–15.
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    value = value << 4 | static_cast<unsigned>(digit);
  }
  address = value;
  return true;
}

bool parseJavaAddress(JNIEnv* env, jstring text, uint64_t& address) {
  return bluez::parseJavaText(env, text, [&address](const char* chars) { return parseJavaAddress(chars, address); });
}

// The structure is zeroed first so every field not set here is 0. Address 0 is what createService
// binds to for the local side.
SOCKADDR_BTH socketAddress(uint64_t address, ULONG port) {
  SOCKADDR_BTH a;
  std::memset(&a, 0, sizeof a);
  a.addressFamily = AF_BTH;
  a.btAddr = address;
  a.port = port;
  return a;
}

// Sets an RFCOMM socket option to 1; true when setsockopt succeeds.
bool setOption(SOCKET s, int option) {
  ULONG on = 1;
  return setsockopt(s, SOL_RFCOMM, option, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

WSAQUERYSETA querySet() {
  WSAQUERYSETA query;
  std::memset(&query, 0, sizeof query);
  query.dwSize = sizeof query;
  query.dwNameSpace = NS_BTH;
  return query;
}

// Hands a BTH_SET_SERVICE blob to the stack; a refusal is thrown with the failure text.
bool setService(JNIEnv* env, std::vector<uint8_t>& blob, WSAESETSERVICEOP operation, const char* failure) {
  // The query points into the caller's vector only for the duration of the WSASetServiceA call.
  BLOB b = {static_cast<ULONG>(blob.size()), blob.data()};
  WSAQUERYSETA query = querySet();
  query.lpBlob = &b;
  if (WSASetServiceA(&query, operation, 0) != 0) {
    bluez::throwBlueZ(env, failure);
    return false;
  }
  return true;
}

// Registers the record's SDP encoding (from MSServiceRecord.getByteArray); the stack's record
// handle, or null with "Failed to register service" thrown.
HANDLE registerRecord(JNIEnv* env, jobject record) {
  jclass type = bluez::resolveClass(env, "de/brelna/bluetooth/util/MSServiceRecord");
  jmethodID method = type ? env->GetStaticMethodID(type, "getByteArray", "(Ljavax/bluetooth/ServiceRecord;)[B") : nullptr;
  jbyteArray bytes = method ? static_cast<jbyteArray>(env->CallStaticObjectMethod(type, method, record)) : nullptr;
  if (type) env->DeleteLocalRef(type);
  if (!bytes || env->ExceptionCheck()) {
    bluez::describeAndClear(env);
    if (bytes) env->DeleteLocalRef(bytes);
    bluez::throwBlueZ(env, "Failed to register service");
    return nullptr;
  }
  jsize length = env->GetArrayLength(bytes);
  // The blob is the BTH_SET_SERVICE header up to pRecord, followed by the record bytes, which are
  // copied straight into the trailing pRecord array. For example, a 50-byte record needs the
  // header plus 50 bytes.
  std::vector<uint8_t> blob(offsetof(BTH_SET_SERVICE, pRecord) + static_cast<size_t>(length));
  auto* set = reinterpret_cast<BTH_SET_SERVICE*>(blob.data());
  ULONG version = BTH_SDP_VERSION;
  HANDLE handle = nullptr;
  // version and handle are locals that the blob points to. The register call writes the new record
  // handle into handle, which is valid after setService succeeds.
  set->pSdpVersion = &version;
  set->pRecordHandle = &handle;
  set->ulRecordLength = static_cast<ULONG>(length);
  env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(set->pRecord));
  env->DeleteLocalRef(bytes);
  if (!setService(env, blob, RNRSERVICE_REGISTER, "Failed to register service")) return nullptr;
  return handle;
}

bool removeRecord(JNIEnv* env, HANDLE recordHandle) {
  // One spare byte so the trailing pRecord array exists. The record length stays 0, because the
  // record handle alone names the record to delete.
  std::vector<uint8_t> blob(offsetof(BTH_SET_SERVICE, pRecord) + 1);
  auto* set = reinterpret_cast<BTH_SET_SERVICE*>(blob.data());
  ULONG version = BTH_SDP_VERSION;
  set->pSdpVersion = &version;
  set->pRecordHandle = &recordHandle;
  return setService(env, blob, RNRSERVICE_DELETE, "Failed to unregister service");
}

// The pass function the read loop calls with the SOCKET pointer it was given; recv's byte count, 0
// or error value is handed back unchanged.
int socketPass(void* connection, JNIEnv*, uint8_t* buffer, int size) {
  return recv(*static_cast<SOCKET*>(connection), reinterpret_cast<char*>(buffer), size, 0);
}

// s is a local whose address is passed to runReadLoop, so the pointer is valid only while that
// call runs.
void readSocket(JNIEnv* env, jlong handle, jint size) {
  SOCKET s = socketOf(handle);
  bluez::ReadLoop loop{socketPass, true};
  bluez::runReadLoop(env, handle, size, loop, &s);
}

}  // namespace

extern "C" {

// An exported C entry that runs only the open step: no resolver and no Winsock startup.
JNIEXPORT void open(int verbose) { openStep(verbose != 0); }

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciOpenDevice(JNIEnv* env, jclass, jint,
                                                                          jobject classResolver, jboolean verbose) {
  State& s = state();
  // open can already be true without Winsock when the exported open ran first, so that case still
  // goes on to start Winsock.
  if (s.open && s.winsockStarted) return 1;
  bluez::keepResolver(env, classResolver);
  // Set on each pass through here, which lets the first inquiry claim the flag.
  s.inquiryIdle = true;
  if (!s.winsockStarted) {
    WSADATA data;
    // Requests Winsock 2.2. On failure the stack stays closed, and -1 comes back with the
    // exception thrown.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      bluez::throwBlueZ(env, "Initialization failure WSAStartup");
      return -1;
    }
    s.winsockStarted = true;
  }
  openStep(verbose != 0);
  return 1;
}

JNIEXPORT jobject JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciDevBTAddress(JNIEnv* env, jclass, jint) {
  State& s = state();
  // Null until the open step has read a radio; the same holds for the local name.
  if (!s.radioFound) return nullptr;
  jclass type = bluez::resolveClass(env, "de/brelna/bluetooth/util/BTAddress");
  jmethodID init = type ? env->GetMethodID(type, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jstring text = init ? env->NewStringUTF(s.address) : nullptr;
  jobject address = text ? env->NewObject(type, init, text) : nullptr;
  if (text) env->DeleteLocalRef(text);
  if (type) env->DeleteLocalRef(type);
  return address;
}

JNIEXPORT jstring JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciLocalName(JNIEnv* env, jclass, jint, jint) {
  State& s = state();
  if (!s.radioFound) return nullptr;
  jsize length = 0;
  while (length < kNameUnits && s.name[length]) ++length;
  return env->NewString(reinterpret_cast<const jchar*>(s.name), length);
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_getDeviceClass(JNIEnv*, jclass, jint) {
  // 0 when no radio was found, the initial value.
  return static_cast<jint>(state().deviceClass);
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_setDeviceName(JNIEnv*, jclass, jstring) { return 0; }

JNIEXPORT jstring JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciRemoteName(JNIEnv* env, jclass, jint, jstring, jint) {
  // Throws only when the stack is not open; the answer is null either way.
  bluez::requireOpen(env, state().open, "hciRemoteName");
  return nullptr;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_getRssi(JNIEnv*, jclass, jstring) { return 257; }

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_cancelInquiry(JNIEnv*, jclass) {}

JNIEXPORT jboolean JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciInquiry(JNIEnv* env, jclass, jint, jint, jint,
                                                                           jlong flags, jint) {
  State& s = state();
  if (!bluez::requireOpen(env, s.open, "hciInquiry")) return JNI_FALSE;
  bool idle = true;
  // Atomically claims the idle flag, so a second concurrent inquiry sees false and throws. Every
  // path after this point sets the flag back before returning.
  if (!s.inquiryIdle.compare_exchange_strong(idle, false)) {
    bluez::throwBlueZ(env, "Inquiry already in Progress");
    return JNI_FALSE;
  }
  // The socket serves only to obtain protocol information for WSAAddressToStringA. It is closed
  // after the lookup ends.
  SOCKET info = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  WSAPROTOCOL_INFOA protocol;
  std::memset(&protocol, 0, sizeof protocol);
  int protocolLength = sizeof protocol;
  getsockopt(info, SOL_SOCKET, SO_PROTOCOL_INFOA, reinterpret_cast<char*>(&protocol), &protocolLength);

  jclass blueZ = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
  jmethodID discovered = blueZ ? env->GetStaticMethodID(blueZ, "deviceDiscovered", "(Ljavax/bluetooth/RemoteDevice;)V") : nullptr;
  // Lookup failures are cleared so the loop's ExceptionCheck does not stop at once. When a method
  // is missing, each device is simply skipped.
  bluez::describeAndClear(env);
  jclass remoteDevice = bluez::resolveClass(env, "javax/bluetooth/RemoteDevice");
  jmethodID init = remoteDevice ? env->GetMethodID(remoteDevice, "<init>", "(Ljava/lang/String;BBBSILjava/lang/String;)V") : nullptr;
  bluez::describeAndClear(env);

  WSAQUERYSETA query = querySet();
  HANDLE lookup = nullptr;
  // A nonzero flags value adds LUP_FLUSHCACHE, which asks for a fresh inquiry instead of the
  // stack's cached results.
  DWORD control = kInquiryFlags | (flags != 0 ? LUP_FLUSHCACHE : 0);
  const bool begun = WSALookupServiceBeginA(&query, control, &lookup) == 0;
  if (begun) {
    std::vector<uint8_t> buffer(kResultBuffer);
    // The loop ends when a deviceDiscovered callback leaves an exception pending, which then goes
    // back to the caller, or when WSALookupServiceNextA fails, which also covers running out of
    // results.
    while (!env->ExceptionCheck()) {
      std::fill(buffer.begin(), buffer.end(), 0);
      DWORD length = static_cast<DWORD>(buffer.size());
      auto* result = reinterpret_cast<WSAQUERYSETA*>(buffer.data());
      if (WSALookupServiceNextA(lookup, kResultFlags, &length, result) != 0) break;
      // Results without a remote address, or whose blob is smaller than a BTH_DEVICE_INFO, are
      // skipped.
      if (!result->lpcsaBuffer || !result->lpBlob || result->lpBlob->cbSize < sizeof(BTH_DEVICE_INFO)) continue;
      char text[256] = {};
      DWORD textLength = sizeof text;
      if (WSAAddressToStringA(result->lpcsaBuffer->RemoteAddr.lpSockaddr, sizeof(SOCKADDR_BTH), &protocol, text,
                              &textLength) != 0)
        continue;
      std::string address(text);
      // The text comes back in parentheses; for example, "(00:11:22:33:44:55)" becomes
      // "00:11:22:33:44:55".
      if (address.size() >= 2) address = address.substr(1, address.size() - 2);  // drop the parentheses
      const uint8_t* blob = result->lpBlob->pBlobData;
      uint32_t deviceClass;
      // memcpy reads the class at byte offset 16 of the blob without needing that offset to be
      // aligned.
      std::memcpy(&deviceClass, blob + 16, sizeof deviceClass);
      const char* name = reinterpret_cast<const char*>(blob + 20);
      if (!init || !discovered) continue;
      jstring addressString = env->NewStringUTF(address.c_str());
      // The name is read as at most BTH_MAX_NAME_SIZE bytes, valid UTF-8 taken as such and any
      // other byte as Latin-1.
      jstring nameString = bluez::newStringFromDeviceText(env, name, BTH_MAX_NAME_SIZE);
      jobject device = addressString && nameString
                           ? env->NewObject(remoteDevice, init, addressString, jbyte(0), jbyte(0), jbyte(0), jshort(0),
                                            static_cast<jint>(deviceClass), nameString)
                           : nullptr;
      if (device) env->CallStaticVoidMethod(blueZ, discovered, device);
      if (device) env->DeleteLocalRef(device);
      if (addressString) env->DeleteLocalRef(addressString);
      if (nameString) env->DeleteLocalRef(nameString);
    }
    WSALookupServiceEnd(lookup);
  }
  if (blueZ) env->DeleteLocalRef(blueZ);
  if (remoteDevice) env->DeleteLocalRef(remoteDevice);
  s.inquiryIdle = true;
  closesocket(info);
  // An inquiry the radio could not start found nothing because it never ran: say so, as the
  // handheld back end does, rather than report an empty inquiry.
  if (!begun && !env->ExceptionCheck()) {
    bluez::throwBlueZ(env, "Inquiry failed.");
    return JNI_FALSE;
  }
  return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_listService(JNIEnv* env, jclass, jstring address,
                                                                        jobjectArray uuids, jintArray attributeIds,
                                                                        jint transaction) {
  if (!bluez::requireOpen(env, state().open, "listService")) return;
  jclass remoteRecord = bluez::resolveClass(env, "de/brelna/bluetooth/sdp/RemoteServiceRecord");
  jclass blueZ = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
  jmethodID newByteArray = blueZ ? env->GetStaticMethodID(blueZ, "newByteArray", "(I)[B") : nullptr;
  bluez::describeAndClear(env);
  jmethodID complete = blueZ ? env->GetStaticMethodID(blueZ, "serviceSearchComplete", "(II)V") : nullptr;
  bluez::describeAndClear(env);
  jmethodID addService = blueZ ? env->GetStaticMethodID(blueZ, "addService", "(ILjavax/bluetooth/ServiceRecord;)V") : nullptr;
  bluez::describeAndClear(env);
  jmethodID create = remoteRecord ? env->GetStaticMethodID(remoteRecord, "createServiceRecord",
                                                           "(Ljava/lang/String;[[B[I[B)Ljavax/bluetooth/ServiceRecord;")
                                  : nullptr;
  bluez::describeAndClear(env);
  // Releases both class references; it runs on every exit after the lookups.
  auto release = [&] {
    if (remoteRecord) env->DeleteLocalRef(remoteRecord);
    if (blueZ) env->DeleteLocalRef(blueZ);
  };
  if (!addService || !create || !newByteArray || !complete) {
    bluez::throwBlueZ(env, "Creation Methods not found");
    release();
    return;
  }
  if (uuids && env->GetArrayLength(uuids) > kMaxUuids) {
    release();
    return;
  }
  // The address text is copied so it can serve as the lookup context. A null address gives an
  // empty context.
  const char* chars = address ? env->GetStringUTFChars(address, nullptr) : nullptr;
  std::string context = chars ? chars : "";
  if (chars) env->ReleaseStringUTFChars(address, chars);
  WSAQUERYSETA query = querySet();
  GUID l2cap = {0x00000100, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
  query.lpServiceClassId = &l2cap;
  // lpszContext needs a writable char pointer, so the text is copied into a NUL-terminated vector
  // that lives until the lookup ends.
  std::vector<char> contextText(context.begin(), context.end());
  contextText.push_back(0);
  query.lpszContext = contextText.data();
  HANDLE lookup = nullptr;
  if (WSALookupServiceBeginA(&query, LUP_FLUSHCACHE, &lookup) != 0) {
    bluez::throwBlueZ(env, "Exception at serviceSearchBegin");
    release();
    return;
  }
  std::vector<uint8_t> buffer(kResultBuffer);
  // The completion code is 1 when the results simply run out, and 3 when allocating a byte array,
  // creating a record or adding a service fails or throws.
  int code = 1;
  while (true) {
    std::fill(buffer.begin(), buffer.end(), 0);
    DWORD length = static_cast<DWORD>(buffer.size());
    auto* result = reinterpret_cast<WSAQUERYSETA*>(buffer.data());
    if (WSALookupServiceNextA(lookup, LUP_RETURN_BLOB, &length, result) != 0) break;
    if (!result->lpBlob) continue;
    jint size = static_cast<jint>(result->lpBlob->cbSize);
    auto bytes = static_cast<jbyteArray>(env->CallStaticObjectMethod(blueZ, newByteArray, size));
    // A missing or short array, or a pending exception from newByteArray, stops the search with
    // code 3.
    if (!bytes || env->ExceptionCheck() || env->GetArrayLength(bytes) < size) {
      if (bytes) env->DeleteLocalRef(bytes);
      code = 3;
      break;
    }
    env->SetByteArrayRegion(bytes, 0, size, reinterpret_cast<const jbyte*>(result->lpBlob->pBlobData));
    // The record is built from the caller's address string, uuids and attribute IDs plus the raw
    // record bytes. A null record without an exception is skipped.
    jobject record = env->CallStaticObjectMethod(remoteRecord, create, address, uuids, attributeIds, bytes);
    if (env->ExceptionCheck()) {
      env->DeleteLocalRef(bytes);
      code = 3;
      break;
    }
    if (record) {
      env->CallStaticVoidMethod(blueZ, addService, transaction, record);
      env->DeleteLocalRef(record);
    }
    env->DeleteLocalRef(bytes);
    if (env->ExceptionCheck()) {
      code = 3;
      break;
    }
  }
  WSALookupServiceEnd(lookup);
  // The completion is reported with a Java exception of a callback still pending for the caller.
  jthrowable pending = env->ExceptionOccurred();
  if (pending) env->ExceptionClear();
  env->CallStaticVoidMethod(blueZ, complete, transaction, code);
  if (pending) {
    if (!env->ExceptionCheck()) env->Throw(pending);
    env->DeleteLocalRef(pending);
  }
  release();
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_openRFCommNative(JNIEnv* env, jclass, jstring address,
                                                                             jint channel, jboolean, jboolean authenticate,
                                                                             jboolean encrypt, jint timeout, jint) {
  // Answers 0 when the stack is not open, -1 with an exception for a socket, option or connect
  // failure, and otherwise the socket as a handle.
  if (!bluez::requireOpen(env, state().open, "openRFCommNative")) return 0;
  SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) {
    bluez::throwBlueZ(env, "Failed to create socket");
    return -1;
  }
  if (authenticate && !setOption(s, SO_BTH_AUTHENTICATE)) {
    closesocket(s);
    bluez::throwBlueZ(env, "Failed to set authentication option");
    return -1;
  }
  if (encrypt && !setOption(s, SO_BTH_ENCRYPT)) {
    closesocket(s);
    bluez::throwBlueZ(env, "Failed to set encryption option");
    return -1;
  }
  uint64_t device = 0;
  parseJavaAddress(env, address, device);  // a text that is no address connects nowhere
  SOCKADDR_BTH peer = socketAddress(device, static_cast<ULONG>(channel));
  // The handle is made before connect so the timeout thread can be given it. See socketOf for the
  // round trip.
  jlong handle = static_cast<jlong>(static_cast<uint32_t>(s));
  jclass blueZ = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
  jmethodID startTimeout = blueZ ? env->GetStaticMethodID(blueZ, "startTimeoutThread", "(JI)V") : nullptr;
  // Started before connect, which blocks until the connection succeeds or fails. A missing method
  // or a thrown exception is cleared and does not stop the connect.
  if (startTimeout) env->CallStaticVoidMethod(blueZ, startTimeout, handle, timeout);
  bluez::describeAndClear(env);
  if (connect(s, reinterpret_cast<SOCKADDR*>(&peer), sizeof peer) != 0) {
    closesocket(s);
    if (blueZ) env->DeleteLocalRef(blueZ);
    bluez::throwBlueZ(env, "Failed to connect socket");
    return -1;
  }
  jmethodID startReader = blueZ ? env->GetStaticMethodID(blueZ, "startReaderThread", "(JI)V") : nullptr;
  // The reader thread starts only after a successful connect, with 1000 as its second argument.
  if (startReader) env->CallStaticVoidMethod(blueZ, startReader, handle, 1000);
  if (blueZ) env->DeleteLocalRef(blueZ);
  return handle;
}

JNIEXPORT jobject JNICALL Java_de_brelna_bluetooth_stack_BlueZ_openL2CAPNative(JNIEnv* env, jclass, jstring, jint,
                                                                              jboolean, jboolean, jboolean, jint, jint,
                                                                              jint) {
  if (!bluez::requireOpen(env, state().open, "openL2CAPNative")) return nullptr;
  bluez::throwBlueZ(env, kL2capMessage);
  return nullptr;
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_registerL2CAPService(JNIEnv* env, jclass, jlong, jint,
                                                                                 jboolean, jboolean, jboolean, jint,
                                                                                 jint) {
  if (!bluez::requireOpen(env, state().open, "registerL2CAPService")) return 0;
  bluez::throwBlueZ(env, kL2capMessage);
  return 0;
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_readBytes(JNIEnv* env, jclass, jlong handle, jint size) {
  readSocket(env, handle, size);
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_writeBytes(JNIEnv* env, jclass, jlong handle,
                                                                       jbyteArray data, jint offset, jint length) {
  if (!bluez::requireOpen(env, state().open, "writeBytes")) return 0;
  // The bounds test compares offset with length subtracted from the array length, so no sum can
  // overflow. For example, length 10, offset 8 and count 3 give 8 > 7, which is refused.
  if (!data || offset < 0 || length < 0 || offset > env->GetArrayLength(data) - length) {
    bluez::throwBlueZ(env, "Connection closed");
    return 0;
  }
  // Released with JNI_ABORT, because the bytes are only read and nothing needs copying back.
  jbyte* bytes = env->GetByteArrayElements(data, nullptr);
  if (!bytes) return 0;
  SOCKET s = socketOf(handle);
  int sent = 0;
  // send may take only part of the bytes, so the loop resends the rest. A result of 0 or less is
  // reported as a closed connection.
  while (sent < length) {
    int n = send(s, reinterpret_cast<const char*>(bytes) + offset + sent, length - sent, 0);
    if (n <= 0) {
      env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
      bluez::throwBlueZ(env, "Connection closed");
      return 0;
    }
    sent += n;
  }
  env->ReleaseByteArrayElements(data, bytes, JNI_ABORT);
  return 1;
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_flush(JNIEnv* env, jclass, jlong handle) {
  // Only handle 0 throws; otherwise nothing happens, because writeBytes sends directly.
  if (handle == 0) bluez::throwBlueZ(env, "Connection closed");
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_closeConnection(JNIEnv* env, jclass, jlong handle) {
  if (!bluez::requireOpen(env, state().open, "closeConnection")) return;
  // Unlike closeSocket, this requires an open stack, and it ignores closesocket's result.
  closesocket(socketOf(handle));
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_closeSocket(JNIEnv*, jclass, jlong handle) {
  return closesocket(socketOf(handle));
}

// Channel 0 binds to BT_PORT_ANY so the stack picks the channel. getsockname then reads the
// channel actually bound, and the record is updated before registration, so the registered record
// carries it. For example, channel 0 binds to port 5, and updateChannelNumber(5) runs.
JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_createService(JNIEnv* env, jclass, jobject record, jint) {
  if (!bluez::requireOpen(env, state().open, "createService")) return 0;
  jclass type = record ? env->GetObjectClass(record) : nullptr;
  jmethodID update = type ? env->GetMethodID(type, "updateChannelNumber", "(I)V") : nullptr;
  jmethodID get = type ? env->GetMethodID(type, "getChannelNumber", "()I") : nullptr;
  if (type) env->DeleteLocalRef(type);
  bluez::describeAndClear(env);
  SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) {
    bluez::throwBlueZ(env, "Failed to create socket");
    return 0;
  }
  jint channel = get ? env->CallIntMethod(record, get) : 0;
  bluez::describeAndClear(env);
  SOCKADDR_BTH local = socketAddress(0, channel == 0 ? BT_PORT_ANY : static_cast<ULONG>(channel));
  if (bind(s, reinterpret_cast<SOCKADDR*>(&local), sizeof local) != 0) {
    closesocket(s);
    bluez::throwBlueZ(env, "Failed to bind socket");
    return 0;
  }
  SOCKADDR_BTH bound;
  int boundLength = sizeof bound;
  if (getsockname(s, reinterpret_cast<SOCKADDR*>(&bound), &boundLength) != 0) {
    closesocket(s);
    bluez::throwBlueZ(env, "Failed to get socket name");
    return 0;
  }
  if (update) env->CallVoidMethod(record, update, static_cast<jint>(bound.port));
  bluez::describeAndClear(env);
  // registerRecord has already thrown on failure, so only the socket is closed here.
  HANDLE recordHandle = registerRecord(env, record);
  if (!recordHandle) {
    closesocket(s);
    return 0;
  }
  // The handle is the record's address. Inserting it under the lock lets serviceOf and
  // disposeLocalRecord recognise it later.
  auto* service = new ServiceSocketRecord;
  service->listening = s;
  service->recordHandle = recordHandle;
  std::lock_guard<std::mutex> guard(servicesLock());
  services().insert(service);
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(service));
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_updateService(JNIEnv* env, jclass, jobject record,
                                                                          jlong handle, jint) {
  if (!bluez::requireOpen(env, state().open, "updateService")) return 0;
  ServiceSocketRecord* service = serviceOf(handle);
  // An unknown handle is reported with the unregister failure text.
  if (!service) {
    bluez::throwBlueZ(env, "Failed to unregister service");
    return 0;
  }
  // When the old record cannot be removed, it stays in place and the exception is left pending.
  // When registration fails, recordHandle becomes null, so a later disposal skips the removal.
  if (service->recordHandle && !removeRecord(env, service->recordHandle)) return handle;
  service->recordHandle = registerRecord(env, record);
  return handle;
}

JNIEXPORT jlong JNICALL Java_de_brelna_bluetooth_stack_BlueZ_registerService(JNIEnv* env, jclass, jlong handle, jint,
                                                                            jboolean, jboolean authenticate,
                                                                            jboolean encrypt) {
  if (!bluez::requireOpen(env, state().open, "registerService")) return 0;
  ServiceSocketRecord* service = serviceOf(handle);
  SOCKET listening = service ? service->listening : INVALID_SOCKET;
  // An unknown handle yields INVALID_SOCKET, so listen fails and the open failure is thrown. The
  // backlog is 10.
  if (listen(listening, 10) != 0) {
    bluez::throwBlueZ(env, "Failed to open socket");
    return 0;
  }
  if (authenticate && !setOption(listening, SO_BTH_AUTHENTICATE)) {
    closesocket(listening);
    service->listening = INVALID_SOCKET;  // closed: disposing the record must not close it again
    bluez::throwBlueZ(env, "Failed to set authentication option");
    return 0;
  }
  if (encrypt && !setOption(listening, SO_BTH_ENCRYPT)) {
    closesocket(listening);
    service->listening = INVALID_SOCKET;  // closed: disposing the record must not close it again
    bluez::throwBlueZ(env, "Failed to set encryption option");
    return 0;
  }
  SOCKADDR_BTH peer;
  int peerLength = sizeof peer;
  // accept blocks until a peer connects. A failed accept answers 0 without an exception.
  SOCKET accepted = accept(listening, reinterpret_cast<SOCKADDR*>(&peer), &peerLength);
  if (accepted == INVALID_SOCKET) return 0;
  char text[16];
  // The 48-bit address is printed as two 6-digit lowercase halves. For example, 0x001122334455
  // gives "001122" and "334455", so "001122334455".
  std::snprintf(text, sizeof text, "%06x%06x", static_cast<unsigned>(peer.btAddr >> 24 & 0xFFFFFF),
                static_cast<unsigned>(peer.btAddr & 0xFFFFFF));
  jlong connection = static_cast<jlong>(static_cast<uint32_t>(accepted));
  jclass blueZ = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
  jmethodID established =
      blueZ ? env->GetStaticMethodID(blueZ, "connectionEstablished", "(JIILjava/lang/String;)Z") : nullptr;
  jstring addressString = established ? env->NewStringUTF(text) : nullptr;
  if (established && addressString)
    env->CallStaticBooleanMethod(blueZ, established, connection, static_cast<jint>(peer.port), 1, addressString);
  if (addressString) env->DeleteLocalRef(addressString);
  if (blueZ) env->DeleteLocalRef(blueZ);
  bluez::describeAndClear(env);
  // The accepted connection is read on this thread with a size of 1000, and the service handle is
  // returned once readSocket returns.
  readSocket(env, connection, 1000);
  return handle;
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_disposeLocalRecord(JNIEnv* env, jclass, jlong handle) {
  if (!bluez::requireOpen(env, state().open, "disposeLocalRecord")) return;
  ServiceSocketRecord* service;
  {
    std::lock_guard<std::mutex> guard(servicesLock());
    service = reinterpret_cast<ServiceSocketRecord*>(static_cast<uintptr_t>(handle));
    // Erasing under the lock lets only one of two concurrent disposals get the record; the other
    // finds nothing and returns.
    if (!services().erase(service)) return;  // not a service of ours (or disposed already)
  }
  // A failed removal throws, but the socket is still closed and the record freed.
  if (service->recordHandle) removeRecord(env, service->recordHandle);
  closesocket(service->listening);
  delete service;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_authenticate(JNIEnv* env, jclass, jint, jstring address,
                                                                        jstring pin) {
  jstring given = pin;
  // Without a PIN, PinRequest is asked. A null answer or a thrown exception gives 0, and a thrown
  // exception stays pending.
  if (!given) {
    jclass request = bluez::resolveClass(env, "de/brelna/bluetooth/util/PinRequest");
    jmethodID ask = request ? env->GetStaticMethodID(request, "requestPin", "()Ljava/lang/String;") : nullptr;
    given = ask ? static_cast<jstring>(env->CallStaticObjectMethod(request, ask)) : nullptr;
    if (request) env->DeleteLocalRef(request);
    if (!given || env->ExceptionCheck()) {
      if (given) env->DeleteLocalRef(given);
      return 0;
    }
  }
  uint64_t device = 0;
  bool parsed = parseJavaAddress(env, address, device);
  const jchar* chars = env->GetStringChars(given, nullptr);
  jsize length = env->GetStringLength(given);
  // Starts at a non-success value, so an unparsable address or unavailable PIN characters answer 0
  // without any pairing attempt.
  DWORD result = 1;
  if (chars && parsed) {
    BLUETOOTH_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.Address.ullLong = device;
    // The PIN goes as UTF-16 units with its length, with no parent window and no radio handle.
    result = BluetoothAuthenticateDevice(nullptr, nullptr, &info, reinterpret_cast<const WCHAR*>(chars),
                                         static_cast<ULONG>(length));
  }
  if (chars) env->ReleaseStringChars(given, chars);
  // Only a PIN obtained here is a local reference of this call, so only that one is deleted.
  if (given != pin) env->DeleteLocalRef(given);
  return result == ERROR_SUCCESS ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_unPairN(JNIEnv* env, jclass, jstring address) {
  uint64_t device = 0;
  // An unparsable address answers 0 without calling the radio functions.
  if (!parseJavaAddress(env, address, device)) return 0;
  BLUETOOTH_ADDRESS remote;
  remote.ullLong = device;
  return BluetoothRemoveDevice(&remote) == ERROR_SUCCESS ? 1 : 0;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_setAccessMode(JNIEnv*, jclass, jint, jint mode) {
  // A null radio handle is passed, and the answer is 1 when the call succeeds and -1 otherwise.
  return BluetoothEnableDiscovery(nullptr, mode != 0 ? TRUE : FALSE) ? 1 : -1;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_getAccessMode(JNIEnv*, jclass, jint) {
  // Answers that constant when the radio reports itself discoverable, and 0 otherwise.
  return BluetoothIsDiscoverable(nullptr) ? 0x9E8B33 : 0;
}

JNIEXPORT void JNICALL Java_de_brelna_bluetooth_stack_BlueZ_waitNative(JNIEnv*, jclass, jint seconds) {
  // Zero or negative seconds return at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

}  // extern "C"
