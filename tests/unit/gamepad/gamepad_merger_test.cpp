/*
 * Tests merging of pad states into one virtual gamepad. ScaleAxis turns [-1, 1] into int16,
 * MergePad combines two states, and CarriesMarker spots pads carrying marker values. Each
 * GamepadMerger Update reads the four XInput slots and any PlayStation states, merges them with
 * the joystick frame and writes only changed event values to a fake virtual pad bus. The fixture's
 * GameView reads those values back as a game would, inverting the Y axes.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <optional>

#include "fakes/fake_pads.h"
#include "test_support/case_name.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/gamepad/gamepad_merger.h"

namespace vantrel::virtual_gamepad_interface {
namespace {

using platform::PadEvent;

class FakeXInput final : public XInputSource {
 public:
  // One optional state per user slot; an empty slot makes GetState fail as if no pad were there.
  std::array<std::optional<XINPUT_GAMEPAD>, 4> slots;
  bool GetState(int user, XINPUT_GAMEPAD& out) override {
    if (!slots[static_cast<size_t>(user)]) return false;
    out = *slots[static_cast<size_t>(user)];
    return true;
  }
};

XINPUT_GAMEPAD Stick(int16_t lx, int16_t ly) {
  XINPUT_GAMEPAD p;
  p.sThumbLX = lx;
  p.sThumbLY = ly;
  return p;
}

struct ScaleCase {
  std::string name;
  float v;
  int16_t out;
  friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};
class ScaleAxisTest : public testing::TestWithParam<ScaleCase> {};
TEST_P(ScaleAxisTest, ClampsScalesAndRoundsHalvesAway) { EXPECT_EQ(ScaleAxis(GetParam().v), GetParam().out); }
// 1 maps to 32767 but -1 to -32768. 0.5 gives 16384 because 16383.5 rounds away from zero. Values
// beyond ±1 clamp, and NaN gives 0.
INSTANTIATE_TEST_SUITE_P(Values, ScaleAxisTest,
                         testing::Values(ScaleCase{"Zero", 0.0f, 0}, ScaleCase{"One", 1.0f, 32767},
                                         ScaleCase{"MinusOne", -1.0f, -32768}, ScaleCase{"Half", 0.5f, 16384},
                                         ScaleCase{"MinusHalf", -0.5f, -16384}, ScaleCase{"Above", 2.5f, 32767},
                                         ScaleCase{"Below", -7.0f, -32768}, ScaleCase{"NaN", std::nanf(""), 0}),
                         test_support::CaseName());

TEST(MergePadTest, TakesUnionLargerTriggersAndLargerMagnitudes) {
  XINPUT_GAMEPAD a = Stick(-32768, 100), b = Stick(32767, -100);
  a.wButtons = 0x1000;
  b.wButtons = 0x0001;
  a.bLeftTrigger = 10;
  b.bLeftTrigger = 200;
  a.bRightTrigger = 90;
  a.sThumbRX = 5;
  b.sThumbRX = -6;
  // Buttons are ORed, each trigger takes the larger value, and each stick axis takes the larger
  // magnitude. For LY, 100 and -100 tie and the first wins.
  const auto m = MergePad(a, b, false);
  EXPECT_EQ(m.wButtons, 0x1001);
  EXPECT_EQ(m.bLeftTrigger, 200);
  EXPECT_EQ(m.bRightTrigger, 90);
  EXPECT_EQ(m.sThumbLX, -32768);
  EXPECT_EQ(m.sThumbLY, 100);  // tie: the first
  EXPECT_EQ(m.sThumbRX, -6);
}

TEST(MergePadTest, DirectionModeTakesSpeedFromFirstAndDirectionFromSecond) {
  // (0, 16384) and (32767, 0) give (16384, 0): the first stick's length along the second stick's
  // direction.
  auto m = MergePad(Stick(0, 16384), Stick(32767, 0), true);
  EXPECT_EQ(m.sThumbLX, 16384);
  EXPECT_EQ(m.sThumbLY, 0);
  m = MergePad(Stick(0, -32768), Stick(-32768, 20000), true);  // backwards at full speed, clamped
  EXPECT_EQ(m.sThumbLX, 32767);
  EXPECT_EQ(m.sThumbLY, -20000);
}

TEST(MarkerTest, RecognisesBothMarkerValues) {
  XINPUT_GAMEPAD p;
  p.sThumbLX = 0x124A;
  p.sThumbRX = 0x0019;
  p.sThumbRY = static_cast<int16_t>(0x7FE3);
  // Two RY values are accepted as markers together with the given LX and RX; another RY is not a
  // marker.
  EXPECT_TRUE(CarriesMarker(p));
  p.sThumbRY = static_cast<int16_t>(0xFFE4);
  EXPECT_TRUE(CarriesMarker(p));
  p.sThumbRY = 0x00E5;
  EXPECT_FALSE(CarriesMarker(p));
}

class GamepadMergerTest : public testing::Test {
 protected:
  // Merging all slots and the merger itself are switched on before every test; the merger and the
  // test share the same fake bus.
  GamepadMergerTest() : merger_(xinput_, bus_) {
    merger_.SetMergeAll(true);
    merger_.SetEnabled(true);
  }
  // One cycle; returns the report a game reads afterwards.
  XINPUT_GAMEPAD Cycle(float x, float y, int mode = 1, bool suppress = false, bool* reset = nullptr,
                       std::vector<XINPUT_GAMEPAD> playstation = {}) {
    data_frame::JoystickFrame frame;
    frame.x = x;
    frame.y = y;
    merger_.SetMovementMode(mode, suppress);
    // The second argument is 0 for every cycle; the return value is the reset combination result.
    const bool r = merger_.Update(frame, 0, playstation);
    if (reset != nullptr) *reset = r;
    return GameView();
  }
  // The pad as a game reads it from the device's event values.
  XINPUT_GAMEPAD GameView() {
    const auto value = [this](uint16_t type, uint16_t code) { return bus_->Value(type, code); };
    XINPUT_GAMEPAD p;
    p.sThumbLX = static_cast<int16_t>(value(EV_ABS, ABS_X));
    // The device stores Y inverted, so a device value of -2 reads back as ~(-2) = 1.
    p.sThumbLY = static_cast<int16_t>(~value(EV_ABS, ABS_Y));
    p.sThumbRX = static_cast<int16_t>(value(EV_ABS, ABS_RX));
    p.sThumbRY = static_cast<int16_t>(~value(EV_ABS, ABS_RY));
    p.bLeftTrigger = static_cast<uint8_t>(value(EV_ABS, ABS_Z));
    p.bRightTrigger = static_cast<uint8_t>(value(EV_ABS, ABS_RZ));
    // Only A, left thumb and d-pad up are mapped back; other buttons are not read.
    if (value(EV_KEY, BTN_A)) p.wButtons |= 0x1000;
    if (value(EV_KEY, BTN_THUMBL)) p.wButtons |= 0x0040;
    if (value(EV_ABS, ABS_HAT0Y) < 0) p.wButtons |= 0x0001;
    return p;
  }
  std::vector<PadEvent> TakeStream() {
    auto rec = bus_->record();
    // The recorded stream is drained under its lock, so the next check sees only new events.
    std::lock_guard lock(rec->mutex);
    return std::exchange(rec->stream, {});
  }

  FakeXInput xinput_;
  std::shared_ptr<test_fakes::FakeVirtualPadBus> bus_ = std::make_shared<test_fakes::FakeVirtualPadBus>();
  GamepadMerger merger_;
};

TEST_F(GamepadMergerTest, IdleFrameGivesNudgedCentreAndOnlyChangesAreWritten) {
  // An idle frame reads 1 on every stick axis rather than 0, and the first cycle writes all four
  // axes because the device started at zero.
  EXPECT_EQ(Cycle(0, 0), (XINPUT_GAMEPAD{0, 0, 0, 1, 1, 1, 1}));
  // The device starts at zero: Y axes carry ~1.
  EXPECT_EQ(TakeStream(), (std::vector<PadEvent>{{EV_ABS, ABS_X, 1}, {EV_ABS, ABS_Y, -2}, {EV_ABS, ABS_RX, 1},
                                                 {EV_ABS, ABS_RY, -2}, {EV_SYN, SYN_REPORT, 0}}));
  Cycle(0, 0);
  // A repeat of an identical report writes no events at all, not even a SYN_REPORT.
  EXPECT_TRUE(TakeStream().empty());
  xinput_.slots[0] = XINPUT_GAMEPAD{0x1001, 0, 0, 0, 0, 0, 0};
  Cycle(0, 0);
  EXPECT_EQ(TakeStream(), (std::vector<PadEvent>{{EV_KEY, BTN_A, 1}, {EV_ABS, ABS_HAT0Y, -1}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST_F(GamepadMergerTest, FullForwardStepsOffTheEnd) {
  EXPECT_EQ(Cycle(0, 1.0f).sThumbLY, 32766);
  // A merged slot showing 32766 pushes the sent value one further.
  xinput_.slots[1] = Stick(0, 32766);
  EXPECT_EQ(Cycle(0, 1.0f).sThumbLY, 32765);
  // Full left scales to -32768 and is sent as -32767.
  EXPECT_EQ(Cycle(-1.0f, 0).sThumbLX, -32767);
}

TEST_F(GamepadMergerTest, LargerPhysicalStickWinsThenIsNudged) {
  xinput_.slots[2] = Stick(0, -20000);
  // The physical -20000 beats the frame's 10000 in magnitude and is sent one further out as
  // -20001.
  EXPECT_EQ(Cycle(0, 10000.0f / 32767.0f).sThumbLY, -20001);
  // In direction mode the physical stick steers the app's speed.
  xinput_.slots[2] = Stick(32767, 0);
  // In mode 2 the frame's 16384 gives the speed and the physical stick the rightward direction,
  // sent as (16385, 1).
  const auto p = Cycle(0, 16384.0f / 32767.0f, 2);
  EXPECT_EQ(p.sThumbLX, 16385);
  EXPECT_EQ(p.sThumbLY, 1);
}

TEST_F(GamepadMergerTest, SuppressForwardDropsThePhysicalForwardOutsideDirectionMode) {
  xinput_.slots[0] = Stick(0, 30000);
  // In mode 0 with suppression the physical 30000 forward is dropped, so only the frame's 1000 is
  // sent, as 1001; without it the larger 30000 wins.
  EXPECT_EQ(Cycle(0, 1000.0f / 32767.0f, 0, true).sThumbLY, 1001);
  EXPECT_EQ(Cycle(0, 1000.0f / 32767.0f, 0, false).sThumbLY, 30001);
}

TEST_F(GamepadMergerTest, PlayStationStatesAreMergedToo) {
  XINPUT_GAMEPAD ps;
  ps.wButtons = 0x1000;
  ps.bLeftTrigger = 99;
  const auto p = Cycle(0, 0, 1, false, nullptr, {ps});
  EXPECT_EQ(p.wButtons, 0x1000);
  EXPECT_EQ(p.bLeftTrigger, 99);
}

TEST_F(GamepadMergerTest, ResetCombinationOnlyInBodyRelativeMode) {
  XINPUT_GAMEPAD held;
  held.bLeftTrigger = 201;
  held.bRightTrigger = 255;
  held.wButtons = 0x00C0;
  xinput_.slots[3] = held;
  bool reset = false;
  Cycle(0, 0, 2, false, &reset);
  EXPECT_FALSE(reset);
  // The reset is reported on every cycle while the combination is held, and only in mode 1. A left
  // trigger of 200 instead of 201 no longer counts.
  for (int i = 0; i < 3; ++i) {
    Cycle(0, 0, 1, false, &reset);
    EXPECT_TRUE(reset);
  }
  xinput_.slots[3]->bLeftTrigger = 200;
  Cycle(0, 0, 1, false, &reset);
  EXPECT_FALSE(reset);
}

TEST_F(GamepadMergerTest, MarkedPadIsNeitherMergedNorAbleToReset) {
  XINPUT_GAMEPAD marked;
  marked.sThumbLX = 0x004A;
  marked.sThumbRX = 0x0019;
  marked.sThumbRY = 0x00E3;
  marked.bLeftTrigger = marked.bRightTrigger = 255;
  marked.wButtons = 0x10C0;
  xinput_.slots[0] = marked;
  bool reset = true;
  // The marked pad's full triggers and buttons are ignored entirely: the report stays idle and no
  // reset is reported.
  EXPECT_EQ(Cycle(0, 0, 1, false, &reset), (XINPUT_GAMEPAD{0, 0, 0, 1, 1, 1, 1}));
  EXPECT_FALSE(reset);
}

TEST_F(GamepadMergerTest, SlotShowingTheLastReportIsSkippedFromTheSecondCycle) {
  // Slot 1 echoes exactly what the virtual pad showed: before any report it is merged.
  xinput_.slots[1] = XINPUT_GAMEPAD{0, 0, 0, 1, 1, 1, 1};
  // On the first cycle there is no previous report, so the slot's 1s win and are sent as 2.
  EXPECT_EQ(Cycle(0, 0), (XINPUT_GAMEPAD{0, 0, 0, 2, 2, 2, 2}));
  xinput_.slots[1] = XINPUT_GAMEPAD{0, 0, 0, 2, 2, 2, 2};
  // Now the slot equals the last report and is skipped, so the output falls back to the idle 1s.
  EXPECT_EQ(Cycle(0, 0), (XINPUT_GAMEPAD{0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(GamepadMergerTest, SwitchedOffRemovesThePadAndSendsNothing) {
  Cycle(0, 0);
  EXPECT_EQ(bus_->record()->devices, 1);
  merger_.SetEnabled(false);
  EXPECT_EQ(bus_->record()->devices, 0);
  TakeStream();
  data_frame::JoystickFrame frame;
  // While switched off, Update returns false and writes nothing.
  EXPECT_FALSE(merger_.Update(frame, 0, {}));
  EXPECT_TRUE(TakeStream().empty());
  // Disconnect keeps merging on; Connect brings the pad back.
  merger_.SetEnabled(true);
  merger_.Disconnect();
  EXPECT_EQ(bus_->record()->devices, 0);
  merger_.Connect();
  EXPECT_EQ(bus_->record()->devices, 1);
}

TEST_F(GamepadMergerTest, RefusedDeviceLogsAndLeavesMergingRunning) {
  merger_.SetEnabled(false);
  bus_->record()->refuse_create = true;
  merger_.SetEnabled(true);
  // The refused device leaves the target unconnected, yet Update still runs without events or a
  // reset.
  EXPECT_FALSE(merger_.IsTargetConnected());
  bool reset = true;
  Cycle(0, 0, 1, false, &reset);
  EXPECT_FALSE(reset);
  EXPECT_TRUE(TakeStream().empty());
}

}  // namespace
}  // namespace vantrel::virtual_gamepad_interface
