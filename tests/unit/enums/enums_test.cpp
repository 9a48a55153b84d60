/*
 * Tests name normalisation and the string/enum tables built on it. Normalisation lowercases ASCII
 * letters and removes spaces, hyphens and underscores, keeping other punctuation and bytes. Each
 * FromString looks up the normalised text and returns its own default when nothing matches. Each
 * ToString maps values outside its list to a fallback name.
 */
#include "vantrel/common/enums.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vantrel {
namespace {

TEST(NormalizeEnumName, LowercasesAndDropsSeparatorsOnly) {
  for (const char* text : {"Body Relative", "body-relative", "BODY_RELATIVE", "bodyrelative", " B-o_dy RELATIVE "}) {
    EXPECT_EQ(NormalizeEnumName(text), "bodyrelative") << text;
  }
  EXPECT_EQ(NormalizeEnumName("St. Patrick's Day"), "st.patrick'sday");
  EXPECT_EQ(NormalizeEnumName("LB/L1"), "lb/l1");
  // Bytes above 0x7F and the tab pass through unchanged; only the ASCII X is lowercased.
  EXPECT_EQ(NormalizeEnumName(std::string("\xC3\x84X\tY", 5)), std::string("\xC3\x84x\ty", 5));
  EXPECT_EQ(NormalizeEnumName(""), "");
}

struct LookupCase {
  // Wrapping each lookup in std::function lets one table cover every enum.
  std::function<int(std::string)> lookup;
  std::string text;
  int expected;
};

TEST(EnumLookup, NamesAndDefaults) {
  // Defaults differ per enum: MovementMode falls back to 1 even for empty or misspelled text, and
  // SprintButton to 0. SeasonalTheme falls back to 0, with "Default" being 1. Nothing is
  // fuzzy-matched: "St Patricks Day" misses because the dot and apostrophe survive normalisation.
  const LookupCase cases[] = {
      {MovementModeFromString, "body relative", 1},
      {MovementModeFromString, "Body-Relative", 1},
      {MovementModeFromString, "BODYRELATIVE", 1},
      {MovementModeFromString, "Native", 0},
      {MovementModeFromString, "joystick_direction", 2},
      {MovementModeFromString, "Body Relativ", 1},
      {MovementModeFromString, "", 1},
      {SprintButtonFromString, "Trackpad Click", 7},
      {SprintButtonFromString, "trackpad_click", 7},
      {SprintButtonFromString, "y", 6},
      {SprintButtonFromString, "Trackpad Clik", 0},
      {SeasonalThemeFromString, "", 0},
      {SeasonalThemeFromString, "Default", 1},
      {SeasonalThemeFromString, "St. Patrick's Day", 6},
      {SeasonalThemeFromString, "st. patrick's day", 6},
      {SeasonalThemeFromString, "St Patricks Day", 0},
      {ColorThemeFromString, "LIGHT", 1},
      {ColorThemeFromString, "Invalid", 0},
      {SmoothLocomotionInputTypeFromString, "trackpad", 1},
      {SmoothLocomotionInputTypeFromString, "mouse", 0},
      {DriverTransportModeFromString, "usb", 1},
      {DriverTransportModeFromString, "GATT", 0},
      {BootModeFromName, "XINPUT", 1},
      {BootModeFromName, "qv_app", 0},
      {BootModeFromName, "GATT", 0},
      {BootModeFromName, "x input", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.lookup(c.text), c.expected) << '"' << c.text << '"';
}

TEST(EnumToString, FallbacksForValuesOutsideTheList) {
  // Fallbacks differ: some enums answer "Unknown" or "Invalid", while DriverTransportMode and
  // SmoothLocomotionInputType name a real value. DeviceState has names only for some numbers, so 3
  // and 5 are unknown but 4 is "Connected".
  EXPECT_EQ(SprintButtonToString(8), "Unknown");
  EXPECT_EQ(SprintButtonToString(-1), "Unknown");
  EXPECT_EQ(ColorThemeToString(-1), "Invalid");
  EXPECT_EQ(SeasonalThemeToString(8), "Invalid");
  EXPECT_EQ(MovementModeToString(3), "Invalid");
  EXPECT_EQ(DriverTransportModeToString(2), "GATT");
  EXPECT_EQ(SmoothLocomotionInputTypeToString(5), "Joystick");
  EXPECT_EQ(DeviceStateToString(3), "Unknown");
  EXPECT_EQ(DeviceStateToString(5), "Unknown");
  EXPECT_EQ(DeviceStateToString(4), "Connected");
  EXPECT_EQ(SeasonalThemeToString(6), "St. Patrick's Day");
}

TEST(EnumToString, EveryNameReadsBackAsItsValue) {
  // Every in-range value survives ToString followed by FromString.
  for (int v = 0; v < 3; ++v) EXPECT_EQ(MovementModeFromString(MovementModeToString(v)), v);
  for (int v = 0; v < 8; ++v) EXPECT_EQ(SprintButtonFromString(SprintButtonToString(v)), v);
  for (int v = 0; v < 8; ++v) EXPECT_EQ(SeasonalThemeFromString(SeasonalThemeToString(v)), v);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(ColorThemeFromString(ColorThemeToString(v)), v);
    EXPECT_EQ(DriverTransportModeFromString(DriverTransportModeToString(v)), v);
    EXPECT_EQ(SmoothLocomotionInputTypeFromString(SmoothLocomotionInputTypeToString(v)), v);
  }
  // Out-of-range values come back as the lookup's default.
  EXPECT_EQ(MovementModeFromString(MovementModeToString(9)), 1);
  EXPECT_EQ(DriverTransportModeFromString(DriverTransportModeToString(7)), 0);
}

TEST(EnumNameMaps, HoldEveryNamedValueAndNothingElse) {
  // The maps are keyed by normalised names, as in "rs/r3" keeping its slash and "virtualgamepad"
  // losing its separator. DeviceState has four named values, with connected at 4.
  EXPECT_EQ(DeviceStateNameMap().size(), 4u);
  EXPECT_EQ(DeviceStateNameMap().at("connected"), 4);
  EXPECT_EQ(GamepadButtonNameMap().at("rs/r3"), 3);
  EXPECT_EQ(SprintModeNameMap().at("toggle"), 2);
  EXPECT_EQ(VirtualDeviceModeNameMap().at("virtualgamepad"), 1);
  EXPECT_EQ(BootModeTypeNameMap().at("qvapp"), 0);
}

}  // namespace
}  // namespace vantrel
