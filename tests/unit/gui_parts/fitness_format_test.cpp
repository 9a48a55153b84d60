/*
 * Checks the text the fitness views show for distances, durations, speeds, calories and start
 * times, with parameterised tables for distance and duration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "test_support/case_name.h"
#include "vantrel/gui/fitness_format.h"

namespace vantrel::gui {
namespace {

struct DistanceCase {
  const char* name;
  float meters;
  bool metric;
  const char* text;
};

class DistanceCases : public testing::TestWithParam<DistanceCase> {};

// Metric switches from truncated whole metres to kilometres with two decimals at 100 m (99.9 gives
// 99 m, 100 gives 0.10 km); imperial switches from feet to miles at 528 ft, so 160.9 m, about
// 527.9 ft, still reads 527 ft; NaN reads as 0 m.
TEST_P(DistanceCases, ReadsInTheProfilesUnits) {
  EXPECT_EQ(FormatDistance(GetParam().meters, GetParam().metric), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Fitness, DistanceCases,
    testing::Values(DistanceCase{"metres_truncated", 99.9f, true, "99 m"},
                    DistanceCase{"kilometres", 1234.0f, true, "1.23 km"},
                    DistanceCase{"exactly_100_m", 100.0f, true, "0.10 km"},
                    DistanceCase{"feet", 150.0f, false, "492 ft"},
                    DistanceCase{"miles", 1000.0f, false, "0.62 mi"},
                    DistanceCase{"just_below_528_ft", 160.9f, false, "527 ft"},
                    DistanceCase{"zero", 0.0f, true, "0 m"},
                    DistanceCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(), true, "0 m"}),
    test_support::CaseName{});

struct DurationCase {
  const char* name;
  double seconds;
  const char* text;
};

class DurationCases : public testing::TestWithParam<DurationCase> {};

// Seconds are truncated and only the leading units in use appear, but once hours show, minutes and
// seconds follow even at zero; 1e300 seconds still comes out as a finite 2500000000000000h.
TEST_P(DurationCases, ShowsOnlyTheUnitsInUse) { EXPECT_EQ(FormatDuration(GetParam().seconds), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Fitness, DurationCases,
                         testing::Values(DurationCase{"seconds_truncated", 59.9, "59s"},
                                         DurationCase{"hours", 3725.0, "1h 2m 5s"},
                                         DurationCase{"minutes", 125.0, "2m 5s"},
                                         DurationCase{"whole_hour", 3600.0, "1h 0m 0s"},
                                         DurationCase{"zero", 0.0, "0s"},
                                         DurationCase{"huge", 1e300, "2500000000000000h 0m 0s"}),
                         test_support::CaseName{});

TEST(FitnessFormat, SpeedsAndCalories) {
  // Speed is taken in metres per second, 1 m/s being 3.60 km/h or 2.24 mph; calories per minute
  // take a per-second rate, 0.1 × 60 = 6.0.
  EXPECT_EQ(FormatSpeed(1.0f, true), "3.60 km/h");
  EXPECT_EQ(FormatSpeed(1.0f, false), "2.24 mph");
  EXPECT_EQ(FormatCalories(12.345f), "12.3");
  EXPECT_EQ(FormatCaloriesPerMinute(0.1f), "6.0/min");
}

TEST(FitnessFormat, StartTimeOnATwelveHourClock) {
  // The start time is printed in local time, so the zone is pinned to UTC.
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  // Midnight reads 12:00 AM and noon 12:00 PM, and afternoon hours are not zero-padded.
  EXPECT_EQ(FormatActivityTime(0), "Jan 01, 1970, 12:00 AM");
  EXPECT_EQ(FormatActivityTime(1772723220000ULL), "Mar 05, 2026, 3:07 PM");  // 15:07 UTC
  EXPECT_EQ(FormatActivityTime(1772712000000ULL), "Mar 05, 2026, 12:00 PM");  // noon
}

}  // namespace
}  // namespace vantrel::gui
