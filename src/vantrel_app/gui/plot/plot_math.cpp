// Data <-> pixel transforms, clamping and tick values of the plot module.
#include "vantrel/gui/plot_math.h"

#include <algorithm>
#include <cmath>

namespace vantrel::gui::plot {

Transform::Transform(Range x, Range y, PixelRect area) : x_(x), y_(y), area_(area) {}

namespace {

// Linear map of v from [a0, a1] to [b0, b1]; an empty source range maps to b0.
double Map(double v, double a0, double a1, double b0, double b1) {
  // A non-finite span, as from an infinite range bound, also returns b0, so no NaN or infinity
  // reaches the caller. Example: v 5 from [0, 10] to [100, 300] gives 100 + 0.5 * 200 = 200.
  const double span = a1 - a0;
  if (span == 0.0 || !std::isfinite(span)) return b0;
  return b0 + (v - a0) / span * (b1 - b0);
}

}  // namespace

float Transform::ToPixelX(double x) const {
  return static_cast<float>(Map(x, x_.min, x_.max, area_.left, area_.right));
}

float Transform::ToPixelY(double y) const {
  // The y range maps min to area_.bottom and max to area_.top, so larger values land nearer the
  // top edge.
  return static_cast<float>(Map(y, y_.min, y_.max, area_.bottom, area_.top));
}

double Transform::ToDataX(float px) const { return Map(px, area_.left, area_.right, x_.min, x_.max); }

double Transform::ToDataY(float py) const { return Map(py, area_.bottom, area_.top, y_.min, y_.max); }

double ClampValue(double value, double lo, double hi) {
  // std::clamp passes NaN through unchanged, so NaN is sent to lo here; lo must not exceed hi.
  if (std::isnan(value)) return lo;
  return std::clamp(value, lo, hi);
}

std::vector<double> NiceTicks(Range range, int max_count) {
  std::vector<double> ticks;
  const double span = range.max - range.min;
  if (!std::isfinite(span) || span <= 0.0) return ticks;
  // Fewer than 2 would make the divisor below zero or negative.
  max_count = std::max(max_count, 2);
  const double raw = span / (max_count - 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  // The step is the smallest of 1, 2 or 5 times the power of ten that reaches raw, else 10 times
  // it. Range [0, 7] with max_count 5 gives raw 1.75 and step 2, so the ticks are 0, 2, 4, 6.
  double step = magnitude * 10.0;
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (magnitude * factor >= raw) {
      step = magnitude * factor;
      break;
    }
  }
  // The 1e-9 slack keeps a min that is a multiple of step, give or take rounding, as the first
  // tick.
  const double first = std::ceil(range.min / step - 1e-9) * step;
  for (int i = 0; i <= max_count + 1; ++i) {
    const double v = first + i * step;
    if (v > range.max + step * 1e-9) break;
    // A tick within rounding of zero is written as an exact 0, so no -0 or 1e-17 label appears.
    ticks.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
  }
  return ticks;
}

}  // namespace vantrel::gui::plot
