// The client thread's fixed grid of deadlines.
#include <gtest/gtest.h>

#include "vantrel/app/client_thread.h"

namespace vantrel::client_thread {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CycleGridTest, NextDeadlineStaysOnTheGridUntilItFallsBehind) {
  const Clock::time_point t{1s};
  struct Case {
    Clock::duration now_after_previous;
    Clock::duration expected_after_previous;
  };
  for (const Case& c : {
           Case{0ms, 10ms},           // woke on time
           Case{3700us, 10ms},        // work of 3.7 ms: no drift by the work's length
           Case{9999us, 10ms},        // just in time
           Case{10ms, 20ms},          // exactly one period late: a whole period from now
           Case{34ms, 44ms},          // far behind: no burst of catch-up cycles
       }) {
    EXPECT_EQ(NextOnGrid(t, 10ms, t + c.now_after_previous), t + c.expected_after_previous)
        << (c.now_after_previous / 1us) << " us";
  }
  EXPECT_EQ(NextOnGrid(t, 100ms, t + 40ms), t + 100ms);
}

}  // namespace
}  // namespace vantrel::client_thread
