// Builders of the override sets, resolution sets and button combinations that the locomotion
// code hands to the hooks. All are pure: a new set from the arguments and the name tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vantrel_driver/input_sets.h"
#include "vantrel_driver/locomotion_settings.h"

namespace vantrel::virtual_controller {

using openvr_hooks::InputCombo;
using openvr_hooks::OverrideSet;
using openvr_hooks::ResolutionSet;

// Stick component names of a hand (role 1 left, any other value right), in table order.
const std::vector<std::string>& StickNames(int32_t role);
// "/input/" + name + suffix, e.g. ComponentPath("joystick", "/x").
std::string ComponentPath(const std::string& name, const char* suffix);

// Every stick name of the hand gets x, y (scalars) and click, touch (booleans); mode 2
// (JoystickDirection) sends sign(y) on both axes.
OverrideSet BuildJoystickOverride(float x, float y, bool click, bool touch, int movement_mode, int32_t role);
// "trackpad" x, y, force (1 when clicked) and click, touch; touch also when |x| or |y| > 0.1;
// mode 2 sends sign(y) * min(hypot(x, y), 1) on both axes.
OverrideSet BuildTrackpadOverride(float x, float y, bool click, bool touch, int movement_mode);
OverrideSet BuildAButtonOverride(bool pressed);
OverrideSet BuildBButtonOverride(bool pressed);
OverrideSet BuildXButtonOverride(bool pressed);
OverrideSet BuildYButtonOverride(bool pressed);
OverrideSet BuildGripOverride(bool pressed);
OverrideSet BuildTriggerOverride(bool pressed);

ResolutionSet BuildJoystickResolution(int movement_mode, bool x_override_only, bool y_override_only, int32_t role);
ResolutionSet BuildTrackpadResolution(int movement_mode, bool x_override_only, bool y_override_only);

// Both hands: stick (or trackpad) click and trigger held together.
InputCombo BuildCalibrationCombo(bool trackpad);
// The given hand's stick (or trackpad) x pushed sideways.
InputCombo BuildTurnEnableCombo(bool trackpad, int32_t role);

// What one received frame overrides, in delivery order: the sprint set on the sprint hand
// (only when the sprint does not travel as a stick click), the joystick hand's set, the other
// hand's set. x, y: the treadmill joystick after rotation and strafe; turn: head turning. A
// value that is not finite (extreme settings can make one) goes to the game as 0.
std::vector<std::pair<int32_t, OverrideSet>> BuildJoystickOverrides(const LocomotionSettings& settings, float x,
                                                                    float y, bool sprint, bool touch, float turn);

// A frame's first joystick from the channel to its override sets: x and y clamped to the
// stick's range, the head turn from `yaw` (radians) and the treadmill's y, the stick rotated
// into the body's direction (BodyRelative) and strafed; x and y of the payload are changed in
// place. x and y must be finite.
std::vector<std::pair<int32_t, OverrideSet>> JoystickFrameOverrides(const LocomotionSettings& settings, float& x,
                                                                    float& y, bool sprint, bool touch, float yaw,
                                                                    float strafe, bool turn_enabled);

// The resolution sets RunFrame keeps in force: (joystick hand, set), (other hand, set).
std::vector<std::pair<int32_t, ResolutionSet>> BuildResolutions(const LocomotionSettings& settings);

}  // namespace vantrel::virtual_controller
