// The profile client's greeting.
#include "qt_handshake.h"

#include <string.h>

namespace qt {

// The array is one byte longer than the greeting to hold the literal's terminating NUL; only the
// first 14 bytes are compared or echoed.
const char kHandshake[kHandshakeLength + 1] = "QTPF-Handshake";

Greeting checkGreeting(const uint8_t* got, int32_t have) {
  // Negative and over-long counts are refused before `got` is read, so a null buffer is accepted
  // for them.
  if (have < 0 || have > kHandshakeLength) return Greeting::Refused;
  if (have < kHandshakeLength) return Greeting::Waiting;
  return memcmp(got, kHandshake, kHandshakeLength) == 0 ? Greeting::Accepted : Greeting::Refused;
}

}  // namespace qt
