// The plot module's pure maths: mapping between data units and pixels inside a plot area,
// clamping of dragged values and automatic tick values. No Dear ImGui here, so all of it is
// tested as tables; plot.h draws with it.
#pragma once

#include <vector>

namespace vantrel::gui::plot {

struct Range {
  double min = 0.0;
  double max = 1.0;
};

// A plot area in screen pixels: left/top inclusive, y grows downwards on screen while data y
// grows upwards.
struct PixelRect {
  float left = 0.0f;
  float top = 0.0f;
  float right = 1.0f;
  float bottom = 1.0f;
};

class Transform {
 public:
  // An empty data range (min == max) maps every value to the area's start; an empty pixel
  // range maps every pixel to the range's min. Nothing here divides by zero.
  Transform(Range x, Range y, PixelRect area);

  float ToPixelX(double x) const;
  float ToPixelY(double y) const;
  double ToDataX(float px) const;
  double ToDataY(float py) const;

  const Range& X() const { return x_; }
  const Range& Y() const { return y_; }
  const PixelRect& Area() const { return area_; }

 private:
  Range x_;
  Range y_;
  PixelRect area_;
};

// value clamped to [lo, hi]; a value that is not a number becomes lo.
double ClampValue(double value, double lo, double hi);

// Tick values at a "nice" step (1, 2 or 5 times a power of ten) inside [range.min, range.max],
// at most about `max_count` of them (at least 2 asked for). Empty for an empty or non-finite
// range.
std::vector<double> NiceTicks(Range range, int max_count);

}  // namespace vantrel::gui::plot
