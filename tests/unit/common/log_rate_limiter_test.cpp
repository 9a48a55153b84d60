/*
 * Tests LogRateLimiter, which passes a message and then holds back repeats of it for one interval,
 * handing back through Allow's out parameter how many were held since the last pass. Times go into
 * Allow directly or come from a clock set with SetClock and read by Now. Reset returns the held
 * count and lets the next message through.
 */
#include <gtest/gtest.h>

#include "vantrel/common/logger.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = LogRateLimiter::Clock;

TEST(LogRateLimiterTest, RepeatsPassOncePerIntervalWithTheCountHeldBack) {
  LogRateLimiter limiter(1000ms);
  const Clock::time_point t0{};
  // Starts at 99 to show that the first pass overwrites it with 0.
  uint64_t held = 99;
  EXPECT_TRUE(limiter.Allow("a", t0, &held));
  EXPECT_EQ(held, 0u);
  // A flood every 10 ms for just under a second is held back.
  int passed = 0;
  for (int i = 1; i < 100; ++i) passed += limiter.Allow("a", t0 + i * 10ms, &held) ? 1 : 0;
  EXPECT_EQ(passed, 0);
  EXPECT_TRUE(limiter.Allow("a", t0 + 1000ms, &held));
  // The 99 calls from 10 ms to 990 ms were held back.
  EXPECT_EQ(held, 99u);
  // Another message passes at once and carries the count of what was held back before it.
  EXPECT_FALSE(limiter.Allow("a", t0 + 1010ms, &held));
  EXPECT_TRUE(limiter.Allow("b", t0 + 1020ms, &held));
  EXPECT_EQ(held, 1u);
  // a passes only 30 ms after its last pass because b came between; b had already taken the held
  // count, so this reports 0.
  EXPECT_TRUE(limiter.Allow("a", t0 + 1030ms, &held));
  EXPECT_EQ(held, 0u);
}

TEST(LogRateLimiterTest, ResetLetsTheNextMessageThroughAndHandsOverTheCount) {
  LogRateLimiter limiter(60s);
  const Clock::time_point t0{};
  uint64_t held = 0;
  EXPECT_FALSE(limiter.Passed());
  EXPECT_TRUE(limiter.Allow("a", t0, &held));
  EXPECT_TRUE(limiter.Passed());
  EXPECT_FALSE(limiter.Allow("a", t0 + 1s, &held));
  EXPECT_FALSE(limiter.Allow("a", t0 + 2s, &held));
  // Reset returns the two held repeats, clears Passed and lets the next Allow through inside the
  // interval.
  EXPECT_EQ(limiter.Reset(), 2u);
  EXPECT_FALSE(limiter.Passed());
  EXPECT_TRUE(limiter.Allow("a", t0 + 3s, &held));
  EXPECT_EQ(held, 0u);
}

TEST(LogRateLimiterTest, NowReadsTheClockGiven) {
  LogRateLimiter limiter(60s);
  Clock::time_point now{};
  limiter.SetClock([&] { return now; });
  uint64_t held = 0;
  EXPECT_TRUE(limiter.Allow("a", limiter.Now(), &held));
  now += 59s;
  EXPECT_FALSE(limiter.Allow("a", limiter.Now(), &held));
  now += 1s;
  // Exactly one interval after the pass is enough, as at 1000 ms above; the held count is the call
  // at 59 s.
  EXPECT_TRUE(limiter.Allow("a", limiter.Now(), &held));
  EXPECT_EQ(held, 1u);
}

}  // namespace
}  // namespace vantrel
