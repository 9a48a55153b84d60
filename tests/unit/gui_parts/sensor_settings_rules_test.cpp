/*
 * Tests the small rules behind the settings and fitness log pages: combo indexes for stored sprint
 * and reverse-mode codes, the limits on max pulses, and the paging of the activity log with its
 * window of five numbered buttons.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_support/case_name.h"
#include "vantrel/gui/sensor_settings_rules.h"

namespace vantrel::gui {
namespace {

TEST(CurveTables, SprintButtonCodesRoundTripAndUnknownCodesShowLS) {
  // Stored codes are not combo indexes: 64 maps to entry 0 and 16 to entry 7, while any code
  // outside the table, 0 included, falls back to entry 2.
  EXPECT_EQ(SprintButtonComboIndex(64), 0);
  EXPECT_EQ(SprintButtonComboIndex(16), 7);
  EXPECT_EQ(SprintButtonComboIndex(12345), 2);
  EXPECT_EQ(SprintButtonComboIndex(0), 2);
}

TEST(CurveTables, ReverseModeOffIsStoredAsFour) {
  // Codes 0 to 2 keep their index; stored 4 sits at index 3 and maps back to 4.
  EXPECT_EQ(ReverseModeIndex(0), 0);
  EXPECT_EQ(ReverseModeIndex(2), 2);
  EXPECT_EQ(ReverseModeIndex(4), 3);
  EXPECT_EQ(ReverseModeValue(3), 4);
  EXPECT_EQ(ReverseModeValue(1), 1);
}

TEST(CurveTables, MaxPulsesLimits) {
  // Typed values are held to 0.1..100 with NaN taken as 0.1; the slider form caps at its second
  // argument instead (25 with a cap of 20 gives 20).
  EXPECT_FLOAT_EQ(ClampTypedMaxPulses(150.0f), 100.0f);
  EXPECT_FLOAT_EQ(ClampTypedMaxPulses(0.0f), 0.1f);
  EXPECT_FLOAT_EQ(ClampTypedMaxPulses(NAN), 0.1f);
  EXPECT_FLOAT_EQ(ClampSliderMaxPulses(25.0f, 20.0f), 20.0f);
  EXPECT_FLOAT_EQ(ClampSliderMaxPulses(-3.0f, 20.0f), 0.1f);
}

struct PagingCase {
  const char* name;
  int activities;
  int page;
  int pages, first, last;
  bool start, end;
};

class PagingCases : public testing::TestWithParam<PagingCase> {};

TEST_P(PagingCases, ShowsFiveNumberedButtonsAroundThePage) {
  const PagingCase& c = GetParam();
  // Ten activities per page: 10 is one page, 11 two, 115 twelve, and no activities still one page.
  const int pages = ActivityPageCount(c.activities);
  EXPECT_EQ(pages, c.pages);
  // Pages count from 0; the five buttons centre on the page where room allows (page 5 of 12 shows
  // 3..7) and shift at the ends (page 11 shows 7..11); start and end mark pages hidden beyond the
  // window, and a page past the end shows all of 0..2 with neither flag.
  const PageButtons b = PageButtonsFor(c.page, pages);
  EXPECT_EQ(b.first, c.first);
  EXPECT_EQ(b.last, c.last);
  EXPECT_EQ(b.start, c.start);
  EXPECT_EQ(b.end, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    FitnessLog, PagingCases,
    testing::Values(PagingCase{"no_activities", 0, 0, 1, 0, 0, false, false},
                    PagingCase{"ten_activities", 10, 0, 1, 0, 0, false, false},
                    PagingCase{"eleven_activities", 11, 1, 2, 0, 1, false, false},
                    PagingCase{"twelve_pages_on_page_6", 115, 5, 12, 3, 7, true, true},
                    PagingCase{"twelve_pages_on_page_12", 115, 11, 12, 7, 11, true, false},
                    PagingCase{"twelve_pages_on_page_1", 115, 0, 12, 0, 4, false, true},
                    PagingCase{"page_beyond_the_end", 30, 9, 3, 0, 2, false, false}),
    test_support::CaseName{});

}  // namespace
}  // namespace vantrel::gui
