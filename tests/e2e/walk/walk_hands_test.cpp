// Only what carries the walk decides whether the program shows the driver running and sends the
// walk: a controller-class device that makes no input components, beside the real controllers,
// and a controller the driver cannot move on the hand that neither walks nor sprints leave the
// walk alone. The controller that walks keeps walking when it is turned off and on.
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "test_support/signal_blocking_thread.h"
#include "walk_rig.h"

namespace vantrel::e2e {
namespace {

using test_support::SignalBlockingThread;

constexpr int kNoBare = -1;

struct HandsCase {
  const char* name;
  // A thread keeps the driver's hooks out while the controllers that are on from the start come on.
  bool late_hooks;
  bool walk_left;   // walks and sprints with the left hand, else the right
  bool left_later;  // the left controller is switched on for the first time once the hooks are in
  int bare_hint;    // a bare device on from the start with this role hint (0: none); kNoBare: no such device
};

void PrintTo(const HandsCase& c, std::ostream* os) { *os << c.name; }

class WalkHands : public WalkRig, public testing::WithParamInterface<HandsCase> {
 protected:
  void BeforeDriverLoads() override {
    walk_left_ = GetParam().walk_left;
    expect_active_driver_ = !GetParam().late_hooks;
    if (GetParam().late_hooks) runner_ = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  }
  void AddControllers() override {
    if (!GetParam().left_later) {
      left_ = &host_.AddController(StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick));
    }
    right_ = &host_.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
    if (GetParam().bare_hint != kNoBare) {
      std::optional<int32_t> hint;
      if (GetParam().bare_hint != 0) hint = GetParam().bare_hint;
      bare_ = &host_.AddController(vr_host::BareProfile(1, hint));
    }
  }
  void TearDown() override {
    runner_.reset();
    WalkRig::TearDown();
  }

  std::unique_ptr<SignalBlockingThread> runner_;
  vr_host::PlayedController* bare_ = nullptr;
};

TEST_P(WalkHands, TheWalkReachesTheGameAndNoWarningShows) {
  const HandsCase& c = GetParam();
  runner_.reset();
  ASSERT_TRUE(test_support::WaitUntil([&] { return SteamVRRow() == "SteamVR Driver Running"; }, 20s)) << SteamVRRow();
  // The driver looks every 500 ms and claims a controller after two looks: let it look at every
  // device that is on.
  std::this_thread::sleep_for(1200ms);
  if (c.left_later) left_ = &host_.AddController(StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick));
  vr_host::PlayedController& walking = c.walk_left ? *left_ : *right_;
  walking.SetScalar("/input/joystick/y", 0.5f);
  EXPECT_TRUE(GameSeesTheWalk(walking));
  EXPECT_EQ(SteamVRRow(), "SteamVR Driver Running");

  if (c.left_later) {
    // The walking controller turned off and on: the same device, still moved by the driver.
    walking.TurnOff();
    std::this_thread::sleep_for(1200ms);  // the driver looks every 500 ms
    EXPECT_EQ(SteamVRRow(), "SteamVR Driver Running");
    walking.TurnOn();
    EXPECT_TRUE(GameSeesTheWalk(walking));
    EXPECT_EQ(SteamVRRow(), "SteamVR Driver Running");
  }
  if (bare_ != nullptr) {
    const std::string log = test_support::TempAppData::ReadDriverLog();
    EXPECT_EQ(log.find("(device " + std::to_string(bare_->Index()) + ") was on before"), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkHands,
    testing::Values(HandsCase{"BareDeviceWithTheWalkingHandsHint", false, false, false,
                              vr::TrackedControllerRole_RightHand},
                    HandsCase{"BareDeviceWithoutHint", false, false, false, 0},
                    HandsCase{"OnlyTheWalkingHandCanBeMoved", true, true, true, kNoBare}),
    [](const testing::TestParamInfo<HandsCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel::e2e
