// Text forms of the fitness values shown on the fitness pages, in metric or imperial units.
// Values that are not finite read as 0; whole-number parts are truncated toward zero.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::gui {

// m/s as "12.34 km/h" or "7.67 mph".
std::string FormatSpeed(float meters_per_second, bool metric);
// Below 100 m "99 m", else "1.23 km"; imperial below 528 ft "492 ft", else "0.62 mi".
std::string FormatDistance(float meters, bool metric);
// Whole seconds: "1h 2m 5s", "2m 5s", "59s".
std::string FormatDuration(double seconds);
// "12.3" (no unit).
std::string FormatCalories(float calories);
// Calories per second as per minute: "4.5/min".
std::string FormatCaloriesPerMinute(float calories_per_second);
// Milliseconds since 1970 in local time: "Mar 05, 2026, 3:07 PM".
std::string FormatActivityTime(uint64_t started_at_ms);

}  // namespace vantrel::gui
