/*
 * Tests the plot's data-to-pixel Transform, the ClampValue applied to dragged values and NiceTicks
 * for axis labels; the transform cases are checked in both directions on one plot, and separate
 * tests cover empty or broken ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support/case_name.h"
#include "vantrel/gui/plot_math.h"

namespace vantrel::gui::plot {
namespace {

// The curve editor's plot: x from -6 to 6 pulses over 100..700 px, y from -200 to 32967 over
// 500..100 px (data y grows upwards).
Transform CurvePlot() { return Transform({-6.0, 6.0}, {-200.0, 32967.0}, PixelRect{100.0f, 100.0f, 700.0f, 500.0f}); }

// One point given both in data units and in pixels on CurvePlot.
struct PixelCase {
  const char* name;
  double x, y;
  float px, py;
};

class TransformCases : public testing::TestWithParam<PixelCase> {};

TEST_P(TransformCases, MapsDataToPixelsAndBack) {
  const PixelCase& c = GetParam();
  const Transform t = CurvePlot();
  EXPECT_NEAR(t.ToPixelX(c.x), c.px, 1e-3);
  EXPECT_NEAR(t.ToPixelY(c.y), c.py, 1e-3);
  EXPECT_NEAR(t.ToDataX(c.px), c.x, 1e-6);
  // The return to data y gets a looser tolerance because one pixel there spans 33167 / 400, about
  // 83 data units.
  EXPECT_NEAR(t.ToDataY(c.py), c.y, 1e-2);
}

// Worked numbers: x 0 is the middle of 100..700, so 400; y -200 sits at the bottom, 500, and y 0
// lies 200/33167 of the 400 px above it; x -12 is one full range left of -6, 100 - 300 = -200, and
// y -33367 one range below, 500 + 400 = 900, so points outside are not clamped.
INSTANTIATE_TEST_SUITE_P(
    Plot, TransformCases,
    testing::Values(PixelCase{"lower_left_corner", -6.0, -200.0, 100.0f, 500.0f},
                    PixelCase{"upper_right_corner", 6.0, 32967.0, 700.0f, 100.0f},
                    PixelCase{"origin", 0.0, 0.0, 400.0f, 500.0f - 200.0f / 33167.0f * 400.0f},
                    PixelCase{"outside_below_and_left", -12.0, -33367.0, -200.0f, 900.0f},
                    PixelCase{"top_of_joystick_range", 3.0, 32767.0, 550.0f, 100.0f + 200.0f / 33167.0f * 400.0f}),
    test_support::CaseName{});

// Both the x data range 2..2 and the x pixel span 10..10 are empty, so each direction of the x
// mapping meets a zero width.
TEST(Transform, EmptyRangesNeverDivideByZero) {
  const Transform flat({2.0, 2.0}, {0.0, 1.0}, PixelRect{10.0f, 10.0f, 10.0f, 50.0f});
  EXPECT_EQ(flat.ToPixelX(5.0), 10.0f);     // empty data range: the area's start
  EXPECT_EQ(flat.ToDataX(30.0f), 2.0);      // empty pixel range: the range's min
  EXPECT_TRUE(std::isfinite(flat.ToPixelY(0.5)));
}

struct ClampCase {
  const char* name;
  double value, lo, hi, expected;
};

class ClampCases : public testing::TestWithParam<ClampCase> {};

// NaN goes to the lower bound and infinity to the upper, so a dragged value is never stored
// outside lo..hi.
TEST_P(ClampCases, KeepsDraggedValuesInRange) {
  const ClampCase& c = GetParam();
  EXPECT_EQ(ClampValue(c.value, c.lo, c.hi), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Plot, ClampCases,
    testing::Values(ClampCase{"below_zero", -150.5, 0.0, 32767.0, 0.0},
                    ClampCase{"above_top", 32967.0, 0.0, 32767.0, 32767.0},
                    ClampCase{"inside", 1234.5, 0.0, 32767.0, 1234.5},
                    ClampCase{"not_a_number", std::numeric_limits<double>::quiet_NaN(), 0.0, 32767.0, 0.0},
                    ClampCase{"infinite", std::numeric_limits<double>::infinity(), 0.0, 32767.0, 32767.0}),
    test_support::CaseName{});

TEST(NiceTicks, StepsAreOneTwoOrFiveTimesAPowerOfTen) {
  // Worked steps: 10 over 6 ticks gives a step of 2, 33167 over 8 gives 5000 and 0.6 over 4 gives
  // 0.2; ticks are the step's multiples inside the range, so the range starting at -200 gets its
  // first tick at 0.
  EXPECT_EQ(NiceTicks({0.0, 10.0}, 6), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(NiceTicks({-200.0, 32967.0}, 8), (std::vector<double>{0, 5000, 10000, 15000, 20000, 25000, 30000}));
  EXPECT_EQ(NiceTicks({-0.3, 0.3}, 4), (std::vector<double>{-0.2, 0.0, 0.2}));
}

TEST(NiceTicks, EmptyOrBrokenRangesGiveNoTicks) {
  // Equal ends, reversed ends and an infinite end each give an empty list.
  EXPECT_TRUE(NiceTicks({1.0, 1.0}, 5).empty());
  EXPECT_TRUE(NiceTicks({2.0, 1.0}, 5).empty());
  EXPECT_TRUE(NiceTicks({0.0, std::numeric_limits<double>::infinity()}, 5).empty());
  EXPECT_FALSE(NiceTicks({0.0, 1.0}, 0).empty());  // a count below 2 still gives ticks
}

}  // namespace
}  // namespace vantrel::gui::plot
