/*
 * Converts the integer values of the settings enums to and from their names. Each k...Names array
 * is indexed by value; BuildMap turns it into a lookup keyed by the normalized name, and every
 * FromString normalizes its input the same way, so "Right Hand" and "right_hand" find the same
 * entry. Unknown names give each enum's fallback value, and values outside a table or at an empty
 * name give a fallback text.
 */
#include "vantrel/common/enums.h"

#include <cctype>
#include <cstddef>

namespace vantrel {
namespace {

template <size_t N>
EnumNameMap BuildMap(const std::array<std::string_view, N>& names) {
  EnumNameMap map;
  for (size_t i = 0; i < N; ++i) {
    if (!names[i].empty()) map.emplace(NormalizeEnumName(std::string(names[i])), static_cast<int>(i));
  }
  return map;
}

template <size_t N>
std::string NameOr(const std::array<std::string_view, N>& names, int value, std::string_view fallback) {
  // The unsigned cast turns a negative value into a huge index, so -1 fails the same range test as
  // N.
  const auto index = static_cast<unsigned>(value);
  if (index >= N || names[index].empty()) return std::string(fallback);
  return std::string(names[index]);
}

}  // namespace

// Each ...NameMap builds its table once, on first call, as a function-local static.
#define VANTREL_NAME_MAP(Enum)                                   \
  const EnumNameMap& Enum##NameMap() {                           \
    static const EnumNameMap map = BuildMap(k##Enum##Names);     \
    return map;                                                  \
  }

VANTREL_NAME_MAP(BootModeType)
VANTREL_NAME_MAP(ColorTheme)
VANTREL_NAME_MAP(DeviceState)
VANTREL_NAME_MAP(DriverTransportMode)
VANTREL_NAME_MAP(MovementMode)
VANTREL_NAME_MAP(SmoothLocomotionInputType)
VANTREL_NAME_MAP(GamepadButton)
VANTREL_NAME_MAP(SprintButton)
VANTREL_NAME_MAP(SprintMode)
VANTREL_NAME_MAP(SeasonalTheme)
VANTREL_NAME_MAP(VirtualDeviceMode)
#undef VANTREL_NAME_MAP

namespace {
// Fill every table during static initialisation, so no thread ever builds one later.
[[maybe_unused]] const bool kTablesBuilt = [] {
  BootModeTypeNameMap();
  ColorThemeNameMap();
  DeviceStateNameMap();
  DriverTransportModeNameMap();
  MovementModeNameMap();
  SmoothLocomotionInputTypeNameMap();
  GamepadButtonNameMap();
  SprintButtonNameMap();
  SprintModeNameMap();
  SeasonalThemeNameMap();
  VirtualDeviceModeNameMap();
  return true;
}();
}  // namespace

// Drops spaces, hyphens and underscores and lowers ASCII letters: "Smooth-Locomotion Type" becomes
// "smoothlocomotiontype".
std::string NormalizeEnumName(std::string name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

int LookupEnumName(const EnumNameMap& map, std::string name, int fallback) {
  const auto it = map.find(NormalizeEnumName(std::move(name)));
  return it == map.end() ? fallback : it->second;
}

int DriverTransportModeFromString(std::string name) {
  return LookupEnumName(DriverTransportModeNameMap(), std::move(name), 0);
}
// Unlike the others, an unknown movement mode falls back to 1.
int MovementModeFromString(std::string name) { return LookupEnumName(MovementModeNameMap(), std::move(name), 1); }
int SmoothLocomotionInputTypeFromString(std::string name) {
  return LookupEnumName(SmoothLocomotionInputTypeNameMap(), std::move(name), 0);
}
int SprintButtonFromString(std::string name) { return LookupEnumName(SprintButtonNameMap(), std::move(name), 0); }
int SeasonalThemeFromString(std::string name) {
  return LookupEnumName(SeasonalThemeNameMap(), std::move(name), 0);
}
int ColorThemeFromString(std::string name) { return LookupEnumName(ColorThemeNameMap(), std::move(name), 0); }
int BootModeFromName(std::string name) {
  // "GATT" in this exact case is 0 before any lookup; other spellings go through the table.
  if (name == "GATT") return 0;
  return LookupEnumName(BootModeTypeNameMap(), std::move(name), 0);
}

std::string ColorThemeToString(int value) { return NameOr(kColorThemeNames, value, "Invalid"); }
std::string SeasonalThemeToString(int value) { return NameOr(kSeasonalThemeNames, value, "Invalid"); }
std::string MovementModeToString(int value) { return NameOr(kMovementModeNames, value, "Invalid"); }
// Fallback texts differ per enum: "GATT" and "Joystick" here, "Invalid" or "Unknown" elsewhere.
std::string DriverTransportModeToString(int value) { return NameOr(kDriverTransportModeNames, value, "GATT"); }
std::string SmoothLocomotionInputTypeToString(int value) {
  return NameOr(kSmoothLocomotionInputTypeNames, value, "Joystick");
}
std::string SprintButtonToString(int value) { return NameOr(kSprintButtonNames, value, "Unknown"); }
std::string DeviceStateToString(int value) { return NameOr(kDeviceStateNames, value, "Unknown"); }

}  // namespace vantrel
