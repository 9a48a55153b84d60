// Calendar rules of the seasonal themes, the title image names and the colour tables.
#include "vantrel/gui/themes.h"

#include <cstdlib>

namespace vantrel::gui {
namespace {

// These are the integer values of the seasonal setting. Only kThanksgiving to kBirthday have
// holiday colours, and kAutomatic is resolved by date in SelectSeasonalTheme.
enum Seasonal : int {
  kAutomatic = 0, kDefault = 1, kThanksgiving = 2, kHalloween = 3, kChristmas = 4,
  kValentine = 5, kStPatricksDay = 6, kBirthday = 7
};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
long DaysFromCivil(int y, int m, int d) {
  // Years are counted from month 3, so the leap day is the last day of the counting year and
  // months 1 and 2 belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 for negative years turns truncating division into floor division, so era is
  // the 400-year cycle that holds y.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // This is the day within the year that starts in month 3. The month index is m - 3 for months 3
  // to 12 and m + 9 for months 1 and 2. (153 * index + 2) / 5 is the number of days before that
  // month: index 1 gives 155 / 5 = 31, the length of month 3.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The count is 1-based. The first day of month 2 is 31 days after the first of month 1, which
// gives 32.
int DayOfYear(int y, int m, int d) { return static_cast<int>(DaysFromCivil(y, m, d) - DaysFromCivil(y, 1, 1)) + 1; }

// 0 Sunday .. 6 Saturday.
int Weekday(int y, int m, int d) {
  const long days = DaysFromCivil(y, m, d);
  // days % 7 is negative before the epoch, so adding 11 (7 plus the epoch's weekday 4) keeps the
  // sum positive. Day 0 gives 4, and day -1 gives 10 % 7 = 3.
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

ImVec4 WithAlpha(const ImVec4& rgb, float a) { return ImVec4(rgb.x, rgb.y, rgb.z, a); }

// Colours of one holiday: an accent for each of light and dark, dark-theme window and panel bases
// with a tab alpha, and light-theme backgrounds. The light child and popup colours apply only when
// their Set flag is true.
struct Holiday {
  ImVec4 accentDark, accentLight, window, panel;
  float tabAlpha;
  ImVec4 lightWindow;
  bool lightChildSet;
  ImVec4 lightChild;
  bool lightPopupSet;
  ImVec4 lightPopup;
};

const Holiday& HolidayOf(int theme) {
  // Entries follow enum order from kThanksgiving, because the index is theme - kThanksgiving, so
  // theme must lie in kThanksgiving..kBirthday.
  static const Holiday kHolidays[] = {
      // Thanksgiving
      {{0.92f, 0.49f, 0.0f, 1}, {0.92f, 0.49f, 0.0f, 1}, {0.09f, 0.05f, 0.03f, 0.8f}, {0.19f, 0.11f, 0.05f, 1},
       0.3f, {0.99f, 0.93f, 0.89f, 1}, false, {}, false, {}},
      // Halloween
      {{0.91f, 0.46f, 0.13f, 1}, {0.91f, 0.46f, 0.13f, 1}, {0.08f, 0.05f, 0.1f, 1}, {0.2f, 0.12f, 0.24f, 1},
       0.5f, {0.94f, 0.93f, 0.96f, 1}, false, {}, false, {}},
      // Christmas
      {{0.13f, 0.38f, 0.19f, 1}, {0.13f, 0.38f, 0.19f, 1}, {0.23f, 0.04f, 0.04f, 1}, {0.37f, 0.14f, 0.14f, 1},
       0.5f, {0.99f, 0.9f, 0.9f, 1}, true, {1, 1, 1, 1}, false, {}},
      // Valentine
      {{0.79f, 0.25f, 0.43f, 1}, {0.81f, 0.29f, 0.68f, 1}, {0.14f, 0.03f, 0.09f, 0.8f}, {0.23f, 0.07f, 0.14f, 1},
       0.3f, {1, 0.89f, 0.93f, 1}, false, {}, false, {}},
      // St. Patrick's Day
      {{0.77f, 0.55f, 0.0f, 1}, {0.77f, 0.55f, 0.0f, 1}, {0.04f, 0.11f, 0.04f, 1}, {0.11f, 0.18f, 0.09f, 1},
       0.5f, {0.9f, 1, 0.9f, 1}, true, {0.96f, 1, 0.96f, 1}, true, {0.96f, 1, 0.96f, 1}},
      // Birthday
      {{0.77f, 0.55f, 0.0f, 1}, {0.77f, 0.55f, 0.0f, 1}, {0.07f, 0.08f, 0.11f, 1}, {0.09f, 0.14f, 0.16f, 1},
       0.5f, {0.89f, 0.95f, 0.98f, 1}, true, {1, 1, 1, 1}, false, {}},
  };
  return kHolidays[theme - kThanksgiving];
}

}  // namespace

std::time_t BirthdayUnlockTime() {
  // mktime reads these fields as local time. tm_isdst 0 marks it as standard time, and the zeroed
  // hour, minute and second make it local midnight.
  std::tm unlock{};
  unlock.tm_year = 2026 - 1900;
  unlock.tm_mon = 8;
  unlock.tm_mday = 4;
  unlock.tm_isdst = 0;
  return std::mktime(&unlock);
}

bool IsBirthdayUnlocked(std::time_t now) { return now >= BirthdayUnlockTime(); }
bool IsBirthdayUnlocked() { return IsBirthdayUnlocked(std::time(nullptr)); }

CalendarDay LocalDay(std::time_t now) {
  std::tm local{};
  // localtime_r fills a caller-owned tm. tm_year counts from 1900 and tm_mon from 0, which is why
  // they are adjusted below.
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

int SelectSeasonalTheme(int setting, const CalendarDay& today, bool birthdayUnlocked) {
  // A forced birthday theme falls back to the default until it is unlocked. Every other
  // non-automatic setting is returned unchanged.
  if (setting == kBirthday) return birthdayUnlocked ? kBirthday : kDefault;
  if (setting != kAutomatic) return setting;

  const int y = today.year, month = today.month, day = today.day;
  const int d = DayOfYear(y, month, day);
  // The checks run in this order and the first match wins. The Christmas window spans the year
  // end, so it is tested by month and day rather than by day of year.
  if ((month == 12 && day >= 20) || (month == 1 && day <= 3)) return kChristmas;
  if (month == 11) {
    const int w = Weekday(y, 11, 1);
    // The first Thursday is 1 + (11 - w) % 7, and adding 14 gives the third. If the first of the
    // month is a Sunday (w 0), the result is 15 + 4 = 19.
    const int thirdThursday = 15 + ((11 - w) % 7);
    if (std::abs(day - thirdThursday) <= 3) return kThanksgiving;
  }
  // Day-of-year differences let a window cross a month end. Both sides are computed in the same
  // year, so a leap year shifts them alike.
  if (std::abs(d - DayOfYear(y, 10, 31)) <= 4) return kHalloween;
  if (std::abs(d - DayOfYear(y, 2, 14)) <= 3) return kValentine;
  if (std::abs(d - DayOfYear(y, 3, 17)) <= 3) return kStPatricksDay;
  if (birthdayUnlocked && std::abs(d - DayOfYear(y, 9, 6)) <= 2) return kBirthday;
  return kDefault;
}

int SelectSeasonalTheme(int setting) {
  const std::time_t now = std::time(nullptr);
  return SelectSeasonalTheme(setting, LocalDay(now), IsBirthdayUnlocked(now));
}

// Automatic, default and any unknown value all get the default image.
const char* SeasonalTitleImageFile(int resolvedTheme) {
  switch (resolvedTheme) {
    case kThanksgiving: return "thanksgiving_2025_head.png";
    case kHalloween: return "halloween_2025_head.png";
    case kChristmas: return "christmas_2025_head.png";
    case kValentine: return "valentines_2026_head.png";
    case kStPatricksDay: return "stpatricks_2026_head.png";
    case kBirthday: return "birthday_2026_head.png";
    default: return "default_head.png";
  }
}

ThemeColors ThemeColorsFor(int colorTheme, int resolvedSeasonal) {
  ThemeColors out;
  out.light = colorTheme == 1;
  auto& o = out.overrides;
  // Only colorTheme 1 is light. Overrides are applied in list order over Dear ImGui's stock
  // colours, so a later entry for the same colour wins over an earlier one.
  if (out.light) {
    o = {{ImGuiCol_Text, {0, 0, 0, 1}},
         {ImGuiCol_TextDisabled, {0.3f, 0.3f, 0.3f, 1}},
         {ImGuiCol_WindowBg, {0.94f, 0.94f, 0.94f, 1}},
         {ImGuiCol_ChildBg, {0.94f, 0.94f, 0.94f, 1}},
         {ImGuiCol_PopupBg, {1, 1, 1, 1}},
         {ImGuiCol_FrameBg, {1, 1, 1, 1}},
         {ImGuiCol_FrameBgHovered, {0.26f, 0.59f, 0.98f, 0.25f}},
         {ImGuiCol_FrameBgActive, {0.26f, 0.59f, 0.98f, 0.5f}},
         {ImGuiCol_CheckMark, {1, 0, 0, 1}},
         {ImGuiCol_SliderGrab, {0.23f, 0.23f, 0.23f, 0.25f}},
         {ImGuiCol_SliderGrabActive, {0, 0.48f, 1, 1}},
         {ImGuiCol_Button, {0, 0.48f, 1, 1}},
         {ImGuiCol_ButtonHovered, {0.26f, 0.59f, 0.98f, 0.8f}},
         {ImGuiCol_ButtonActive, {0.06f, 0.53f, 0.98f, 1}},
         {ImGuiCol_Header, {0.26f, 0.59f, 0.98f, 0.31f}},
         {ImGuiCol_HeaderHovered, {0.26f, 0.59f, 0.98f, 0.6f}},
         {ImGuiCol_HeaderActive, {0.26f, 0.59f, 0.98f, 0.85f}},
         {ImGuiCol_Tab, {0.76f, 0.8f, 0.84f, 1}},
         {ImGuiCol_TabActive, {0.6f, 0.6f, 0.6f, 1}}};  // TabSelected in newer Dear ImGui
  } else {
    o = {{ImGuiCol_WindowBg, {0.06f, 0.06f, 0.06f, 1}},
         {ImGuiCol_ChildBg, {0.06f, 0.06f, 0.06f, 1}},
         {ImGuiCol_PopupBg, {0.08f, 0.08f, 0.08f, 1}},
         {ImGuiCol_FrameBg, {0.16f, 0.29f, 0.48f, 0.54f}},
         {ImGuiCol_FrameBgHovered, {0.26f, 0.59f, 0.98f, 0.4f}},
         {ImGuiCol_FrameBgActive, {0.26f, 0.59f, 0.98f, 0.67f}},
         {ImGuiCol_CheckMark, {0.26f, 0.59f, 0.98f, 1}},
         {ImGuiCol_SliderGrab, {0.24f, 0.52f, 0.88f, 1}},
         {ImGuiCol_SliderGrabActive, {0.26f, 0.59f, 0.98f, 1}},
         {ImGuiCol_Button, {0.26f, 0.59f, 0.98f, 0.4f}},
         {ImGuiCol_ButtonHovered, {0.26f, 0.59f, 0.98f, 1}},
         {ImGuiCol_ButtonActive, {0.06f, 0.53f, 0.98f, 1}},
         {ImGuiCol_Header, {0.26f, 0.59f, 0.98f, 0.31f}},
         {ImGuiCol_HeaderHovered, {0.26f, 0.59f, 0.98f, 0.8f}},
         {ImGuiCol_HeaderActive, {0.26f, 0.59f, 0.98f, 1}},
         {ImGuiCol_Tab, {0.18f, 0.35f, 0.58f, 0.86f}},
         {ImGuiCol_TabActive, {0.2f, 0.41f, 0.68f, 1}}};
  }
  // This base accent is used when no holiday applies, and it matches the initial accent kept by
  // ApplyColorTheme.
  out.accent = ImVec4(0.2f, 0.4f, 0.85f, 1.0f);
  // This range check also keeps the HolidayOf index in bounds.
  if (resolvedSeasonal < kThanksgiving || resolvedSeasonal > kBirthday) return out;

  const Holiday& h = HolidayOf(resolvedSeasonal);
  const ImVec4 a = out.light ? h.accentLight : h.accentDark;
  out.accent = WithAlpha(a, 1.0f);
  const ImVec4 orange(0.84f, 0.37f, 0.02f, 1.0f);
  // These entries are appended after the base ones, so they replace the base values of the same
  // colours. Active buttons and slider grabs get a fixed orange whatever the holiday.
  o.insert(o.end(), {{ImGuiCol_FrameBgHovered, WithAlpha(a, 0.25f)},
                     {ImGuiCol_FrameBgActive, WithAlpha(a, 0.5f)},
                     {ImGuiCol_ScrollbarGrabHovered, WithAlpha(a, 0.5f)},
                     {ImGuiCol_Button, WithAlpha(a, 1.0f)},
                     {ImGuiCol_ButtonHovered, WithAlpha(a, 0.8f)},
                     {ImGuiCol_Header, WithAlpha(a, 0.31f)},
                     {ImGuiCol_HeaderHovered, WithAlpha(a, 0.6f)},
                     {ImGuiCol_HeaderActive, WithAlpha(a, 0.85f)},
                     {ImGuiCol_TabHovered, WithAlpha(a, 0.8f)},
                     {ImGuiCol_ButtonActive, orange},
                     {ImGuiCol_SliderGrabActive, orange},
                     {ImGuiCol_SliderGrab, {0.23f, 0.23f, 0.23f, 0.25f}}});
  // Light themes only swap backgrounds, taken from the light fields. Dark themes derive
  // backgrounds, frames and tabs from the holiday's panel colour.
  if (out.light) {
    o.push_back({ImGuiCol_WindowBg, h.lightWindow});
    if (h.lightChildSet) o.push_back({ImGuiCol_ChildBg, h.lightChild});
    if (h.lightPopupSet) o.push_back({ImGuiCol_PopupBg, h.lightPopup});
  } else {
    o.insert(o.end(), {{ImGuiCol_WindowBg, h.window},
                       {ImGuiCol_ChildBg, WithAlpha(h.panel, 1.0f)},
                       {ImGuiCol_PopupBg, WithAlpha(h.panel, 1.0f)},
                       {ImGuiCol_FrameBg, WithAlpha(h.panel, 0.8f)},
                       {ImGuiCol_Tab, WithAlpha(h.panel, h.tabAlpha)},
                       {ImGuiCol_TabActive, WithAlpha(h.panel, 1.0f)}});
  }
  return out;
}

}  // namespace vantrel::gui
