// Test fixture for the agent: a JVMPI table and port services backed by the host, with
// switches to make single services fail, and a reader for the trace lines.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "xt_agent.h"

namespace fake {

// A raw monitor is a recursive mutex, so a thread that already holds it can enter again. Each
// enter must be matched by an exit.
struct Monitor {
  std::recursive_mutex mutex;
};

// This is the shared state behind every fake service, reached through `world`. Tests set the fail
// switches and clock fields, then read back errors, enabled and exits. `lock` guards the strings,
// vectors and maps; the atomic switches are read without it.
struct World {
  std::mutex lock;
  std::string errors;                  // the error stream
  std::vector<jint> enabled;           // EnableEvent calls in order
  std::vector<jint> exits;             // ProfilerExit codes
  jint failEnable = 0;                 // EnableEvent of this type fails
  bool failMonitor = false;            // RawMonitorCreate answers NULL
  std::atomic<bool> failAlloc{false};  // memAlloc answers NULL
  // For example, with 1024 a 512-byte block is still given, but a 1024-byte or larger block gets
  // NULL.
  size_t failAllocFrom = 0;            // and so for blocks of this size or more, when not 0
  std::atomic<bool> zeroDelta{false};  // hiresDelta answers 0
  std::map<JNIEnv*, void*> tls;
  std::map<jmethodID, jobjectID> methodClass;
  std::string monitorName;
  jlong cpuTime = 777;
  // A stepped high-resolution clock instead of the host's, for traces that must come out the
  // same in every run.
  bool steppedClock = false;
  // Each hires call adds clockStep to clockNow and answers the sum. With a step of 5 the calls
  // answer 5, 10, 15.
  uint64_t clockStep = 0;
  std::atomic<uint64_t> clockNow{0};
};

// This stays null until a test sets it. Every service below dereferences it, so it must be set
// before the tables are used.
inline World* world = nullptr;

// Turns a plain number into one of the opaque id types, so tests can make thread, method and
// object ids.
template <typename T> T idOf(uintptr_t value) { return reinterpret_cast<T>(value); }

// ---- JVMPI ----
inline jint enableEvent(jint type, void*) {
  std::lock_guard<std::mutex> g(world->lock);
  world->enabled.push_back(type);
  // The call is recorded before the answer is chosen, so a type made to fail still shows in
  // `enabled`.
  return type == world->failEnable ? JVMPI_NOT_AVAILABLE : JVMPI_SUCCESS;
}
// Serves both DisableEvent and RequestEvent, which always answer JVMPI_NOT_AVAILABLE.
inline jint notAvailable(jint, void*) { return JVMPI_NOT_AVAILABLE; }
inline void profilerExit(jint code) {
  std::lock_guard<std::mutex> g(world->lock);
  world->exits.push_back(code);
}
inline JVMPI_RawMonitor monitorCreate(char* name) {
  // The switch is checked before the name is stored, so a failed create leaves monitorName as it
  // was.
  if (world->failMonitor) return nullptr;
  world->monitorName = name;
  // The handle owns this Monitor until monitorDestroy deletes it.
  return reinterpret_cast<JVMPI_RawMonitor>(new Monitor);
}
inline void monitorEnter(JVMPI_RawMonitor m) { reinterpret_cast<Monitor*>(m)->mutex.lock(); }
inline void monitorExit(JVMPI_RawMonitor m) { reinterpret_cast<Monitor*>(m)->mutex.unlock(); }
inline void monitorDestroy(JVMPI_RawMonitor m) { delete reinterpret_cast<Monitor*>(m); }
inline jlong cpuTime() { return world->cpuTime; }
inline void setTls(JNIEnv* env, void* p) {
  std::lock_guard<std::mutex> g(world->lock);
  world->tls[env] = p;
}
inline void* getTls(JNIEnv* env) {
  std::lock_guard<std::mutex> g(world->lock);
  auto it = world->tls.find(env);
  return it == world->tls.end() ? nullptr : it->second;
}
// A thread's object is its env plus 0x10000.
inline jobjectID threadObject(JNIEnv* env) { return idOf<jobjectID>(reinterpret_cast<uintptr_t>(env) + 0x10000); }
// Answers null for a method the test did not put into methodClass.
inline jobjectID methodClass(jmethodID m) {
  std::lock_guard<std::mutex> g(world->lock);
  auto it = world->methodClass.find(m);
  return it == world->methodClass.end() ? nullptr : it->second;
}

inline JVMPI_Interface makeInterface() {
  JVMPI_Interface t;
  // Zeroing first leaves every function not set below as a null pointer.
  std::memset(&t, 0, sizeof(t));
  t.version = JVMPI_VERSION_1_2;
  t.EnableEvent = enableEvent;
  t.DisableEvent = notAvailable;
  t.RequestEvent = notAvailable;
  t.ProfilerExit = profilerExit;
  t.RawMonitorCreate = monitorCreate;
  t.RawMonitorEnter = monitorEnter;
  t.RawMonitorExit = monitorExit;
  t.RawMonitorDestroy = monitorDestroy;
  t.GetCurrentThreadCpuTime = cpuTime;
  t.SetThreadLocalStorage = setTls;
  t.GetThreadLocalStorage = getTls;
  t.GetThreadObject = threadObject;
  t.GetMethodClass = methodClass;
  return t;
}

// ---- Port services on the host ----
inline void* memAlloc(void*, size_t size) {
  // failAlloc fails every request; failAllocFrom fails only requests of its size or more.
  if (world->failAlloc || (world->failAllocFrom != 0 && size >= world->failAllocFrom)) return nullptr;
  return std::malloc(size);
}
inline void memFree(void*, void* p) { std::free(p); }
inline void errWrite(void*, const char* text) {
  std::lock_guard<std::mutex> g(world->lock);
  world->errors += text;
}
inline intptr_t fileOpen(void*, const char* path, int32_t flags, int32_t mode) {
  // Decodes the port's open flags: 2 opens for writing, 4 creates, 8 truncates. For example, 14
  // gives O_WRONLY|O_CREAT|O_TRUNC.
  int host = (flags & 2) ? O_WRONLY : O_RDONLY;
  if (flags & 4) host |= O_CREAT;
  if (flags & 8) host |= O_TRUNC;
  int fd = ::open(path, host, mode);
  return fd < 0 ? -1 : fd;
}
inline intptr_t fileRead(void*, intptr_t fd, void* buffer, intptr_t size) {
  ssize_t n = ::read(static_cast<int>(fd), buffer, static_cast<size_t>(size));
  // End of file and a read error both answer -1, the end-of-input answer that ReadBlock uses.
  return n <= 0 ? -1 : n;
}
inline intptr_t fileWrite(void*, intptr_t fd, const void* data, intptr_t size) {
  return ::write(static_cast<int>(fd), data, static_cast<size_t>(size));
}
inline int32_t fileClose(void*, intptr_t fd) { return ::close(static_cast<int>(fd)); }
// A fixed wall-clock start, so the seconds part of every time text is the same in each run.
inline int64_t millis(void*) { return 1700000000123; }
inline uint64_t hires(void*) {
  // fetch_add answers the old value, so adding the step gives the new one. Concurrent callers each
  // get a distinct reading.
  if (world->steppedClock) return world->clockNow.fetch_add(world->clockStep) + world->clockStep;
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}
inline uint64_t hiresDelta(void*, uint64_t start, uint64_t end, uint64_t) {
  // Answers end minus start plus one, so an elapsed time is never 0 unless zeroDelta is set. For
  // example, start 10 and end 10 gives 1.
  return world->zeroDelta ? 0 : (end - start) + 1;
}
inline int32_t lookupHost(void*, const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  // Any resolver failure answers -218. On success the address stays in network byte order, as
  // sin_addr holds it.
  if (getaddrinfo(host, nullptr, &hints, &result) != 0) return -218;
  int32_t rc = 1;
  if (result != nullptr) {
    *address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    rc = 0;
  }
  freeaddrinfo(result);
  return rc;
}
inline int32_t socketOpen(void*, intptr_t* s) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  *s = fd;
  // The descriptor is stored even when it is negative; only the answer tells of the failure.
  return fd < 0 ? -200 : 0;
}
inline int32_t socketAddress(void*, uint32_t address, uint16_t port, void** remote) {
  auto* a = new sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = address;
  // The port is stored as given, without conversion, so the caller must already have it in network
  // byte order.
  a->sin_port = port;
  *remote = a;
  return 0;
}
inline int32_t socketConnect(void*, intptr_t s, void* remote) {
  // Every connect failure answers the same -214, whatever the host error was.
  return ::connect(static_cast<int>(s), static_cast<sockaddr*>(remote), sizeof(sockaddr_in)) == 0 ? 0 : -214;
}
inline void socketAddressFree(void*, void* remote) { delete static_cast<sockaddr_in*>(remote); }
inline intptr_t socketWrite(void*, intptr_t s, const void* data, intptr_t size) {
  // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE in
  // the test process.
  return ::send(static_cast<int>(s), data, static_cast<size_t>(size), MSG_NOSIGNAL);
}
inline void socketClose(void*, intptr_t s) { ::close(static_cast<int>(s)); }

inline xt::PortOps makePort() {
  xt::PortOps p;
  // None of the services reads the context, so null is enough.
  p.context = nullptr;
  p.memAlloc = memAlloc;
  p.memFree = memFree;
  p.errWrite = errWrite;
  p.fileOpen = fileOpen;
  p.fileRead = fileRead;
  p.fileWrite = fileWrite;
  p.fileClose = fileClose;
  p.timeMillis = millis;
  p.hiresClock = hires;
  p.hiresDelta = hiresDelta;
  p.lookupHost = lookupHost;
  p.socketOpen = socketOpen;
  p.socketAddress = socketAddress;
  p.socketConnect = socketConnect;
  p.socketAddressFree = socketAddressFree;
  p.socketWrite = socketWrite;
  p.socketClose = socketClose;
  return p;
}

// ---- Trace lines ----
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in order, values as written
  // Answers the value of the first attribute with that key, or "<absent>", so a test can compare a
  // missing attribute like any other value.
  std::string get(const std::string& key) const {
    for (const auto& a : attributes)
      if (a.first == key) return a.second;
    return "<absent>";
  }
  // The attribute names in written order, joined by commas: for `a="1" b="2"` this gives "a,b".
  std::string keys() const {
    std::string k;
    for (const auto& a : attributes) k += (k.empty() ? "" : ",") + a.first;
    return k;
  }
};

// Reads the records written by the agent (one per line, values without '"').
inline std::vector<Element> elements(const std::string& text) {
  std::vector<Element> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line feed is still read.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Lines shorter than four characters and lines that do not start with '<' are skipped.
    if (line.size() < 4 || line[0] != '<') continue;
    Element e;
    size_t i = 1;
    while (i < line.size() && line[i] != ' ') e.name += line[i++];
    for (;;) {
      while (i < line.size() && line[i] == ' ') ++i;
      // Parsing stops at the '/' of the closing " />".
      if (i >= line.size() || line[i] == '/') break;
      size_t eq = line.find("=\"", i);
      size_t close = line.find('"', eq + 2);
      if (eq == std::string::npos || close == std::string::npos) break;
      // For `<m t="5" />` this adds the pair t and 5 to element m; the name is the text between
      // the spaces and the `="`.
      e.attributes.emplace_back(line.substr(i, eq - i), line.substr(eq + 2, close - eq - 2));
      i = close + 1;
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace fake
