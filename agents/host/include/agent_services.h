// The services an agent's core takes from the VM it runs in: memory, text output, files,
// sockets, clocks, monitors, thread-local words, thread CPU time and threads of its own. One table per VM binding,
// filled once when the agent is loaded:
//   k5PortServices (k5port_services.h): the K5 VM's port library,
//   plainServices (plain_services.h): the Linux process itself, for any other VM.
#pragma once

#include <cstddef>
#include <cstdint>

// File-open flags of fileOpen (the K5 port library's values).
constexpr int32_t kServiceOpenRead = 1;
constexpr int32_t kServiceOpenWrite = 2;
constexpr int32_t kServiceOpenCreate = 4;
constexpr int32_t kServiceOpenTruncate = 8;
constexpr int32_t kServiceOpenAppend = 16;
constexpr int32_t kServiceOpenText = 32;

struct AgentServices {
  void* context;  // the binding's own (the K5 port library; null for plain services)
  void* (*memAlloc)(void* context, size_t size);
  void (*memFree)(void* context, void* block);
  void (*errWrite)(void* context, const char* text);  // text on the error stream
  // Files: a descriptor, or -1. Flags are the kServiceOpen* bits, mode the Unix permissions.
  intptr_t (*fileOpen)(void* context, const char* path, int32_t flags, int32_t mode);
  intptr_t (*fileRead)(void* context, intptr_t fd, void* buffer, intptr_t size);  // -1 at the end
  intptr_t (*fileWrite)(void* context, intptr_t fd, const void* data, intptr_t size);  // all of it
  int32_t (*fileClose)(void* context, intptr_t fd);
  int64_t (*timeMillis)(void* context);  // wall clock, milliseconds since the epoch
  uint64_t (*hiresClock)(void* context);  // a monotonic clock in its own units
  uint64_t (*hiresDelta)(void* context, uint64_t start, uint64_t end, uint64_t perSecond);
  // Sockets: 0 and a result, or a negative error code.
  // lookupHost: 0 and the first IPv4 address (network byte order), 1 when the result has no
  // alias names (or no address), a negative error code when the lookup fails.
  int32_t (*lookupHost)(void* context, const char* host, uint32_t* address);
  int32_t (*socketOpen)(void* context, intptr_t* socket);  // IPv4 stream socket
  // The remote address of an address and port (both in network byte order).
  int32_t (*socketAddress)(void* context, uint32_t address, uint16_t port, void** remote);
  int32_t (*socketConnect)(void* context, intptr_t socket, void* remote);
  void (*socketAddressFree)(void* context, void* remote);
  intptr_t (*socketWrite)(void* context, intptr_t socket, const void* data, intptr_t size);  // all of it
  void (*socketClose)(void* context, intptr_t socket);
  // Monitors (reentrant): null when one cannot be made.
  void* (*monitorCreate)(void* context, const char* name);
  void (*monitorEnter)(void* context, void* monitor);
  void (*monitorExit)(void* context, void* monitor);
  void (*monitorDestroy)(void* context, void* monitor);
  // Waits on a monitor the caller holds (once) until notified or millis have passed (0: no
  // limit); 0 then, an error code when the wait failed. Notifies every thread waiting on it.
  int32_t (*monitorWait)(void* context, void* monitor, int64_t millis);
  void (*monitorNotifyAll)(void* context, void* monitor);
  // One word per thread, null until set.
  void* (*threadWordGet)(void* context);
  void (*threadWordSet)(void* context, void* word);
  int64_t (*threadCpuTime)(void* context);  // the calling thread's, in nanoseconds
  // Threads of the agent's own: run(arg) on a new thread (0 started, else an error code), the
  // calling thread's OS handle, and a pause of the calling thread.
  int32_t (*threadStart)(void* context, int (*run)(void* arg), void* arg, uint32_t priority, size_t stackSize);
  uint32_t (*threadHandle)(void* context);
  void (*sleepMillis)(void* context, int64_t millis);
  // A server socket: bound to the port (network byte order) on every address, reusable at
  // once after the last user; then listening. 0 or a negative error code.
  int32_t (*socketBind)(void* context, intptr_t socket, uint16_t port);
  int32_t (*socketListen)(void* context, intptr_t socket, int32_t backlog);
  int32_t (*socketAccept)(void* context, intptr_t socket, intptr_t* accepted);
  // The bytes read (at most size), or a negative error code (a closed peer is an error).
  int32_t (*socketRead)(void* context, intptr_t socket, void* buffer, int32_t size);
  // Waits up to the microseconds until one of the sockets (at most 16) is readable: the
  // number ready (ready[i] set for each), 0 when the time ran out, or a negative error code.
  int32_t (*socketWait)(void* context, const intptr_t* sockets, int32_t count, uint8_t* ready, int32_t micros);
  void (*socketNoDelay)(void* context, intptr_t socket);  // sends small writes at once
  // Any thread's CPU clock: the calling thread's record, then the time of the thread it names
  // in nanoseconds, -1 when it cannot be read.
  void* (*threadSelf)(void* context);
  int64_t (*threadCpuTimeOf)(void* context, void* thread);
  void (*outWrite)(void* context, const char* text);  // text on the output stream (the console)
  // Datagrams: a socket bound to the port (network byte order) on every address, one datagram
  // sent to an address and port, and one read with its sender's. The bytes, or a negative
  // error code.
  int32_t (*datagramOpen)(void* context, uint16_t port, intptr_t* socket);
  int32_t (*socketSendTo)(void* context, intptr_t socket, const void* data, int32_t size, uint32_t address, uint16_t port);
  int32_t (*socketReadFrom)(void* context, intptr_t socket, void* buffer, int32_t size, uint32_t* address, uint16_t* port);
  // The address and port of a stream socket's peer: 0, or a negative error code.
  int32_t (*socketPeer)(void* context, intptr_t socket, uint32_t* address, uint16_t* port);
  void (*socketShutdown)(void* context, intptr_t socket);  // both ways: a blocked reader returns
  uint32_t (*ownAddress)(void* context);  // the first IPv4 address of this machine's name, or 0
};

// Every service of the table by name, in the order above. A binding fills its table, a local
// named services, from functions named after the services with
// AGENT_SERVICE_NAMES(AGENT_SERVICE_SET), so no service is left unset.
#define AGENT_SERVICE_SET(name) services.name = name;
#define AGENT_SERVICE_NAMES(X)                                                                  \
  X(memAlloc) X(memFree) X(errWrite)                                                            \
  X(fileOpen) X(fileRead) X(fileWrite) X(fileClose)                                             \
  X(timeMillis) X(hiresClock) X(hiresDelta)                                                     \
  X(lookupHost) X(socketOpen) X(socketAddress) X(socketConnect) X(socketAddressFree)            \
  X(socketWrite) X(socketClose)                                                                 \
  X(monitorCreate) X(monitorEnter) X(monitorExit) X(monitorDestroy) X(monitorWait)              \
  X(monitorNotifyAll)                                                                           \
  X(threadWordGet) X(threadWordSet) X(threadCpuTime) X(threadStart) X(threadHandle)             \
  X(sleepMillis)                                                                                \
  X(socketBind) X(socketListen) X(socketAccept) X(socketRead) X(socketWait) X(socketNoDelay)    \
  X(threadSelf) X(threadCpuTimeOf) X(outWrite)                                                  \
  X(datagramOpen) X(socketSendTo) X(socketReadFrom) X(socketPeer) X(socketShutdown)             \
  X(ownAddress)
