// The client end of the profiler's listen mode, for the tests that run it on either VM: a
// client with a wrong greeting, and one that greets the profiler and takes all it sends.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "loopback.h"

namespace listenclient {

// Connects (up to attempts times, for a VM that is slow to start) and sends a wrong greeting,
// which the profiler must answer by closing the connection with nothing sent.
inline void expectAWrongGreetingDropped(uint16_t port, int attempts = 1) {
  int wrong = -1;
  for (int attempt = 0; attempt < attempts && wrong < 0; attempt++) wrong = loopback::connectWithRetry(port);
  ASSERT_GE(wrong, 0);
  ASSERT_EQ(write(wrong, "QTPF-Handshak!", 14), 14);
  EXPECT_EQ(loopback::readToEnd(wrong), "");
  close(wrong);
}

// Greets the profiler as its host does, checks that the greeting comes back and answers all
// that is sent after it.
inline std::string greetAndReceive(int s) {
  EXPECT_EQ(write(s, "QTPF-Handshake", 14), 14);
  EXPECT_EQ(loopback::readExactly(s, 14), "QTPF-Handshake");
  return loopback::readToEnd(s);
}

}  // namespace listenclient
