// The settings record both deliverables share, and its JSON form. Keys are written in sorted
// order; enumerations travel as their display names (enums.h).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "vantrel/common/version.h"

namespace vantrel::config {

inline constexpr const char* kConfigVersion = kVersion;

struct HmdOffset {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// The height offset's bound in metres, each way: wider than the VR Settings slider's -1..1, so a
// typed value in between stays.
inline constexpr float kMaxHmdOffsetMetres = 2.0f;
// One member of the offset within the bound (a typed value too large for a float, infinite,
// takes the bound); NaN is no offset. Applied wherever an offset is read (file, sync message,
// page, driver).
float ClampHeightOffset(float metres);
HmdOffset ClampedHmdOffset(const HmdOffset& offset);

struct ConfigData {
  std::string version = kConfigVersion;  // runtime key only
  bool version_mismatch = false;         // never written or read; set by the sync
  int theme = 1;                         // SeasonalTheme
  int color_theme = 0;                   // ColorTheme
  bool enable_hmd_offset = false;
  HmdOffset hmd_offset;
  bool is_disabled = false;
  bool auto_start = false;
  bool auto_pause = true;
  bool should_save = true;
  int movement_mode = 1;  // MovementMode
  bool suppress_joystick_forward = false;
  bool roll_head_to_strafe = false;
  float min_head_roll_deg = 10.0f;
  float max_head_roll_deg = 45.0f;
  bool turn_head_to_yaw = false;
  float min_head_turn_yaw_deg = 10.0f;
  float max_head_turn_yaw_deg = 45.0f;
  float min_head_turn_joystick = 0.0f;
  float max_head_turn_joystick = 1.0f;
  bool joystick_enables_turn = false;
  bool use_head_turn_speed_multiplier = false;
  float head_turn_speed_multiplier = 1.0f;
  bool use_directional_joystick_scales = false;
  float forward_back_directional_scale = 1.0f;
  float left_right_directional_scale = 1.0f;
  int smooth_locomotion_input_type = 0;  // SmoothLocomotionInputType
  int sprint_button = 0;                 // SprintButton
  bool right_hand_sprint = false;
  bool right_hand_joystick = false;
  int driver_transport = 0;  // DriverTransportMode
  bool is_active = false;    // runtime key only; owned by the driver
  // Runtime key only; owned by the driver: a controller that carries the walk cannot be moved
  // until SteamVR is restarted (is_active is false then). Absent from older drivers: false.
  bool reconnect_controllers = false;

  // Every settings key; with `runtime` also "stamp" (ms since 1970), "is_active",
  // "reconnect_controllers", "version".
  nlohmann::json ToJson(bool runtime) const;

  // Compares the settings, is_active and reconnect_controllers; floats within 1e-6. version, version_mismatch, theme
  // and color_theme are not compared.
  bool operator==(const ConfigData& other) const;
};

// The file form (4-blank indent) and the sync form (compact). Invalid UTF-8 is replaced.
std::string ToFileText(const ConfigData& config);
std::string ToMessageText(const ConfigData& config);

// Milliseconds since 1970 by the system clock: the sync form's "stamp".
int64_t NowStampMs();

// The sync form of the last record it was given: the text is built again only when a field
// written into it has changed; otherwise only the "stamp" (ms since 1970) is spliced in.
class MessageTextCache {
 public:
  const std::string& Text(const ConfigData& config, int64_t stamp_ms);

 private:
  bool built_ = false;
  ConfigData source_;
  std::string text_;
  size_t stamp_pos_ = 0;  // the stamp's digits in text_
  size_t stamp_len_ = 0;
};

// True when two sync texts are the same but for the digits of their "stamp" value, which
// no reader uses: the second then parses to the same record as the first.
bool DiffersOnlyInStamp(std::string_view a, std::string_view b);

// Reads a record from JSON text; unusable or missing keys take their absent-key values. A
// syntax error or a number beyond a double's range sets *corrupted and yields the defaults when
// `corrupted` is given and `runtime` is false; otherwise the JSON library's error is thrown
// (parse_error, or out_of_range for such a number).
ConfigData ParseConfig(const std::string& text, bool runtime, bool* corrupted);

// One member of an object; a missing or null key, or a value of an unusable type, gives
// `fallback` (for a float also a value that is not finite or does not fit a float).
bool GetJsonBool(const nlohmann::json& object, const std::string& key, bool fallback);
float GetJsonFloat(const nlohmann::json& object, const std::string& key, float fallback);
std::string GetJsonString(const nlohmann::json& object, const std::string& key, const std::string& fallback);

// true/1/yes/on and false/0/no/off, any case of A to Z; anything else throws
// std::invalid_argument "Invalid bool string: <text>".
bool ParseBoolString(const std::string& text);

}  // namespace vantrel::config
