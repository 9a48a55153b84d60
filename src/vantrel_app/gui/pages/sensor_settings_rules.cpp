// Value tables and limits of the Curves page, paging of the fitness log.
#include "vantrel/gui/sensor_settings_rules.h"

#include <algorithm>
#include <cmath>

#include "vantrel/common/enums.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::gui {

// The gamepad button names are literals, so their views end in a NUL.
const char* const kSprintButtonNames[kSprintButtonCount] = {
    kGamepadButtonNames[0].data(), kGamepadButtonNames[1].data(), kGamepadButtonNames[2].data(),
    kGamepadButtonNames[3].data(), kGamepadButtonNames[4].data(), kGamepadButtonNames[5].data(),
    kGamepadButtonNames[6].data(), kGamepadButtonNames[7].data()};

// Maps a stored sprint button code to its combo row through QV_API::SprintButtonIndex; a negative
// result, meaning a code with no row, shows as the LS_L3 row, so the combo always has a valid
// selection.
int SprintButtonComboIndex(int32_t code) {
  const int index = QV_API::SprintButtonIndex(code);
  return index < 0 ? static_cast<int>(GamepadButton::LS_L3) : index;
}

const char* const kReverseModeNames[kReverseModeCount] = {"Full Speed", "Linear Ramp", "Mirrored Curve", "Off"};

// Stored values 0 to 2 keep their index and a stored 4 becomes index 3 ("Off"); ReverseModeValue
// below does the reverse, turning index 3 back into 4.
int ReverseModeIndex(int32_t stored) { return stored > 3 ? stored - 1 : stored; }

int32_t ReverseModeValue(int index) { return index >= 3 ? index + 1 : index; }

// A NaN returns the minimum; a bound below kMinMaxPulses is raised to it, so the clamp's upper
// limit is never below its lower one.
float ClampSliderMaxPulses(float value, float bound) {
  if (std::isnan(value)) return kMinMaxPulses;
  return std::clamp(value, kMinMaxPulses, std::max(kMinMaxPulses, bound));
}

float ClampTypedMaxPulses(float value) {
  if (std::isnan(value)) return kMinMaxPulses;
  return std::clamp(value, kMinMaxPulses, kMaxTypedMaxPulses);
}

int ActivityPageCount(int activities) {
  // Rounds up, and negative counts are treated as zero, so there is always at least one page, even
  // for an empty log.
  return std::max(1, (std::max(activities, 0) + kActivitiesPerPage - 1) / kActivitiesPerPage);
}

// Picks a window of up to five page buttons around the clamped page. With 10 pages (last 9), page
// 2 gives candidate 0, and 4 < 9, so buttons 0 to 4 with end set; page 7 gives candidate 5, and 9
// is not below 9, so buttons 5 to 9 with start set.
PageButtons PageButtonsFor(int page, int pages) {
  const int last = std::max(pages, 1) - 1;
  page = std::clamp(page, 0, last);
  PageButtons b;
  const int candidate = std::max(page - 2, 0);
  if (candidate + 4 < last) {
    b.first = candidate;
    b.last = candidate + 4;
  } else {
    b.first = std::max(last - 4, 0);
    b.last = last;
  }
  b.start = b.first > 0;
  b.end = b.last < last;
  return b;
}

}  // namespace vantrel::gui
