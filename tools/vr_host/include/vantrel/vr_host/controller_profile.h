// The input components a played controller creates, and the two stock profiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel_driver/openvr/driver_types.h"

namespace vantrel::vr_host {

enum class Hand { Left, Right };
enum class InputKind { Joystick, Trackpad };

struct ControllerProfile {
  std::string serial;
  // Written as Prop_ControllerRoleHint_Int32 on activation; none writes no hint.
  std::optional<int32_t> role_hint;
  std::vector<std::string> boolean_paths;
  std::vector<std::string> scalar_paths;
  vr::HmdMatrix34_t pose{};  // reported position and rotation, driver space
};

// A hand controller: stick ("/input/joystick/...") or trackpad, trigger, grip and the two face
// buttons of its hand (x, y on the left; a, b on the right). Serial "<hand>_<kind>_controller".
ControllerProfile StockProfile(Hand hand, InputKind kind);

// A controller-class device that creates no input components (a device with nothing for a game
// to bind): serial "bare_<n>_controller" for `number`.
ControllerProfile BareProfile(int number, std::optional<int32_t> role_hint);

}  // namespace vantrel::vr_host
