// Agent services on the K5 VM: memory, text, files, clocks and sockets from its port library,
// monitors, thread-local words and CPU times from its thread library.
#include <cstring>

#include "k5port_services.h"
#include "k5thread.h"

namespace {

// The context every service receives is the port library pointer that k5PortServices stores in
// services.context. This cast recovers it, so each function below reaches the library through its
// first argument.
static K5PortLibrary* lib(void* context) { return static_cast<K5PortLibrary*>(context); }

static void* memAlloc(void* c, size_t size) { return lib(c)->mem_allocate_memory(lib(c), size, "agent"); }
static void memFree(void* c, void* block) { lib(c)->mem_free_memory(lib(c), block); }
static void errWrite(void* c, const char* text) { lib(c)->tty_err_printf(lib(c), "%s", text); }
static void outWrite(void* c, const char* text) { lib(c)->tty_printf(lib(c), "%s", text); }
static intptr_t fileOpen(void* c, const char* path, int32_t flags, int32_t mode) {
  return lib(c)->file_open(lib(c), path, flags, mode);
}
static intptr_t fileRead(void* c, intptr_t fd, void* buffer, intptr_t size) {
  return lib(c)->file_read(lib(c), fd, buffer, size);
}
// Writes everything (a short write is continued); the count written, or the error.
static intptr_t fileWrite(void* c, intptr_t fd, const void* data, intptr_t size) {
  // A short write is retried from where it stopped. Example: for size 10, a first write of 6 and a
  // second of 4 give 10. If the second call returns 0 or less, the 6 bytes already written are
  // returned. The library's error comes back only when nothing at all was written.
  const char* p = static_cast<const char*>(data);
  intptr_t done = 0;
  while (done < size) {
    intptr_t n = lib(c)->file_write(lib(c), fd, p + done, size - done);
    if (n <= 0) return done > 0 ? done : n;
    done += n;
  }
  return done;
}
static int32_t fileClose(void* c, intptr_t fd) { return lib(c)->file_close(lib(c), fd); }
static int64_t timeMillis(void* c) { return lib(c)->time_current_time_millis(lib(c)); }
static uint64_t hiresClock(void* c) { return lib(c)->time_hires_clock(lib(c)); }
static uint64_t hiresDelta(void* c, uint64_t start, uint64_t end, uint64_t perSecond) {
  return lib(c)->time_hires_delta(lib(c), start, end, perSecond);
}

static int32_t lookupHost(void* c, const char* host, uint32_t* address) {
  K5HostEnt entry;
  // The entry starts zeroed. When the lookup fails (rc below zero), it returns at once without
  // calling sock_freehostent. The refused case (1) and the accepted case (0) both free the entry.
  std::memset(&entry, 0, sizeof(entry));
  int32_t rc = lib(c)->sock_gethostbyname(lib(c), host, &entry);
  if (rc < 0) return rc;
  // A result without alias names is refused, and so is one without an address to use.
  bool hasAlias = entry.aliases != nullptr && entry.aliases[0] != nullptr;
  int32_t result = 1;
  if (hasAlias && entry.addresses != nullptr && entry.addressCount > 0) {
    *address = entry.addresses[0];
    result = 0;
  }
  lib(c)->sock_freehostent(lib(c), &entry);
  return result;
}

static int32_t socketOpen(void* c, intptr_t* socket) {
  // The socket is carried as its handle pointer in an intptr_t, and handleOf casts it back. When
  // no handle was made, -1 stands for no socket, but the library's return code is passed on either
  // way.
  k5socket_t handle = nullptr;
  int32_t rc = lib(c)->sock_socket(lib(c), &handle, K5SOCK_AFINET, K5SOCK_STREAM, K5SOCK_DEFPROTOCOL);
  *socket = handle != nullptr ? reinterpret_cast<intptr_t>(handle) : -1;
  return rc;
}

static int32_t socketAddress(void* c, uint32_t address, uint16_t port, void** remote) {
  // The address lives in agent memory, and the caller owns it until socketAddressFree. If
  // initialising it fails, it is freed here and remote is left untouched.
  auto* a = static_cast<K5SockAddr*>(memAlloc(c, sizeof(K5SockAddr)));
  if (a == nullptr) return K5PORT_ERROR_SOCKET_NOBUFFERS;
  int32_t rc = lib(c)->sock_sockaddr_init(lib(c), a, K5SOCK_AFINET, address, port);
  if (rc != 0) {
    memFree(c, a);
    return rc;
  }
  *remote = a;
  return 0;
}

static int32_t socketConnect(void* c, intptr_t socket, void* remote) {
  return lib(c)->sock_connect(lib(c), reinterpret_cast<k5socket_t>(socket), static_cast<K5SockAddr*>(remote));
}

static void socketAddressFree(void* c, void* remote) {
  if (remote != nullptr) memFree(c, remote);
}

static intptr_t socketWrite(void* c, intptr_t socket, const void* data, intptr_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  intptr_t done = 0;
  while (done < size) {
    // Each write is capped at 2^30 bytes so the count fits sock_write's int32_t. Example: 3·2^30
    // bytes take three full writes. Partial results follow the same rule as fileWrite.
    intptr_t chunk = size - done > 0x40000000 ? 0x40000000 : size - done;
    int32_t n = lib(c)->sock_write(lib(c), reinterpret_cast<k5socket_t>(socket), p + done,
                                   static_cast<int32_t>(chunk), 0);
    if (n <= 0) return done > 0 ? done : n;
    done += n;
  }
  return done;
}

static void socketClose(void* c, intptr_t socket) {
  // sock_close takes the handle's address, so only this local copy can be changed by it; the
  // caller's intptr_t keeps its value.
  k5socket_t handle = reinterpret_cast<k5socket_t>(socket);
  lib(c)->sock_close(lib(c), &handle);
}

static k5socket_t handleOf(intptr_t socket) { return reinterpret_cast<k5socket_t>(socket); }

static int32_t socketBind(void* c, intptr_t socket, uint16_t port) {
  uint8_t reuse = 1;
  // Address reuse is asked for before binding, and its result is ignored. The bind is to any local
  // address at the given port.
  lib(c)->sock_setopt_bool(lib(c), handleOf(socket), K5_SOL_SOCKET, K5_SO_REUSEADDR, &reuse);
  K5SockAddr local;
  int32_t rc = lib(c)->sock_sockaddr_init(lib(c), &local, K5SOCK_AFINET, K5SOCK_INADDR_ANY, port);
  return rc != 0 ? rc : lib(c)->sock_bind(lib(c), handleOf(socket), &local);
}

static int32_t socketListen(void* c, intptr_t socket, int32_t backlog) {
  return lib(c)->sock_listen(lib(c), handleOf(socket), backlog);
}

static int32_t socketAccept(void* c, intptr_t socket, intptr_t* accepted) {
  K5SockAddr peer;
  k5socket_t handle = nullptr;
  // Accepted is -1 unless the accept succeeded and gave a handle. The peer's address is not passed
  // on.
  int32_t rc = lib(c)->sock_accept(lib(c), handleOf(socket), &peer, &handle);
  *accepted = rc == 0 && handle != nullptr ? reinterpret_cast<intptr_t>(handle) : -1;
  return rc;
}

static int32_t socketRead(void* c, intptr_t socket, void* buffer, int32_t size) {
  return lib(c)->sock_read(lib(c), handleOf(socket), static_cast<uint8_t*>(buffer), size, 0);
}

static int32_t socketWait(void* c, const intptr_t* sockets, int32_t count, uint8_t* ready, int32_t micros) {
  // Counts outside 0..16 are refused before any select. The timeout is split into seconds and
  // microseconds: 2500000 becomes 2 s and 500000 µs.
  if (count < 0 || count > 16) return K5PORT_ERROR_SOCKET_BADARGUMENT;
  K5FdSet set{};
  set.count = count;
  for (int32_t i = 0; i < count; i++) set.sockets[i] = handleOf(sockets[i]);
  K5TimeVal limit{micros / 1000000, micros % 1000000};
  int32_t rc = lib(c)->sock_select(lib(c), &set, &limit);
  // A timeout counts as zero ready sockets rather than an error. Ready flags are copied only when
  // rc is positive; after a timeout or error every flag is 0.
  if (rc == K5PORT_ERROR_SOCKET_TIMEOUT) rc = 0;
  for (int32_t i = 0; i < count; i++) ready[i] = rc > 0 ? set.ready[i] : 0;
  return rc;
}

static void socketNoDelay(void* c, intptr_t socket) {
  int32_t on = 1;
  lib(c)->sock_setopt_int(lib(c), handleOf(socket), K5_IPPROTO_TCP, K5_TCP_NODELAY, &on);
}

static int32_t datagramOpen(void* c, uint16_t port, intptr_t* socket) {
  k5socket_t handle = nullptr;
  *socket = -1;
  int32_t rc = lib(c)->sock_socket(lib(c), &handle, K5SOCK_AFINET, K5SOCK_DGRAM, K5SOCK_DEFPROTOCOL);
  if (rc != 0) return rc;
  K5SockAddr local;
  rc = lib(c)->sock_sockaddr_init(lib(c), &local, K5SOCK_AFINET, K5SOCK_INADDR_ANY, port);
  if (rc == 0) rc = lib(c)->sock_bind(lib(c), handle, &local);
  if (rc != 0) {
    lib(c)->sock_close(lib(c), &handle);
    return rc;
  }
  *socket = reinterpret_cast<intptr_t>(handle);
  return 0;
}

static int32_t socketSendTo(void* c, intptr_t socket, const void* data, int32_t size, uint32_t address,
                                uint16_t port) {
  K5SockAddr to;
  int32_t rc = lib(c)->sock_sockaddr_init(lib(c), &to, K5SOCK_AFINET, address, port);
  if (rc != 0) return rc;
  return lib(c)->sock_writeto(lib(c), handleOf(socket), static_cast<const uint8_t*>(data), size, 0, &to);
}

static int32_t socketReadFrom(void* c, intptr_t socket, void* buffer, int32_t size, uint32_t* address,
                                  uint16_t* port) {
  K5SockAddr from{};
  int32_t rc = lib(c)->sock_readfrom(lib(c), handleOf(socket), static_cast<uint8_t*>(buffer), size, 0, &from);
  // Address and port are written only when the read succeeded; on error they keep the caller's
  // values.
  if (rc < 0) return rc;
  *address = lib(c)->sock_sockaddr_address(lib(c), &from);
  *port = lib(c)->sock_sockaddr_port(lib(c), &from);
  return rc;
}

static int32_t socketPeer(void* c, intptr_t socket, uint32_t* address, uint16_t* port) {
  K5SockAddr peer{};
  int32_t rc = lib(c)->sock_getpeername(lib(c), handleOf(socket), &peer);
  if (rc != 0) return rc;
  *address = lib(c)->sock_sockaddr_address(lib(c), &peer);
  *port = lib(c)->sock_sockaddr_port(lib(c), &peer);
  return 0;
}

static void socketShutdown(void* c, intptr_t socket) {
  lib(c)->sock_shutdown(lib(c), handleOf(socket), K5SOCK_SHUT_RDWR);
}

static uint32_t ownAddress(void* c) {
  // The zeroed buffer and the size-1 limit keep a terminating zero even for a 255-byte name. On
  // every failure the result is 0, and with several addresses only the first is used.
  char name[256] = {};
  if (lib(c)->sock_gethostname(lib(c), name, sizeof name - 1) != 0) return 0;
  K5HostEnt host{};
  if (lib(c)->sock_gethostbyname(lib(c), name, &host) != 0) return 0;
  uint32_t address = host.addressCount > 0 ? host.addresses[0] : 0;
  lib(c)->sock_freehostent(lib(c), &host);
  return address;
}

static void* monitorCreate(void*, const char* name) {
  k5thread_monitor_t monitor = nullptr;
  // On failure nullptr is returned, and the monitor handle is what the other monitor services take
  // back.
  if (k5thread_monitor_init_with_name(&monitor, 0, name) != K5THREAD_SUCCESS) return nullptr;
  return monitor;
}
static void monitorEnter(void*, void* monitor) { k5thread_monitor_enter(static_cast<k5thread_monitor_t>(monitor)); }
static void monitorExit(void*, void* monitor) { k5thread_monitor_exit(static_cast<k5thread_monitor_t>(monitor)); }
static void monitorDestroy(void*, void* monitor) { k5thread_monitor_destroy(static_cast<k5thread_monitor_t>(monitor)); }
static int32_t monitorWait(void*, void* monitor, int64_t millis) {
  // A timed-out wait returns 0, the same as a notified one; other codes are passed through.
  int rc = k5thread_monitor_wait_timed(static_cast<k5thread_monitor_t>(monitor), millis, 0);
  return rc == K5THREAD_TIMED_OUT ? 0 : rc;
}
static void monitorNotifyAll(void*, void* monitor) {
  k5thread_monitor_notify_all(static_cast<k5thread_monitor_t>(monitor));
}

// Every K5 thread is a host thread: its word is a thread-local of the binding.
thread_local void* threadWord = nullptr;
// Each thread has its own word, and a thread that never set one reads nullptr.
static void* threadWordGet(void*) { return threadWord; }
static void threadWordSet(void*, void* word) { threadWord = word; }
static int64_t threadCpuTime(void*) { return k5thread_get_self_cpu_time(k5thread_self()); }
static int32_t threadStart(void*, int (*run)(void*), void* arg, uint32_t priority, size_t stackSize) {
  k5thread_t thread = nullptr;
  // The new thread's handle is not kept; only k5thread_create's result reaches the caller.
  return k5thread_create(&thread, stackSize, priority, 0, run, arg);
}
// The thread's handle is narrowed to 32 bits.
static uint32_t threadHandle(void*) { return static_cast<uint32_t>(k5thread_get_handle(k5thread_self())); }
static void sleepMillis(void*, int64_t millis) { k5thread_sleep(millis); }
static void* threadSelf(void*) { return k5thread_self(); }
static int64_t threadCpuTimeOf(void*, void* thread) { return k5thread_get_cpu_time(static_cast<k5thread_t>(thread)); }

}  // namespace

AgentServices k5PortServices(K5PortLibrary* portLibrary) {
  // The returned table is filled through AGENT_SERVICE_NAMES with AGENT_SERVICE_SET. The port
  // library becomes the context that the functions above get back through lib, while the monitor
  // and thread ones ignore it.
  AgentServices services;
  services.context = portLibrary;
  AGENT_SERVICE_NAMES(AGENT_SERVICE_SET)
  return services;
}
