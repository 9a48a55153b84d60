// The Overview page through the harness: status rows by state, the gauge's magnitude, the
// body-relative note, and the driver's joystick entries in place of the quick switches.
#include <memory>

#include "page_fixture.h"

namespace vantrel::gui {
namespace {

class OverviewPageTest : public PageFixture {
 protected:
  // The lambda reads the fixture's joystick and frame each frame, so tests edit them and then run
  // a frame.
  OverviewPageTest() { Show([this] { context.DrawOverviewTab(config, state, joystick, frame); }); }

  data_frame::JoystickFrame joystick;
  data_frame::DataFrame frame;
};

// deviceState 4 reads as connected, and with Native movement no body-relative note is shown.
TEST_F(OverviewPageTest, StatusRowsFollowTheState) {
  state.deviceState = 4;
  config.is_active = true;
  config.movement_mode = 0;  // Native
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Vantrel Connected"));
  EXPECT_TRUE(ui.ShowsText("SteamVR Driver Running"));
  EXPECT_FALSE(ui.ShowsText("Gamepad Emulation Active"));
  EXPECT_FALSE(ui.ShowsText("Device Hiding"));
  EXPECT_FALSE(ui.ShowsText("Origin Pose"));
  EXPECT_FALSE(ui.ShowsText("Body-Relative movement active."));

  // deviceState 1 reads as not connected; hidden devices needing a reconnect and movement mode 1
  // bring their own lines.
  state.deviceState = 1;
  state.hideGamepadDevices = false;
  state.reconnectNeeded = true;
  state.hidHideInstalled = true;
  config.movement_mode = 1;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Vantrel Not Connected"));
  EXPECT_TRUE(ui.ShowsText("Reconnect Controllers to unhide them"));
  EXPECT_TRUE(ui.ShowsText("Origin Pose Not Calibrated"));
  EXPECT_TRUE(ui.ShowsText("Body-Relative movement active."));

  // Controllers on before the driver could take their input: the advice that works.
  state.steamVRJoystickOverride = true;
  // With the override set while inactive and reconnecting, the restart advice replaces the
  // driver-not-detected line.
  config.is_active = false;
  config.reconnect_controllers = true;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Restart SteamVR to Walk"));
  EXPECT_FALSE(ui.ShowsText("SteamVR Driver Not Detected"));
}

// x 3 and y 4 give a magnitude of sqrt(9 + 16) = 5, shown as 5.00 rather than clamped to 1.
TEST_F(OverviewPageTest, GaugeShowsTheUnclampedMagnitudeAndSprint) {
  joystick.x = 3.0f;
  joystick.y = 4.0f;
  joystick.sprint = true;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Y Axis"));
  EXPECT_TRUE(ui.ShowsText("5.00"));
  EXPECT_TRUE(ui.ShowsText("Yes"));
}

TEST_F(OverviewPageTest, DriverEntriesReplaceTheQuickSwitches) {
  EXPECT_TRUE(ui.Exists("##switchcurve"));
  EXPECT_TRUE(ui.Exists("Load##curve"));
  EXPECT_TRUE(ui.Exists("##switchprofile"));

  // A single entry turns the quick curve and profile switches into a list of overrides, each with
  // three decimals, sprint shown as click T and touch as F.
  auto entry = std::make_shared<data_frame::JoystickFrame>();
  entry->x = 0.5f;
  entry->y = 1.0f;
  entry->sprint = true;
  frame.entries["smooth_locomotion"] = entry;
  ui.Frames(1);
  EXPECT_TRUE(ui.ShowsText("Number of joystick overrides: 1"));
  EXPECT_TRUE(ui.ShowsText("smooth_locomotion: x: 0.500 y: 1.000 click: T touch: F")) << ui.FrameText();
  EXPECT_FALSE(ui.Exists("##switchcurve"));
  EXPECT_FALSE(ui.Exists("Load##profile"));
}

// With no curve or profile chosen, both Load buttons are disabled, so the sync states stay None.
TEST_F(OverviewPageTest, LoadButtonsStayDisabledWhileNothingWasChosen) {
  ui.Click("Load##curve");
  ui.Click("Load##profile");
  EXPECT_EQ(context.dataManager.GetCurveSetState(), data_manager::SyncState::None);
  EXPECT_EQ(context.dataManager.GetProfileSetState(), data_manager::SyncState::None);
}

}  // namespace
}  // namespace vantrel::gui
