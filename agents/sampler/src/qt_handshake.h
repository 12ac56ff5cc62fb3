// The greeting a profile client sends before it is given the profiles: 14 bytes, which the
// profiler echoes back. Kept apart from the transport so the check can be exercised alone.
#pragma once

#include <stdint.h>

namespace qt {

constexpr int32_t kHandshakeLength = 14;
extern const char kHandshake[kHandshakeLength + 1];

enum class Greeting { Waiting, Accepted, Refused };

// What the first `have` bytes a client sent make: Waiting while fewer than the greeting's
// length have come, Accepted for the whole greeting, Refused for anything else (including
// more bytes than the greeting has).
Greeting checkGreeting(const uint8_t* got, int32_t have);

}  // namespace qt
