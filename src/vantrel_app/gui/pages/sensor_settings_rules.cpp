// Value tables and limits of the Curves page, paging of the fitness log.
#include "vantrel/gui/sensor_settings_rules.h"

#include <algorithm>
#include <cmath>

namespace vantrel::gui {

const char* const kSprintButtonNames[kSprintButtonCount] = {"LB/L1", "RB/R1", "LS/L3", "RS/R3", "A", "B", "X", "Y"};
namespace {
constexpr int32_t kSprintButtonCodes[kSprintButtonCount] = {64, 128, 8192, 16384, 1, 2, 8, 16};
constexpr int kUnknownSprintButtonIndex = 2;
}  // namespace

int SprintButtonIndex(int32_t code) {
  const auto* end = kSprintButtonCodes + kSprintButtonCount;
  const auto* found = std::find(kSprintButtonCodes, end, code);
  return found == end ? kUnknownSprintButtonIndex : static_cast<int>(found - kSprintButtonCodes);
}

int32_t SprintButtonCode(int index) {
  return index >= 0 && index < kSprintButtonCount ? kSprintButtonCodes[index] : 0;
}

const char* const kReverseModeNames[kReverseModeCount] = {"Full Speed", "Linear Ramp", "Mirrored Curve", "Off"};

int ReverseModeIndex(int32_t stored) { return stored > 3 ? stored - 1 : stored; }

int32_t ReverseModeValue(int index) { return index >= 3 ? index + 1 : index; }

float ClampSliderMaxPulses(float value, float bound) {
  if (std::isnan(value)) return kMinMaxPulses;
  return std::clamp(value, kMinMaxPulses, std::max(kMinMaxPulses, bound));
}

float ClampTypedMaxPulses(float value) {
  if (std::isnan(value)) return kMinMaxPulses;
  return std::clamp(value, kMinMaxPulses, kMaxTypedMaxPulses);
}

int ActivityPageCount(int activities) {
  return std::max(1, (std::max(activities, 0) + kActivitiesPerPage - 1) / kActivitiesPerPage);
}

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
