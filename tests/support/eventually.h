// Waiting in tests for something another thread does: the condition is polled every 5 ms for
// about two seconds.
#pragma once

#include <chrono>
#include <thread>

namespace vorktest {

template <typename Condition> bool eventually(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace vorktest
