/*
 * Tests AppState's defaults and its equality, which checks every field, including the bytes of the
 * firmware text past its terminator. Also tests ApplySwitches, which brings the current record up
 * to the working one and drives the virtual gamepad. The fixture's recording pad logs each call as
 * text, so the tests compare exact call sequences. Clear empties that log between cycles.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fakes/recording_virtual_gamepad.h"
#include "vantrel/app/app_state.h"
#include "vantrel/app/apply_switches.h"

namespace vantrel::app_state {
namespace {

using Strings = std::vector<std::string>;

TEST(AppStateTest, FreshRecordHasDocumentedInitialValue) {
  const AppState a;
  EXPECT_TRUE(a.firmwareVersionCurrent);
  EXPECT_TRUE(a.firmwareShaCurrent);
  EXPECT_TRUE(a.steamVRJoystickOverride);
  EXPECT_FALSE(a.gamepadEmulation);
  EXPECT_FALSE(a.hideGamepadDevices);
  EXPECT_EQ(a.otaState, OTAHandlerState::None);
  for (char c : a.firmwareVersion) EXPECT_EQ(c, '\0');
  EXPECT_TRUE(a == AppState{});
}

TEST(AppStateTest, AnySingleFieldDifferenceMakesRecordsUnequal) {
  // Each lambda moves one field away from its default. The loop checks that both operand orders
  // see the difference.
  const std::vector<std::function<void(AppState&)>> changes = {
      [](AppState& s) { s.deviceState = 4; },
      [](AppState& s) { s.otaState = OTAHandlerState::Downloading; },
      [](AppState& s) { s.downloadProgress = 0.5f; },
      [](AppState& s) { s.flashProgress = 0.25f; },
      [](AppState& s) { s.firmwareVersion[0] = '3'; },
      [](AppState& s) { s.firmwareVersion[15] = 'x'; },
      [](AppState& s) { s.firmwareTooOld = true; },
      [](AppState& s) { s.firmwareVersionCurrent = false; },
      [](AppState& s) { s.firmwareShaCurrent = false; },
      [](AppState& s) { s.virtualDeviceMode = 2; },
      [](AppState& s) { s.steamVRJoystickOverride = false; },
      [](AppState& s) { s.gamepadEmulation = true; },
      [](AppState& s) { s.hideGamepadDevices = true; },
      [](AppState& s) { s.hidHideInstalled = true; },
      [](AppState& s) { s.viGEmBusInstalled = true; },
      [](AppState& s) { s.reconnectNeeded = true; },
      [](AppState& s) { s.hmdPoseValid = true; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    AppState changed;
    changes[i](changed);
    // The index i in the message names which change went unnoticed.
    EXPECT_FALSE(changed == AppState{}) << "change " << i;
    EXPECT_FALSE(AppState{} == changed) << "change " << i;
  }
}

TEST(AppStateTest, TextIsComparedBeyondItsTerminator) {
  AppState a;
  AppState b;
  std::strcpy(a.firmwareVersion, "3.1.2");
  std::strcpy(b.firmwareVersion, "3.1.2");
  EXPECT_TRUE(a == b);
  // Bytes after the NUL take part in equality, so the same visible text with different leftover
  // bytes compares unequal.
  b.firmwareVersion[9] = 'z';  // left over after the NUL
  EXPECT_FALSE(a == b);
}

class ApplySwitchesTest : public ::testing::Test {
 protected:
  test_fakes::RecordingVirtualGamepad pad;
  AppState current;
};

TEST_F(ApplySwitchesTest, EqualRecordsTouchNothing) {
  // The fixture's current record is default-built, so it equals the working record and no gamepad
  // call is expected.
  ApplySwitches(current, AppState{}, pad);
  EXPECT_TRUE(pad.Calls().empty());
}

TEST_F(ApplySwitchesTest, ChangedSwitchIsAppliedOnceWithBothCalls) {
  AppState working = current;
  working.gamepadEmulation = true;
  ApplySwitches(current, working, pad);
  // When a switch differs, both setters are called once with the new values: hiding stays false
  // and merging follows gamepadEmulation.
  EXPECT_EQ(pad.Calls(), (Strings{"SetHideDevices(false)", "SetMergeDevices(true)"}));
  EXPECT_TRUE(current.gamepadEmulation);

  // The log is cleared so that only the second cycle's calls are checked.
  pad.Clear();
  ApplySwitches(current, current, pad);  // next cycle, nothing changed
  EXPECT_TRUE(pad.Calls().empty());
}

TEST_F(ApplySwitchesTest, ClientOnlyChangeStillReappliesSwitches) {
  AppState working = current;
  // Only a field that is not a switch differs, yet both setters are still called with the
  // unchanged switch values.
  working.deviceState = 4;
  ApplySwitches(current, working, pad);
  EXPECT_EQ(pad.Calls(), (Strings{"SetHideDevices(false)", "SetMergeDevices(false)"}));
  EXPECT_EQ(current.deviceState, 4);
}

TEST_F(ApplySwitchesTest, ReconnectFlagIsAskedEveryCycleUntilPadsReplugged) {
  pad.hideResult = true;
  pad.reconnectResult = true;
  AppState working = current;
  working.hideGamepadDevices = true;
  // With both pad results true, turning on hiding sets reconnectNeeded in current, even though the
  // working record asks for false.
  working.reconnectNeeded = false;
  ApplySwitches(current, working, pad);
  EXPECT_TRUE(current.reconnectNeeded);

  pad.Clear();
  // Each of three unchanged cycles asks NeedsDeviceReconnect once, and the flag stays set while
  // the pad answers true.
  for (int cycle = 0; cycle < 3; ++cycle) ApplySwitches(current, current, pad);
  EXPECT_EQ(pad.Calls(), (Strings(3, "NeedsDeviceReconnect")));
  EXPECT_TRUE(current.reconnectNeeded);

  pad.reconnectResult = false;
  ApplySwitches(current, current, pad);
  // Once the pad answers false the flag clears, and the next unchanged cycle makes no call at all.
  EXPECT_FALSE(current.reconnectNeeded);
  pad.Clear();
  ApplySwitches(current, current, pad);
  EXPECT_TRUE(pad.Calls().empty());
}

}  // namespace
}  // namespace vantrel::app_state
