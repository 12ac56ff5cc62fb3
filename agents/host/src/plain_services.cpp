// Agent services on the Linux process itself: the C library, POSIX files and sockets,
// pthread monitors, threads and thread-local words, the thread CPU clock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plain_services.h"

namespace {

// Error codes of the socket services (negative, as the table says).
constexpr int32_t kSocketFailed = -1;
constexpr int32_t kLookupFailed = -2;
constexpr int32_t kNoMemory = -3;

// The allocator entries ignore the context argument and hand blocks straight to and from the C
// heap.
void* memAlloc(void*, size_t size) { return std::malloc(size); }
void memFree(void*, void* block) { std::free(block); }

// Writes everything (short writes are continued, interrupted ones retried).
intptr_t writeAll(int fd, const void* data, intptr_t size, bool socket) {
  const char* p = static_cast<const char*>(data);
  intptr_t done = 0;
  while (done < size) {
    ssize_t n = socket ? ::send(fd, p + done, static_cast<size_t>(size - done), MSG_NOSIGNAL)
                       : ::write(fd, p + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done > 0 ? done : -1;
    done += n;
  }
  return done;
}

// Both text outputs write to descriptors 2 and 1 directly, bypassing stdio buffers, so they can
// interleave with buffered printf output.
void errWrite(void*, const char* text) { writeAll(2, text, static_cast<intptr_t>(std::strlen(text)), false); }
void outWrite(void*, const char* text) { writeAll(1, text, static_cast<intptr_t>(std::strlen(text)), false); }

// Only the read and write bits choose the access mode, and append counts as writing. For example,
// Read|Append gives O_RDWR|O_APPEND, while Create alone gives O_RDONLY|O_CREAT. O_CLOEXEC keeps
// the descriptor out of any program this process later runs.
intptr_t fileOpen(void*, const char* path, int32_t flags, int32_t mode) {
  int how = 0;
  bool reads = (flags & kServiceOpenRead) != 0;
  bool writes = (flags & (kServiceOpenWrite | kServiceOpenAppend)) != 0;
  how = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (flags & kServiceOpenCreate) how |= O_CREAT;
  if (flags & kServiceOpenTruncate) how |= O_TRUNC;
  if (flags & kServiceOpenAppend) how |= O_APPEND;
  int fd = ::open(path, how | O_CLOEXEC, static_cast<mode_t>(mode));
  return fd < 0 ? -1 : fd;
}

// End of file and an error both return -1, so callers loop only while the result is positive.
intptr_t fileRead(void*, intptr_t fd, void* buffer, intptr_t size) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(fd), buffer, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  return n <= 0 ? -1 : n;
}

intptr_t fileWrite(void*, intptr_t fd, const void* data, intptr_t size) {
  return writeAll(static_cast<int>(fd), data, size, false);
}

int32_t fileClose(void*, intptr_t fd) { return ::close(static_cast<int>(fd)) == 0 ? 0 : -1; }

// Wall-clock milliseconds since the epoch, from the realtime clock rather than the monotonic one.
int64_t timeMillis(void*) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The monotonic clock in nanoseconds.
uint64_t hiresClock(void*) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// The 128-bit product keeps nanos*perSecond from overflowing. For example, nanos 2,500,000,000
// with perSecond 1000 gives 2,500,000,000,000/1,000,000,000 = 2500 milliseconds. The division
// truncates.
uint64_t hiresDelta(void*, uint64_t start, uint64_t end, uint64_t perSecond) {
  uint64_t nanos = end - start;
  if (perSecond == 1000000000ull) return nanos;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(nanos) * perSecond / 1000000000ull);
}

// The name asked for counts as an alias of the name found, so a result always has one.
int32_t lookupHost(void*, const char* host, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return kLookupFailed;
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

int32_t socketOpen(void*, intptr_t* socket) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *socket = fd;
  return fd < 0 ? kSocketFailed : 0;
}

// The address and port are stored unconverted, so callers pass both in network byte order. The
// block is heap-owned until socketAddressFree releases it.
int32_t socketAddress(void*, uint32_t address, uint16_t port, void** remote) {
  auto* a = static_cast<sockaddr_in*>(std::calloc(1, sizeof(sockaddr_in)));
  if (a == nullptr) return kNoMemory;
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = address;
  a->sin_port = port;
  *remote = a;
  return 0;
}

int32_t socketConnect(void*, intptr_t socket, void* remote) {
  int rc;
  do {
    rc = ::connect(static_cast<int>(socket), static_cast<sockaddr*>(remote), sizeof(sockaddr_in));
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : kSocketFailed;
}

void socketAddressFree(void*, void* remote) { std::free(remote); }

intptr_t socketWrite(void*, intptr_t socket, const void* data, intptr_t size) {
  return writeAll(static_cast<int>(socket), data, size, true);
}

void socketClose(void*, intptr_t socket) { ::close(static_cast<int>(socket)); }

// A reentrant mutex with the condition its waiters wait on.
struct PlainMonitor {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
};

// The name argument is unused. The mutex is recursive, so the thread holding it can enter again,
// and each enter needs its own exit.
void* monitorCreate(void*, const char*) {
  auto* monitor = static_cast<PlainMonitor*>(std::malloc(sizeof(PlainMonitor)));
  if (monitor == nullptr) return nullptr;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&monitor->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  // When the condition fails to initialise, the mutex already made is destroyed before the block
  // is freed.
  if (rc == 0 && pthread_cond_init(&monitor->condition, nullptr) != 0) {
    pthread_mutex_destroy(&monitor->mutex);
    rc = -1;
  }
  if (rc != 0) {
    std::free(monitor);
    return nullptr;
  }
  return monitor;
}

PlainMonitor* plainMonitor(void* monitor) { return static_cast<PlainMonitor*>(monitor); }
void monitorEnter(void*, void* monitor) { pthread_mutex_lock(&plainMonitor(monitor)->mutex); }
void monitorExit(void*, void* monitor) { pthread_mutex_unlock(&plainMonitor(monitor)->mutex); }
void monitorDestroy(void*, void* monitor) {
  pthread_cond_destroy(&plainMonitor(monitor)->condition);
  pthread_mutex_destroy(&plainMonitor(monitor)->mutex);
  std::free(monitor);
}

// The caller must hold the monitor. A millis of zero or less waits with no limit. The deadline is
// absolute on CLOCK_REALTIME, the clock a default condition uses. For example, millis 1500 at
// tv_nsec 700,000,000 adds 1 s and 500,000,000 ns; the 1,200,000,000 ns then carries to +2 s and
// 200,000,000 ns.
int32_t monitorWait(void*, void* monitor, int64_t millis) {
  PlainMonitor* m = plainMonitor(monitor);
  if (millis <= 0) return pthread_cond_wait(&m->condition, &m->mutex);
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += static_cast<time_t>(millis / 1000);
  deadline.tv_nsec += static_cast<long>(millis % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc = pthread_cond_timedwait(&m->condition, &m->mutex, &deadline);
  // A timeout returns 0 just as a notify does, so callers must recheck their own condition.
  return rc == ETIMEDOUT ? 0 : rc;
}

void monitorNotifyAll(void*, void* monitor) { pthread_cond_broadcast(&plainMonitor(monitor)->condition); }

// Each thread's copy starts null, so a new thread reads null until it sets its own.
thread_local void* threadWord = nullptr;
void* threadWordGet(void*) { return threadWord; }
void threadWordSet(void*, void* word) { threadWord = word; }

// Returns 0 when the clock cannot be read, whereas threadCpuTimeOf returns -1.
int64_t threadCpuTime(void*) {
  struct timespec now;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct ThreadStartArgs {
  int (*run)(void*);
  void* arg;
};

// Copies the arguments and frees the heap block before running, so the block's lifetime never
// spans the thread. The run result is discarded.
void* runStartedThread(void* startArgs) {
  ThreadStartArgs args = *static_cast<ThreadStartArgs*>(startArgs);
  std::free(startArgs);
  args.run(args.arg);
  return nullptr;
}

// A detached thread; priorities are not the process's to give on Linux and are left alone.
int32_t threadStart(void*, int (*run)(void*), void* arg, uint32_t, size_t stackSize) {
  auto* args = static_cast<ThreadStartArgs*>(std::malloc(sizeof(ThreadStartArgs)));
  if (args == nullptr) return ENOMEM;
  *args = ThreadStartArgs{run, arg};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A stack size below PTHREAD_STACK_MIN, including 0, keeps the default size.
  if (stackSize >= static_cast<size_t>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, runStartedThread, args);
  pthread_attr_destroy(&attributes);
  // The arguments are freed only when no thread was made; otherwise runStartedThread owns them.
  // Results are errno-style codes, with 0 meaning success.
  if (rc != 0) std::free(args);
  return rc;
}

// The kernel thread id, which differs between threads even when pthread_t values are reused.
uint32_t threadHandle(void*) { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void sleepMillis(void*, int64_t millis) {
  struct timespec pause = {static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000L};
  // nanosleep writes the unslept time back into pause, so a retry after a signal sleeps only the
  // remainder.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

int32_t socketBind(void*, intptr_t socket, uint16_t port) {
  int reuse = 1;
  // SO_REUSEADDR lets a listener rebind a port still held by closed connections. Its result is
  // ignored. The port is in network byte order and the address is any local interface.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = port;
  return ::bind(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : kSocketFailed;
}

int32_t socketListen(void*, intptr_t socket, int32_t backlog) {
  return ::listen(static_cast<int>(socket), backlog) == 0 ? 0 : kSocketFailed;
}

int32_t socketAccept(void*, intptr_t socket, intptr_t* accepted) {
  int fd;
  do {
    // The peer's address is not collected; socketPeer can read it later.
    fd = ::accept4(static_cast<int>(socket), nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  *accepted = fd;
  return fd < 0 ? kSocketFailed : 0;
}

int32_t socketRead(void*, intptr_t socket, void* buffer, int32_t size) {
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  // A zero-byte receive with a nonzero size means the peer closed or the socket was shut down, and
  // it is reported as failure. A zero size returns 0.
  return n <= 0 && size > 0 ? kSocketFailed : static_cast<int32_t>(n);
}

// Accepts at most 16 sockets. The timeout is truncated to milliseconds: 2,000,000 µs gives 2000
// ms, values under 1000 µs poll without waiting, and a negative value waits with no limit.
int32_t socketWait(void*, const intptr_t* sockets, int32_t count, uint8_t* ready, int32_t micros) {
  if (count < 0 || count > 16) return kSocketFailed;
  pollfd fds[16];
  for (int32_t i = 0; i < count; i++) fds[i] = pollfd{static_cast<int>(sockets[i]), POLLIN, 0};
  int result;
  do {
    result = ::poll(fds, static_cast<nfds_t>(count), micros / 1000);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return kSocketFailed;
  // Hangup and error also mark a socket ready, so the following read reports the failure. The
  // return value counts the ready sockets and is 0 on timeout.
  for (int32_t i = 0; i < count; i++) ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
  return result;
}

void socketNoDelay(void*, intptr_t socket) {
  int on = 1;
  setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int32_t datagramOpen(void*, uint16_t port, intptr_t* socket) {
  *socket = -1;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSocketFailed;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = port;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return kSocketFailed;
  }
  *socket = fd;
  return 0;
}

int32_t socketSendTo(void*, intptr_t socket, const void* data, int32_t size, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = port;
  ssize_t n;
  do {
    n = ::sendto(static_cast<int>(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (n < 0 && errno == EINTR);
  // A datagram is sent whole or not at all, so there is no partial-write loop as in writeAll.
  return n < 0 ? kSocketFailed : static_cast<int32_t>(n);
}

int32_t socketReadFrom(void*, intptr_t socket, void* buffer, int32_t size, uint32_t* address, uint16_t* port) {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from),
                   &length);
  } while (n < 0 && errno == EINTR);
  // The sender's address and port are written only on success, in network byte order.
  if (n < 0) return kSocketFailed;
  *address = from.sin_addr.s_addr;
  *port = from.sin_port;
  return static_cast<int32_t>(n);
}

int32_t socketPeer(void*, intptr_t socket, uint32_t* address, uint16_t* port) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // Fails on a socket that is not connected.
  if (::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return kSocketFailed;
  *address = peer.sin_addr.s_addr;
  *port = peer.sin_port;
  return 0;
}

// Shutting down both directions wakes a thread blocked in recv with a zero-byte result, which
// socketRead reports as failure.
void socketShutdown(void*, intptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

uint32_t ownAddress(void*) {
  char name[256] = {};
  // The buffer is zeroed and the size passed is one short, so the name stays terminated even when
  // truncated. Any failure returns address 0.
  if (gethostname(name, sizeof name - 1) != 0) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
  uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return address;
}

// The pthread_t is carried as a pointer and converted back in threadCpuTimeOf.
void* threadSelf(void*) { return reinterpret_cast<void*>(pthread_self()); }

int64_t threadCpuTimeOf(void*, void* thread) {
  clockid_t clock;
  struct timespec now;
  if (pthread_getcpuclockid(reinterpret_cast<pthread_t>(thread), &clock) != 0 || clock_gettime(clock, &now) != 0)
    return -1;
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

// The context stays null because no service here reads its first argument.
AgentServices plainServices() {
  AgentServices services;
  services.context = nullptr;
  AGENT_SERVICE_NAMES(AGENT_SERVICE_SET)
  return services;
}
