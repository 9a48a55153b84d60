// Drawing and dragging of the plot module. Layout inside the frame, outside in: padding, title
// on top, x tick labels and x label below, y label and y tick labels on the left, the gutter
// for y tags on the right; what remains is the plot area.
#include "vantrel/gui/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantrel::gui::plot {
namespace {

// Pixel gap between the plot area and its tick labels, its axis labels and the title.
constexpr float kLabelGap = 4.0f;
// Target pixel spacing between y ticks; x ticks use twice this spacing.
constexpr float kYTickSpacingPixels = 50.0f;

// Formats one double with the caller's printf format into a 64-byte buffer, so longer output is
// cut off; the format must take exactly one double.
std::string TickText(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Returns the current style colour with its alpha multiplied by alpha_scale.
ImU32 StyleColor(ImGuiCol idx, float alpha_scale = 1.0f) {
  ImVec4 c = ImGui::GetStyleColorVec4(idx);
  c.w *= alpha_scale;
  return ImGui::GetColorU32(c);
}

}  // namespace

// Relies on AddText appending its vertices to the end of VtxBuffer, so only the vertices from
// index first are turned. For example, a vertex 10 px right of pos in text 50 px wide ends up at
// pos.x, 40 px below pos.y.
void AddVerticalText(ImDrawList* list, ImVec2 pos, ImU32 color, const char* text) {
  const ImVec2 size = ImGui::CalcTextSize(text);
  const int first = list->VtxBuffer.Size;
  // Laid out level at pos (where the clip rectangle keeps it), then turned about pos: (x, y)
  // becomes (y, -x), moved down by the text's width so that it reads upwards from there.
  list->AddText(pos, color, text);
  for (int i = first; i < list->VtxBuffer.Size; ++i) {
    ImDrawVert& v = list->VtxBuffer[i];
    const ImVec2 p(v.pos.x - pos.x, v.pos.y - pos.y);
    v.pos = ImVec2(pos.x + p.y, pos.y + size.x - p.x);
  }
}

// Everything fixed is drawn here: the frame, the area background, the title, the grid, the tick
// labels and the axis labels. Member calls then draw on top of it. The PushID here is popped in
// the destructor, so a Plot must live within one window's drawing and be destroyed before that
// window ends.
Plot::Plot(const char* id, const PlotSetup& setup)
    : transform_(setup.x_limits, setup.y_limits, PixelRect{}) {
  ImGui::PushID(id);
  draw_list_ = ImGui::GetWindowDrawList();
  cursor_start_ = ImGui::GetCursorScreenPos();
  ImVec2 size = setup.size;
  // A width of zero or less means the full available width; the height is always taken as given.
  if (size.x <= 0.0f) size.x = ImGui::GetContentRegionAvail().x;
  frame_min_ = cursor_start_;
  frame_max_ = ImVec2(cursor_start_.x + size.x, cursor_start_.y + size.y);
  const float line = ImGui::GetTextLineHeight();

  float top = frame_min_.y + setup.padding.y;
  float bottom = frame_max_.y - setup.padding.y;
  float left = frame_min_.x + setup.padding.x;
  const float right = frame_max_.x - setup.padding.x - setup.right_gutter;
  // The title, x tick labels and x label each reserve one text line plus a gap; the y label
  // reserves one line height of width, since it is drawn turned.
  if (!setup.title.empty()) top += line + kLabelGap;
  if (setup.x.tick_labels) bottom -= line + kLabelGap;
  if (!setup.x.label.empty()) bottom -= line + kLabelGap;
  if (!setup.y.label.empty()) left += line + kLabelGap;

  // The y tick count comes from the area height, with at least two; for example, 230 px gives 4.
  const int y_count = std::max(2, static_cast<int>((bottom - top) / kYTickSpacingPixels));
  const std::vector<double> y_ticks =
      setup.y.ticks.empty() ? NiceTicks(setup.y_limits, y_count) : setup.y.ticks;
  std::vector<std::string> y_texts;
  float y_label_width = 0.0f;
  if (setup.y.tick_labels) {
    for (const double v : y_ticks) {
      y_texts.push_back(TickText(setup.y.tick_format, v));
      y_label_width = std::max(y_label_width, ImGui::CalcTextSize(y_texts.back().c_str()).x);
    }
    // The area's left edge moves right by the widest y tick text, so every label fits left of the
    // area.
    left += y_label_width + kLabelGap;
  }
  transform_ = Transform(setup.x_limits, setup.y_limits,
                         PixelRect{left, top, std::max(left + 1.0f, right), std::max(top + 1.0f, bottom)});
  const ImVec2 amin = AreaMin();
  const ImVec2 amax = AreaMax();

  if (setup.frame) {
    draw_list_->AddRectFilled(frame_min_, frame_max_, StyleColor(ImGuiCol_FrameBg, 0.5f),
                              ImGui::GetStyle().FrameRounding);
  }
  draw_list_->AddRectFilled(amin, amax, StyleColor(ImGuiCol_WindowBg));
  if (!setup.title.empty()) {
    const float w = ImGui::CalcTextSize(setup.title.c_str()).x;
    draw_list_->AddText(ImVec2((amin.x + amax.x - w) * 0.5f, frame_min_.y + setup.padding.y),
                        StyleColor(ImGuiCol_Text), setup.title.c_str());
  }

  const ImU32 grid = StyleColor(ImGuiCol_Border, 0.35f);
  const ImU32 text = StyleColor(ImGuiCol_Text);
  for (size_t i = 0; i < y_ticks.size(); ++i) {
    const float py = transform_.ToPixelY(y_ticks[i]);
    // Ticks outside the area, with half a pixel of tolerance, are skipped; y_texts is empty when
    // tick labels are off, hence the size check.
    if (py < amin.y - 0.5f || py > amax.y + 0.5f) continue;
    if (setup.y.grid) draw_list_->AddLine(ImVec2(amin.x, py), ImVec2(amax.x, py), grid);
    if (i < y_texts.size()) {
      const ImVec2 ts = ImGui::CalcTextSize(y_texts[i].c_str());
      draw_list_->AddText(ImVec2(amin.x - kLabelGap - ts.x, py - ts.y * 0.5f), text, y_texts[i].c_str());
    }
  }
  // One x tick per 100 px of area width, with at least two; for example, 450 px gives 4.
  const int x_count = std::max(2, static_cast<int>((amax.x - amin.x) / (kYTickSpacingPixels * 2)));
  const std::vector<double> x_ticks =
      setup.x.ticks.empty() ? NiceTicks(setup.x_limits, x_count) : setup.x.ticks;
  // Starts far to the left, so the first visible label is always drawn.
  float last_label_right = -1e9f;
  for (const double v : x_ticks) {
    const float px = transform_.ToPixelX(v);
    if (px < amin.x - 0.5f || px > amax.x + 0.5f) continue;
    if (setup.x.grid) draw_list_->AddLine(ImVec2(px, amin.y), ImVec2(px, amax.y), grid);
    if (setup.x.tick_labels) {
      const std::string t = TickText(setup.x.tick_format, v);
      const ImVec2 ts = ImGui::CalcTextSize(t.c_str());
      const float tx = px - ts.x * 0.5f;
      if (tx < last_label_right + kLabelGap) continue;  // labels never overlap
      draw_list_->AddText(ImVec2(tx, amax.y + kLabelGap), text, t.c_str());
      last_label_right = tx + ts.x;
    }
  }
  if (!setup.x.label.empty()) {
    const float w = ImGui::CalcTextSize(setup.x.label.c_str()).x;
    // The x label goes one line lower when tick labels sit between it and the area.
    const float y = amax.y + kLabelGap + (setup.x.tick_labels ? line + kLabelGap : 0.0f);
    draw_list_->AddText(ImVec2((amin.x + amax.x - w) * 0.5f, y), text, setup.x.label.c_str());
  }
  if (!setup.y.label.empty()) {
    const float w = ImGui::CalcTextSize(setup.y.label.c_str()).x;
    // The turned text spans w pixels downward from its anchor, so starting at the area's middle
    // minus w/2 centres it vertically.
    AddVerticalText(draw_list_, ImVec2(frame_min_.x + setup.padding.x, (amin.y + amax.y - w) * 0.5f), text,
                    setup.y.label.c_str());
  }
  if (setup.frame) draw_list_->AddRect(amin, amax, StyleColor(ImGuiCol_Border));
}

// Puts the cursor back at the plot's start and submits a Dummy the size of the frame, so ImGui's
// layout moves past the plot exactly once however much was drawn.
Plot::~Plot() {
  ImGui::SetCursorScreenPos(cursor_start_);
  ImGui::Dummy(ImVec2(frame_max_.x - frame_min_.x, frame_max_.y - frame_min_.y));
  ImGui::PopID();
}

ImVec2 Plot::AreaMin() const { return ImVec2(transform_.Area().left, transform_.Area().top); }
ImVec2 Plot::AreaMax() const { return ImVec2(transform_.Area().right, transform_.Area().bottom); }

ImVec2 Plot::ToPixel(double x, double y) const { return ImVec2(transform_.ToPixelX(x), transform_.ToPixelY(y)); }

// With fewer than two points nothing is drawn; the polyline is clipped to the plot area.
void Plot::Line(const double* xs, const double* ys, int count, ImU32 color, float weight) {
  if (count < 2) return;
  std::vector<ImVec2> points;
  points.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) points.push_back(ToPixel(xs[i], ys[i]));
  draw_list_->PushClipRect(AreaMin(), AreaMax(), true);
  draw_list_->AddPolyline(points.data(), count, color, ImDrawFlags_None, weight);
  draw_list_->PopClipRect();
}

void Plot::FilledRect(double x0, double y0, double x1, double y1, ImU32 color) {
  const ImVec2 a = ToPixel(x0, y0);
  const ImVec2 b = ToPixel(x1, y1);
  draw_list_->PushClipRect(AreaMin(), AreaMax(), true);
  // The corners are sorted because the y axis flips between data and pixels, so the rectangle is
  // valid whatever order the corners come in.
  draw_list_->AddRectFilled(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)),
                            ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)), color);
  draw_list_->PopClipRect();
}

void Plot::VerticalLine(double x, ImU32 color, float thickness) {
  const float px = transform_.ToPixelX(x);
  draw_list_->PushClipRect(AreaMin(), AreaMax(), true);
  draw_list_->AddLine(ImVec2(px, AreaMin().y), ImVec2(px, AreaMax().y), color, thickness);
  draw_list_->PopClipRect();
}

// Centres the text on the data point without clipping, so it can spill past the area.
void Plot::TextAt(double x, double y, ImU32 color, const char* text) {
  const ImVec2 p = ToPixel(x, y);
  const ImVec2 ts = ImGui::CalcTextSize(text);
  draw_list_->AddText(ImVec2(p.x - ts.x * 0.5f, p.y - ts.y * 0.5f), color, text);
}

namespace {

// A filled tag with dark text, its box `size` placed at `min`.
void DrawTag(ImDrawList* list, ImVec2 min, ImVec2 text_size, ImU32 color, const char* text) {
  const ImVec2 pad(3.0f, 1.0f);
  list->AddRectFilled(min, ImVec2(min.x + text_size.x + 2 * pad.x, min.y + text_size.y + 2 * pad.y), color, 2.0f);
  list->AddText(ImVec2(min.x + pad.x, min.y + pad.y), IM_COL32(0, 0, 0, 255), text);
}

}  // namespace

// Places the tag in the right gutter, 2 px past the area's right edge and centred on y; it is not
// clipped.
void Plot::TagY(double y, ImU32 color, const char* text) {
  const ImVec2 ts = ImGui::CalcTextSize(text);
  const float py = transform_.ToPixelY(y);
  DrawTag(draw_list_, ImVec2(AreaMax().x + 2.0f, py - ts.y * 0.5f - 1.0f), ts, color, text);
}

// Places the tag inside the area along its bottom edge, centred on x.
void Plot::TagX(double x, ImU32 color, const char* text) {
  const ImVec2 ts = ImGui::CalcTextSize(text);
  const float px = transform_.ToPixelX(x);
  DrawTag(draw_list_, ImVec2(px - ts.x * 0.5f - 3.0f, AreaMax().y - ts.y - 3.0f), ts, color, text);
}

// Places an invisible button over [min, max] and, while it is held, moves *y to the data value
// under the mouse, clamped. Returns true only when the value actually changed. The cursor is saved
// and restored, so the handle does not disturb layout; the size is kept at least 1 px because
// ImGui rejects a zero-size button.
bool Plot::DragHandle(const char* id, ImVec2 min, ImVec2 max, double* y, Range clamp) {
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(min);
  ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, max.x - min.x), std::max(1.0f, max.y - min.y)));
  bool changed = false;
  if (ImGui::IsItemActive()) {
    const ImGuiIO& io = ImGui::GetIO();
    // A press without movement leaves the value alone, so a click does not snap it to the mouse.
    if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) {
      const double next = ClampValue(transform_.ToDataY(io.MousePos.y), clamp.min, clamp.max);
      changed = next != *y;
      *y = next;
    }
  }
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
  ImGui::SetCursorScreenPos(keep);
  return changed;
}

bool Plot::DragLineY(const char* id, double* y, ImU32 color, float thickness, Range clamp) {
  const float py = transform_.ToPixelY(*y);
  // The grab band is larger than the line: a thickness of 2 gives max(2, 4) + 4 = 8 px.
  const float grab = std::max(thickness, 4.0f) + 4.0f;
  const bool changed = DragHandle(id, ImVec2(AreaMin().x, py - grab * 0.5f), ImVec2(AreaMax().x, py + grab * 0.5f),
                                  y, clamp);
  // Drawn at the value after the drag, so the line follows the mouse in the same frame.
  const float drawn = transform_.ToPixelY(*y);
  // The clip rectangle reaches thickness pixels past the area, so a line at the top or bottom edge
  // is not cut in half.
  draw_list_->PushClipRect(ImVec2(AreaMin().x, AreaMin().y - thickness), ImVec2(AreaMax().x, AreaMax().y + thickness),
                           true);
  draw_list_->AddLine(ImVec2(AreaMin().x, drawn), ImVec2(AreaMax().x, drawn), color, thickness);
  draw_list_->PopClipRect();
  return changed;
}

// x stays fixed and only y is dragged; the grab square extends radius + 3 px from the point, and
// the dot is drawn at the updated value.
bool Plot::DragPointY(const char* id, double x, double* y, ImU32 color, float radius, Range clamp) {
  const ImVec2 p = ToPixel(x, *y);
  const float grab = radius + 3.0f;
  const bool changed = DragHandle(id, ImVec2(p.x - grab, p.y - grab), ImVec2(p.x + grab, p.y + grab), y, clamp);
  draw_list_->AddCircleFilled(ToPixel(x, *y), radius, color);
  return changed;
}

}  // namespace vantrel::gui::plot
