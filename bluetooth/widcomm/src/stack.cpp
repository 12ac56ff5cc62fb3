// Opening the stack, the local device, link signal strength and the stack's notifications.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bluez/common.h"
#include "btce.h"

namespace btce {

State& state() {
  static State instance;
  return instance;
}

// Each caller gets its own reference to the adapter. An adapter that replaceAdapter swaps out
// stays alive until the last such caller lets go of it.
std::shared_ptr<StackAdapter> adapter() { return std::atomic_load(&state().adapter); }

// The old adapter is destroyed when its last holder drops it, and its destructor then stops the
// stack's notifications.
void replaceAdapter(std::shared_ptr<StackAdapter> fresh) { std::atomic_store(&state().adapter, std::move(fresh)); }

// ---- The adapter -----------------------------------------------------------------------------

StackAdapter::StackAdapter(JavaVM* javaVm, jobject resolver) : vm(javaVm), classResolver(resolver) {}

StackAdapter::~StackAdapter() {
  // From here on the notifications do nothing, and none runs once the stack stopped them.
  retiring = true;
  // retiring is set first, so a notification that arrives while the stack is being stopped returns
  // at once.
  StopNotifications();
}

void StackAdapter::signalInquiry() {
  // SetEvent runs under eventLock, so closeEvent cannot close the handle between the null check
  // and the signal.
  std::lock_guard<std::mutex> guard(eventLock);
  if (inquiryEvent) SetEvent(inquiryEvent);
}

void StackAdapter::signalDiscovery() {
  std::lock_guard<std::mutex> guard(eventLock);
  if (discoveryEvent) SetEvent(discoveryEvent);
}

void StackAdapter::closeEvent(HANDLE StackAdapter::*slot, HANDLE event) {
  {
    std::lock_guard<std::mutex> guard(eventLock);
    // The slot is cleared only if it still holds this caller's event; a stack status change may
    // already have nulled it. The caller owns the handle, so it is closed either way, outside the
    // lock.
    if (this->*slot == event) this->*slot = nullptr;
  }
  CloseHandle(event);
}

void StackAdapter::OnDeviceResponded(BD_ADDR address, DEV_CLASS deviceClass, BD_NAME name, BOOL) {
  if (retiring) return;
  {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.tableLock);
    // A negative resultCount means no inquiry is collecting. For example, with a count of 3 and a
    // new address, the entry goes to slot 3 and the count becomes 4. A repeated address leaves the
    // table unchanged.
    int count = resultCount.load();
    // Only while an inquiry collects results, and only as many as the table holds.
    if (count >= 0 && count < kDeviceTableSize) {
      bool known = false;
      for (int i = 0; i < count && !known; ++i) known = std::memcmp(s.deviceTable[i].address, address, 6) == 0;
      if (!known) {
        DeviceEntry& entry = s.deviceTable[count];
        std::memcpy(entry.address, address, 6);
        // The name is cut to one byte less than the entry holds and always ends in a terminating
        // zero.
        std::memcpy(entry.name, name, sizeof entry.name - 1);
        entry.name[sizeof entry.name - 1] = 0;
        std::memcpy(entry.deviceClass, deviceClass, 3);
        // The count is raised only after the entry is written, and both happen under tableLock.
        resultCount.store(count + 1);
      }
    }
  }
  // The waiter is woken even when nothing was added.
  signalInquiry();
}

void StackAdapter::OnInquiryComplete(BOOL, short) {
  if (retiring) return;
  // The idle flag is set before the signal, so a woken waiter already sees the inquiry as
  // finished.
  inquiryIdle = 1;
  signalInquiry();
}

void StackAdapter::OnDiscoveryComplete() {
  if (retiring) return;
  discoveryIdle = 1;
  signalDiscovery();
}

void StackAdapter::OnStackStatusChange(STACK_STATUS newStatus) {
  if (retiring) return;
  static const char* const words[] = {"down\n", "up\n", "error\n", "unloaded\n", "reloaded\n"};
  std::fputs("Stack status changed! ", stdout);
  // Status values 0 to 4 index the words table; any other value prints the unknown text.
  std::fputs(newStatus >= 0 && newStatus <= 4 ? words[newStatus] : "Unknown new state\n", stdout);
  std::fflush(stdout);
  if (newStatus == DEVST_UP) {
    inquiryIdle = 1;
    discoveryIdle = 1;
    // The waiting callers keep their own copies of the events and close them.
    std::lock_guard<std::mutex> guard(eventLock);
    inquiryEvent = nullptr;
    discoveryEvent = nullptr;
    return;
  }
  // Of the remaining statuses, only down, error and unloaded go on to cancel the waits and tell
  // Java; any other status ends here.
  if (newStatus != DEVST_DOWN && newStatus != DEVST_ERROR && newStatus != DEVST_UNLOADED) return;
  bool inquiring, discovering;
  {
    std::lock_guard<std::mutex> guard(eventLock);
    inquiring = inquiryEvent != nullptr;
    discovering = discoveryEvent != nullptr;
  }
  if (inquiring) cancelInquiry(*this);
  if (discovering) {
    discoveryIdle = 1;
    signalDiscovery();
  }
  // An adapter opened without a VM cannot reach Java.
  if (!vm) return;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_2) != JNI_OK) {
    // A daemon thread, so that the stack's thread never keeps the VM from ending.
    if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return;
  }
  jclass bluez = bluez::resolveClass(env, "de/brelna/bluetooth/stack/BlueZ");
  jmethodID stackDown = bluez ? env->GetStaticMethodID(bluez, "stackDown", "()V") : nullptr;
  if (stackDown) env->CallStaticVoidMethod(bluez, stackDown);
  // No Java caller waits on this thread: show what went wrong and go on.
  bluez::describeAndClear(env);
  if (bluez) env->DeleteLocalRef(bluez);
}

// ---- Opening ---------------------------------------------------------------------------------

void openStack() {
  State& s = state();
  // openStack takes no lock itself; hciOpenDevice calls it under openLock.
  if (s.open) return;
  auto fresh = std::make_shared<StackAdapter>(bluez::shared().vm, bluez::shared().classResolver);
  WCHAR version[255];
  fresh->GetBTWCEVersionInfo(version, 255);
  fresh->GetLocalDeviceInfo();
  BD_NAME name;
  fresh->GetLocalDeviceName(&name);
  // GetLocalDeviceInfo has filled m_BdAddr by this point.
  bluez::formatAddress(fresh->m_BdAddr, s.localAddressText);
  fresh->StartInquiry();
  fresh->StopInquiry();
  // The adapter is published only after its setup is done, so adapter() returns either no adapter
  // or a set-up one.
  replaceAdapter(std::move(fresh));
  s.open = true;
}

}  // namespace btce

using namespace btce;

extern "C" {

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciOpenDevice(JNIEnv* env, jclass, jint,
                                                                          jobject classResolver, jboolean) {
  State& s = state();
  // javaReady is checked both before and after taking openLock, so callers that race here open the
  // stack only once, and each of them gets 1.
  if (s.javaReady) return 1;
  std::lock_guard<std::mutex> guard(s.openLock);
  if (s.javaReady) return 1;
  bluez::keepResolver(env, classResolver);
  openStack();
  // The plain open export may have opened the stack without a VM: hand it over now.
  auto current = adapter();
  if (current && !current->vm) {
    current->vm = bluez::shared().vm;
    current->classResolver = bluez::shared().classResolver;
  }
  s.searchLock = CreateMutexW(nullptr, FALSE, nullptr);
  // The seed is the time within the current minute in milliseconds, from 0 to 59999. For example,
  // 37.482 s gives 482 + 1000 × 37 = 37482. createService later reseeds from guidSeed and stores
  // the next draw back into it.
  if (s.guidSeed == 0) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    unsigned seconds = static_cast<unsigned>((ms / 1000) % 60);
    unsigned millis = static_cast<unsigned>(ms % 1000);
    std::srand(millis + 1000 * seconds);
    s.guidSeed = static_cast<unsigned>(std::rand());
  }
  // javaReady is set last, so other threads see it only after the searchLock and the seed are in
  // place.
  s.javaReady = true;
  return 1;
}

JNIEXPORT jobject JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciDevBTAddress(JNIEnv* env, jclass, jint) {
  auto current = adapter();
  if (!bluez::requireOpen(env, current != nullptr, "hciDevBTAddress")) return nullptr;
  char text[18];
  bluez::formatAddress(current->m_BdAddr, text);
  jclass type = bluez::resolveClass(env, "de/brelna/bluetooth/util/BTAddress");
  jmethodID init = type ? env->GetMethodID(type, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jstring string = init ? env->NewStringUTF(text) : nullptr;
  // Each JNI step runs only if the one before it succeeded. A failure at any step returns null,
  // and a Java exception may then be pending.
  jobject address = string ? env->NewObject(type, init, string) : nullptr;
  if (string) env->DeleteLocalRef(string);
  if (type) env->DeleteLocalRef(type);
  return address;
}

JNIEXPORT jstring JNICALL Java_de_brelna_bluetooth_stack_BlueZ_hciLocalName(JNIEnv* env, jclass, jint, jint) {
  auto current = adapter();
  if (!bluez::requireOpen(env, current != nullptr, "hciLocalName")) return nullptr;
  // The buffer is zeroed, so the bytes after the stack's name are defined.
  BD_NAME name = {};
  current->GetLocalDeviceName(&name);
  return bluez::newStringFromDeviceText(env, reinterpret_cast<const char*>(name), sizeof name);
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_getDeviceClass(JNIEnv* env, jclass, jint) {
  bluez::throwBlueZ(env, "Local Device class not supported by Widcomm");
  return -1;
}

JNIEXPORT jint JNICALL Java_de_brelna_bluetooth_stack_BlueZ_getRssi(JNIEnv* env, jclass, jstring addressText) {
  auto current = adapter();
  BD_ADDR address;
  tBT_CONN_STATS stats = {};
  // No adapter, an unparsable address or a failed stats query all give 256, and no exception is
  // thrown.
  if (!current || !bluez::parseAddress(env, addressText, address) || !current->GetConnectionStats(address, &stats))
    return 256;
  int32_t rssi = stats.Rssi;
  // The stack may report a small negative value in its byte form.
  if (rssi >= 243 && rssi <= 255) rssi -= 256;
  return rssi;
}

}  // extern "C"
