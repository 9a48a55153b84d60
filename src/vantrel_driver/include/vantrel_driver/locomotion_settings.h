// The driver's mirror of the locomotion settings, refreshed from the configuration record.
#pragma once

#include <cstdint>

namespace vantrel::virtual_controller {

// Nine continuous settings (the floats: a change keeps the overrides) and eleven discrete ones
// (a change clears all overrides once).
struct LocomotionSettings {
  int movement_mode = 1;  // MovementMode
  bool suppress_joystick_forward = false;
  bool roll_head_to_strafe = false;
  float min_head_roll = 10.0f;  // degrees
  float max_head_roll = 45.0f;  // degrees
  bool turn_head_to_yaw = false;
  float min_head_turn_yaw = 10.0f;  // degrees
  float max_head_turn_yaw = 45.0f;  // degrees
  float min_head_turn_joystick = 0.0f;
  float max_head_turn_joystick = 1.0f;
  bool joystick_enables_turn = false;
  bool use_head_turn_speed_multiplier = false;
  float head_turn_speed_multiplier = 1.0f;
  bool use_directional_joystick_scales = false;
  float forward_back_directional_scale = 1.0f;
  float left_right_directional_scale = 1.0f;
  int32_t joystick_hand = 1;  // controller role: 1 left, 2 right
  bool trackpad = false;
  int32_t sprint_hand = 1;  // controller role
  int sprint_button = 0;    // SprintButton

  // The role that is not the joystick hand.
  int32_t OtherHand() const { return joystick_hand == 2 ? 1 : 2; }
};

// True when any of the eleven discrete settings differs.
bool DiscreteSettingsDiffer(const LocomotionSettings& a, const LocomotionSettings& b);
// Copies the nine continuous settings / the eleven discrete settings from `from` into `to`.
void CopyContinuousSettings(const LocomotionSettings& from, LocomotionSettings& to);
void CopyDiscreteSettings(const LocomotionSettings& from, LocomotionSettings& to);

}  // namespace vantrel::virtual_controller
