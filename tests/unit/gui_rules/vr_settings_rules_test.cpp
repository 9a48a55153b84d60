// Output presets and Custom, minimum/maximum coupling, clamps.
#include <gtest/gtest.h>

#include <limits>

#include "test_support/case_name.h"
#include "vantrel/gui/vr_settings_rules.h"

namespace vantrel::gui {
namespace {

// Modes as the case names use them: 0 SteamVR, 1 Gamepad, 2 Custom. The "After" fields are what
// both calls together leave behind.
struct PresetCase {
  const char* name;
  int mode;
  bool override, emulation, hiding;
  int modeAfter;  // after both steps
  bool overrideAfter, emulationAfter, hidingAfter;
};

class Presets : public testing::TestWithParam<PresetCase> {};

// Order matters. KeepPresetConsistent first turns a preset whose switches no longer match into
// Custom, and applying Custom then leaves every switch alone. For example,
// SteamVRWithEmulationByHand starts at mode 0 with emulation on, ends at mode 2, and keeps
// emulation on.
TEST_P(Presets, ConsistencyThenApplication) {
  const PresetCase& c = GetParam();
  app_state::AppState s;
  s.virtualDeviceMode = c.mode;
  s.steamVRJoystickOverride = c.override;
  s.gamepadEmulation = c.emulation;
  s.hideGamepadDevices = c.hiding;
  KeepPresetConsistent(s);
  ApplyVirtualDevicePreset(s);
  EXPECT_EQ(s.virtualDeviceMode, c.modeAfter);
  EXPECT_EQ(s.steamVRJoystickOverride, c.overrideAfter);
  EXPECT_EQ(s.gamepadEmulation, c.emulationAfter);
  EXPECT_EQ(s.hideGamepadDevices, c.hidingAfter);
}

// A matching row keeps its mode. SteamVR means override on, emulation off and hiding off; Gamepad
// means override off, emulation on and hiding on. Any difference from these switches yields 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Presets,
    testing::Values(PresetCase{"SteamVRMatches", 0, true, false, false, 0, true, false, false},
                    PresetCase{"SteamVRWithEmulationByHand", 0, true, true, false, 2, true, true, false},
                    PresetCase{"SteamVRWithOverrideOff", 0, false, false, false, 2, false, false, false},
                    PresetCase{"GamepadMatches", 1, false, true, true, 1, false, true, true},
                    PresetCase{"GamepadWithoutHiding", 1, false, true, false, 2, false, true, false},
                    PresetCase{"CustomKeepsAnything", 2, true, true, true, 2, true, true, true}),
    test_support::CaseName{});

// Without the consistency step, applying mode 0 overwrites all three switches left over from
// Custom, so picking a preset in the combo always restores its settings.
TEST(Presets, ChoosingAPresetAgainSetsItsSwitches) {
  app_state::AppState s;
  s.virtualDeviceMode = 2;
  s.steamVRJoystickOverride = false;
  s.gamepadEmulation = true;
  s.hideGamepadDevices = true;
  s.virtualDeviceMode = 0;  // the combo's new choice
  ApplyVirtualDevicePreset(s);
  EXPECT_TRUE(s.steamVRJoystickOverride);
  EXPECT_FALSE(s.gamepadEmulation);
  EXPECT_FALSE(s.hideGamepadDevices);
}

// `lo` and `hi` bound both values; `editMinimum` picks which side was just edited.
struct PairCase {
  const char* name;
  bool editMinimum;
  float minimum, maximum;
  float lo, hi;
  float minimumAfter, maximumAfter;
};

class MinMaxCoupling : public testing::TestWithParam<PairCase> {};

// The edited value is clamped into [lo, hi] first, and then the other side moves to meet it. In
// TypedMinimumClampedFirst, 500 becomes 180, and the maximum of 45 is lifted to 180.
TEST_P(MinMaxCoupling, KeepsMinimumAtOrBelowMaximum) {
  const PairCase& c = GetParam();
  float minimum = c.minimum, maximum = c.maximum;
  if (c.editMinimum) CoupleAfterMinimumEdit(minimum, maximum, c.lo, c.hi);
  else CoupleAfterMaximumEdit(minimum, maximum, c.lo, c.hi);
  EXPECT_FLOAT_EQ(minimum, c.minimumAfter);
  EXPECT_FLOAT_EQ(maximum, c.maximumAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MinMaxCoupling,
    testing::Values(PairCase{"MinimumPastMaximumLiftsIt", true, 120, 90, 0, 180, 120, 120},
                    PairCase{"MaximumBelowMinimumLowersIt", false, 60, 30, 0, 180, 30, 30},
                    PairCase{"MinimumWithinRangeAlone", true, 20, 45, 0, 180, 20, 45},
                    PairCase{"TypedMinimumClampedFirst", true, 500, 45, 0, 180, 180, 180},
                    PairCase{"TypedNegativeMaximumClamped", false, 10, -5, 0, 90, 0, 0},
                    PairCase{"JoystickPair", true, 0.8f, 0.5f, 0, 1, 0.8f, 0.8f}),
    test_support::CaseName{});

// Directional scale is held to [0.1, 2.0] and head-turn speed factor to [0.2, 4.0]. A NaN speed
// factor comes back as the lower bound, 0.2.
TEST(Clamps, DirectionalScaleKeepsTypedValuesInsideItsWiderRange) {
  EXPECT_FLOAT_EQ(ClampDirectionalScale(1.8f), 1.8f);
  EXPECT_FLOAT_EQ(ClampDirectionalScale(3.0f), 2.0f);
  EXPECT_FLOAT_EQ(ClampDirectionalScale(0.05f), 0.1f);
  EXPECT_FLOAT_EQ(ClampHeadTurnSpeedFactor(0.1f), 0.2f);
  EXPECT_FLOAT_EQ(ClampHeadTurnSpeedFactor(9.0f), 4.0f);
  EXPECT_FLOAT_EQ(ClampHeadTurnSpeedFactor(std::numeric_limits<float>::quiet_NaN()), 0.2f);
}

}  // namespace
}  // namespace vantrel::gui
