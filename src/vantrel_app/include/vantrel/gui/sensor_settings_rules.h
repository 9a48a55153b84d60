// The value rules of the Sensor Settings pages that need no frame: the curve page's sprint
// button and reverse-mode tables and its max-pulses limits, and the fitness log's paging.
#pragma once

#include <cstdint>

namespace vantrel::gui {

// Sprint button combo in GamepadButton order ("LB/L1" .. "Y"); codes by QV_API::SprintButtonCode.
inline constexpr int kSprintButtonCount = 8;
extern const char* const kSprintButtonNames[kSprintButtonCount];
// The combo index of a sensor button code; a code not in the table gives 2 ("LS/L3").
int SprintButtonComboIndex(int32_t code);

// Reverse mode combo: "Full Speed" (0), "Linear Ramp" (1), "Mirrored Curve" (2), "Off" (4).
inline constexpr int kReverseModeCount = 4;
extern const char* const kReverseModeNames[kReverseModeCount];
// Stored values above 3 show one lower.
int ReverseModeIndex(int32_t stored);
// An index of 3 or more is stored one higher (3 means "not supported" on the sensor).
int32_t ReverseModeValue(int index);

// Max pulses: the slider keeps 0.1 .. its bound, the typed field 0.1 .. 100.
inline constexpr float kMinMaxPulses = 0.1f;
inline constexpr float kMaxTypedMaxPulses = 100.0f;
float ClampSliderMaxPulses(float value, float bound);
float ClampTypedMaxPulses(float value);

// The fitness log: ten activities a page.
inline constexpr int kActivitiesPerPage = 10;
int ActivityPageCount(int activities);

// The numbered page buttons around `page` (0-based) of `pages`: up to five, from `first` to
// `last`, with "...##start" when first is above page 0 and "...##end" when last is below the
// last page.
struct PageButtons {
  int first = 0;
  int last = 0;
  bool start = false;
  bool end = false;
};
PageButtons PageButtonsFor(int page, int pages);

}  // namespace vantrel::gui
