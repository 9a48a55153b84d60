// The VR Settings page through the harness: presets and Custom, what shows with the override
// off, the warnings, the coupled minimum/maximum sliders and the clamped scales.
#include "page_fixture.h"

namespace vantrel::gui {
namespace {

// Fixture for the VR Settings tab; config and state are what the page reads and writes, and the
// tests check them directly after each interaction.
class VRSettingsPageTest : public PageFixture {
 protected:
  // The lambda captures this, so every draw reads the fixture's current config and state; tests
  // change fields and then run a frame so the next draw reflects the change.
  VRSettingsPageTest() { Show([this] { context.DrawVRSettingsTab(config, state); }); }
};

TEST_F(VRSettingsPageTest, SwitchChangedByHandShowsCustomAndChoosingAPresetResetsTheSwitches) {
  // The fixture starts on index 0, the same index the SteamVR preset gives below, so the click is
  // a change away from a preset.
  ASSERT_EQ(state.virtualDeviceMode, 0);
  // Changing one switch by hand moves the combo to index 2 while the switch itself stays as
  // clicked.
  ui.Click("Gamepad Emulation");
  ui.Frames(1);
  EXPECT_TRUE(state.gamepadEmulation);
  EXPECT_EQ(state.virtualDeviceMode, 2);

  // Choosing a preset rewrites all three switches: Virtual Gamepad gives index 1 with the override
  // off and emulation and hiding on, and SteamVR below restores index 0 with only the override on.
  Choose("Virtual Device Mode", "Virtual Gamepad");
  EXPECT_EQ(state.virtualDeviceMode, 1);
  EXPECT_FALSE(state.steamVRJoystickOverride);
  EXPECT_TRUE(state.gamepadEmulation);
  EXPECT_TRUE(state.hideGamepadDevices);

  Choose("Virtual Device Mode", "SteamVR");
  EXPECT_EQ(state.virtualDeviceMode, 0);
  EXPECT_TRUE(state.steamVRJoystickOverride);
  EXPECT_FALSE(state.gamepadEmulation);
  EXPECT_FALSE(state.hideGamepadDevices);
}

TEST_F(VRSettingsPageTest, OverrideOffLeavesTheShortPage) {
  // Turning head-to-yaw on makes the angle slider visible first, so its absence after the click
  // comes from the override and not from this option.
  config.turn_head_to_yaw = true;
  ui.Frames(1);
  EXPECT_TRUE(ui.Exists("Smooth Locomotion Hand"));
  EXPECT_TRUE(ui.Exists("Head Turn Minimum Activation Angle"));

  // The click is expected to turn the override off; the ASSERT stops the test otherwise, since
  // every later check depends on it.
  ui.Click("SteamVR Joystick Override");
  ui.Frames(1);
  ASSERT_FALSE(state.steamVRJoystickOverride);
  // Device, treadmill and movement-mode controls stay on the short page.
  for (const char* shown : {"Virtual Device Mode", "Gamepad Emulation", "Enable Treadmill Height Offset",
                            "Treadmill Height Offset (meters)", "Movement Mode", "Suppress Joystick Forward"}) {
    EXPECT_TRUE(ui.Exists(shown)) << shown;
  }
  // Every joystick locomotion control disappears, including the angle slider that was shown a
  // moment before.
  for (const char* hidden : {"Smooth Locomotion Hand", "Smooth Locomotion Type", "Sprint Button Hand",
                             "Sprint Button", "Turn Head to Yaw", "Roll Head to Strafe",
                             "Directional Joystick Scales", "Head Turn Minimum Activation Angle"}) {
    EXPECT_FALSE(ui.Exists(hidden)) << hidden;
  }
}

TEST_F(VRSettingsPageTest, WarningsFollowTheMissingCounterparts) {
  // One row of the warning table: the eight flags are written into state and config in the order
  // the loop assigns them.
  struct Case {
    const char* name;
    bool override, emulation, hiding, viGEm, hidHide, reconnect, active, reconnectControllers;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
  };
  const char* steamVR = "SteamVR is enabled but not detected. Is SteamVR running?";
  const char* viGEm = "Gamepad Emulation is enabled but ViGEmBus is not detected.";
  const char* hidHide = "Hide Gamepad is enabled but HID Hide is not detected.";
  const char* toHide = "Re-connect all Xbox & PlayStation Controllers to fully hide them from games!";
  const char* toUse = "Re-connect all Xbox & PlayStation Controllers to use them in games!";
  const char* restart = "Restart SteamVR to walk: your controllers were on before the driver could take their input.";
  // Worked rows: with the override on and is_active false the SteamVR warning shows, but adding
  // reconnect_controllers swaps it for the restart warning; with a reconnect needed, hiding on
  // gives the hide text and hiding off gives the use text instead.
  const std::vector<Case> cases{
      {"driver missing", true, false, false, false, false, false, false, false, {steamVR},
       {viGEm, hidHide, toHide, toUse, restart}},
      {"all present", true, true, true, true, true, false, true, false, {},
       {steamVR, viGEm, hidHide, toHide, toUse, restart}},
      {"pad drivers missing", false, true, true, false, false, false, false, false, {viGEm, hidHide}, {steamVR}},
      {"reconnect to hide", false, false, true, true, true, true, false, false, {toHide}, {toUse, steamVR}},
      {"reconnect to use", false, false, false, true, true, true, false, false, {toUse}, {toHide}},
      {"controllers on before the driver", true, false, false, false, false, false, false, true, {restart}, {steamVR}},
  };
  for (const Case& c : cases) {
    // Names the case in every failure raised during this pass.
    SCOPED_TRACE(c.name);
    // Each case runs at index 2, the value the first test sees after a switch changes by hand, and
    // every field is rewritten so no case inherits the previous one's flags.
    state.virtualDeviceMode = 2;
    state.steamVRJoystickOverride = c.override;
    state.gamepadEmulation = c.emulation;
    state.hideGamepadDevices = c.hiding;
    state.viGEmBusInstalled = c.viGEm;
    state.hidHideInstalled = c.hidHide;
    state.reconnectNeeded = c.reconnect;
    config.is_active = c.active;
    config.reconnect_controllers = c.reconnectControllers;
    // One frame draws the page with this case's flags before its visible text is read.
    ui.Frames(1);
    for (const char* text : c.shown) EXPECT_TRUE(ui.ShowsText(text)) << text;
    for (const char* text : c.hidden) EXPECT_FALSE(ui.ShowsText(text)) << text;
  }
}

TEST_F(VRSettingsPageTest, MinimumAndMaximumSlidersPushEachOther) {
  // Both options on put both pairs of angle sliders on the page.
  config.turn_head_to_yaw = true;
  config.roll_head_to_strafe = true;
  config.min_head_turn_yaw_deg = 10.0f;
  config.max_head_turn_yaw_deg = 90.0f;
  ui.Frames(1);
  // Raising the minimum to 120, above the maximum of 90, pushes the maximum up to 120 as well.
  TypeIntoSlider("Head Turn Minimum Activation Angle", "120");
  EXPECT_FLOAT_EQ(config.min_head_turn_yaw_deg, 120.0f);
  EXPECT_FLOAT_EQ(config.max_head_turn_yaw_deg, 120.0f);

  // The minimum is set straight to 60; typing a maximum of 30 below it pulls the minimum down to
  // 30.
  config.min_head_turn_yaw_deg = 60.0f;
  TypeIntoSlider("Head Turn Maximum Activation Angle", "30");
  EXPECT_FLOAT_EQ(config.min_head_turn_yaw_deg, 30.0f);
  EXPECT_FLOAT_EQ(config.max_head_turn_yaw_deg, 30.0f);

  // The strafe angles are capped at 90: 500 typed into the minimum is stored as 90 and the maximum
  // is pushed to the same 90.
  TypeIntoSlider("Head Strafe Minimum Activation Angle", "500");
  EXPECT_FLOAT_EQ(config.min_head_roll_deg, 90.0f);
  EXPECT_FLOAT_EQ(config.max_head_roll_deg, 90.0f);
}

TEST_F(VRSettingsPageTest, TypedScalesAreClampedToTheirStoredRange) {
  // This option puts the directional scale sliders on the page.
  config.use_directional_joystick_scales = true;
  ui.Frames(1);
  // Values inside 0.1..2.0 are kept, 3 is cut to 2.0 and 0.05 is raised to 0.1.
  const std::pair<const char*, float> cases[] = {{"1.8", 1.8f}, {"3", 2.0f}, {"0.05", 0.1f}};
  for (const auto& [typed, stored] : cases) {
    TypeIntoSlider("Forward / Back Directional Scale", typed);
    EXPECT_FLOAT_EQ(config.forward_back_directional_scale, stored) << typed;
  }
  // The speed factor slider needs both options on and a frame before it can be typed into; 9 typed
  // is stored as 4.0, its top.
  config.turn_head_to_yaw = true;
  config.use_head_turn_speed_multiplier = true;
  ui.Frames(1);
  TypeIntoSlider("Head Turn Speed Factor", "9");
  EXPECT_FLOAT_EQ(config.head_turn_speed_multiplier, 4.0f);
}

TEST_F(VRSettingsPageTest, TypedHeightOffsetStaysFiniteAndWithinTwoMetres) {
  ui.Frames(1);
  // 1e39 does not fit a float, yet the stored offset still ends at 2.0 or -2.0 rather than
  // infinity, while in-range values such as -0.25 are kept.
  const std::pair<const char*, float> cases[] = {
      {"1.5", 1.5f}, {"1e39", 2.0f}, {"-1e39", -2.0f}, {"-0.25", -0.25f}};
  for (const auto& [typed, stored] : cases) {
    // Reset before each case so a rejected entry, which would leave 0.5, cannot pass as any
    // expected value.
    config.hmd_offset.y = 0.5f;
    TypeIntoSlider("Treadmill Height Offset (meters)", typed);
    EXPECT_FLOAT_EQ(config.hmd_offset.y, stored) << typed;
  }
}

TEST_F(VRSettingsPageTest, SuppressJoystickForwardIsLockedInJoystickDirection) {
  // With movement_mode 2 the checkbox ignores clicks and the option stays off.
  config.movement_mode = 2;
  ui.Frames(1);
  ui.Click("Suppress Joystick Forward");
  ui.Frames(1);
  EXPECT_FALSE(config.suppress_joystick_forward);

  // Switching to Native stores 0 and unlocks the checkbox, so the same click now turns it on.
  Choose("Movement Mode", "Native");
  EXPECT_EQ(config.movement_mode, 0);
  ui.Click("Suppress Joystick Forward");
  ui.Frames(1);
  EXPECT_TRUE(config.suppress_joystick_forward);
}

TEST_F(VRSettingsPageTest, HandCombosStoreRightAsTrue) {
  // The hand combo stores a bool, Right setting right_hand_joystick to true, while the sprint
  // combo stores a code, 7 for Trackpad Click.
  Choose("Smooth Locomotion Hand", "Right");
  EXPECT_TRUE(config.right_hand_joystick);
  Choose("Sprint Button", "Trackpad Click");
  EXPECT_EQ(config.sprint_button, 7);
}

}  // namespace
}  // namespace vantrel::gui
