// Polling a condition with a bound, for tests that wait on another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace vantrel::test_support {

// True as soon as `condition()` holds, false when it still does not after `limit`.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vantrel::test_support
