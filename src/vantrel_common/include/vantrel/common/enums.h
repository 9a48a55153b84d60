// The small int-valued enumerations both deliverables share, their display-name lists, the
// name-to-value tables and the lookups in both directions.
//
// A value is the position of its name in the name list. Names are looked up after
// NormalizeEnumName; a name that is not in a table gives the lookup's default, and a value
// outside a name list gives the to-name function's fallback text.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantrel {

enum class BootModeType : int { QVApp = 0, XINPUT = 1 };
enum class ColorTheme : int { Dark = 0, Light = 1 };
// Values 3 and 5 have no name.
enum class DeviceState : int { Disconnected = 0, DeviceConnecting = 1, DeviceConnected = 2, Connected = 4 };
enum class DriverTransportMode : int { Bluetooth = 0, USB = 1 };
enum class MovementMode : int { Native = 0, BodyRelative = 1, JoystickDirection = 2 };
enum class SmoothLocomotionInputType : int { Joystick = 0, Trackpad = 1 };
enum class GamepadButton : int { LB_L1 = 0, RB_R1 = 1, LS_L3 = 2, RS_R3 = 3, A = 4, B = 5, X = 6, Y = 7 };
enum class SprintButton : int {
  JoystickClick = 0, Grip = 1, Trigger = 2, A = 3, B = 4, X = 5, Y = 6, TrackpadClick = 7
};
enum class SprintMode : int { None = 0, Hold = 1, Toggle = 2 };
enum class SeasonalTheme : int {
  Automatic = 0, Default = 1, Thanksgiving = 2, Halloween = 3, Christmas = 4, Valentine = 5,
  StPatricksDay = 6, Birthday = 7
};
enum class VirtualDeviceMode : int { SteamVR = 0, VirtualGamepad = 1, Custom = 2 };

// Display names in value order. An empty entry is a value without a name.
inline constexpr std::array<std::string_view, 2> kBootModeTypeNames{"QV App", "XINPUT"};
inline constexpr std::array<std::string_view, 2> kColorThemeNames{"Dark", "Light"};
inline constexpr std::array<std::string_view, 5> kDeviceStateNames{
    "Disconnected", "DeviceConnecting", "DeviceConnected", "", "Connected"};
inline constexpr std::array<std::string_view, 2> kDriverTransportModeNames{"Bluetooth", "USB"};
inline constexpr std::array<std::string_view, 3> kMovementModeNames{"Native", "Body Relative",
                                                                    "Joystick Direction"};
inline constexpr std::array<std::string_view, 2> kSmoothLocomotionInputTypeNames{"Joystick", "Trackpad"};
inline constexpr std::array<std::string_view, 8> kGamepadButtonNames{"LB/L1", "RB/R1", "LS/L3", "RS/R3",
                                                                     "A",     "B",     "X",     "Y"};
inline constexpr std::array<std::string_view, 8> kSprintButtonNames{
    "Joystick Click", "Grip", "Trigger", "A", "B", "X", "Y", "Trackpad Click"};
inline constexpr std::array<std::string_view, 3> kSprintModeNames{"None", "Hold", "Toggle"};
inline constexpr std::array<std::string_view, 8> kSeasonalThemeNames{
    "Automatic", "Default", "Thanksgiving", "Halloween", "Christmas", "Valentine", "St. Patrick's Day",
    "Birthday"};
inline constexpr std::array<std::string_view, 3> kVirtualDeviceModeNames{"SteamVR", "Virtual Gamepad",
                                                                         "Custom"};

// Normalised name -> value. Built once during static initialisation, read-only afterwards.
using EnumNameMap = std::unordered_map<std::string, int>;

const EnumNameMap& BootModeTypeNameMap();
const EnumNameMap& ColorThemeNameMap();
const EnumNameMap& DeviceStateNameMap();
const EnumNameMap& DriverTransportModeNameMap();
const EnumNameMap& MovementModeNameMap();
const EnumNameMap& SmoothLocomotionInputTypeNameMap();
const EnumNameMap& GamepadButtonNameMap();
const EnumNameMap& SprintButtonNameMap();
const EnumNameMap& SprintModeNameMap();
const EnumNameMap& SeasonalThemeNameMap();
const EnumNameMap& VirtualDeviceModeNameMap();

// Lower-cases A to Z (C locale), then removes every blank, hyphen and underscore:
// "BODY_RELATIVE" -> "bodyrelative", "St. Patrick's Day" -> "st.patrick'sday".
std::string NormalizeEnumName(std::string name);

// The value of the normalised `name` in `map`, or `fallback` when it is not there.
int LookupEnumName(const EnumNameMap& map, std::string name, int fallback);

// Name to value, with the default used when the name is unknown or empty.
int DriverTransportModeFromString(std::string name);       // 0 Bluetooth
int MovementModeFromString(std::string name);              // 1 BodyRelative
int SmoothLocomotionInputTypeFromString(std::string name); // 0 Joystick
int SprintButtonFromString(std::string name);              // 0 JoystickClick
int SeasonalThemeFromString(std::string name);             // 0 Automatic
int ColorThemeFromString(std::string name);                // 0 Dark
// 0 QVApp; the exact text "GATT" also gives 0.
int BootModeFromName(std::string name);

// Value to name, with the fallback text for a value outside the name list (negative included).
std::string ColorThemeToString(int value);                 // "Invalid"
std::string SeasonalThemeToString(int value);              // "Invalid"
std::string MovementModeToString(int value);               // "Invalid"
std::string DriverTransportModeToString(int value);        // "GATT"
std::string SmoothLocomotionInputTypeToString(int value);  // "Joystick"
std::string SprintButtonToString(int value);               // "Unknown"
std::string DeviceStateToString(int value);                // "Unknown", also for 3 and 5

}  // namespace vantrel
