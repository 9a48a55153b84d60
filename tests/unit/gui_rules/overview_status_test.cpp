// The Overview's status rows for each state, their tooltips and fallback colours, the gauge knob.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_support/case_name.h"
#include "vantrel/gui/overview_status.h"

namespace vantrel::gui {
namespace {

// What one status row must show: its label, its icon index and its tooltip text.
struct Expected {
  std::string label;
  int icon;
  std::string tooltip;
};

// One table case: the state and config passed in and the rows expected, in order.
struct RowsCase {
  std::string name;
  app_state::AppState state;
  config::ConfigData config;
  std::vector<Expected> rows;
};

// Builds an AppState from the fields the status rows read; every other field keeps its default.
app_state::AppState State(int deviceState, bool override, bool emulation, bool hiding, bool hidHide, bool viGEm,
                          bool reconnect, bool pose) {
  app_state::AppState s;
  s.deviceState = deviceState;
  s.steamVRJoystickOverride = override;
  s.gamepadEmulation = emulation;
  s.hideGamepadDevices = hiding;
  s.hidHideInstalled = hidHide;
  s.viGEmBusInstalled = viGEm;
  s.reconnectNeeded = reconnect;
  s.hmdPoseValid = pose;
  return s;
}

// The trailing options default to off, so most cases only give is_active and the movement mode.
config::ConfigData Config(bool active, int movementMode, bool turn = false, bool strafe = false,
                          bool reconnectControllers = false) {
  config::ConfigData c;
  c.is_active = active;
  c.reconnect_controllers = reconnectControllers;
  c.movement_mode = movementMode;
  c.turn_head_to_yaw = turn;
  c.roll_head_to_strafe = strafe;
  return c;
}

// The link to SteamVR waits for a port in use: also while the driver's record says it runs
// (its messages arrive, the program's cannot go out).
app_state::AppState LinkWaiting(bool override) {
  // deviceState 4 gives the Connected row, so only the driver row differs between these cases.
  app_state::AppState s = State(4, override, false, false, false, false, false, false);
  s.driverLinkWaiting = true;
  return s;
}

// The system refuses a port of the link for another reason than its being in use (the waiting
// flag cleared as the client thread clears it).
app_state::AppState LinkRefused(bool override) {
  app_state::AppState s = State(4, override, false, false, false, false, false, false);
  // The copy stops one byte short of the buffer; the expected tooltip quotes this text in
  // parentheses.
  std::strncpy(s.driverLinkFailure, "tcp://127.0.0.1:52237: Permission denied", sizeof s.driverLinkFailure - 1);
  return s;
}

// Rows many cases share: deviceState 4 gives the first, an active driver with the override on
// gives the second.
const Expected kConnected{"Vantrel Connected", 3, "Vantrel Connected."};
const Expected kDriverRunning{"SteamVR Driver Running", 3, "SteamVR Vantrel Driver is running."};

class StatusRows : public testing::TestWithParam<RowsCase> {};

// The row count is asserted first so the indexed comparisons stay inside both lists; each failure
// prints its row index.
TEST_P(StatusRows, ShowsTheRowsOfTheState) {
  const RowsCase& c = GetParam();
  // Worked rows past the first two: emulation and hiding with their drivers installed add the two
  // Active rows; an option without its driver adds a Not Installed row, and then no reconnect row
  // shows; with the hiding driver present a needed reconnect replaces Device Hiding Active with
  // the hide row, or adds the unhide row when hiding is off; with emulation off a missing
  // emulation driver adds nothing; an origin pose row appears with movement mode 1, turning or
  // strafing, and hmdPoseValid picks Calibrated.
  const auto rows = OverviewStatusRows(c.config, c.state);
  ASSERT_EQ(rows.size(), c.rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].label, c.rows[i].label) << i;
    EXPECT_EQ(rows[i].icon, c.rows[i].icon) << i;
    EXPECT_EQ(rows[i].Tooltip(), c.rows[i].tooltip) << i;
  }
}

// Device row by deviceState: 4 reads Connected, 0 and 3 Disconnected with icon 0, 1 Offline with
// icon 1 and 2 Starting with icon 2. Driver row: with the override off it reads Disabled whatever
// the link reports; with it on, a failure message gives Link Failed quoting the message, the
// waiting flag gives Waiting, is_active gives Running, and when is_active is false
// reconnect_controllers turns Not Detected into Restart.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusRows,
    testing::Values(
        RowsCase{"ConnectedDriverRunningNative", State(4, true, false, false, false, false, false, false),
                 Config(true, 0), {kConnected, kDriverRunning}},
        RowsCase{"Disconnected", State(0, true, false, false, false, false, false, false), Config(true, 0),
                 {{"Vantrel Not Connected", 0, "Vantrel is Disconnected. Try powering on your Vantrel device."},
                  kDriverRunning}},
        RowsCase{"ConnectingDriverMissing", State(1, true, false, false, false, false, false, false),
                 Config(false, 0),
                 {{"Vantrel Not Connected", 1, "Vantrel Offline. Is your device powered on and connected?"},
                  {"SteamVR Driver Not Detected", 1,
                   "SteamVR Vantrel Driver is not running. Start SteamVR to connect."}}},
        RowsCase{"DriverCannotMoveAControllerThatIsOn", State(4, true, false, false, false, false, false, false),
                 Config(false, 0, false, false, true),
                 {kConnected,
                  {"Restart SteamVR to Walk", 2,
                   "SteamVR Vantrel Driver is running, but your controllers were on before it could take their "
                   "input. Restart SteamVR to walk."}}},
        RowsCase{"LinkWaitingForAPort", LinkWaiting(true), Config(true, 0),
                 {kConnected,
                  {"Waiting to Link with SteamVR", 2,
                   "A port the link to SteamVR needs is in use. Vantrel links up as soon as it is free; the log "
                   "names what holds it."}}},
        RowsCase{"LinkRefused", LinkRefused(true), Config(true, 0),
                 {kConnected,
                  {"SteamVR Link Failed", 1,
                   "Vantrel cannot open a port the link to SteamVR needs (tcp://127.0.0.1:52237: Permission denied). "
                   "It keeps trying; the log names the port and the error."}}},
        RowsCase{"LinkRefusedOverrideOff", LinkRefused(false), Config(true, 0),
                 {kConnected, {"SteamVR Driver Disabled", 0, "SteamVR Disabled, navigate to Device settings to re-enable."}}},
        RowsCase{"LinkWaitingOverrideOff", LinkWaiting(false), Config(true, 0),
                 {kConnected, {"SteamVR Driver Disabled", 0, "SteamVR Disabled, navigate to Device settings to re-enable."}}},
        RowsCase{"LinkUpNotStreamingOverrideOff", State(2, false, false, false, false, false, false, false),
                 Config(true, 0),
                 {{"Vantrel Not Connected", 2,
                   "Vantrel Starting. Are you connected to the internet? Is your device up to date?"},
                  {"SteamVR Driver Disabled", 0, "SteamVR Disabled, navigate to Device settings to re-enable."}}},
        RowsCase{"UnnamedDeviceState", State(3, true, false, false, false, false, false, false), Config(true, 0),
                 {{"Vantrel Not Connected", 0, "Vantrel is Disconnected. Try powering on your Vantrel device."},
                  kDriverRunning}},
        RowsCase{"GamepadAndHidingActive", State(4, true, true, true, true, true, false, false), Config(true, 0),
                 {kConnected, kDriverRunning,
                  {"Gamepad Emulation Active", 3,
                   "Gamepad emulation is active, your gamepad commands will be blended with your Vantrel virtual "
                   "joystick."},
                  {"Device Hiding Active", 3,
                   "Input masking is enabled, your physical gamepad is hidden from games."}}},
        RowsCase{"DriversMissing", State(4, true, true, true, false, false, true, false), Config(true, 0),
                 {kConnected, kDriverRunning,
                  {"ViGEmBus Not Installed", 1,
                   "ViGEmBus is not installed, gamepad emulation is disabled. Re-run Vantrel installer and enable "
                   "'Virtual Gamepad Support' to continue."},
                  {"HID Hide Not Installed", 1,
                   "HID Hide is not installed, input masking is disabled. Re-run Vantrel installer and enable "
                   "'Virtual Gamepad Support' to continue."}}},
        RowsCase{"HidingOnReconnect", State(4, true, false, true, true, false, true, false), Config(true, 0),
                 {kConnected, kDriverRunning,
                  {"Reconnect Controllers to hide them", 2,
                   "HID Hide is running, but you need to reconnect your devices to use it."}}},
        RowsCase{"HidingOffReconnect", State(4, true, false, false, true, false, true, false), Config(true, 0),
                 {kConnected, kDriverRunning,
                  {"Reconnect Controllers to unhide them", 2,
                   "HID Hide is running, but you need to reconnect your devices to use it."}}},
        RowsCase{"BodyRelativeNotCalibrated", State(4, true, false, false, false, false, false, false),
                 Config(true, 1),
                 {kConnected, kDriverRunning,
                  {"Origin Pose Not Calibrated", 1,
                   "Look straight ahead, and click both Thumbsticks and both Triggers to calibrate Origin Pose"}}},
        RowsCase{"TurnCalibrated", State(4, true, false, false, false, false, false, true), Config(true, 0, true),
                 {kConnected, kDriverRunning,
                  {"Origin Pose Calibrated", 3, "Origin Pose is active and calibrated"}}},
        RowsCase{"StrafeOnly", State(4, true, false, false, false, false, false, false),
                 Config(true, 2, false, true),
                 {kConnected, kDriverRunning,
                  {"Origin Pose Not Calibrated", 1,
                   "Look straight ahead, and click both Thumbsticks and both Triggers to calibrate Origin Pose"}}}),
    test_support::CaseName{});

// Each table answers an index with no entry with its own Invalid text: 4 for the device and driver
// tables, 0 for the emulation driver, -1 for hiding and 2 for origin pose.
TEST(StatusTooltips, UnlistedIndexesGiveTheInvalidTexts) {
  EXPECT_EQ(DeviceStatusText(4), "Invalid Connection Status");
  EXPECT_EQ(SteamVRStatusText(4), "Invalid SteamVR Status");
  EXPECT_EQ(ViGEmBusStatusText(0), "Invalid ViGEmBus Status");
  EXPECT_EQ(HidHideStatusText(-1), "Invalid HID Hide Status");
  EXPECT_EQ(OriginPoseStatusText(2), "Invalid Origin Pose Status");
}

// Indexes 0 to 4 each have their own colour and 5 falls back to the same grey as 0; only the
// colour channels are compared, not alpha.
TEST(StatusFallbackColors, OnePerIndexAndGreyOtherwise) {
  const float expected[][4] = {{0.3f, 0.3f, 0.3f, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 1},
                               {0.3f, 0.3f, 0.3f, 1}};
  for (int i = 0; i < 6; ++i) {
    const ImVec4 c = StatusFallbackColor(i);
    EXPECT_FLOAT_EQ(c.x, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(c.y, expected[i][1]) << i;
    EXPECT_FLOAT_EQ(c.z, expected[i][2]) << i;
  }
}

TEST(GaugeKnob, LongVectorsMeetTheRimShortOnesStay) {
  // Vectors longer than 1 are scaled to length 1: (3, 4) has length 5 and becomes (0.6, 0.8),
  // which already has length 1 and stays; the short (0.2, -0.1) is left as it is.
  const ImVec2 a = GaugeKnobVector(0.6f, 0.8f);
  const ImVec2 b = GaugeKnobVector(3.0f, 4.0f);
  EXPECT_FLOAT_EQ(a.x, 0.6f);
  EXPECT_FLOAT_EQ(a.y, 0.8f);
  EXPECT_FLOAT_EQ(b.x, 0.6f);
  EXPECT_FLOAT_EQ(b.y, 0.8f);
  const ImVec2 small = GaugeKnobVector(0.2f, -0.1f);
  EXPECT_FLOAT_EQ(small.x, 0.2f);
  EXPECT_FLOAT_EQ(small.y, -0.1f);
}

}  // namespace
}  // namespace vantrel::gui
