// Bytes through an RFCOMM link of the simulated air (Write -> scripted echo peer -> the port's
// data notification), beside the same bytes echoed over a raw Unix-domain socket pair; and the
// round trip of one byte on each.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "BtSdkCE.h"
#include "vork/radio_control.h"

namespace {

// The same address as the device line in openEcho's script.
BD_ADDR meter = {0x00, 0x0A, 0x3A, 0x11, 0x22, 0x33};

// The stack's threads deliver data and events, and the benchmark thread waits on changed. Both
// sides use lock.
struct EchoPort : CRfCommPort {
  std::mutex lock;
  std::condition_variable changed;
  size_t received = 0;
  bool connected = false;
  void OnDataReceived(void*, UINT16 length) override {
    std::lock_guard<std::mutex> guard(lock);
    received += length;
    changed.notify_all();
  }
  void OnEventReceived(UINT32 event) override {
    if (!(event & PORT_EV_CONNECTED)) return;
    std::lock_guard<std::mutex> guard(lock);
    connected = true;
    changed.notify_all();
  }
  // received is never reset, so callers pass the running total and not a per-iteration count.
  void await(size_t total) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return received >= total; });
  }
};

// Sets up a peer that accepts RFCOMM 3 at once and echoes, then blocks until PORT_EV_CONNECTED
// arrives. The caller closes and deletes the port.
EchoPort* openEcho() {
  VorkRadio_Configure("device 00:0A:3A:11:22:33\nrfcomm 3 accept after 0\necho\n");
  auto* port = new EchoPort;
  port->OpenClient(3, meter, 1000);
  std::unique_lock<std::mutex> guard(port->lock);
  port->changed.wait(guard, [port] { return port->connected; });
  return port;
}

// Offers the bytes until the link took them all.
void writeAll(EchoPort* port, std::vector<uint8_t>& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    UINT16 taken = 0;
    // Write takes a UINT16 length, so 65536 bytes go out as 65535 and then 1.
    UINT16 offer = static_cast<UINT16>(std::min<size_t>(data.size() - sent, 0xFFFF));
    port->Write(data.data() + sent, offer, &taken);
    sent += taken;
    // When the queue is full, the thread yields instead of spinning straight back into Write.
    if (!taken) std::this_thread::yield();
  }
}

void BM_LinkEcho(benchmark::State& state) {
  EchoPort* port = openEcho();
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  size_t total = 0;
  // Each iteration writes the buffer and waits until every byte has come back through
  // OnDataReceived.
  for (auto _ : state) {
    writeAll(port, data);
    total += data.size();
    port->await(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  port->Close();
  delete port;
}
BENCHMARK(BM_LinkEcho)->Arg(1024)->Arg(65536)->UseRealTime();

// A socket pair with an echo thread on the far end.
struct RawEcho {
  int fds[2];
  std::thread echo;
  RawEcho() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    // The echo thread serves fds[1] and writes back each chunk until the whole chunk is written.
    echo = std::thread([this] {
      std::vector<uint8_t> buffer(65536);
      ssize_t n;
      while ((n = ::read(fds[1], buffer.data(), buffer.size())) > 0) {
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::write(fds[1], buffer.data() + done, static_cast<size_t>(n - done));
          if (w <= 0) return;
          done += w;
        }
      }
    });
  }
  ~RawEcho() {
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

void BM_RawSocketEcho(benchmark::State& state) {
  RawEcho raw;
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A), back(data.size());
  size_t total = 0;
  for (auto _ : state) {
    // A reader beside the writer, as the link's own thread is.
    std::thread reader([&] {
      size_t got = 0;
      while (got < back.size()) {
        // Each read lands at the start of back, because only the byte count matters.
        ssize_t n = ::read(raw.fds[0], back.data(), back.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    });
    for (size_t sent = 0; sent < data.size();) {
      ssize_t n = ::write(raw.fds[0], data.data() + sent, data.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    reader.join();
    total += data.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_RawSocketEcho)->Arg(1024)->Arg(65536)->UseRealTime();

void BM_LinkRoundTrip(benchmark::State& state) {
  EchoPort* port = openEcho();
  std::vector<uint8_t> one(1, 42);
  size_t total = 0;
  for (auto _ : state) {
    writeAll(port, one);
    // One byte per iteration; the wait ends when the running total has come back.
    port->await(++total);
  }
  port->Close();
  delete port;
}
BENCHMARK(BM_LinkRoundTrip)->UseRealTime();

void BM_RawRoundTrip(benchmark::State& state) {
  RawEcho raw;
  uint8_t one = 42;
  for (auto _ : state) {
    // The loop stops timing on the first failed write or read.
    if (::write(raw.fds[0], &one, 1) != 1 || ::read(raw.fds[0], &one, 1) != 1) break;
  }
}
BENCHMARK(BM_RawRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
