// The plot's draggable items through the headless harness: what a drag stores, clamped.
#include <gtest/gtest.h>

#include "test_support/gui/imgui_harness.h"
#include "vantrel/gui/plot.h"

namespace vantrel::gui::plot {
namespace {

using test_support::ImGuiHarness;

// Each frame rebuilds a 600×400 plot with a draggable point at x = 3 and a draggable horizontal
// line, both limited to 0..32767 while the y axis runs from -200 to 32967, so drags can go past
// the limits; the change flags accumulate across frames and transform_ keeps the latest frame's
// mapping.
class PlotDrag : public testing::Test {
 protected:
  void SetUp() override {
    ui_.SetWidgets([this] {
      PlotSetup setup;
      setup.size = ImVec2(600.0f, 400.0f);
      setup.x_limits = {0.0, 6.0};
      setup.y_limits = {-200.0, 32967.0};
      setup.x.label = "Pulses";
      setup.y.label = "Joystick Value";
      Plot p("##plot", setup);
      point_changed_ |= p.DragPointY("##point", 3.0, &point_, IM_COL32(0, 115, 230, 255), 10.0f, {0.0, 32767.0});
      line_changed_ |= p.DragLineY("##line", &line_, IM_COL32(255, 180, 180, 255), 3.0f, {0.0, 32767.0});
      transform_ = p.Map();
    });
  }

  ImGuiHarness ui_;
  double point_ = 10000.0;
  double line_ = 25000.0;
  bool point_changed_ = false;
  bool line_changed_ = false;
  Transform transform_{{0, 1}, {0, 1}, {}};
};

TEST_F(PlotDrag, APointFollowsTheMouseInYOnly) {
  const ImVec2 from = ui_.Find("##point")->Center();
  // The 40 px sideways part of the drag must not move anything; 100 px up raises the value because
  // screen y grows downwards.
  ui_.Drag("##point", ImVec2(40.0f, -100.0f));
  EXPECT_TRUE(point_changed_);
  // Dear ImGui floors the mouse position: within one pixel of where the mouse went.
  const double one_pixel = transform_.ToDataY(0.0f) - transform_.ToDataY(1.0f);
  EXPECT_NEAR(point_, transform_.ToDataY(from.y - 100.0f), one_pixel);
  EXPECT_GT(point_, 10000.0);
}

TEST_F(PlotDrag, APointDraggedBelowTheAxisStoresZero) {
  // 1000 px down goes below the axis, and the stored value is clamped to the lower limit 0.
  ui_.Drag("##point", ImVec2(0.0f, 1000.0f));
  EXPECT_EQ(point_, 0.0);
}

TEST_F(PlotDrag, ALineDraggedAboveTheTopStoresTheMaximum) {
  // Dragging far above the top clamps the line to 32767 and leaves the point untouched.
  ui_.Drag("##line", ImVec2(0.0f, -1000.0f));
  EXPECT_TRUE(line_changed_);
  EXPECT_EQ(line_, 32767.0);
  EXPECT_EQ(point_, 10000.0) << "only the dragged item moves";
}

TEST_F(PlotDrag, AClickWithoutMovingChangesNothing) {
  // A press and release without movement reports no change.
  ui_.Click("##point");
  EXPECT_FALSE(point_changed_);
  EXPECT_EQ(point_, 10000.0);
}

}  // namespace
}  // namespace vantrel::gui::plot
