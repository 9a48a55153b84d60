// Controllers another driver activated before the driver's Init, as a real server may do in its
// own order: the host loads the driver after activating them, or once they have been on for a
// while. Their components were made before the input hooks went in, so the driver cannot move
// them: the program never shows the driver running and asks for a restart of SteamVR, while the
// game keeps the real stick. A controller switched on once the driver is in still walks.
#include <ostream>
#include <string>
#include <thread>

#include "walk_rig.h"

namespace vantrel::e2e {
namespace {

constexpr const char* kStickY = "/input/joystick/y";
constexpr const char* kRestartRow = "Restart SteamVR to Walk";
constexpr float kRealStickY = 0.5f;

struct StagingCase {
  const char* name;
  bool host_started;  // the host runs with its controllers on before it loads the driver
  bool right_later;   // the right (walking) controller is switched on only once the driver is in
};

void PrintTo(const StagingCase& c, std::ostream* os) { *os << c.name; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ControllersFirst : public WalkRig, public testing::WithParamInterface<StagingCase> {
 protected:
  void BeforeDriverLoads() override { expect_active_driver_ = GetParam().right_later; }
  void LoadDriverAndControllers() override {
    driver_log_start_ = test_support::TempAppData::ReadDriverLog().size();
    left_ = &host_.AddController(StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick));
    if (!GetParam().right_later) {
      right_ = &host_.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
    }
    if (GetParam().host_started) {
      host_.Start();
      ASSERT_TRUE(test_support::WaitUntil([&] {
        for (const auto* hand : {left_, right_}) {
          if (hand == nullptr) continue;
          const auto pose = host_.View().Pose(hand->Index());
          if (!pose || !pose->pose.deviceIsConnected) return false;
        }
        return true;
      })) << "the controllers never came on";
      std::this_thread::sleep_for(300ms);
    }
    host_.LoadDriver(kDriverLibrary);
    if (GetParam().right_later) {
      right_ = &host_.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
    }
  }
  // The driver's log since this test loaded it (a test program run whole shares one log).
  std::string DriverLog() const {
    const std::string log = test_support::TempAppData::ReadDriverLog();
    return log.size() < driver_log_start_ ? log : log.substr(driver_log_start_);  // rotated meanwhile: whole
  }

  size_t driver_log_start_ = 0;
};

TEST_P(ControllersFirst, TheProgramNeverShowsTheDriverRunningWhileTheWalkCannotReachTheGame) {
  right_->SetScalar(kStickY, kRealStickY);
  if (GetParam().right_later) {
    // Only the other hand was on before: the walk reaches the game.
    ASSERT_TRUE(test_support::WaitUntil([&] { return SteamVRRow() == "SteamVR Driver Running"; }, 20s))
        << SteamVRRow();
    EXPECT_TRUE(GameSeesTheWalk(*right_));
    // The driver looks every 500 ms and claims a controller after two looks.
    const std::string left_before = "(device " + std::to_string(left_->Index()) + ") was on before";
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return DriverLog().find(left_before) != std::string::npos; }, 5s))
        << DriverLog();
    EXPECT_EQ(SteamVRRow(), "SteamVR Driver Running");
    EXPECT_TRUE(GameSeesTheWalk(*right_));
    return;
  }

  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Steps({{0, SensorSeconds()}, {kWalkPulses, 30}}));
  // The driver answers the configuration sync all the while, never claiming to be active.
  bool shown_running = false;
  const auto shown = [&] {
    const std::string row = SteamVRRow();
    shown_running = shown_running || core_->Config().GetConfig().is_active || row == "SteamVR Driver Running";
    return row == kRestartRow;
  };
  ASSERT_TRUE(test_support::WaitUntil(shown, 20s)) << SteamVRRow();
  EXPECT_FALSE(shown_running) << "the driver claimed to be active on the way";
  ASSERT_TRUE(test_support::WaitUntil([&] { return std::fabs(core_->MirrorJoystick().y) > 0.05f; }))
      << "the sensor never walked";
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SteamVRRow(), kRestartRow);
    EXPECT_FALSE(core_->Config().GetConfig().is_active);
    EXPECT_FLOAT_EQ(Seen(*right_, kStickY), kRealStickY) << "the game keeps the real stick";
  }

  // The log says why, and the components it cannot place once per controller, with their count.
  // The components are told a look after their updates stopped growing, not with the advice.
  const std::string unplaced = "Failed to find container for 14 components made before the Input System connected";
  EXPECT_TRUE(test_support::WaitUntil([&] { return Count(DriverLog(), unplaced) >= 2; })) << DriverLog();
  const std::string log = DriverLog();
  EXPECT_NE(log.find("a controller the walk needs cannot be moved; restart SteamVR"), std::string::npos) << log;
  EXPECT_EQ(log.find(": reporting the driver active"), std::string::npos) << log;
  for (const auto* hand : {left_, right_}) {
    EXPECT_NE(log.find("(device " + std::to_string(hand->Index()) + ") was on before"), std::string::npos) << log;
  }
  EXPECT_EQ(Count(log, "Failed to find container"), 2u) << log;
  EXPECT_EQ(Count(log, unplaced), 2u) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, ControllersFirst,
                         testing::Values(StagingCase{"ActivatedBeforeTheDriverLoads", false, false},
                                         StagingCase{"DriverLoadedOnceTheControllersAreOn", true, false},
                                         StagingCase{"OnlyTheOtherHandBeforeTheDriver", false, true}),
                         [](const testing::TestParamInfo<StagingCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::e2e
