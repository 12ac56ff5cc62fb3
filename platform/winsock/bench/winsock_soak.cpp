// Soak: 10,000 connect / write / read / close cycles of a desktop RFCOMM socket to a scripted
// echo peer. Prints the descriptors, threads and resident memory before and after; fails when
// a cycle fails or descriptors or threads were left behind.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "process_figures.h"
#include "vork/control.h"
#include "vork/radio_control.h"
#include "ws2bth.h"

namespace {

bool cycle() {
  SOCKET s = socket(AF_BTH, SOCK_STREAM, BTHPROTO_RFCOMM);
  if (s == INVALID_SOCKET) return false;
  SOCKADDR_BTH peer = {};
  peer.addressFamily = AF_BTH;
  peer.btAddr = 0x000A3A112233ull;
  peer.port = 3;
  bool ok = connect(s, reinterpret_cast<SOCKADDR*>(&peer), sizeof peer) == 0;
  char data[64], back[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<char>(i);
  ok = ok && send(s, data, sizeof data, 0) == static_cast<int>(sizeof data);
  for (int got = 0; ok && got < static_cast<int>(sizeof back);) {
    int n = recv(s, back + got, static_cast<int>(sizeof back) - got, 0);
    if (n <= 0) ok = false; else got += n;
  }
  closesocket(s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
  char root[] = "/tmp/winsock-soak-XXXXXX";
  if (!mkdtemp(root)) return 2;
  setenv("VORK_DEVICE_ROOT", root, 1);
  setenv("VORK_AIR", (std::string(root) + "/air").c_str(), 1);
  VorkControl_SetDeviceRoot(root);
  VorkRadio_Configure("device 00:0A:3A:11:22:33\nrfcomm 3 accept after 0\necho\n");
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (!cycle()) return 1;  // what the first connect sets up for good is in the first figures
  vorktest::ProcessFigures before = vorktest::processFigures();
  vorktest::printFigures("before", before);
  int failed = 0;
  for (int i = 0; i < cycles; ++i) failed += cycle() ? 0 : 1;
  vorktest::ProcessFigures after = vorktest::processFigures();
  vorktest::printFigures("after", after);
  std::printf("%d cycles, %d failed; resident memory after/before %.3f\n", cycles, failed,
              vorktest::residentRatio(after, before));
  std::string command = "rm -rf '" + std::string(root) + "'";
  (void)std::system(command.c_str());
  return failed == 0 && after.descriptors <= before.descriptors && after.threads <= before.threads ? 0 : 1;
}
