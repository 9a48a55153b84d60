/*
 * Builds the fixed controller descriptions a run plays: serial, optional role hint, boolean and
 * scalar input paths, and a pose with identity rotation whose last column is the position.
 */
#include "vantrel/vr_host/controller_profile.h"

namespace vantrel::vr_host {

ControllerProfile StockProfile(Hand hand, InputKind kind) {
  const bool left = hand == Hand::Left;
  ControllerProfile profile;
  // For example, Hand::Left with InputKind::Joystick gives "left_joystick_controller", five scalar
  // paths and nine boolean paths: five for stick, trigger and grip, plus click and touch for x and
  // y.
  profile.serial = std::string(left ? "left" : "right") + (kind == InputKind::Joystick ? "_joystick" : "_trackpad") +
                   "_controller";
  profile.role_hint = left ? vr::TrackedControllerRole_LeftHand : vr::TrackedControllerRole_RightHand;
  const std::string stick = kind == InputKind::Joystick ? "/input/joystick" : "/input/trackpad";
  profile.scalar_paths = {stick + "/x", stick + "/y", "/input/trigger/value", "/input/grip/value", "/input/grip/force"};
  // Only a trackpad gets a force axis, so a trackpad profile has six scalar paths.
  if (kind == InputKind::Trackpad) profile.scalar_paths.push_back(stick + "/force");
  profile.boolean_paths = {stick + "/click", stick + "/touch", "/input/trigger/click", "/input/grip/click",
                           "/input/grip/touch"};
  for (const char* button : left ? std::vector<const char*>{"x", "y"} : std::vector<const char*>{"a", "b"}) {
    profile.boolean_paths.push_back(std::string("/input/") + button + "/click");
    profile.boolean_paths.push_back(std::string("/input/") + button + "/touch");
  }
  const float side = left ? -0.2f : 0.2f;
  // A left controller sits at x -0.2 and a right one at x 0.2; both are at y 1.0 and z -0.3.
  profile.pose = {{{1, 0, 0, side}, {0, 1, 0, 1.0f}, {0, 0, 1, -0.3f}}};
  return profile;
}

ControllerProfile BareProfile(int number, std::optional<int32_t> role_hint) {
  ControllerProfile profile;
  profile.serial = "bare_" + std::to_string(number) + "_controller";
  profile.role_hint = role_hint;
  profile.pose = {{{1, 0, 0, 0}, {0, 1, 0, 0.8f}, {0, 0, 1, -0.3f}}};
  return profile;
}

}  // namespace vantrel::vr_host
