// The settings record: equality and the JSON writer.
#include <chrono>
#include <cmath>

#include "vantrel/common/config_data.h"
#include "vantrel/common/enums.h"

namespace vantrel::config {
namespace {

bool Near(float a, float b) { return std::fabs(a - b) < 1e-6f; }

// Widened to double: 0.1f is written as 0.10000000149011612.
double Number(float value) { return static_cast<double>(value); }

}  // namespace

bool ConfigData::operator==(const ConfigData& o) const {
  return auto_start == o.auto_start && auto_pause == o.auto_pause && should_save == o.should_save &&
         enable_hmd_offset == o.enable_hmd_offset && Near(hmd_offset.x, o.hmd_offset.x) &&
         Near(hmd_offset.y, o.hmd_offset.y) && Near(hmd_offset.z, o.hmd_offset.z) && is_disabled == o.is_disabled &&
         movement_mode == o.movement_mode && suppress_joystick_forward == o.suppress_joystick_forward &&
         roll_head_to_strafe == o.roll_head_to_strafe && Near(min_head_roll_deg, o.min_head_roll_deg) &&
         Near(max_head_roll_deg, o.max_head_roll_deg) && turn_head_to_yaw == o.turn_head_to_yaw &&
         Near(min_head_turn_yaw_deg, o.min_head_turn_yaw_deg) && Near(max_head_turn_yaw_deg, o.max_head_turn_yaw_deg) &&
         Near(min_head_turn_joystick, o.min_head_turn_joystick) &&
         Near(max_head_turn_joystick, o.max_head_turn_joystick) && joystick_enables_turn == o.joystick_enables_turn &&
         use_head_turn_speed_multiplier == o.use_head_turn_speed_multiplier &&
         Near(head_turn_speed_multiplier, o.head_turn_speed_multiplier) &&
         use_directional_joystick_scales == o.use_directional_joystick_scales &&
         Near(forward_back_directional_scale, o.forward_back_directional_scale) &&
         Near(left_right_directional_scale, o.left_right_directional_scale) &&
         smooth_locomotion_input_type == o.smooth_locomotion_input_type && is_active == o.is_active &&
         sprint_button == o.sprint_button && right_hand_sprint == o.right_hand_sprint &&
         right_hand_joystick == o.right_hand_joystick && driver_transport == o.driver_transport;
}

nlohmann::json ConfigData::ToJson(bool runtime) const {
  nlohmann::json j = nlohmann::json::object();
  j["theme"] = SeasonalThemeToString(theme);
  j["color_theme"] = ColorThemeToString(color_theme);
  j["enable_hmd_offset"] = enable_hmd_offset;
  j["hmd_offset"] = {{"x", Number(hmd_offset.x)}, {"y", Number(hmd_offset.y)}, {"z", Number(hmd_offset.z)}};
  j["is_disabled"] = is_disabled;
  j["auto_start"] = auto_start;
  j["auto_pause"] = auto_pause;
  j["should_save"] = should_save;
  j["movement_mode"] = MovementModeToString(movement_mode);
  j["suppress_joystick_forward"] = suppress_joystick_forward;
  j["roll_head_to_strafe"] = roll_head_to_strafe;
  j["min_head_roll_deg"] = Number(min_head_roll_deg);
  j["max_head_roll_deg"] = Number(max_head_roll_deg);
  j["turn_head_to_yaw"] = turn_head_to_yaw;
  j["min_head_turn_yaw_deg"] = Number(min_head_turn_yaw_deg);
  j["max_head_turn_yaw_deg"] = Number(max_head_turn_yaw_deg);
  j["min_head_turn_joystick"] = Number(min_head_turn_joystick);
  j["max_head_turn_joystick"] = Number(max_head_turn_joystick);
  j["joystick_enables_turn"] = joystick_enables_turn;
  j["use_head_turn_speed_multiplier"] = use_head_turn_speed_multiplier;
  j["head_turn_speed_multiplier"] = Number(head_turn_speed_multiplier);
  j["use_directional_joystick_scales"] = use_directional_joystick_scales;
  j["forward_back_directional_scale"] = Number(forward_back_directional_scale);
  j["left_right_directional_scale"] = Number(left_right_directional_scale);
  j["smooth_locomotion_input_type"] = SmoothLocomotionInputTypeToString(smooth_locomotion_input_type);
  j["sprint_button"] = SprintButtonToString(sprint_button);
  j["right_hand_sprint"] = right_hand_sprint;
  j["right_hand_joystick"] = right_hand_joystick;
  j["driver_transport"] = DriverTransportModeToString(driver_transport);
  if (runtime) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    j["stamp"] = static_cast<int64_t>(std::chrono::floor<std::chrono::milliseconds>(now).count());
    j["is_active"] = is_active;
    j["version"] = version;
  }
  return j;
}

std::string ToFileText(const ConfigData& config) {
  return config.ToJson(false).dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ToMessageText(const ConfigData& config) {
  return config.ToJson(true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vantrel::config
