// Fuzz target: the greeting a profile client sends, arriving in pieces as a socket hands them
// over. The first byte of an input chooses how the rest is cut (piece lengths from 1 to 16);
// each piece is taken only up to what the greeting still lacks, as the profiler reads it, and
// the check must say Waiting while the greeting is short, and Accepted exactly when the bytes
// are the greeting. Lengths outside 0..14 must be refused without reading.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qt_handshake.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qt::Greeting;
  require(qt::checkGreeting(nullptr, -1) == Greeting::Refused);
  require(qt::checkGreeting(nullptr, qt::kHandshakeLength + 1) == Greeting::Refused);
  if (size == 0) return 0;
  uint32_t cut = data[0];
  const uint8_t* rest = data + 1;
  size_t left = size - 1;
  uint8_t got[qt::kHandshakeLength];
  int32_t have = 0;
  Greeting greeting = qt::checkGreeting(got, have);
  while (left > 0 && greeting == Greeting::Waiting) {
    size_t piece = 1 + (cut & 15u);
    cut = cut * 33u + 7u;
    if (piece > left) piece = left;
    size_t room = static_cast<size_t>(qt::kHandshakeLength - have);
    if (piece > room) piece = room;
    std::memcpy(got + have, rest, piece);
    have += static_cast<int32_t>(piece);
    rest += piece;
    left -= piece;
    greeting = qt::checkGreeting(got, have);
    require((greeting == Greeting::Waiting) == (have < qt::kHandshakeLength));
  }
  if (have == qt::kHandshakeLength) {
    bool same = std::memcmp(got, "QTPF-Handshake", qt::kHandshakeLength) == 0;
    require((greeting == Greeting::Accepted) == same);
  }
  return 0;
}
