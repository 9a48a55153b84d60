// A small plot drawn on Dear ImGui's draw list: fixed axis limits, ticks and labels, lines,
// filled rectangles, vertical lines, tags at the axis edges, and the two draggable items the
// curve editor needs (a point that moves only in y, and a horizontal line). The maths lives in
// plot_math.h. Immediate mode: build one Plot per frame; its destructor ends the plot and
// leaves the cursor below it.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

#include "vantrel/gui/plot_math.h"

namespace vantrel::gui::plot {

struct AxisSetup {
  std::string label;              // empty: no label
  bool tick_labels = true;        // values beside the ticks
  bool grid = true;               // grid lines across the plot at the ticks
  const char* tick_format = "%g"; // printf format of a tick label (one double)
  std::vector<double> ticks;      // empty: nice ticks from the limits
};

struct PlotSetup {
  std::string title;              // empty: no title line
  ImVec2 size{400.0f, 300.0f};    // the whole plot, labels included; x <= 0 takes the available width
  ImVec2 padding{20.0f, 20.0f};   // between the frame and its content (not scaled)
  Range x_limits;
  Range y_limits;
  AxisSetup x;
  AxisSetup y;
  float right_gutter = 0.0f;      // room right of the plot area for y tags
  bool frame = true;              // the frame's background and border
};

class Plot {
 public:
  // Lays the plot out at the cursor and draws its background, grid, ticks and labels.
  Plot(const char* id, const PlotSetup& setup);
  ~Plot();
  Plot(const Plot&) = delete;
  Plot& operator=(const Plot&) = delete;

  const Transform& Map() const { return transform_; }
  ImVec2 ToPixel(double x, double y) const;
  ImDrawList* DrawList() const { return draw_list_; }
  // The plot area's rectangle in screen pixels.
  ImVec2 AreaMin() const;
  ImVec2 AreaMax() const;
  // The whole plot's rectangle.
  ImVec2 FrameMin() const { return frame_min_; }
  ImVec2 FrameMax() const { return frame_max_; }

  // Drawing, clipped to the plot area.
  void Line(const double* xs, const double* ys, int count, ImU32 color, float weight);
  void FilledRect(double x0, double y0, double x1, double y1, ImU32 color);
  void VerticalLine(double x, ImU32 color, float thickness);
  // Text centred on a data position.
  void TextAt(double x, double y, ImU32 color, const char* text);
  // A tag right of the plot area at height y (text may hold line breaks).
  void TagY(double y, ImU32 color, const char* text);
  // A tag at the bottom of the plot area at x.
  void TagX(double x, ImU32 color, const char* text);

  // A horizontal line the user drags up and down. While dragged, y follows the mouse clamped
  // to `clamp`; true in a frame in which y changed. Drawn after the clamp.
  bool DragLineY(const char* id, double* y, ImU32 color, float thickness, Range clamp);
  // A point at (x, *y) that moves only in y, as DragLineY; `radius` in pixels.
  bool DragPointY(const char* id, double x, double* y, ImU32 color, float radius, Range clamp);

 private:
  bool DragHandle(const char* id, ImVec2 min, ImVec2 max, double* y, Range clamp);

  ImDrawList* draw_list_ = nullptr;
  ImVec2 frame_min_;
  ImVec2 frame_max_;
  ImVec2 cursor_start_;
  Transform transform_;
};

// Text turned 90 degrees counter-clockwise, reading upwards, its top-left at `pos` once turned.
void AddVerticalText(ImDrawList* list, ImVec2 pos, ImU32 color, const char* text);

}  // namespace vantrel::gui::plot
