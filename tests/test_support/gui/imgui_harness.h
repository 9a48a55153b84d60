// ImGuiHarness: runs Dear ImGui frames with no renderer (display size set, fonts built), feeds
// mouse and keyboard through ImGui's IO, and finds the items of the last frame by their label,
// their "##" ID or a path of labels ("Vantrel/Overview"), so tests can click, drag and type
// into the user interface and then check what the configuration, the AppState mirror or the
// data manager received, and which texts the frame drew.
//
// Items and texts are recorded by wrapping ImGui::ItemAdd, the label-to-ID functions and the
// text-drawing functions at link time (tests/CMakeLists.txt: -Wl,--wrap); that sees every
// widget of libimgui.a and of our own code (not ImGui's own windows' title bars).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace vantrel::test_support {

struct HarnessItem {
  ImGuiID id = 0;
  ImRect rect;
  std::string label;  // the label the ID was made from, "##" part included
  ImVec2 Center() const { return rect.GetCenter(); }
};

// A text the frame drew, the style's Text colour it was drawn in, and the screen rectangle it
// covers (wrapped texts: all their lines).
struct DrawnText {
  std::string text;
  ImVec4 colour;
  ImRect rect;
};

class ImGuiHarness {
 public:
  explicit ImGuiHarness(ImVec2 displaySize = ImVec2(970.0f, 725.0f));
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  // The frame the harness runs: `frame` calls ImGui::NewFrame ... ImGui::Render itself (e.g.
  // GUIContext::DrawFrame). Runs it twice now (tab bars lay out in their second frame).
  void SetFrame(std::function<void()> frame);
  // Widgets drawn inside a plain full-size window "Harness"; runs it as SetFrame does.
  void SetWidgets(std::function<void()> widgets);
  // Runs the frame n more times with the current input.
  void Frames(int n = 1);

  // The next frames' time step (seconds), 1/60 at first.
  void SetDeltaTime(float seconds);

  // Items of the last frame. A query is a label ("Save##curve"), the text before "##"
  // ("Save"), the ID part ("##curve"), or such parts joined by '/' from an outer ID scope
  // (tab bar, tab, tree node, PushID) to the item. A whole label is tried first, so labels that
  // hold '/' themselves are found too.
  const HarnessItem* Find(std::string_view query) const;
  bool Exists(std::string_view query) const { return Find(query) != nullptr; }
  // Every label recorded in the last frame (for failure messages).
  std::string ItemsText() const;

  // Input, each over whole frames: move, press and release.
  void MoveTo(ImVec2 position);
  void Click(std::string_view query);
  void ClickAt(ImVec2 position);
  void Drag(std::string_view query, ImVec2 delta);
  // Clicks the item, types the text and presses Enter.
  void Type(std::string_view query, std::string_view text, bool pressEnter = true);
  void PressKey(ImGuiKey key);

  // The texts the last frame drew (labels, texts, tooltips), one a line, "##" parts hidden.
  const std::string& FrameText() const { return frameText_; }
  bool ShowsText(std::string_view text) const { return frameText_.find(text) != std::string::npos; }
  // The last frame's drawn texts with their colours, in drawing order.
  const std::vector<DrawnText>& FrameTexts() const { return frameTexts_; }
  // The colour of the first drawn text holding `text`; null when none.
  const ImVec4* TextColour(std::string_view text) const;

  ImGuiContext* Context() const { return context_; }

 private:
  void RunFrame();
  const HarnessItem* Require(std::string_view query);

  ImGuiContext* context_ = nullptr;
  std::function<void()> frame_;
  std::string frameText_;
  std::vector<DrawnText> frameTexts_;
};

}  // namespace vantrel::test_support
