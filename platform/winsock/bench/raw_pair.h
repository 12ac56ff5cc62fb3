// The baseline of the Winsock benchmark: a raw Unix-domain stream socket pair whose far end a
// thread echoes (kept apart because the host's socket calls share their names with Winsock's).
#pragma once

#include <cstddef>

struct RawEcho;
RawEcho* rawEchoOpen();
// Sends the bytes and reads the same number back.
void rawEchoRoundTrip(RawEcho* echo, const char* data, char* back, size_t length);
void rawEchoClose(RawEcho* echo);
