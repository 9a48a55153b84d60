// The shared widgets drawn through the headless harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support/gui/imgui_harness.h"
#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

using test_support::ImGuiHarness;

// The toggle's item is one frame height tall and as wide as a track of height times 1.618034, plus
// the inner spacing and the visible label, with the part after ## never drawn.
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

  // The value flips on the frame the button goes down, not on release; holding for three more
  // frames and then releasing must not report a second change.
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

namespace vantrel::gui {
namespace {

using test_support::ImGuiHarness;

// The knob's centre x as drawn: the vertices the switch added in the knob's (text) colour left
// of the label.
struct KnobProbe {
  // Stays 0 until Measure is called.
  float centreX = 0.0f;
  // Only vertices appended since `from` are scanned, and those right of frameRight are skipped, so
  // the label's glyphs, which share the text colour, are left out; if nothing matches, lo stays
  // 1e9 and hi stays -1e9.
  void Measure(int from, float frameRight) {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 knob = ImGui::GetColorU32(ImGuiCol_Text);
    float lo = 1e9f;
    float hi = -1e9f;
    for (int i = from; i < list->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list->VtxBuffer[i];
      if (v.col != knob || v.pos.x > frameRight) continue;
      lo = std::min(lo, v.pos.x);
      hi = std::max(hi, v.pos.x);
    }
    centreX = (lo + hi) * 0.5f;
  }
};

TEST(ToggleSwitch, OnlyTheLastClickedSwitchAnimatesOverATenthOfASecond) {
  ImGuiHarness ui;
  bool clicked = false;
  bool byCode = false;
  KnobProbe clickedKnob;
  KnobProbe codeKnob;
  float left = 0.0f;
  float right = 0.0f;
  // The knob centre rests half a height inside either end of the track; for h = 19, left is at.x +
  // 9.5 and right is at.x + 30.74 - 9.5 = at.x + 21.24. `from` is taken before drawing so only
  // this switch's vertices are measured.
  auto draw = [&](const char* label, bool* value, KnobProbe& probe) {
    const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    StyledToggle(label, value);
    const float h = ImGui::GetFrameHeight();
    left = at.x + h * 0.5f;
    right = at.x + h * 1.618034f - h * 0.5f;
    probe.Measure(from, at.x + h * 1.618034f);
  };
  ui.SetWidgets([&] {
    draw("##clicked", &clicked, clickedKnob);
    draw("##code", &byCode, codeKnob);
  });
  // Both values start false, so the clicked knob rests at the left end.
  EXPECT_NEAR(clickedKnob.centreX, left, 0.5f);

  // At 0.025 s per frame, six frames cover 0.15 s: the knob must never move back, must be more
  // than a pixel short of the right end after 0.05 s, and within half a pixel of it by the sixth
  // frame.
  ui.SetDeltaTime(0.025f);
  ui.MoveTo(ui.Find("##clicked")->Center());
  ImGui::GetIO().MouseDown[0] = true;
  std::vector<float> path;
  for (int frame = 0; frame < 6; ++frame) {
    ui.Frames(1);
    path.push_back(clickedKnob.centreX);
  }
  ImGui::GetIO().MouseDown[0] = false;
  ASSERT_TRUE(clicked);
  for (size_t i = 1; i < path.size(); ++i) EXPECT_GE(path[i], path[i - 1]) << "frame " << i;
  EXPECT_LT(path[2], right - 1.0f) << "still on its way after 0.05 s";
  EXPECT_NEAR(path[5], right, 0.5f) << "across after 0.1 s";

  // Set without a click, so only the clicked switch animates and this knob is expected at the
  // right end after a single frame.
  byCode = true;  // changed by code: jumps
  ui.Frames(1);
  EXPECT_NEAR(codeKnob.centreX, right, 0.5f);
}

// The radius is half the vertical extent of the text-coloured vertices inside twice the height;
// "##r" draws no label, so only the knob matches. For h = 19 the expectation is 9.5 - 1.5 - 0.5 =
// 7.5.
TEST(ToggleSwitch, KnobRadiusIsHalfTheHeightLessTheInset) {
  ImGuiHarness ui;
  bool value = true;
  float radius = 0.0f;
  ui.SetWidgets([&] {
    const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    StyledToggle("##r", &value);
    const float h = ImGui::GetFrameHeight();
    float lo = 1e9f, hi = -1e9f;
    const ImDrawList* list = ImGui::GetWindowDrawList();
    for (int i = from; i < list->VtxBuffer.Size; ++i) {
      if (list->VtxBuffer[i].col != ImGui::GetColorU32(ImGuiCol_Text) || list->VtxBuffer[i].pos.x > at.x + h * 2) continue;
      lo = std::min(lo, list->VtxBuffer[i].pos.y);
      hi = std::max(hi, list->VtxBuffer[i].pos.y);
    }
    radius = (hi - lo) * 0.5f;
  });
  // The solid part of the anti-aliased circle stops half a pixel inside the radius.
  EXPECT_NEAR(radius, ImGui::GetFrameHeight() * 0.5f - 1.5f - 0.5f, 0.6f);
}

// Drawn inside a 160-pixel child so the long text cannot fit; the empty and null calls must draw
// without failing.
TEST(CenteredTextEllipsis, ShortensToWhatFitsAndShowsTheWholeTextOnHover) {
  ImGuiHarness ui;
  const std::string text = "A curve with a rather long name that cannot fit";
  ImVec2 itemMin;
  ImVec2 itemMax;
  float available = 0.0f;
  ui.SetWidgets([&] {
    ImGui::BeginChild("narrow", ImVec2(160.0f, 60.0f));
    available = ImGui::GetContentRegionAvail().x;
    CenteredTextEllipsis(text.c_str());
    itemMin = ImGui::GetItemRectMin();
    itemMax = ImGui::GetItemRectMax();
    CenteredTextEllipsis("Fits");
    CenteredTextEllipsis("");
    CenteredTextEllipsis(nullptr);
    ImGui::EndChild();
  });
  // The first "..." in the frame's drawn text marks where the long text was cut.
  const std::string& shown = ui.FrameText();
  const size_t dots = shown.find("...");
  ASSERT_NE(dots, std::string::npos) << shown;
  const std::string prefix = shown.substr(0, dots);
  // rfind at position 0 is a starts-with check.
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << "the beginning of the text";
  EXPECT_LE(ImGui::CalcTextSize((prefix + "...").c_str()).x, available);
  // One more character plus the dots must overflow, which proves the shown prefix is the longest
  // that fits.
  EXPECT_GT(ImGui::CalcTextSize((prefix + text[prefix.size()] + "...").c_str()).x, available) << "the longest prefix";
  EXPECT_TRUE(ui.ShowsText("Fits"));

  // Hovering the middle of the shortened item shows the whole text in a tooltip.
  ui.MoveTo(ImVec2((itemMin.x + itemMax.x) * 0.5f, (itemMin.y + itemMax.y) * 0.5f));
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText(text)) << "tooltip";
}

// The expected left edge is the start plus half the space left over; for example, 400 available
// and a 50-wide text gives start + 175.
TEST(CenteredText, CentresInTheAvailableWidth) {
  ImGuiHarness ui;
  float left = 0.0f;
  float expected = 0.0f;
  ui.SetWidgets([&] {
    const float start = ImGui::GetCursorScreenPos().x;
    expected = start + (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("Centre").x) * 0.5f;
    CenteredText("Centre", true, false);
    left = ImGui::GetItemRectMin().x;
    CenteredText(nullptr);
  });
  EXPECT_NEAR(left, expected, 1.0f);
}

}  // namespace
}  // namespace vantrel::gui
