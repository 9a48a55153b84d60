// Seasonal theme calendar, Birthday unlock and the colour tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "test_support/case_name.h"
#include "vantrel/gui/themes.h"

namespace vantrel::gui {
namespace {

// One row of the seasonal table. A setting of 0 lets the day choose the theme; as the last four
// rows show, any other setting comes back unchanged, except 7 (Birthday), which gives 1 while
// `unlocked` is false.
struct DateCase {
  const char* name;
  CalendarDay day;
  bool unlocked;
  int setting;
  int expected;
};

class SeasonalThemeDates : public testing::TestWithParam<DateCase> {};

// Each row passes its setting, day and unlock flag to SelectSeasonalTheme and expects the theme
// number from the key below.
TEST_P(SeasonalThemeDates, ResolvesTheSettingForTheDay) {
  const DateCase& c = GetParam();
  EXPECT_EQ(SelectSeasonalTheme(c.setting, c.day, c.unlocked), c.expected);
}

// 2 Thanksgiving, 3 Halloween, 4 Christmas, 5 Valentine, 6 St. Patrick's Day, 7 Birthday.
INSTANTIATE_TEST_SUITE_P(
    Automatic, SeasonalThemeDates,
    testing::Values(DateCase{"Dec20", {2025, 12, 20}, false, 0, 4}, DateCase{"Dec19", {2025, 12, 19}, false, 0, 1},
                    DateCase{"Jan3", {2026, 1, 3}, false, 0, 4}, DateCase{"Jan4", {2026, 1, 4}, false, 0, 1},
                    // November 2025: November 1 is a Saturday, the third Thursday the 20th.
                    DateCase{"Nov16_2025", {2025, 11, 16}, false, 0, 1},
                    DateCase{"Nov17_2025", {2025, 11, 17}, false, 0, 2},
                    DateCase{"Nov23_2025", {2025, 11, 23}, false, 0, 2},
                    DateCase{"Nov24_2025", {2025, 11, 24}, false, 0, 1},
                    // November 2026: November 1 is a Sunday, the third Thursday the 19th.
                    DateCase{"Nov22_2026", {2026, 11, 22}, false, 0, 2},
                    DateCase{"Nov23_2026", {2026, 11, 23}, false, 0, 1},
                    DateCase{"Oct26", {2025, 10, 26}, false, 0, 1}, DateCase{"Oct27", {2025, 10, 27}, false, 0, 3},
                    DateCase{"Nov4", {2025, 11, 4}, false, 0, 3}, DateCase{"Nov5", {2025, 11, 5}, false, 0, 1},
                    DateCase{"Feb11", {2026, 2, 11}, false, 0, 5}, DateCase{"Feb18", {2026, 2, 18}, false, 0, 1},
                    DateCase{"Mar20", {2026, 3, 20}, false, 0, 6}, DateCase{"Mar13", {2026, 3, 13}, false, 0, 1},
                    // Leap year: the windows are counted in days of that year.
                    DateCase{"Mar14Leap", {2028, 3, 14}, false, 0, 6},
                    DateCase{"Sep4Unlocked", {2026, 9, 4}, true, 0, 7},
                    DateCase{"Sep8Unlocked", {2026, 9, 8}, true, 0, 7},
                    DateCase{"Sep9Unlocked", {2026, 9, 9}, true, 0, 1},
                    DateCase{"Sep6Locked", {2025, 9, 6}, false, 0, 1},
                    DateCase{"BirthdayLocked", {2026, 9, 3}, false, 7, 1},
                    DateCase{"BirthdayUnlocked", {2026, 9, 4}, true, 7, 7},
                    DateCase{"FixedHalloweenInMay", {2026, 5, 1}, false, 3, 3},
                    DateCase{"DefaultAtChristmas", {2025, 12, 25}, false, 1, 1}),
    test_support::CaseName{});

// Local times of the unlock day, whatever the machine's zone.
std::time_t LocalTime(int year, int month, int day, int hour) {
  // std::tm counts years from 1900 and months from 0, so 2026-09-04 becomes tm_year 126, tm_mon 8;
  // mktime reads the fields as local time.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_isdst = 0;
  return std::mktime(&t);
}

// Checks both sides of the boundary: 23:00 on the 3rd is still locked, midnight on the 4th is
// open, and one second before BirthdayUnlockTime is locked. LocalDay of that time must also fall
// on 4 September 2026.
TEST(BirthdayUnlock, OpensAtLocalMidnightOfSeptemberFourth2026) {
  EXPECT_FALSE(IsBirthdayUnlocked(LocalTime(2026, 9, 3, 23)));
  EXPECT_TRUE(IsBirthdayUnlocked(LocalTime(2026, 9, 4, 0)));
  EXPECT_FALSE(IsBirthdayUnlocked(BirthdayUnlockTime() - 1));
  const CalendarDay day = LocalDay(BirthdayUnlockTime());
  EXPECT_EQ(day.year, 2026);
  EXPECT_EQ(day.month, 9);
  EXPECT_EQ(day.day, 4);
}

// Themes 1, 2, 5, 6 and 7 each name their own header image; a number with no theme, such as 42,
// falls back to the default image.
TEST(TitleImages, OneFilePerResolvedTheme) {
  EXPECT_STREQ(SeasonalTitleImageFile(1), "default_head.png");
  EXPECT_STREQ(SeasonalTitleImageFile(2), "thanksgiving_2025_head.png");
  EXPECT_STREQ(SeasonalTitleImageFile(5), "valentines_2026_head.png");
  EXPECT_STREQ(SeasonalTitleImageFile(6), "stpatricks_2026_head.png");
  EXPECT_STREQ(SeasonalTitleImageFile(7), "birthday_2026_head.png");
  EXPECT_STREQ(SeasonalTitleImageFile(42), "default_head.png");
}

// The colour a table gives (the last entry for it), or a sentinel when it keeps the preset.
ImVec4 Final(const ThemeColors& colors, ImGuiCol col) {
  // Scans every override and keeps the last match, so a seasonal entry later in the table wins
  // over a base entry for the same colour. If nothing matches, all four components stay -1, which
  // the tests read as "the preset's colour is kept".
  ImVec4 out(-1, -1, -1, -1);
  for (const auto& [c, v] : colors.overrides) {
    if (c == col) out = v;
  }
  return out;
}

// EXPECT_FLOAT_EQ compares each component within a few units in the last place, so literals such
// as 0.81f match exactly what the tables hold.
void ExpectColor(const ImVec4& got, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(got.x, r);
  EXPECT_FLOAT_EQ(got.y, g);
  EXPECT_FLOAT_EQ(got.z, b);
  EXPECT_FLOAT_EQ(got.w, a);
}

// Colour theme 1 is light and seasonal theme 5 is Valentine. Button and accent share the Valentine
// pink, and WindowBg is tinted. ChildBg keeps the light base grey because Valentine adds no entry
// for it.
TEST(ThemeColorTables, LightValentineUsesTheLightAccentAndBackground) {
  const ThemeColors c = ThemeColorsFor(1, 5);
  EXPECT_TRUE(c.light);
  ExpectColor(Final(c, ImGuiCol_Button), 0.81f, 0.29f, 0.68f, 1);
  ExpectColor(Final(c, ImGuiCol_WindowBg), 1, 0.89f, 0.93f, 1);
  ExpectColor(Final(c, ImGuiCol_ChildBg), 0.94f, 0.94f, 0.94f, 1);  // base
  ExpectColor(c.accent, 0.81f, 0.29f, 0.68f, 1);
}

// Dark (0) with Thanksgiving (2). The same brown appears at different alphas: 1 on popups, 0.8 on
// frames and 0.3 on tabs. Windows take their own darker shade at 0.8.
TEST(ThemeColorTables, DarkHolidayColoursPanelsAndTabs) {
  const ThemeColors c = ThemeColorsFor(0, 2);
  EXPECT_FALSE(c.light);
  ExpectColor(Final(c, ImGuiCol_WindowBg), 0.09f, 0.05f, 0.03f, 0.8f);
  ExpectColor(Final(c, ImGuiCol_PopupBg), 0.19f, 0.11f, 0.05f, 1);
  ExpectColor(Final(c, ImGuiCol_FrameBg), 0.19f, 0.11f, 0.05f, 0.8f);
  ExpectColor(Final(c, ImGuiCol_Tab), 0.19f, 0.11f, 0.05f, 0.3f);
  ExpectColor(Final(c, ImGuiCol_SliderGrabActive), 0.84f, 0.37f, 0.02f, 1);
  ExpectColor(Final(c, ImGuiCol_HeaderActive), 0.92f, 0.49f, 0.0f, 0.85f);
}

// Seasonal 0 and 8 are not themes with a table, so they draw like 1, the default. The dark base
// table sets Button but not Text, so Text keeps the preset colour; the accent stays blue.
TEST(ThemeColorTables, DefaultKeepsTheBaseTableAndTheBlueAccent) {
  for (int seasonal : {0, 1, 8}) {
    const ThemeColors dark = ThemeColorsFor(0, seasonal);
    ExpectColor(Final(dark, ImGuiCol_Button), 0.26f, 0.59f, 0.98f, 0.4f);
    ExpectColor(Final(dark, ImGuiCol_Text), -1, -1, -1, -1);  // preset
    ExpectColor(dark.accent, 0.2f, 0.4f, 0.85f, 1);
  }
  // The light base table does write Text (black) and TabActive (grey), unlike the dark one.
  const ThemeColors light = ThemeColorsFor(1, 1);
  ExpectColor(Final(light, ImGuiCol_Text), 0, 0, 0, 1);
  ExpectColor(Final(light, ImGuiCol_TabActive), 0.6f, 0.6f, 0.6f, 1);
  // An unknown colour theme value draws dark.
  EXPECT_FALSE(ThemeColorsFor(7, 1).light);
}

}  // namespace
}  // namespace vantrel::gui

namespace vantrel::gui {
namespace {

// ApplyColorTheme writes into ImGui::GetStyle(), so it needs a current ImGui context; the test
// creates one and destroys it at the end.
TEST(ApplyColorTheme, WritesPresetOverridesAndAccent) {
  ImGuiContext* context = ImGui::CreateContext();
  ApplyColorTheme(1, 5);  // light Valentine
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Button].z, 0.68f);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].y, 0.89f);
  EXPECT_FLOAT_EQ(AccentColor().x, 0.81f);

  // The second call rebuilds the style from the dark preset. No Valentine colour survives: Text
  // matches a fresh StyleColorsDark, WindowBg takes the dark base 0.06, and the accent is blue
  // again.
  ApplyColorTheme(0, 1);  // back to dark default: the preset again under the base table
  // A separate style filled by StyleColorsDark, used only as the reference for colours the tables
  // leave alone.
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Text].x, dark.Colors[ImGuiCol_Text].x);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].x, 0.06f);
  EXPECT_FLOAT_EQ(AccentColor().z, 0.85f);
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace vantrel::gui
