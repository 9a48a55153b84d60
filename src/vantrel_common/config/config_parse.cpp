// The settings record's JSON reader: every key has its absent-key value, nothing throws for a
// value of the wrong type or form.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "vantrel/common/config_data.h"
#include "vantrel/common/enums.h"

namespace vantrel::config {
namespace {

using nlohmann::json;

// Points at the value under key, or returns null when object is not a JSON object, lacks the key
// or holds an explicit null, so a null in the file reads exactly like an absent key. Because a
// non-object also gives null, a non-object "hmd_offset" yields 0 for all three axes.
const json* Member(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The finite float a whole text spells in fixed or scientific notation, if any ("inf" and "nan"
// spell none: they would be written back as null and reach the driver's maths).
std::optional<float> FloatFromText(const std::string& text) {
  // from_chars takes no leading blanks or "+" sign, and ptr != end rejects trailing text, so "
  // 1.5", "+1" and "1.5f" all give nullopt; a value past float range, such as "1e39", fails with
  // an error code.
  float value = 0.0f;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// Only ASCII letters are lowered, so "TRUE", "Yes" and "ON" match; anything else, "" or "2"
// included, throws, which GetJsonBool catches and turns into its fallback.
bool ParseBoolString(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") return true;
  if (lower == "false" || lower == "0" || lower == "no" || lower == "off") return false;
  throw std::invalid_argument("Invalid bool string: " + text);
}

// A JSON boolean is taken as is and a string goes through ParseBoolString; any other type falls
// back, so the number 1 gives the fallback while the string "1" gives true.
bool GetJsonBool(const json& object, const std::string& key, bool fallback) {
  const json* value = Member(object, key);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    try {
      return ParseBoolString(value->get<std::string>());
    } catch (const std::invalid_argument&) {
      return fallback;
    }
  }
  return fallback;
}

// Numbers are read as double and then narrowed, and strings must spell the whole float: 2 and
// "2.5" read as 2.0f and 2.5f, while 1e39 or "abc" give the fallback.
float GetJsonFloat(const json& object, const std::string& key, float fallback) {
  const json* value = Member(object, key);
  if (value == nullptr) return fallback;
  if (value->is_number()) {
    const double d = value->get<double>();
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return fallback;  // does not fit a float
    return static_cast<float>(d);
  }
  if (value->is_string()) return FloatFromText(value->get<std::string>()).value_or(fallback);
  return fallback;
}

// No conversion: a number or boolean under the key returns the fallback, not its text.
std::string GetJsonString(const json& object, const std::string& key, const std::string& fallback) {
  const json* value = Member(object, key);
  if (value == nullptr || !value->is_string()) return fallback;
  return value->get<std::string>();
}

// The parse runs with exceptions on and comments off, so a "//" in the file is a syntax error.
// Each key is read on its own, so one bad value costs only that key.
ConfigData ParseConfig(const std::string& text, bool runtime, bool* corrupted) {
  ConfigData config;
  json doc;
  try {
    doc = json::parse(text, nullptr, true, false);
  } catch (const json::exception&) {
    // Besides its parse errors the reader throws out_of_range for a number beyond a double's
    // range ("1e999"): a file holding one is as unreadable as one with a syntax error.
    if (corrupted != nullptr && !runtime) {
      *corrupted = true;
      // Only a non-runtime caller that passes a flag gets this back: a default-constructed record
      // with none of the file's keys applied.
      return config;
    }
    // A runtime parse, or one without a flag, rethrows the reader's own exception.
    throw;
  }
  // An absent or non-string name reads as "", which no enum table holds, so each ...FromString
  // returns its fallback value.
  auto name = [&](const char* key) { return GetJsonString(doc, key, ""); };

  config.theme = SeasonalThemeFromString(name("theme"));
  config.color_theme = ColorThemeFromString(name("color_theme"));
  config.enable_hmd_offset = GetJsonBool(doc, "enable_hmd_offset", false);
  // Only a present, non-null "hmd_offset" replaces the record's default; inside it each missing
  // axis reads as 0.
  if (const json* offset = Member(doc, "hmd_offset")) {
    config.hmd_offset = ClampedHmdOffset({GetJsonFloat(*offset, "x", 0.0f), GetJsonFloat(*offset, "y", 0.0f),
                                          GetJsonFloat(*offset, "z", 0.0f)});
  }
  config.is_disabled = GetJsonBool(doc, "is_disabled", false);
  config.auto_start = GetJsonBool(doc, "auto_start", false);
  // auto_pause and should_save are the only switches here that default to true when absent.
  config.auto_pause = GetJsonBool(doc, "auto_pause", true);
  config.should_save = GetJsonBool(doc, "should_save", true);
  config.movement_mode = MovementModeFromString(name("movement_mode"));
  config.suppress_joystick_forward = GetJsonBool(doc, "suppress_joystick_forward", false);
  config.roll_head_to_strafe = GetJsonBool(doc, "roll_head_to_strafe", false);
  config.min_head_roll_deg = GetJsonFloat(doc, "min_head_roll_deg", 10.0f);
  config.max_head_roll_deg = GetJsonFloat(doc, "max_head_roll_deg", 45.0f);
  config.turn_head_to_yaw = GetJsonBool(doc, "turn_head_to_yaw", false);
  config.min_head_turn_yaw_deg = GetJsonFloat(doc, "min_head_turn_yaw_deg", 0.0f);
  config.max_head_turn_yaw_deg = GetJsonFloat(doc, "max_head_turn_yaw_deg", 0.0f);
  config.min_head_turn_joystick = GetJsonFloat(doc, "min_head_turn_joystick", 0.0f);
  config.max_head_turn_joystick = GetJsonFloat(doc, "max_head_turn_joystick", 0.0f);
  config.joystick_enables_turn = GetJsonBool(doc, "joystick_enables_turn", false);
  config.use_head_turn_speed_multiplier = GetJsonBool(doc, "use_head_turn_speed_multiplier", false);
  config.head_turn_speed_multiplier = GetJsonFloat(doc, "head_turn_speed_multiplier", 0.0f);
  config.use_directional_joystick_scales = GetJsonBool(doc, "use_directional_joystick_scales", false);
  config.forward_back_directional_scale = GetJsonFloat(doc, "forward_back_directional_scale", 1.0f);
  config.left_right_directional_scale = GetJsonFloat(doc, "left_right_directional_scale", 1.0f);
  config.smooth_locomotion_input_type = SmoothLocomotionInputTypeFromString(name("smooth_locomotion_input_type"));
  config.sprint_button = SprintButtonFromString(name("sprint_button"));
  config.right_hand_sprint = GetJsonBool(doc, "right_hand_sprint", false);
  config.right_hand_joystick = GetJsonBool(doc, "right_hand_joystick", false);
  config.driver_transport = DriverTransportModeFromString(name("driver_transport"));
  // Outside runtime mode the && short-circuits, so these two are false whatever the file says, and
  // version keeps its default.
  config.is_active = runtime && GetJsonBool(doc, "is_active", false);
  config.reconnect_controllers = runtime && GetJsonBool(doc, "reconnect_controllers", false);
  if (runtime) config.version = GetJsonString(doc, "version", "");
  return config;
}

}  // namespace vantrel::config
