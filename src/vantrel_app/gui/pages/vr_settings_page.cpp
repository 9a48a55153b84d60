// The "VR Settings" tab: the three outputs with their presets and missing-counterpart warnings,
// the playspace height offset, and the locomotion settings the driver applies.
#include <array>
#include <utility>

#include "pages/vr_settings_texts.h"
#include "vantrel/common/config_data.h"
#include "vantrel/common/enums.h"
#include "vantrel/gui/gui_context.h"
#include "vantrel/gui/page_widgets.h"
#include "vantrel/gui/vr_settings_rules.h"
#include "vantrel/gui/widgets.h"

namespace vantrel::gui {
namespace {

namespace texts = vr_settings_texts;

// Builds the char pointer array ImGui::Combo needs from a table of string_views; this relies on
// each view pointing at a NUL-terminated literal.
template <size_t N>
std::array<const char*, N> Items(const std::array<std::string_view, N>& names) {
  std::array<const char*, N> items{};
  for (size_t i = 0; i < N; ++i) items[i] = names[i].data();  // the name tables are literals
  return items;
}

// A combo over `items` bound to an int; a stored value outside the list shows no preview.
template <size_t N>
void IntCombo(const char* label, int& value, const std::array<const char*, N>& items, float width) {
  ImGui::SetNextItemWidth(width);
  // The item count comes from the array size N, so the tables and the combo can never disagree on
  // length.
  ImGui::Combo(label, &value, items.data(), static_cast<int>(N));
}

// The Left/Right combo of a hand flag.
void HandCombo(const char* label, bool& rightHand, float width) {
  static constexpr std::array<const char*, 2> kHands{"Left", "Right"};
  // Turns the bool into a combo index and back; if nothing is picked, the flag keeps its value.
  int index = rightHand ? 1 : 0;
  IntCombo(label, index, kHands, width);
  rightHand = index == 1;
}

// Draws a titled separator, with two extra spacings before it when it is not the first section.
void SectionTitle(const char* title, bool leadingSpace) {
  if (leadingSpace) {
    ImGui::Spacing();
    ImGui::Spacing();
  }
  widgets::TextSeparator(title);
  ImGui::Spacing();
}

// A minimum and a maximum slider over [lo, hi], each coupled to the other after its edit.
void MinMaxSliders(const char* minLabel, const char* maxLabel, float& minimum, float& maximum, float lo, float hi,
                   float width) {
  ImGui::SetNextItemWidth(width);
  ImGui::SliderFloat(minLabel, &minimum, lo, hi, "%.1f");
  // Each coupling call runs right after its own slider, so an edit to the minimum already limits
  // the maximum slider drawn next in the same frame.
  CoupleAfterMinimumEdit(minimum, maximum, lo, hi);
  ImGui::SetNextItemWidth(width);
  ImGui::SliderFloat(maxLabel, &maximum, lo, hi, "%.1f");
  CoupleAfterMaximumEdit(minimum, maximum, lo, hi);
}

void Divider() {
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

}  // namespace

// Draws the tab each frame, writing straight into state and config. Controls that depend on the
// SteamVR joystick override are drawn only while it is on.
void GUIContext::DrawVRSettingsTab(config::ConfigData& config, app_state::AppState& state) {
  const float s = dpiScale;
  const float comboWidth = 250.0f * s;
  const float sliderWidth = 500.0f * s;
  // HelpMarker attaches to the item drawn just before it, so each help call must follow its
  // control.
  auto help = [this](const char* text) { HelpMarker(text); };

  DrawUpdateBanner(state);

  // Virtual device: a preset whose switches were changed by hand shows Custom.
  SectionTitle("Virtual Device", false);
  // Consistency is checked before the combo is drawn and the preset is applied right after it, so
  // the combo and the toggles below it see the result in the same frame.
  KeepPresetConsistent(state);
  IntCombo("Virtual Device Mode", state.virtualDeviceMode, Items(kVirtualDeviceModeNames), comboWidth);
  help(texts::kV1);
  ApplyVirtualDevicePreset(state);
  StyledToggle("SteamVR Joystick Override", &state.steamVRJoystickOverride);
  help(texts::kV2);
  StyledToggle("Gamepad Emulation", &state.gamepadEmulation);
  help(texts::kV3);
  StyledToggle("Hide Gamepad Devices", &state.hideGamepadDevices);
  help(texts::kV4);

  // Each warning appears only when its switch is on and the thing it needs is missing; for
  // SteamVR, reconnect_controllers picks the restart text over the not-detected text.
  if (state.steamVRJoystickOverride && !config.is_active) {
    ImGui::TextColored(widgets::kWarningRed, "%s",
                       config.reconnect_controllers ? texts::kSteamVRRestart : texts::kSteamVRMissing);
  }
  if (state.gamepadEmulation && !state.viGEmBusInstalled) {
    ImGui::TextColored(widgets::kWarningRed, "%s", texts::kViGEmBusMissing);
    help(texts::kW1);
  }
  if (state.hideGamepadDevices && !state.hidHideInstalled) {
    ImGui::TextColored(widgets::kWarningRed, "%s", texts::kHidHideMissing);
    help(texts::kW2);
  }
  // The reconnect text and its help follow the hide switch: one asks to reconnect so controllers
  // get hidden, the other so they can be used again.
  if (state.reconnectNeeded) {
    ImGui::TextColored(widgets::kWarningRed, "%s", state.hideGamepadDevices ? texts::kReconnectToHide : texts::kReconnectToUse);
    help(state.hideGamepadDevices ? texts::kW3 : texts::kW4);
  }

  SectionTitle("Playspace", true);
  StyledToggle("Enable Treadmill Height Offset", &config.enable_hmd_offset);
  help(texts::kP1);
  ImGui::SetNextItemWidth(sliderWidth);
  ImGui::SliderFloat("Treadmill Height Offset (meters)", &config.hmd_offset.y, -1.0f, 1.0f, "%.2f");
  // ImGui lets a Ctrl+click typed value go past the slider's -1 to 1 range, so the value is
  // clamped again after the slider.
  config.hmd_offset.y = config::ClampHeightOffset(config.hmd_offset.y);

  // Read after the toggles above were drawn, so a change made this frame already shows or hides
  // the sections below.
  const bool override = state.steamVRJoystickOverride;
  SectionTitle("Movement", true);
  if (override) {
    HandCombo("Smooth Locomotion Hand", config.right_hand_joystick, comboWidth);
    help(texts::kM1);
    IntCombo("Smooth Locomotion Type", config.smooth_locomotion_input_type, Items(kSmoothLocomotionInputTypeNames),
             comboWidth);
    help(texts::kM2);
    HandCombo("Sprint Button Hand", config.right_hand_sprint, comboWidth);
    help(texts::kM3);
    IntCombo("Sprint Button", config.sprint_button, Items(kSprintButtonNames), comboWidth);
    help(texts::kM4);
  }
  IntCombo("Movement Mode", config.movement_mode, Items(kMovementModeNames), comboWidth);
  help(texts::kM5);

  SectionTitle("Advanced", true);
  // Suppress Joystick Forward is disabled in Joystick Direction mode; its help marker sits after
  // EndDisabled so it stays usable.
  ImGui::BeginDisabled(config.movement_mode == static_cast<int>(MovementMode::JoystickDirection));
  StyledToggle("Suppress Joystick Forward", &config.suppress_joystick_forward);
  ImGui::EndDisabled();
  help(texts::kA1);
  // Without the override, the head turn, head strafe and directional scale settings are not drawn
  // at all.
  if (!override) return;

  Divider();
  StyledToggle("Turn Head to Yaw", &config.turn_head_to_yaw);
  help(texts::kA2);
  if (config.turn_head_to_yaw) {
    MinMaxSliders("Head Turn Minimum Activation Angle", "Head Turn Maximum Activation Angle",
                  config.min_head_turn_yaw_deg, config.max_head_turn_yaw_deg, 0.0f, 180.0f, sliderWidth);
    help(texts::kA3);
    MinMaxSliders("Head Turn Minimum Joystick", "Head Turn Maximum Joystick", config.min_head_turn_joystick,
                  config.max_head_turn_joystick, 0.0f, 1.0f, sliderWidth);
    help(texts::kA4);
    StyledToggle("Joystick Activates Turn", &config.joystick_enables_turn);
    help(texts::kA5);
    StyledToggle("Use Speed Multiplier", &config.use_head_turn_speed_multiplier);
    help(texts::kA6);
    ImGui::BeginDisabled(!config.use_head_turn_speed_multiplier);
    ImGui::SetNextItemWidth(sliderWidth);
    ImGui::SliderFloat("Head Turn Speed Factor", &config.head_turn_speed_multiplier, 0.2f, 4.0f, "%.1f");
    // Clamped again after the slider, for the same reason as the height offset: typed values can
    // leave the 0.2 to 4 range.
    config.head_turn_speed_multiplier = ClampHeadTurnSpeedFactor(config.head_turn_speed_multiplier);
    ImGui::EndDisabled();
    help(texts::kA7);
  }

  Divider();
  StyledToggle("Roll Head to Strafe", &config.roll_head_to_strafe);
  help(texts::kA8);
  if (config.roll_head_to_strafe) {
    MinMaxSliders("Head Strafe Minimum Activation Angle", "Head Strafe Maximum Activation Angle",
                  config.min_head_roll_deg, config.max_head_roll_deg, 0.0f, 90.0f, sliderWidth);
    help(texts::kA9);
  }

  Divider();
  StyledToggle("Directional Joystick Scales", &config.use_directional_joystick_scales);
  help(texts::kA10);
  if (config.use_directional_joystick_scales) {
    // Each pair holds a label and a pointer into config, so the slider and the clamp write
    // straight to the matching field.
    for (auto [label, scale] : {std::pair{"Forward / Back Directional Scale", &config.forward_back_directional_scale},
                                std::pair{"Left / Right Directional Scale", &config.left_right_directional_scale}}) {
      ImGui::SetNextItemWidth(sliderWidth);
      ImGui::SliderFloat(label, scale, 0.5f, 1.5f, "%.1f");
      *scale = ClampDirectionalScale(*scale);
    }
  }
}

}  // namespace vantrel::gui
