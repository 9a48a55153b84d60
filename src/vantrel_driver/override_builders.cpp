/*
 * Builds the per-hand maps of component paths that force boolean and scalar input values
 * (OverrideSet), and the maps that say how each path is resolved (ResolutionSet). The maps cover
 * sticks, trackpads, face buttons, grip and trigger. BuildJoystickOverrides turns one frame's
 * movement, sprint and turn into a list of (hand role, OverrideSet) pairs: sprint on its chosen
 * button, movement on the joystick hand and turn on the other hand's x axis. BuildResolutions
 * gives the matching resolutions for the same two hands from the same LocomotionSettings. Each
 * stick value is written under every name in its list.
 */
#include "vantrel_driver/override_builders.h"

#include <algorithm>
#include <cmath>

#include "vantrel/common/enums.h"
#include "vantrel_driver/locomotion_math.h"

namespace vantrel::virtual_controller {
namespace {

using openvr_hooks::InputResolution;

// StickNames picks this list for role 1; every name in it receives identical values.
const std::vector<std::string> kLeftStickNames = {"joystick", "thumbstick", "left_stick", "joystick_left"};
const std::vector<std::string> kRightStickNames = {"joystick", "thumbstick", "right_stick", "joystick_right"};
const std::vector<std::string> kTrackpadNames = {"trackpad"};
const std::vector<std::string> kLeftTriggerNames = {"trigger", "trigger_left", "l2"};
const std::vector<std::string> kRightTriggerNames = {"trigger", "trigger_right", "r2"};

// MovementMode as an int, to compare with the int movement_mode fields.
constexpr int kJoystickDirection = static_cast<int>(MovementMode::JoystickDirection);

// Gives -1, 0 or 1; NaN fails both comparisons and gives 0.
float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Replaces NaN and infinities with 0, so they are not passed on.
float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Digital button: click and touch both follow pressed. For example, FaceButton("a", true) sets
// /input/a/click and /input/a/touch to true.
OverrideSet FaceButton(const char* name, bool pressed) {
  OverrideSet set;
  const std::string base = std::string("/input/") + name;
  set.booleans[base + "/click"] = pressed;
  set.booleans[base + "/touch"] = pressed;
  return set;
}

// Fully pressed or fully released only: value and force are 1 or 0, together with click and touch.
OverrideSet AnalogButton(const char* name, bool pressed) {
  OverrideSet set;
  const std::string base = std::string("/input/") + name;
  set.scalars[base + "/value"] = pressed ? 1.0f : 0.0f;
  set.scalars[base + "/force"] = pressed ? 1.0f : 0.0f;
  set.booleans[base + "/click"] = pressed;
  set.booleans[base + "/touch"] = pressed;
  return set;
}

ResolutionSet StickResolution(const std::vector<std::string>& names, int movement_mode, bool x_override_only,
                              bool y_override_only) {
  // JoystickDirection resolves axes with Product and every other mode with Maximum. An
  // override-only flag replaces this base for its own axis only, while click and touch always use
  // Maximum.
  const InputResolution base =
      movement_mode == kJoystickDirection ? InputResolution::Product : InputResolution::Maximum;
  ResolutionSet set;
  for (const std::string& n : names) {
    set.scalars[ComponentPath(n, "/x")] = x_override_only ? InputResolution::OverrideOnly : base;
    set.scalars[ComponentPath(n, "/y")] = y_override_only ? InputResolution::OverrideOnly : base;
    set.booleans[ComponentPath(n, "/click")] = InputResolution::Maximum;
    set.booleans[ComponentPath(n, "/touch")] = InputResolution::Maximum;
  }
  return set;
}

}  // namespace

// Role 1 gets the left-hand names; any other role, including an invalid one, gets the right-hand
// names.
const std::vector<std::string>& StickNames(int32_t role) { return role == 1 ? kLeftStickNames : kRightStickNames; }

// For example, ComponentPath("thumbstick", "/x") gives "/input/thumbstick/x".
std::string ComponentPath(const std::string& name, const char* suffix) { return "/input/" + name + suffix; }

OverrideSet BuildJoystickOverride(float x, float y, bool click, bool touch, int movement_mode, int32_t role) {
  // In JoystickDirection both axes take the sign of y and the input x is dropped: y = 0.4 gives x
  // = y = 1, y = -0.2 gives -1, and y = 0 gives 0.
  if (movement_mode == kJoystickDirection) x = y = Sign(y);
  OverrideSet set;
  for (const std::string& n : StickNames(role)) {
    set.scalars[ComponentPath(n, "/x")] = x;
    set.scalars[ComponentPath(n, "/y")] = y;
    set.booleans[ComponentPath(n, "/click")] = click;
    set.booleans[ComponentPath(n, "/touch")] = touch;
  }
  return set;
}

OverrideSet BuildTrackpadOverride(float x, float y, bool click, bool touch, int movement_mode) {
  // Touch is forced on once either axis exceeds 0.1 in magnitude, so a moving pad also reports
  // touched.
  touch = touch || std::fabs(x) > 0.1f || std::fabs(y) > 0.1f;
  // In JoystickDirection both axes become sign(y) times the deflection length capped at 1. For
  // example, x = 0.3 and y = -0.4 give a length of 0.5, so x = y = -0.5.
  if (movement_mode == kJoystickDirection) x = y = Sign(y) * std::clamp(std::hypot(x, y), 0.0f, 1.0f);
  OverrideSet set;
  const std::string& n = kTrackpadNames.front();
  set.scalars[ComponentPath(n, "/x")] = x;
  set.scalars[ComponentPath(n, "/y")] = y;
  set.scalars[ComponentPath(n, "/force")] = click ? 1.0f : 0.0f;
  set.booleans[ComponentPath(n, "/click")] = click;
  set.booleans[ComponentPath(n, "/touch")] = touch;
  return set;
}

OverrideSet BuildAButtonOverride(bool pressed) { return FaceButton("a", pressed); }
OverrideSet BuildBButtonOverride(bool pressed) { return FaceButton("b", pressed); }
OverrideSet BuildXButtonOverride(bool pressed) { return FaceButton("x", pressed); }
OverrideSet BuildYButtonOverride(bool pressed) { return FaceButton("y", pressed); }
OverrideSet BuildGripOverride(bool pressed) { return AnalogButton("grip", pressed); }
OverrideSet BuildTriggerOverride(bool pressed) { return AnalogButton("trigger", pressed); }

ResolutionSet BuildJoystickResolution(int movement_mode, bool x_override_only, bool y_override_only, int32_t role) {
  return StickResolution(StickNames(role), movement_mode, x_override_only, y_override_only);
}

ResolutionSet BuildTrackpadResolution(int movement_mode, bool x_override_only, bool y_override_only) {
  ResolutionSet set = StickResolution(kTrackpadNames, movement_mode, x_override_only, y_override_only);
  // The trackpad's force gets Maximum in addition to the stick entries StickResolution gives it.
  set.scalars[ComponentPath(kTrackpadNames.front(), "/force")] = InputResolution::Maximum;
  return set;
}

// For roles 1 and 2 this builds two sets each. The first releases the stick click, or the trackpad
// click when the flag is set. The second puts value 0 and click false under every trigger name of
// that hand.
InputCombo BuildCalibrationCombo(bool trackpad) {
  InputCombo combo;
  for (int32_t role : {1, 2}) {
    OverrideSet click;
    for (const std::string& n : trackpad ? kTrackpadNames : StickNames(role)) {
      click.booleans[ComponentPath(n, "/click")] = false;
    }
    OverrideSet trigger;
    for (const std::string& t : role == 1 ? kLeftTriggerNames : kRightTriggerNames) {
      trigger.scalars[ComponentPath(t, "/value")] = 0.0f;
      trigger.booleans[ComponentPath(t, "/click")] = false;
    }
    // Each hand's combo holds the click set first and the trigger set second.
    combo[role] = {std::move(click), std::move(trigger)};
  }
  return combo;
}

InputCombo BuildTurnEnableCombo(bool trackpad, int32_t role) {
  OverrideSet set;
  // Only the x axis of that hand's stick or trackpad is set, to 0.
  for (const std::string& n : trackpad ? kTrackpadNames : StickNames(role)) set.scalars[ComponentPath(n, "/x")] = 0.0f;
  InputCombo combo;
  combo[role] = {std::move(set)};
  return combo;
}

std::vector<std::pair<int32_t, OverrideSet>> BuildJoystickOverrides(const LocomotionSettings& s, float x, float y,
                                                                    bool sprint, bool touch, float turn) {
  // Non-finite inputs become 0 before scaling, and the turn is cleaned the same way.
  x = FiniteOrZero(x);
  y = FiniteOrZero(y);
  turn = FiniteOrZero(turn);
  if (s.use_directional_joystick_scales) {
    // Scaling can push a value past the stick range, so the product is cleaned and clamped to [-1,
    // 1]. For example, x = 0.8 with scale 1.5 gives 1.2, which is clamped to 1.
    x = std::clamp(FiniteOrZero(x * s.left_right_directional_scale), -1.0f, 1.0f);
    y = std::clamp(FiniteOrZero(y * s.forward_back_directional_scale), -1.0f, 1.0f);
  }
  // Sprint rides on a stick click only when the button matches the input kind: TrackpadClick with
  // the trackpad, JoystickClick with the joystick. Otherwise a separate button set is built below.
  const bool stick_click_sprint = s.trackpad ? s.sprint_button == static_cast<int>(SprintButton::TrackpadClick)
                                             : s.sprint_button == static_cast<int>(SprintButton::JoystickClick);
  const bool sprint_on_joystick_hand = s.sprint_hand == s.joystick_hand;
  // With click sprint, the click goes to the movement hand when sprint_hand equals joystick_hand,
  // and to the other hand otherwise; the unused click stays false.
  const bool joystick_click = stick_click_sprint && sprint_on_joystick_hand ? sprint : false;
  const bool other_click = stick_click_sprint && !sprint_on_joystick_hand ? sprint : false;
  // The turn hand reports touch while it clicks or while its turn exceeds 0.1 in magnitude.
  const bool other_touch = other_click || std::fabs(turn) > 0.1f;
  const int32_t other = s.OtherHand();

  std::vector<std::pair<int32_t, OverrideSet>> sets;
  if (!stick_click_sprint) {
    OverrideSet sprint_set;
    switch (static_cast<SprintButton>(s.sprint_button)) {
      case SprintButton::Grip: sprint_set = BuildGripOverride(sprint); break;
      case SprintButton::Trigger: sprint_set = BuildTriggerOverride(sprint); break;
      case SprintButton::A: sprint_set = BuildAButtonOverride(sprint); break;
      case SprintButton::B: sprint_set = BuildBButtonOverride(sprint); break;
      case SprintButton::X: sprint_set = BuildXButtonOverride(sprint); break;
      case SprintButton::Y: sprint_set = BuildYButtonOverride(sprint); break;
      // Any other sprint_button value leaves the set empty, but an entry for sprint_hand is still
      // added.
      default: break;
    }
    sets.emplace_back(s.sprint_hand, std::move(sprint_set));
  }
  if (s.trackpad) {
    sets.emplace_back(s.joystick_hand, BuildTrackpadOverride(x, y, joystick_click, touch, s.movement_mode));
    // The turn hand gets the turn on x, 0 on y and movement mode 0 instead of the configured mode.
    sets.emplace_back(other, BuildTrackpadOverride(turn, 0.0f, other_click, other_touch, 0));
  } else {
    sets.emplace_back(s.joystick_hand,
                      BuildJoystickOverride(x, y, joystick_click, touch, s.movement_mode, s.joystick_hand));
    sets.emplace_back(other, BuildJoystickOverride(turn, 0.0f, other_click, other_touch, 0, other));
  }
  // Order: the sprint set (if any), then the movement hand, then the turn hand; two entries can
  // share a role.
  return sets;
}

std::vector<std::pair<int32_t, OverrideSet>> JoystickFrameOverrides(const LocomotionSettings& s, float& x, float& y,
                                                                    bool sprint, bool touch, float yaw, float strafe,
                                                                    bool turn_enabled) {
  // A stick's range: a larger value from the channel would reach the game as it is.
  x = std::clamp(x, -1.0f, 1.0f);
  y = std::clamp(y, -1.0f, 1.0f);
  // The turn is computed from the clamped y, before the BodyRelative rotation changes x and y.
  const float turn = HeadTurn(yaw, y, turn_enabled, s);
  if (s.movement_mode == static_cast<int>(MovementMode::BodyRelative)) RotateByYaw(yaw, x, y);
  // x and y are written back through the references, so the caller sees the rotated and strafed
  // values.
  x = ApplyStrafe(x, strafe);
  return BuildJoystickOverrides(s, x, y, sprint, touch, turn);
}

std::vector<std::pair<int32_t, ResolutionSet>> BuildResolutions(const LocomotionSettings& s) {
  // The forward axis is override-only when suppression is on and the mode is not
  // JoystickDirection.
  const bool y_override_only = s.suppress_joystick_forward && s.movement_mode != kJoystickDirection;
  // The turn hand's x axis is override-only when head-yaw turning is on and the joystick enables
  // it.
  const bool turn_override_only = s.turn_head_to_yaw && s.joystick_enables_turn;
  std::vector<std::pair<int32_t, ResolutionSet>> sets;
  if (s.trackpad) {
    sets.emplace_back(s.joystick_hand, BuildTrackpadResolution(s.movement_mode, false, y_override_only));
    // The turn hand always uses mode 0, and its y axis is never override-only.
    sets.emplace_back(s.OtherHand(), BuildTrackpadResolution(0, turn_override_only, false));
  } else {
    sets.emplace_back(s.joystick_hand, BuildJoystickResolution(s.movement_mode, false, y_override_only, s.joystick_hand));
    sets.emplace_back(s.OtherHand(), BuildJoystickResolution(0, turn_override_only, false, s.OtherHand()));
  }
  return sets;
}

}  // namespace vantrel::virtual_controller
