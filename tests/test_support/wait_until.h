// Polling a condition with a bound, for tests that wait on another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace vantrel::test_support {

// True as soon as `condition()` holds, false when it still does not after `limit`. A costly
// condition (a window capture) is asked less often than every `interval`.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30),
               std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace vantrel::test_support
