// The pages' common widgets: the animated on/off switch and its styled form, and the centred
// text helpers. HelpMarker needs the help icon and is a member of GUIContext.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace vantrel::gui {

enum ToggleFlags : int32_t {
  ToggleNone = 0,
  ToggleAnimate = 0x1,
  ToggleFrameBorder = 0x8,
  ToggleKnobBorder = 0x10,
  ToggleFrameShadow = 0x20,
  ToggleKnobShadow = 0x40,
  ToggleStateMarks = 0x100,
};

// Nine colours; a colour of (0, 0, 0, 0) takes the Dear ImGui style's.
struct TogglePalette {
  ImVec4 knob{};
  ImVec4 knobHovered{};
  ImVec4 frame{};
  ImVec4 frameHovered{};
  ImVec4 frameBorder{};
  ImVec4 frameShadow{};
  ImVec4 knobBorder{};
  ImVec4 knobShadow{};
  ImVec4 stateMark{};
};

struct ToggleStateConfig {
  float frameBorderThickness = 1.0f;
  float frameShadowThickness = 2.0f;
  float knobBorderThickness = 1.0f;
  float knobShadowThickness = 2.0f;
  const char* label = nullptr;  // state mark text; null is "1" (on) or "0" (off)
  ImVec4 knobInset{1.5f, 1.5f, 1.5f, 1.5f};  // left, top, right, bottom
  ImVec2 knobOffset{0.0f, 0.0f};
  const TogglePalette* palette = nullptr;
};

struct ToggleConfig {
  int32_t flags = ToggleNone;
  int32_t stateMarkStyle = 0;  // 0 texts, 1 glyphs, 2 a dot
  float animationDuration = 0.1f;
  float frameRounding = 1.0f;  // fraction of the height
  float knobRounding = 1.0f;   // 1 round knob, less a rounded rectangle
  float widthRatio = 1.618034f;
  ImVec2 size{0.0f, 0.0f};
  ToggleStateConfig on;
  ToggleStateConfig off;
};

// The switch; true in the frame in which the user flipped *value (on mouse-down).
bool ToggleSwitch(const char* label, bool* value, int32_t flags = ToggleAnimate,
                  ImVec2 size = ImVec2(0.0f, 0.0f));
// The form every page uses: grey track when off, the theme's button colours when on.
bool StyledToggle(const char* label, bool* value);

// The calling thread's switch configuration (as the last ToggleSwitch call left it).
const ToggleConfig& CurrentToggleConfig();

void CenteredText(const char* text, bool dimmed = false, bool pulsing = false);
void CenteredTextEllipsis(const char* text);

}  // namespace vantrel::gui
