// Colour and seasonal themes: the calendar rules that resolve "Automatic", the Birthday unlock,
// the title image of each theme, and the style colours a colour theme and a holiday set.
//
// The date rules take the day and the unlock as arguments so they can be checked for any date;
// the argument-free forms read the system clock and the local time zone.
#pragma once

#include <imgui.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::gui {

// A local calendar day.
struct CalendarDay {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// Local 2026-09-04 00:00:00 with daylight saving time off, in seconds since 1970 (UTC).
std::time_t BirthdayUnlockTime();
// now at or after the unlock time.
bool IsBirthdayUnlocked(std::time_t now);
bool IsBirthdayUnlocked();

// The local day of a time.
CalendarDay LocalDay(std::time_t now);

// The theme a SeasonalTheme setting shows, never Automatic (1..7 for settings 0..7). A setting
// outside 0..7 is returned unchanged, as every non-Automatic one is.
int SelectSeasonalTheme(int setting, const CalendarDay& today, bool birthdayUnlocked);
int SelectSeasonalTheme(int setting);

// The title image file of a resolved theme ("default_head.png" for Default and anything else).
const char* SeasonalTitleImageFile(int resolvedTheme);

// The colours ApplyColorTheme writes over the Dear ImGui preset of the colour theme, in order
// (a later entry for the same colour wins), and the accent colour they imply.
struct ThemeColors {
  bool light = false;  // Dear ImGui's light preset (else dark)
  std::vector<std::pair<ImGuiCol, ImVec4>> overrides;
  ImVec4 accent;
};
ThemeColors ThemeColorsFor(int colorTheme, int resolvedSeasonal);

// The accent colour of the last ApplyColorTheme: (0.2, 0.4, 0.85, 1.0) unless a holiday sets it.
ImVec4 AccentColor();

// Dear ImGui's preset for the colour theme, the overrides of ThemeColorsFor, and the accent
// colour. Needs a current Dear ImGui context.
void ApplyColorTheme(int colorTheme, int resolvedSeasonal);

}  // namespace vantrel::gui
