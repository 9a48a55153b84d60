// Hostile curve share texts: an accepted text holds only values the curves page allows, and the
// curve it gives is shared and imported again to the same fields.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/share_text.h"

using namespace vantrel::data_manager;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int magnets = 1 + data[0] % 8;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  QV_API::CurveData curve{};
  if (!CurveFromShareText(text, &curve, magnets)) return 0;
  if (!IsCurveValid(curve, 0.1f, 100.0f)) std::abort();
  std::string shared;
  if (!CurveToShareText(&curve, &shared, magnets)) std::abort();
  QV_API::CurveData again{};
  // Max pulses keeps six significant digits per magnet, so it may move by a rounding step (and
  // out of the allowed range right at its ends).
  if (!CurveFromShareText(shared, &again, magnets)) {
    if (std::fabs(curve.maxpulses - 0.1f) < 1e-3f || std::fabs(curve.maxpulses - 100.0f) < 1e-2f) return 0;
    std::abort();
  }
  if (again.deadzone != curve.deadzone || again.invertyaxis != curve.invertyaxis || again.y1 != curve.y1 ||
      again.y5 != curve.y5 || again.sprintbutton != curve.sprintbutton || again.reversemode != curve.reversemode ||
      std::fabs(again.maxpulses - curve.maxpulses) > 1e-4f * curve.maxpulses) {
    std::abort();
  }
  return 0;
}
