// The analyzer's event path and its throughput to a host over loopback.
//   BM_UserEvent/<mode>: one profUserEvent call: 0 tracing off (the baseline: the event is
//   dropped at the mask), 1 network mode, 2 memory ring.
//   BM_RecordsToHost: records per second that reach a host draining the connection, beside
//   BM_LoopbackBaseline, the same bytes written straight to a loopback socket.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "k5sim.h"

namespace {

typedef void (*UserEvent)(JNIEnv*, jclass, jint);

std::string buildDir() { return getenv("VORK_BUILD_DIR") ? getenv("VORK_BUILD_DIR") : "build"; }

std::vector<uint8_t> request(uint8_t type) {
  std::vector<uint8_t> r(32, 0);
  r[0] = type;
  return r;
}

std::vector<uint8_t> startRequest(bool memory, uint32_t memoryBytes) {
  std::vector<uint8_t> r = request(5);
  r[1] = memory ? 3 : 1;
  r[2] = 1;
  uint32_t control = htonl(0x40000000);
  memcpy(&r[24], &control, 4);
  uint32_t bytes = htonl(memoryBytes);
  memcpy(&r[28], &bytes, 4);
  return r;
}

// Reads what arrives on the socket, a chunk at a time, handing each to `take`, until `stop`
// is set or the peer closes.
template <typename Take>
void readUntilStopped(int fd, const std::atomic<bool>& stop, Take take) {
  std::vector<uint8_t> chunk(65536);
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
    if (got <= 0) return;
    take(chunk.data(), size_t(got));
  }
}

// A VM with the analyzer and a connected host that reads and counts trace records.
struct Session {
  K5JavaVM* vm = nullptr;
  int fd = -1;
  std::thread reader;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> userRecords{0};
  UserEvent userEvent = nullptr;

  bool open(uint16_t port) {
    std::string error;
    vm = k5sim_createVM({"-Xlibpath:" + buildDir() + "/lib", "-Xanalyze:tp=" + std::to_string(port)}, &error);
    if (!vm || k5sim_loadAgents(vm, &error) != 0) return false;
    userEvent = reinterpret_cast<UserEvent>(dlsym(RTLD_DEFAULT, "Java_com_zel_uxa_profiler_runtime_TargetProfiling_profUserEvent"));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The agent's server thread listens soon after installation.
    bool connected = false;
    for (int attempt = 0; attempt < 100 && !connected; attempt++) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      connected = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      if (!connected) {
        ::close(fd);
        fd = -1;
        usleep(20000);
      }
    }
    if (!connected) return false;
    send(request(14));
    reader = std::thread([this] { drain(); });
    return userEvent != nullptr;
  }
  void send(const std::vector<uint8_t>& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Reads packets; counts user records (type 100) of trace-data packets.
  void drain() {
    std::vector<uint8_t> buffer;
    readUntilStopped(fd, stop, [&](const uint8_t* chunk, size_t got) {
      buffer.insert(buffer.end(), chunk, chunk + got);
      size_t at = 0;
      while (buffer.size() - at >= 12) {
        const uint8_t* h = &buffer[at];
        bool trace = h[0] == 5 && h[1] == 0;
        uint32_t length = trace ? (h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24)
                                : (uint32_t(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7]);
        if (buffer.size() - at < 12 + length) break;
        if (trace)
          for (uint32_t r = 0; r + 24 <= length; r += 24)
            if (h[12 + r] == 100 && h[13 + r] == 0) userRecords++;
        at += 12 + length;
      }
      buffer.erase(buffer.begin(), buffer.begin() + at);
    });
  }
  void close() {
    if (vm) {
      k5sim_shutdown(vm, 0);
      k5sim_destroyVM(vm);
      vm = nullptr;
    }
    stop = true;
    if (reader.joinable()) reader.join();
    if (fd >= 0) ::close(fd);
  }
};

uint16_t nextPort() {
  static uint16_t port = static_cast<uint16_t>(30000 + getpid() % 1000 * 20);
  return port += 2;
}

// Opens the session on a fresh port; when it does not open, the run is marked failed.
bool openSession(Session* session, benchmark::State& state) {
  if (session->open(nextPort())) return true;
  state.SkipWithError("no analyzer session");
  session->close();
  return false;
}

void BM_UserEvent(benchmark::State& state) {
  Session session;
  if (!openSession(&session, state)) return;
  if (state.range(0) == 1) session.send(startRequest(false, 0));
  if (state.range(0) == 2) session.send(startRequest(true, 24 * 4096));
  usleep(200000);
  JNIEnv* env = reinterpret_cast<JNIEnv*>(session.vm->mainThread);
  for (auto _ : state) session.userEvent(env, nullptr, 100);
  state.SetItemsProcessed(state.iterations());
  session.close();
}
BENCHMARK(BM_UserEvent)->Arg(0)->Arg(1)->Arg(2);

void BM_RecordsToHost(benchmark::State& state) {
  Session session;
  if (!openSession(&session, state)) return;
  session.send(startRequest(false, 0));
  usleep(200000);
  JNIEnv* env = reinterpret_cast<JNIEnv*>(session.vm->mainThread);
  const int kBatch = 10000;
  uint64_t delivered = 0;
  for (auto _ : state) {
    uint64_t before = session.userRecords;
    for (int i = 0; i < kBatch; i++) session.userEvent(env, nullptr, 100);
    session.send(request(7));  // the last partial buffer
    while (session.userRecords - before < kBatch) std::this_thread::yield();
    delivered += kBatch;
  }
  state.SetItemsProcessed(int64_t(delivered));
  session.close();
}
BENCHMARK(BM_RecordsToHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records, already packed in 1400-byte packets, written straight to a loopback
// socket and read back: what the wire allows.
void BM_LoopbackBaseline(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  int writer = socket(AF_INET, SOCK_STREAM, 0);
  connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int readerFd = accept(listener, nullptr, nullptr);
  std::atomic<uint64_t> bytes{0};
  std::atomic<bool> stop{false};
  std::thread reader(
      [&] { readUntilStopped(readerFd, stop, [&](const uint8_t*, size_t got) { bytes += uint64_t(got); }); });
  const int kBatch = 10000;
  const int kPerPacket = (1400 - 12) / 24;
  std::vector<uint8_t> packet(12 + kPerPacket * 24, 0);
  uint64_t delivered = 0;
  for (auto _ : state) {
    uint64_t target = bytes + uint64_t(kBatch / kPerPacket) * packet.size();
    for (int i = 0; i < kBatch / kPerPacket; i++) send(writer, packet.data(), packet.size(), MSG_NOSIGNAL);
    while (bytes < target) std::this_thread::yield();
    delivered += uint64_t(kBatch / kPerPacket) * kPerPacket;
  }
  state.SetItemsProcessed(int64_t(delivered));
  stop = true;
  reader.join();
  close(writer);
  close(readerFd);
  close(listener);
}
BENCHMARK(BM_LoopbackBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
