/*
 * Tests the GUIContext exchange between the client thread and the user interface. PushAppState
 * sets the mirror that the interface reads with ReadMirror. WriteBackAppState returns the
 * interface's edited record, and PullAppState hands that record to the client thread. The tests
 * follow one cycle's order (push, read, write back, pull, then ApplySwitches), plus a case where
 * the interface reads before the first push.
 */
#include <gtest/gtest.h>

#include "fakes/recording_virtual_gamepad.h"
#include "vantrel/app/apply_switches.h"
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {
namespace {

using app_state::AppState;
using data_frame::DataFrame;
using data_frame::JoystickFrame;

TEST(GUIContextExchangeTest, PushReplacesWholeMirrorAndFrameWritesBackOnlyItsRecord) {
  GUIContext context{nullptr};
  AppState pushed;
  pushed.deviceState = 4;
  JoystickFrame joystick;
  joystick.y = -0.5f;
  joystick.touch = true;
  joystick.value = 12.0f;
  DataFrame frame;
  frame.stamp = 1234;
  frame.mac = "AA";
  frame.entries["left"] = std::make_shared<JoystickFrame>();
  context.PushAppState(pushed, joystick, frame);

  AppState seen;
  JoystickFrame seenJoystick;
  DataFrame seenFrame;
  context.ReadMirror(seen, seenJoystick, seenFrame);
  EXPECT_TRUE(seen == pushed);
  EXPECT_EQ(seenJoystick.y, -0.5f);
  EXPECT_TRUE(seenJoystick.touch);
  EXPECT_EQ(seenJoystick.value, 12.0f);
  EXPECT_EQ(seenFrame.stamp, 1234);
  EXPECT_EQ(seenFrame.mac, "AA");
  EXPECT_EQ(seenFrame.entries.count("left"), 1u);

  seen.hideGamepadDevices = true;
  // Only the AppState goes back; the joystick and frame in the mirror stay as pushed, as the stamp
  // check below shows.
  context.WriteBackAppState(seen);
  AppState pulled;
  context.PullAppState(pulled);
  // The pull returns exactly the record the interface wrote back.
  EXPECT_TRUE(pulled == seen);
  context.ReadMirror(seen, seenJoystick, seenFrame);
  EXPECT_EQ(seenFrame.stamp, 1234);  // the frame's write-back leaves the rest alone
}

TEST(GUIContextExchangeTest, UserSwitchReachesGamepadAtThePullAfterWriteBack) {
  GUIContext context{nullptr};
  test_fakes::RecordingVirtualGamepad pad;
  AppState current;

  // Cycle: push the working record, the user interface draws a frame, then the pull.
  AppState working = current;
  context.PushAppState(working, JoystickFrame{}, DataFrame{});
  AppState ui;
  JoystickFrame j;
  DataFrame f;
  context.ReadMirror(ui, j, f);
  ui.gamepadEmulation = true;  // the user flips "Gamepad Emulation"
  context.WriteBackAppState(ui);
  // The pull carries the flipped switch into working, so ApplySwitches sees a difference from
  // current and calls both setters.
  context.PullAppState(working);
  app_state::ApplySwitches(current, working, pad);

  EXPECT_EQ(pad.Calls(),
            (std::vector<std::string>{"SetHideDevices(false)", "SetMergeDevices(true)"}));
  EXPECT_TRUE(current.gamepadEmulation);
}

TEST(GUIContextExchangeTest, StaleWriteBackCannotClearClientOwnedFlags) {
  GUIContext context{nullptr};
  test_fakes::RecordingVirtualGamepad pad;
  AppState current;
  current.viGEmBusInstalled = true;
  current.hidHideInstalled = true;

  // The frame copies the mirror before the thread's first push and writes back after it.
  AppState ui;
  JoystickFrame j;
  DataFrame f;
  // This read comes before any push, so ui holds a default record in which both install flags are
  // false.
  context.ReadMirror(ui, j, f);
  context.PushAppState(current, JoystickFrame{}, DataFrame{});
  ui.gamepadEmulation = true;
  context.WriteBackAppState(ui);

  AppState working;
  context.PullAppState(working);
  // KeepClientOwnedFields puts current's client-owned values back into the pulled record. The
  // stale false flags from ui therefore do not reach current, while the user's switch does.
  app_state::KeepClientOwnedFields(working, current);
  app_state::ApplySwitches(current, working, pad);
  EXPECT_TRUE(current.gamepadEmulation);
  EXPECT_TRUE(current.viGEmBusInstalled);
  EXPECT_TRUE(current.hidHideInstalled);
}

}  // namespace
}  // namespace vantrel::gui
