// The pace of the tries of a refused group of hooks.
#include <gtest/gtest.h>

#include "vantrel_driver/hook_retry.h"

namespace vantrel::openvr_hooks {
namespace {

using namespace std::chrono_literals;

TEST(HookRetry, PausesDoubleUpToTheLongestAndTheTriesEnd) {
  HookRetryOptions options;
  options.first_delay = 100ms;
  options.longest_delay = 300ms;
  options.max_attempts = 5;
  HookRetry retry(options);
  const HookRetry::Clock::time_point t0{};
  EXPECT_TRUE(retry.Due(t0)) << "the first try is due at once";
  // Refused at t0: next at +100, then +200, then +300 (capped), then given up after the fifth.
  auto at = t0;
  for (const auto pause : {100ms, 200ms, 300ms, 300ms}) {
    ASSERT_TRUE(retry.Refused(at, true));
    EXPECT_FALSE(retry.Due(at + pause - 1ms));
    EXPECT_TRUE(retry.Due(at + pause));
    at += pause;
  }
  EXPECT_FALSE(retry.Refused(at, true));
  EXPECT_TRUE(retry.GaveUp());
  EXPECT_EQ(retry.Attempts(), 5);
  EXPECT_FALSE(retry.Due(at + 1h));
}

TEST(HookRetry, ARefusalThatCannotChangeEndsTheTriesAtOnce) {
  HookRetry retry;
  EXPECT_FALSE(retry.Refused(HookRetry::Clock::time_point{}, false));
  EXPECT_TRUE(retry.GaveUp());
  EXPECT_FALSE(retry.Due(HookRetry::Clock::time_point{} + 1h));
}

}  // namespace
}  // namespace vantrel::openvr_hooks
