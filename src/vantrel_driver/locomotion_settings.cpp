/*
 * Splits LocomotionSettings into two groups of fields: the discrete choices (mode, switches,
 * hands, buttons) and the continuous tuning values (angles, limits, scales). Each group is a tuple
 * of references made with std::tie, so a group can be compared or copied as a whole.
 */
#include "vantrel_driver/locomotion_settings.h"

#include <tuple>

namespace vantrel::virtual_controller {
namespace {

template <typename S>
auto Discrete(S& s) {
  return std::tie(s.movement_mode, s.suppress_joystick_forward, s.roll_head_to_strafe, s.turn_head_to_yaw,
                  s.joystick_enables_turn, s.use_head_turn_speed_multiplier, s.use_directional_joystick_scales,
                  s.joystick_hand, s.trackpad, s.sprint_hand, s.sprint_button);
}

template <typename S>
auto Continuous(S& s) {
  return std::tie(s.min_head_roll, s.max_head_roll, s.min_head_turn_yaw, s.max_head_turn_yaw,
                  s.min_head_turn_joystick, s.max_head_turn_joystick, s.head_turn_speed_multiplier,
                  s.forward_back_directional_scale, s.left_right_directional_scale);
}

}  // namespace

bool DiscreteSettingsDiffer(const LocomotionSettings& a, const LocomotionSettings& b) {
  // Tuples compare field by field, so this is true when any discrete field differs.
  return Discrete(a) != Discrete(b);
}

void CopyContinuousSettings(const LocomotionSettings& from, LocomotionSettings& to) {
  auto target = Continuous(to);
  // Assigning one tuple of references to another writes through them, copying each continuous
  // field of from into to; the discrete fields stay as they were.
  target = Continuous(from);
}

void CopyDiscreteSettings(const LocomotionSettings& from, LocomotionSettings& to) {
  auto target = Discrete(to);
  target = Discrete(from);
}

}  // namespace vantrel::virtual_controller
