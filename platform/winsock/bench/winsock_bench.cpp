// Bytes through a desktop RFCOMM socket of the simulated air (send -> scripted echo peer ->
// recv), beside the same bytes echoed over a raw Unix-domain socket pair.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "raw_pair.h"
#include "vork/radio_control.h"
#include "ws2bth.h"

namespace {

// The air gets a meter that accepts RFCOMM channel 3 and echoes. btAddr 0x000A3A112233 is the
// address 00:0A:3A:11:22:33 written as one number. INVALID_SOCKET is returned when connect fails.
SOCKET openEcho() {
  VorkRadio_Configure("device 00:0A:3A:11:22:33\nrfcomm 3 accept after 0\necho\n");
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  SOCKADDR_BTH peer = {};
  peer.addressFamily = AF_BTH;
  peer.btAddr = 0x000A3A112233ull;
  peer.port = 3;
  if (connect(s, reinterpret_cast<SOCKADDR*>(&peer), sizeof peer) != 0) return INVALID_SOCKET;
  return s;
}

void BM_WinsockRfcommEcho(benchmark::State& state) {
  size_t length = static_cast<size_t>(state.range(0));
  std::vector<char> data(length, 'x'), back(length);
  SOCKET s = openEcho();
  if (s == INVALID_SOCKET) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    // send runs on its own thread so that the loop below drains the echoed bytes while the write
    // is still going on.
    std::thread writer([&] { send(s, data.data(), static_cast<int>(length), 0); });
    for (size_t got = 0; got < length;) {
      int n = recv(s, back.data() + got, static_cast<int>(length - got), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
  }
  // Counts one direction only. For example, 100 iterations of 64 KiB report 6,553,600 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
  closesocket(s);
}

void BM_RawSocketPairEcho(benchmark::State& state) {
  size_t length = static_cast<size_t>(state.range(0));
  std::vector<char> data(length, 'x'), back(length);
  RawEcho* echo = rawEchoOpen();
  for (auto _ : state) rawEchoRoundTrip(echo, data.data(), back.data(), length);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
  rawEchoClose(echo);
}

}  // namespace

// Arguments of 64 KiB and 1 MiB. UseRealTime reports wall-clock time, which includes the writer
// and echo threads rather than only the main thread's CPU time.
BENCHMARK(BM_WinsockRfcommEcho)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawSocketPairEcho)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK_MAIN();
