// Walking end to end: what the game sees while the treadmill walks, runs and stops, and how
// input goes back to the real controllers when the program stops or the sensor is pulled.
#include <cmath>
#include <iostream>
#include <thread>

#include "walk_rig.h"

namespace vantrel::e2e {
namespace {

constexpr const char* kStickX = "/input/joystick/x";
constexpr const char* kStickY = "/input/joystick/y";
constexpr const char* kSprint = "/input/a/click";  // the chosen sprint button, right hand

// Documented release limits: a frame older than 101 ms no longer moves the user; 1000 ms without
// the program's configuration releases everything. The bound below is the longer one, so a busy
// machine does not fail the check; the measured time is printed.
constexpr auto kReleaseBound = 1000ms;

// The player's thumb rests on the real right stick, half forward. With the forward axis
// suppressed, the game sees only the treadmill while the driver is in force.
constexpr float kRealStickY = 0.5f;

bool Near(float a, float b, float tolerance = 1e-3f) { return std::fabs(a - b) <= tolerance; }

class WalkTest : public WalkRig {
 protected:
  // Holds the calibration combination (stick click and trigger on both hands) until the driver
  // sends the relative headset pose back to the program, i.e. the origin is set.
  void CalibrateOrigin() {
    for (auto* hand : {left_, right_}) {
      hand->SetBoolean("/input/joystick/click", true);
      hand->SetBoolean("/input/trigger/click", true);
      hand->SetScalar("/input/trigger/value", 1.0f);
    }
    ASSERT_TRUE(test_support::WaitUntil([&] { return core_->Mirror().hmdPoseValid; }));
    for (auto* hand : {left_, right_}) {
      hand->SetBoolean("/input/joystick/click", false);
      hand->SetBoolean("/input/trigger/click", false);
      hand->SetScalar("/input/trigger/value", 0.0f);
    }
  }

  // Waits until the game's right stick shows the released real value; returns the time taken
  // from `since`, or a negative duration when it did not happen within the bound.
  std::chrono::milliseconds ReleasedAfter(Clock::time_point since) {
    const bool released =
        GameSees(*right_, kStickY, [](const auto& v) { return v.scalar == kRealStickY; }, kReleaseBound + 1s) &&
        GameSees(*right_, kSprint, [](const auto& v) { return !v.boolean; }, 1s);
    if (!released) return -1ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  }
};

TEST_F(WalkTest, WalksRunsStopsAndTurnsWithTheHeadThenHandsBackWhenTheProgramStops) {
  right_->SetScalar(kStickY, kRealStickY);
  CalibrateOrigin();

  // Walk, run, stop: 2.5 s each on the sensor's clock from now.
  const double now = SensorSeconds();
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Steps({{0, now}, {kWalkPulses, 2.5}, {kRunPulses, 2.5}, {0, 1}}));

  // Walking forward: a part of the stick forward, no sprint; the game sees the sensor's value as
  // the program has it (never the real stick's, which a frame late on a busy machine would show
  // for a moment).
  float walkY = NAN;
  ASSERT_TRUE(GameSees(*right_, kStickY, [&](const auto& v) {
    walkY = v.scalar;
    return walkY > 0.05f && walkY < 0.95f && Near(walkY, core_->MirrorJoystick().y);
  })) << walkY << " vs " << core_->MirrorJoystick().y;
  EXPECT_EQ(Seen(*right_, kSprint), 0.0f);
  EXPECT_EQ(Seen(*left_, kStickY), 0.0f) << "the other hand does not walk";

  // Running: full stick forward (the curve's top, 32767 of the sensor's 32768 forward), sprint held.
  ASSERT_TRUE(GameSees(*right_, kStickY, [&](const auto& v) { return Near(v.scalar, 1.0f); })) << Seen(*right_, kStickY);
  ASSERT_TRUE(GameSees(*right_, kSprint, [](const auto& v) { return v.boolean; }));

  // Stopped: the stick rests (the real half-forward stays suppressed) and sprint is let go.
  ASSERT_TRUE(GameSees(*right_, kStickY, [](const auto& v) { return v.scalar == 0.0f; }));
  ASSERT_TRUE(GameSees(*right_, kSprint, [](const auto& v) { return !v.boolean; }));

  // Turning the head: 30 degrees to the left is (30 - 10) / (45 - 10) of a left turn on the
  // other hand's stick; looking ahead again ends the turn.
  host_.SetHeadsetPose(HeadsetYaw(30));
  EXPECT_TRUE(GameSees(*left_, kStickX, [](const auto& v) { return Near(v.scalar, -20.0f / 35.0f); }))
      << Seen(*left_, kStickX);
  EXPECT_EQ(Seen(*right_, kStickX), 0.0f) << "native mode: the walking hand does not turn";
  host_.SetHeadsetPose(HeadsetYaw(-60));
  EXPECT_TRUE(GameSees(*left_, kStickX, [](const auto& v) { return v.scalar == 1.0f; })) << Seen(*left_, kStickX);
  host_.SetHeadsetPose(HeadsetYaw(5));
  EXPECT_TRUE(GameSees(*left_, kStickX, [](const auto& v) { return v.scalar == 0.0f; })) << Seen(*left_, kStickX);

  // The program stops (Ctrl-C clears its run flag): the real stick is back.
  const auto stopped = Clock::now();
  core_->RunFlag() = false;
  const auto took = ReleasedAfter(stopped);
  EXPECT_GE(took, 0ms) << "still overridden after " << (kReleaseBound + 1s).count() << " ms";
  EXPECT_LE(took, kReleaseBound);
  std::cout << "released " << took.count() << " ms after the program stopped\n";
  core_->Stop();
}

// "Joystick Direction": the player steers with the real stick and the treadmill gives the
// pace. Walking forward passes the player's own stick as it is (walking backwards would reverse it).
class JoystickDirectionWalkTest : public WalkTest {
 protected:
  JoystickDirectionWalkTest() { movement_mode_ = MovementMode::JoystickDirection; }
};

TEST_F(JoystickDirectionWalkTest, WalkingForwardPassesThePlayersOwnStick) {
  right_->SetScalar(kStickY, kRealStickY);
  // Standing: the treadmill holds the stick.
  ASSERT_TRUE(GameSees(*right_, kStickY, [](const auto& v) { return v.scalar == 0.0f; })) << Seen(*right_, kStickY);
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(kWalkPulses));
  ASSERT_TRUE(test_support::WaitUntil([&] { return core_->MirrorJoystick().y > 0.05f; }))
      << core_->MirrorJoystick().y;
  EXPECT_TRUE(GameSees(*right_, kStickY, [](const auto& v) { return v.scalar == kRealStickY; }))
      << Seen(*right_, kStickY);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Seen(*right_, kStickY), kRealStickY) << "the walk keeps passing the player's stick";
}

TEST_F(WalkTest, PullingTheSensorHandsBackTheRealController) {
  right_->SetScalar(kStickY, kRealStickY);
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(kRunPulses));
  ASSERT_TRUE(GameSees(*right_, kStickY, [](const auto& v) { return Near(std::fabs(v.scalar), 1.0f); }));
  ASSERT_TRUE(GameSees(*right_, kSprint, [](const auto& v) { return v.boolean; }));

  const auto pulled = Clock::now();
  sim_.Unplug();
  const auto took = ReleasedAfter(pulled);
  EXPECT_GE(took, 0ms) << "still overridden after " << (kReleaseBound + 1s).count() << " ms";
  EXPECT_LE(took, kReleaseBound);
  std::cout << "released " << took.count() << " ms after the sensor was pulled\n";
  // The program goes on without the sensor and notices it is gone.
  EXPECT_TRUE(test_support::WaitUntil([&] { return core_->Mirror().deviceState != static_cast<int>(DeviceState::Connected); }));
}

}  // namespace
}  // namespace vantrel::e2e
