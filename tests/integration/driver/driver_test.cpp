// The driver's device inside the stand-in host with real hooks, sockets and played controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include <zmq.hpp>

#include "driver_test_rig.h"
#include "vantrel/common/logger.h"
#include "vantrel_driver/interface_cache.h"
#include "test_support/log_count.h"
#include "vantrel_driver/locomotion_math.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test_support::DriverRig;
using vantrel::test_support::SeenScalar;

constexpr float kPi = 3.14159265f;

vr::HmdMatrix34_t HeadAt(float yaw_degrees, float x, float y, float z) {
  const float a = yaw_degrees * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s, x}, {0, 1, 0, y}, {-s, 0, c, z}}};
}

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

float LeftStickY(DriverRig& rig) { return SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/y"); }

// Sends the joystick on every host frame until the game sees `y` on the left stick.
bool WalkUntilSeen(DriverRig& rig, float x, float y, bool reset = false) {
  return rig.RunFramesUntil([&] {
    rig.SendJoystick(x, y, false, false, reset);
    std::this_thread::sleep_for(2ms);
    return std::fabs(LeftStickY(rig) - y) < 1e-4f;
  });
}

// The program stops; one of another version speaks on the configuration channel until the
// driver has noticed.
bool SpeakAnotherVersion(DriverRig& rig) {
  rig.StopProgramConfig();
  vantrel::zmq_interface::ZMQPublisher other(
      vantrel::zmq_interface::MakeEndpoint(vantrel::ZMQ_HOST, vantrel::ZMQ_APP_CONFIG_PORT));
  other.Bind();
  vantrel::config::ConfigData record;
  record.version = "0.0.1";
  const bool noticed = rig.RunFramesUntil([&] {
    other.Publish(vantrel::config::ToMessageText(record));
    std::this_thread::sleep_for(2ms);
    return rig.Controller().ConfigManager().HasVersionMismatch();
  });
  other.Unbind();
  return noticed;
}

TEST(DriverDevice, BeforeAnyFrameTheDeviceIsOutOfRangeAndPosesPassUnshifted) {
  DriverRig rig;
  vantrel::config::ConfigData settings;
  settings.enable_hmd_offset = true;
  settings.hmd_offset = {0.0f, 0.25f, 0.0f};
  rig.StartProgramConfig(settings);
  for (int i = 0; i < 5; ++i) rig.Host().RunFrameOnce();
  const vr::DriverPose_t pose = rig.Controller().GetPose();
  EXPECT_EQ(pose.result, vr::TrackingResult_Running_OutOfRange);
  EXPECT_FALSE(pose.poseIsValid);
  EXPECT_FALSE(pose.deviceIsConnected);
  rig.Right().SendNow();
  EXPECT_FLOAT_EQ(static_cast<float>(rig.Host().View().Pose(rig.Right().Index())->pose.vecPosition[1]), 1.0f);
}

TEST(DriverDevice, WalkingMovesTheJoystickHandUntilTheFramesGoStale) {
  DriverRig rig;
  rig.StartProgramConfig();
  // A frame's positive y walks forward: the game's stick goes forward by as much.
  ASSERT_TRUE(WalkUntilSeen(rig, 0.0f, 0.8f));
  vr::DriverPose_t pose = rig.Controller().GetPose();
  EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK);
  EXPECT_TRUE(pose.poseIsValid && pose.deviceIsConnected);
  EXPECT_TRUE(rig.Host().View().WaitForPose(*rig.Host().DeviceIndex("Vantrel_Controller"),
                                            [](const auto& p) { return p.pose.poseIsValid; }, 2s))
      << "the device reports its own pose";

  // 100.9 ms after the newest stamp the frame still counts.
  rig.frame_ticks += 1'009'999;
  rig.Host().RunFrameOnce();
  EXPECT_TRUE(rig.Controller().GetPose().poseIsValid);

  // From 101 ms on it is stale: the device goes out of range and the real stick is back.
  rig.frame_ticks += 1;
  rig.Host().RunFrameOnce();
  pose = rig.Controller().GetPose();
  EXPECT_EQ(pose.result, vr::TrackingResult_Running_OutOfRange);
  EXPECT_FALSE(pose.poseIsValid);
  EXPECT_TRUE(pose.deviceIsConnected);
  rig.Left().SetScalar("/input/joystick/y", 0.3f);
  rig.Left().SendNow();
  EXPECT_FLOAT_EQ(LeftStickY(rig), 0.3f);
}

// A frame stamped far in the past (the frame line's extreme, where a signed age overflows) or in
// the future is refused: the player's stick passes and the device stays out of range. A frame
// stamped now is taken.
TEST(DriverDevice, AFrameStampedOutOfReachIsRefused) {
  DriverRig rig;
  rig.StartProgramConfig();
  constexpr int64_t kTicksPerMs = 10'000;
  const int64_t now = rig.frame_ticks.load();
  const auto deliver = [&](int64_t stamp) {
    vantrel::data_frame::DataFrame frame;
    frame.stamp = stamp;
    frame.valid = true;
    auto joy = std::make_shared<vantrel::data_frame::JoystickFrame>();
    joy->y = 0.7f;
    frame.entries["joystick"] = joy;
    rig.Controller().OnDataFrame(frame.ToString());
    rig.Host().RunFrameOnce();
    rig.Left().SetScalar("/input/joystick/y", 0.1f);
    rig.Left().SendNow();
  };
  const struct {
    const char* name;
    int64_t stamp;
  } refused[] = {
      {"farthest past a line carries", -922'337'203'685'477 * kTicksPerMs},
      {"year 2100", 4'102'444'800'000 * kTicksPerMs},
      {"one millisecond ahead", now + kTicksPerMs},
  };
  for (const auto& c : refused) {
    deliver(c.stamp);
    EXPECT_FLOAT_EQ(LeftStickY(rig), 0.1f) << c.name;
    EXPECT_FALSE(rig.Controller().GetPose().poseIsValid) << c.name;
  }
  deliver(now);
  EXPECT_FLOAT_EQ(LeftStickY(rig), 0.7f);
  EXPECT_TRUE(rig.Controller().GetPose().poseIsValid);
}

TEST(DriverDevice, ASilentProgramReleasesEveryOverrideAndTheHeightOffset) {
  DriverRig rig;
  vantrel::config::ConfigData settings;
  settings.enable_hmd_offset = true;
  settings.hmd_offset = {0.0f, 0.25f, 0.0f};
  rig.StartProgramConfig(settings);
  ASSERT_TRUE(WalkUntilSeen(rig, 0.0f, 0.6f));
  rig.Host().RunFrameOnce();  // the first frame after the link is up hands the offset in
  rig.Right().SendNow();
  EXPECT_FLOAT_EQ(static_cast<float>(rig.Host().View().Pose(rig.Right().Index())->pose.vecPosition[1]), 1.25f);

  rig.StopProgramConfig();
  rig.config_offset_ms = 1001;
  // An answer still under way may land after the jump and count as heard then: the program is
  // silent a second after the last one.
  ASSERT_TRUE(rig.RunFramesUntil([&] { return rig.Controller().ConfigManager().CheckPeerTimeout(); }));
  // Frames may keep coming: silence wins at the next host frame. Let this frame land first (a
  // frame between two host frames moves the stick until the next one), so that frame comes after.
  rig.SendJoystick(0.0f, 0.6f);
  const auto landed_by = std::chrono::steady_clock::now() + 5s;
  do {
    std::this_thread::sleep_for(2ms);
    rig.Left().SendNow();
  } while (std::fabs(LeftStickY(rig) - 0.6f) > 1e-4f && std::chrono::steady_clock::now() < landed_by);
  rig.Host().RunFrameOnce();
  rig.Left().SendNow();
  rig.Right().SendNow();
  EXPECT_FLOAT_EQ(LeftStickY(rig), 0.0f);
  EXPECT_FALSE(rig.Controller().GetPose().poseIsValid);
  EXPECT_FLOAT_EQ(static_cast<float>(rig.Host().View().Pose(rig.Right().Index())->pose.vecPosition[1]), 1.0f);
}

TEST(DriverDevice, AFrameOlderThanTheLimitNeverMovesTheUser) {
  DriverRig rig;
  rig.StartProgramConfig();
  const int64_t now = rig.frame_ticks;
  bool moved = false;
  for (int i = 0; i < 60; ++i) {
    rig.frame_ticks = now - 1'010'000;
    rig.SendJoystick(0.0f, 0.9f);
    rig.frame_ticks = now;
    std::this_thread::sleep_for(3ms);
    rig.Host().RunFrameOnce();
    rig.Left().SendNow();
    moved = moved || std::fabs(LeftStickY(rig) - 0.9f) < 1e-4f;
  }
  EXPECT_FALSE(moved);
  EXPECT_TRUE(WalkUntilSeen(rig, 0.0f, 0.5f)) << "the channel itself works";
}

TEST(DriverDevice, MalformedAndHostileLinesNeverReachTheGame) {
  DriverRig rig;
  rig.StartProgramConfig();
  constexpr float kReal = 0.25f;  // the user's own stick: what the game must keep seeing
  rig.Left().SetScalar("/input/joystick/y", kReal);
  const std::string stamp = std::to_string(rig.frame_ticks / 10000);
  const std::string head = "<FRAME://STAMP:" + stamp + "|DEVICE:Vantrel|MAC:|DAT1:|DAT2:|VALID:T|RESET:F|";
  const std::string not_a_number = head + "joystick:JOY;nan,0.9,F,F,0|>";
  const std::string infinite = head + "joystick:JOY;0,inf,F,F,0|>";
  const std::vector<std::string> lines = {
      "this is not a frame line at all",
      "<FRAME://STAMP:abc|DEVICE:Vantrel|MAC:|DAT1:|DAT2:|VALID:T|RESET:F|joystick:JOY;0,0.9,F,F,0|>",
      not_a_number,
      infinite,
      head + "joystick:JOY;0,0.9|>",
      "<FRAME://STAMP:" + stamp + "|DEVICE:" + std::string(100000, 'x') + "|joystick:JOY;0,0.9,F,F,0",
      std::string("<FRAME://STAMP:\0\xff\xfe|joystick:JOY;0,0.9,F,F,0|>", 40),
  };
  const auto seen_is_real = [&] {
    rig.Host().RunFrameOnce();
    rig.Left().SendNow();
    return LeftStickY(rig) == kReal;
  };
  for (int round = 0; round < 10; ++round) {
    for (const std::string& line : lines) {
      rig.SendLine(line);
      std::this_thread::sleep_for(2ms);
      ASSERT_TRUE(seen_is_real()) << LeftStickY(rig) << " after " << line.substr(0, 120);
    }
  }
  // The subscriber keeps only the newest line, so a line sent 2 ms before the next may never be
  // read: send each non-finite line on its own until the driver has refused it.
  for (const std::string* line : {&not_a_number, &infinite}) {
    const auto refused_before = vantrel::test_support::CountInLog("Invalid joystick value");
    const auto refused_by = std::chrono::steady_clock::now() + 10s;
    while (vantrel::test_support::CountInLog("Invalid joystick value") == refused_before &&
           std::chrono::steady_clock::now() < refused_by) {
      rig.SendLine(*line);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(vantrel::test_support::CountInLog("Invalid joystick value"), refused_before) << *line;
    EXPECT_TRUE(seen_is_real()) << LeftStickY(rig) << " after " << *line;
  }
  EXPECT_TRUE(WalkUntilSeen(rig, 0.0f, 0.4f)) << "the receive thread survived";
  EXPECT_EQ(rig.Host().EscapedExceptions(), 0u);
}

TEST(DriverDevice, HugeStickValuesReachTheGameAsTheStickRangesEnds) {
  DriverRig rig;
  vantrel::config::ConfigData settings;
  settings.movement_mode = 0;  // Native: the frame's axes as they are
  rig.StartProgramConfig(settings);
  EXPECT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(-1e30f, 1e30f);
    std::this_thread::sleep_for(2ms);
    return LeftStickY(rig) == 1.0f && SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/x") == -1.0f;
  })) << "y " << LeftStickY(rig) << ", x " << SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/x");
}

TEST(DriverDevice, ResetCalibratesTheOriginAndTheHeadTurnsTheWalk) {
  DriverRig rig;
  vantrel::config::ConfigData settings;
  settings.turn_head_to_yaw = true;  // head yaw turns through the right (other) hand
  rig.StartProgramConfig(settings);
  rig.Host().SetHeadsetPose(HeadAt(90.0f, 1.0f, 1.7f, 2.0f));
  ASSERT_TRUE(WalkUntilSeen(rig, 0.0f, 1.0f, /*reset=*/true));
  ASSERT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, 1.0f, false, false, /*reset=*/true);
    std::this_thread::sleep_for(2ms);
    return !rig.Replies().empty();
  }));
  const auto reply = vantrel::data_frame::DataFrame::FromString(rig.Replies().back());
  EXPECT_FALSE(reply.reset) << "RESET from the program is not echoed";
  auto pose = std::dynamic_pointer_cast<vantrel::data_frame::PoseFrame>(reply.entries.at("hmd_rel_pose"));
  ASSERT_TRUE(pose);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(pose->matrix[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
  // Frames arrive in order: once a later frame without RESET is seen, no RESET sent above is
  // still on its way to recalibrate at the turned head below.
  ASSERT_TRUE(WalkUntilSeen(rig, 0.0f, 0.9f));

  // Turning the head 30 degrees further turns the walk with it (body-relative movement) ...
  rig.Host().SetHeadsetPose(HeadAt(120.0f, 1.0f, 1.7f, 2.0f));
  ASSERT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, 1.0f);
    std::this_thread::sleep_for(2ms);
    return std::fabs(SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/x") - 0.5f) < 1e-3f;
  }));
  EXPECT_NEAR(LeftStickY(rig), 0.8660254f, 1e-3f);
  // ... and turns the user: 30 degrees between the 10 and 45 degree limits is (30-10)/35 of a turn.
  EXPECT_NEAR(SeenScalar(rig.Host(), rig.Right().Serial(), "/input/joystick/x"), -20.0f / 35.0f, 1e-3f);
}

TEST(DriverDevice, SprintReachesTheConfiguredButtonOfTheConfiguredHand) {
  DriverRig rig;
  vantrel::config::ConfigData settings;
  settings.sprint_button = 1;  // Grip
  settings.right_hand_sprint = true;
  rig.StartProgramConfig(settings);
  ASSERT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, 1.0f, /*sprint=*/true);
    std::this_thread::sleep_for(2ms);
    return SeenScalar(rig.Host(), rig.Right().Serial(), "/input/grip/value") == 1.0f;
  }));
  EXPECT_TRUE(rig.Host().View().Input(rig.Right().Serial(), "/input/grip/click")->boolean);
  EXPECT_FALSE(rig.Host().View().Input(rig.Left().Serial(), "/input/grip/click")->boolean);
}

TEST(DriverDevice, ADiscreteSettingChangeClearsTheOverrides) {
  DriverRig rig;
  vantrel::config::ConfigData settings;
  rig.StartProgramConfig(settings);
  ASSERT_TRUE(WalkUntilSeen(rig, 0.0f, 0.7f));
  // A new record from the program, stored as the sync stores it; the program then falls quiet
  // so it cannot answer with the old one (silent only after a second, far beyond this test).
  rig.StopProgramConfig();
  settings.right_hand_joystick = true;
  rig.Controller().ConfigManager().SetConfig(settings, false);
  // No host frame has run since, so the left hand is still the joystick hand: a fresh override
  // on its stick, far younger than its 100 ms age. Only the clearing can take it away.
  const auto landed_by = std::chrono::steady_clock::now() + 5s;
  do {
    rig.SendJoystick(0.0f, 0.65f);
    std::this_thread::sleep_for(2ms);
  } while (std::fabs(LeftStickY(rig) - 0.65f) > 1e-4f && std::chrono::steady_clock::now() < landed_by);
  ASSERT_FLOAT_EQ(LeftStickY(rig), 0.65f);
  rig.Host().RunFrameOnce();
  rig.Left().SendNow();
  EXPECT_FLOAT_EQ(LeftStickY(rig), 0.0f);
}

TEST(DriverDevice, DuplicateJoysticksWarnAndOnlyOneIsUsed) {
  DriverRig rig;
  rig.StartProgramConfig();
  const std::string stamp = std::to_string(rig.frame_ticks / 10000);
  const std::string line = "<FRAME://STAMP:" + stamp +
                           "|DEVICE:Vantrel|MAC:|DAT1:|DAT2:|VALID:T|RESET:F|a:JOY;0,0.6,F,F,0|b:JOY;0,0.6,F,F,0|>";
  // The warning is held back to once a second, also after an earlier test in this process: send
  // until both the stick and the warning are seen.
  EXPECT_TRUE(rig.RunFramesUntil([&] {
    rig.SendLine(line);
    std::this_thread::sleep_for(2ms);
    return std::fabs(LeftStickY(rig) - 0.6f) < 1e-4f &&
           vantrel::test_support::CountInLog(
               "WARNING: Duplicate joysticks found in input frame; ignoring subsequent inputs") >= 1;
  }));
  ASSERT_FLOAT_EQ(LeftStickY(rig), 0.6f);
  // Frames full of joysticks: the warning is held back to about once a second, not once each.
  std::string flood = "<FRAME://STAMP:" + stamp + "|DEVICE:Vantrel|MAC:|DAT1:|DAT2:|VALID:T|RESET:F|";
  for (int i = 0; i < 2000; ++i) flood += "j" + std::to_string(i) + ":JOY;0,0.6,F,F,0|";
  flood += ">";
  for (int i = 0; i < 5; ++i) {
    rig.SendLine(flood);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(vantrel::test_support::CountInLog(
                "WARNING: Duplicate joysticks found in input frame; ignoring subsequent inputs"),
            10);
}

TEST(DriverDevice, AVersionMismatchDropsFramesAndGivesTheControllerBack) {
  DriverRig rig;
  rig.StartProgramConfig();
  ASSERT_TRUE(WalkUntilSeen(rig, 0.0f, 0.7f));
  ASSERT_TRUE(SpeakAnotherVersion(rig));

  // Frames keep coming but are dropped: the link is down and the real stick is back.
  rig.Left().SetScalar("/input/joystick/y", -0.2f);
  EXPECT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, 0.7f);
    std::this_thread::sleep_for(2ms);
    return std::fabs(LeftStickY(rig) + 0.2f) < 1e-4f && !rig.Controller().GetPose().deviceIsConnected;
  }));
}

// Every way the driver stops overriding, under both settings that keep real axes from the game
// while it overrides: afterwards the user's own stick reaches the game on both axes.
enum class StopPath { kDeactivate, kVersionMismatch, kSilence, kStale };
struct ReleaseCase {
  StopPath path;
  int movement_mode;
  bool suppress_forward;
};

class DriverRelease : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(DriverRelease, TheRealControllerIsBackOnBothAxes) {
  const ReleaseCase c = GetParam();
  DriverRig rig;
  vantrel::config::ConfigData settings;
  settings.movement_mode = c.movement_mode;
  settings.suppress_joystick_forward = c.suppress_forward;
  rig.StartProgramConfig(settings);
  // What the game sees shows the resolution in force: forward suppressed, the treadmill's 0.5
  // wins over the user's larger 0.9; in joystick direction, walking backwards reverses the
  // user's own stick.
  const bool direction = c.movement_mode == 2;
  const float real_y = direction ? 0.3f : 0.9f;
  const float walk = direction ? -0.7f : 0.5f;
  const float overridden = direction ? -0.3f : 0.5f;
  rig.Left().SetScalar("/input/joystick/x", 0.2f);
  rig.Left().SetScalar("/input/joystick/y", real_y);
  ASSERT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, walk);
    std::this_thread::sleep_for(2ms);
    return std::fabs(LeftStickY(rig) - overridden) < 1e-4f;
  }));

  switch (c.path) {
    case StopPath::kDeactivate:
      rig.Controller().Deactivate();
      break;
    case StopPath::kVersionMismatch:
      ASSERT_TRUE(SpeakAnotherVersion(rig));
      break;
    case StopPath::kSilence:
      rig.StopProgramConfig();
      rig.config_offset_ms = 1001;
      ASSERT_TRUE(rig.RunFramesUntil([&] { return rig.Controller().ConfigManager().CheckPeerTimeout(); }));
      break;
    case StopPath::kStale:
      rig.frame_ticks += 1'010'000;
      break;
  }
  EXPECT_TRUE(rig.RunFramesUntil([&] {
    return SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/x") == 0.2f && LeftStickY(rig) == real_y;
  })) << "x " << SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/x") << ", y " << LeftStickY(rig);
}

std::string ReleaseCaseName(const ::testing::TestParamInfo<ReleaseCase>& info) {
  static const char* const kPaths[] = {"Deactivate", "VersionMismatch", "Silence", "Stale"};
  return std::string(kPaths[static_cast<int>(info.param.path)]) +
         (info.param.movement_mode == 2 ? "InJoystickDirection" : "WithForwardSuppressed");
}

INSTANTIATE_TEST_SUITE_P(
    StopPaths, DriverRelease,
    ::testing::Values(ReleaseCase{StopPath::kDeactivate, 1, true}, ReleaseCase{StopPath::kDeactivate, 2, false},
                      ReleaseCase{StopPath::kVersionMismatch, 1, true},
                      ReleaseCase{StopPath::kVersionMismatch, 2, false}, ReleaseCase{StopPath::kSilence, 1, true},
                      ReleaseCase{StopPath::kSilence, 2, false}, ReleaseCase{StopPath::kStale, 1, true},
                      ReleaseCase{StopPath::kStale, 2, false}),
    ReleaseCaseName);

TEST(DriverDevice, AFailedActivationLeavesNothingRunning) {
  vantrel::test_support::TempAppData app_data;
  std::filesystem::create_directories(vantrel::test_support::TempAppData::VantrelFolder());
  vantrel::virtual_controller::VirtualControllerOptions options;
  options.config.file_path = vantrel::test_support::TempAppData::VantrelFolder() / "failed_activation.json";
  vantrel::openvr_hooks::GetInterfaceCache().Reset(nullptr);  // no host: no properties interface
  vantrel::GetLogger()->info(std::string_view("before the activation"));  // the logger is up
  vantrel::virtual_controller::VirtualControllerInterface controller(options);
  const auto threads_before = ThreadCount();
  EXPECT_EQ(controller.Activate(3), vr::VRInitError_Driver_Failed);
  EXPECT_EQ(ThreadCount(), threads_before) << "no receive thread is left running";
  EXPECT_EQ(controller.ObjectId(), vr::k_unTrackedDeviceIndexInvalid);
  EXPECT_FALSE(controller.GetPose().deviceIsConnected);

  // Both of the driver's ports are free again.
  vantrel::test_support::ExpectDriverPortsFree();
}

TEST(DriverDevice, ConfigurationIsPublishedNoMoreOftenThanEvery21Milliseconds) {
  DriverRig rig;
  rig.StartProgramConfig();
  // Every configuration message of the driver, none conflated away.
  zmq::context_t context;
  zmq::socket_t counter(context, zmq::socket_type::sub);
  counter.set(zmq::sockopt::subscribe, "");
  counter.set(zmq::sockopt::rcvtimeo, 5);
  counter.connect(vantrel::zmq_interface::MakeEndpoint(vantrel::ZMQ_HOST, vantrel::ZMQ_DRIVER_CONFIG_PORT));
  zmq::message_t message;
  ASSERT_TRUE(rig.RunFramesUntil([&] { return counter.recv(message, zmq::recv_flags::none).has_value(); }));

  // 90 frames at 90 Hz on the driver's clock, starting well after the last publish.
  const int64_t start = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count() + 1'000'000'000;
  while (counter.recv(message, zmq::recv_flags::dontwait)) {
  }
  for (int frame = 0; frame < 90; ++frame) {
    rig.steady_ns = start + frame * 11'111'111LL;
    rig.Host().RunFrameOnce();
  }
  int published = 0;
  counter.set(zmq::sockopt::rcvtimeo, 500);
  while (counter.recv(message, zmq::recv_flags::none)) ++published;  // half a second of quiet ends it
  EXPECT_EQ(published, 45) << "every second frame: 22.2 ms after a publish, never 11.1 ms";
}

}  // namespace
