// Text forms of speeds, distances, durations, calories and start times on the fitness pages.
#include "vantrel/gui/fitness_format.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace vantrel::gui {
namespace {

constexpr double kKmhPerMps = 3.6;
constexpr double kMphPerMps = 2.23694;
constexpr double kFeetPerMeter = 3.28084;
constexpr double kFeetPerMile = 5280.0;

// NaN and infinity are treated as 0.
double Finite(double v) { return std::isfinite(v) ? v : 0.0; }

// Truncation toward zero that stays defined for values beyond the integer range.
long long Whole(double v) {
  v = Finite(v);
  // 9e18 is below the largest long long, which is about 9.22e18, so the clamped cast stays
  // defined.
  constexpr double kLimit = 9.0e18;
  if (v >= kLimit) return static_cast<long long>(kLimit);
  if (v <= -kLimit) return -static_cast<long long>(kLimit);
  return static_cast<long long>(v);
}

}  // namespace

std::string FormatSpeed(float meters_per_second, bool metric) {
  const double v = Finite(meters_per_second);
  return metric ? fmt::format("{:.2f} km/h", v * kKmhPerMps) : fmt::format("{:.2f} mph", v * kMphPerMps);
}

std::string FormatDistance(float meters, bool metric) {
  const double m = Finite(meters);
  if (metric) {
    // Below 100 m, whole meters are shown truncated, so 99.9 shows as "99 m" and 100 shows as
    // "0.10 km".
    if (m < 100.0) return fmt::format("{} m", Whole(m));
    return fmt::format("{:.2f} km", m * 0.001);
  }
  const double feet = m * kFeetPerMeter;
  // 528 ft is a tenth of a mile. Below that, whole feet are shown.
  if (feet < 528.0) return fmt::format("{} ft", Whole(feet));
  return fmt::format("{:.2f} mi", feet / kFeetPerMile);
}

std::string FormatDuration(double seconds) {
  // For example, 3725 s gives "1h 2m 5s". Negative input gives negative parts.
  const long long total = Whole(seconds);
  const long long hours = total / 3600;
  const long long minutes = (total % 3600) / 60;
  const long long secs = total % 60;
  if (hours != 0) return fmt::format("{}h {}m {}s", hours, minutes, secs);
  if (minutes != 0) return fmt::format("{}m {}s", minutes, secs);
  return fmt::format("{}s", secs);
}

std::string FormatCalories(float calories) { return fmt::format("{:.1f}", Finite(calories)); }

std::string FormatCaloriesPerMinute(float calories_per_second) {
  // The per-second rate is scaled to a per-minute rate.
  return fmt::format("{:.1f}/min", Finite(calories_per_second) * 60.0);
}

std::string FormatActivityTime(uint64_t started_at_ms) {
  const auto seconds = static_cast<std::time_t>(started_at_ms / 1000);
  std::tm local{};
  // Conversion failure returns "?".
  if (localtime_r(&seconds, &local) == nullptr) return "?";
  char date[64];
  char minutes[8];
  if (std::strftime(date, sizeof date, "%b %d, %Y, ", &local) == 0) return "?";
  std::strftime(minutes, sizeof minutes, "%M", &local);
  // Hour 0 shows as 12 AM and hour 13 as 1 PM, so 13:05 reads "1:05 PM".
  const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return fmt::format("{}{}:{} {}", date, hour12, minutes, local.tm_hour < 12 ? "AM" : "PM");
}

}  // namespace vantrel::gui
