// The settings record: equality and the JSON writer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "vantrel/common/config_data.h"
#include "vantrel/common/enums.h"

namespace vantrel::config {
namespace {

// Absolute tolerance: values closer than 1e-6 compare equal, whatever their size.
bool Near(float a, float b) { return std::fabs(a - b) < 1e-6f; }

// Widened to double: 0.1f is written as 0.10000000149011612.
double Number(float value) { return static_cast<double>(value); }

// Every field the sync form writes, compared exactly (a float change below operator=='s
// tolerance still changes the text).
auto MessageFields(const ConfigData& c) {
  // std::tie gives a tuple of references, so != compares each field with == and the floats
  // exactly. It also covers theme, color_theme and version, which operator== leaves out.
  return std::tie(c.version, c.theme, c.color_theme, c.enable_hmd_offset, c.hmd_offset.x, c.hmd_offset.y,
                  c.hmd_offset.z, c.is_disabled, c.auto_start, c.auto_pause, c.should_save, c.movement_mode,
                  c.suppress_joystick_forward, c.roll_head_to_strafe, c.min_head_roll_deg, c.max_head_roll_deg,
                  c.turn_head_to_yaw, c.min_head_turn_yaw_deg, c.max_head_turn_yaw_deg, c.min_head_turn_joystick,
                  c.max_head_turn_joystick, c.joystick_enables_turn, c.use_head_turn_speed_multiplier,
                  c.head_turn_speed_multiplier, c.use_directional_joystick_scales,
                  c.forward_back_directional_scale, c.left_right_directional_scale,
                  c.smooth_locomotion_input_type, c.sprint_button, c.right_hand_sprint, c.right_hand_joystick,
                  c.driver_transport, c.is_active, c.reconnect_controllers);
}

// Matched literally with no space after the colon, which fits the compact dump of ToMessageText.
constexpr std::string_view kStampKey = "\"stamp\":";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digits of the first "stamp" value: [begin, end), or npos when there is none. Inside a
// JSON string a quote is escaped, so the first unescaped match is a key.
std::pair<size_t, size_t> StampDigits(std::string_view text) {
  const size_t key = text.find(kStampKey);
  // A begin of npos is the only sign of absence, and callers test begin alone.
  if (key == std::string_view::npos) return {std::string_view::npos, 0};
  const size_t begin = key + kStampKey.size();
  size_t end = begin;
  while (end < text.size() && IsDigit(text[end])) ++end;
  // The scan stops at the first non-digit. In "\"stamp\":123," the range covers "123", while a
  // leading '-' gives an empty range.
  return {begin, end};
}


}  // namespace

float ClampHeightOffset(float metres) {
  // NaN becomes 0. Everything else, infinities included, is clamped to ±kMaxHmdOffsetMetres.
  return std::isnan(metres) ? 0.0f : std::clamp(metres, -kMaxHmdOffsetMetres, kMaxHmdOffsetMetres);
}

HmdOffset ClampedHmdOffset(const HmdOffset& offset) {
  // Each axis is clamped on its own.
  return {ClampHeightOffset(offset.x), ClampHeightOffset(offset.y), ClampHeightOffset(offset.z)};
}

bool ConfigData::operator==(const ConfigData& o) const {
  // Floats compare within Near's tolerance and the rest exactly. theme, color_theme, version and
  // version_mismatch take no part.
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
         reconnect_controllers == o.reconnect_controllers &&
         sprint_button == o.sprint_button && right_hand_sprint == o.right_hand_sprint &&
         right_hand_joystick == o.right_hand_joystick && driver_transport == o.driver_transport;
}

// Enums are written by their string names and floats through Number. runtime adds stamp,
// is_active, reconnect_controllers and version, so the file form never holds these four.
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
    // The stamp is taken at each call, so two messages built from one record differ only here.
    // MessageTextCache and DiffersOnlyInStamp rely on that.
    j["stamp"] = NowStampMs();
    j["is_active"] = is_active;
    j["reconnect_controllers"] = reconnect_controllers;
    j["version"] = version;
  }
  return j;
}

int64_t NowStampMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds down, so a time before the epoch does not round toward zero.
  return static_cast<int64_t>(std::chrono::floor<std::chrono::milliseconds>(now).count());
}

std::string ToFileText(const ConfigData& config) {
  // Indented by four spaces. Invalid UTF-8 in strings is replaced instead of throwing.
  return config.ToJson(false).dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ToMessageText(const ConfigData& config) {
  // Compact (indent -1), the layout kStampKey's no-space form matches.
  return config.ToJson(true).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text is rebuilt only when a MessageFields field changed; otherwise only the stamp digits are
// overwritten in place. E.g. a cached "\"stamp\":999" with stamp_ms 1000 keeps stamp_pos_,
// replaces 3 characters with 4, and stamp_len_ becomes 4 for the next call.
const std::string& MessageTextCache::Text(const ConfigData& config, int64_t stamp_ms) {
  const std::string stamp = std::to_string(stamp_ms);
  // built_ is false on the first call, which forces the build.
  if (!built_ || MessageFields(source_) != MessageFields(config)) {
    source_ = config;
    text_ = ToMessageText(config);
    const auto [begin, end] = StampDigits(text_);
    // Without a stamp built_ stays false, so the next call rebuilds again.
    built_ = begin != std::string::npos;
    if (!built_) return text_;  // not expected: the sync form always has a stamp
    stamp_pos_ = begin;
    stamp_len_ = end - begin;
  }
  text_.replace(stamp_pos_, stamp_len_, stamp);
  // The next call must replace the digits just written, not the old length.
  stamp_len_ = stamp.size();
  return text_;
}

// True when a and b are identical outside their first stamp digits, so b can reuse what was parsed
// from a.
bool DiffersOnlyInStamp(std::string_view a, std::string_view b) {
  const auto [a_begin, a_end] = StampDigits(a);
  const auto [b_begin, b_end] = StampDigits(b);
  // Texts without a stamp never match, even identical ones.
  if (a_begin == std::string_view::npos || b_begin == std::string_view::npos) return false;
  // The replaced value must stay a JSON number: digits without a leading zero.
  if (b_end == b_begin || (b[b_begin] == '0' && b_end - b_begin > 1)) return false;
  // Prefix and suffix are compared around the digits: "{\"stamp\":5,\"x\":1}" and
  // "{\"stamp\":12,\"x\":1}" match, while "\"stamp\":05" in b was refused above.
  return a.substr(0, a_begin) == b.substr(0, b_begin) && a.substr(a_end) == b.substr(b_end);
}

}  // namespace vantrel::config
