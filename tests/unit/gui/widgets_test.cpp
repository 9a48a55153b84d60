// The shared widgets drawn through the headless harness.
#include <gtest/gtest.h>

#include <string>

#include "test_support/gui/imgui_harness.h"
#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

using test_support::ImGuiHarness;

TEST(StyledToggle, HasTheFrameHeightAndGoldenWidthAndFlipsOnMouseDown) {
  ImGuiHarness ui;
  bool value = false;
  int flips = 0;
  ui.SetWidgets([&] {
    if (StyledToggle("Gamepad Emulation##emulation", &value)) ++flips;
  });
  const auto* item = ui.Find("##emulation");
  ASSERT_NE(item, nullptr) << ui.ItemsText();
  const float h = ImGui::GetFrameHeight();
  const float labelWidth = ImGui::CalcTextSize("Gamepad Emulation").x;
  EXPECT_FLOAT_EQ(item->rect.GetHeight(), h);
  EXPECT_NEAR(item->rect.GetWidth(), h * 1.618034f + ImGui::GetStyle().ItemInnerSpacing.x + labelWidth, 0.01f);
  EXPECT_TRUE(ui.ShowsText("Gamepad Emulation"));
  EXPECT_FALSE(ui.ShowsText("##emulation"));

  ui.MoveTo(item->Center());
  ImGui::GetIO().MouseDown[0] = true;
  ui.Frames(1);
  EXPECT_TRUE(value) << "flips on mouse-down";
  EXPECT_EQ(flips, 1);
  ui.Frames(3);
  ImGui::GetIO().MouseDown[0] = false;
  ui.Frames(1);
  EXPECT_EQ(flips, 1) << "returns true once";
}

}  // namespace
}  // namespace vantrel::gui
