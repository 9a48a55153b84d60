// The walk reaches a game through the real program: the stand-in sensor walks, the program
// (under Xvfb) streams, the driver library in the stand-in host overrides the played right
// stick; closing the window hands the stick back to the player.
#include <cmath>
#include <iostream>

#include "program_rig.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace vantrel::e2e {
namespace {

constexpr const char* kStickY = "/input/joystick/y";
constexpr float kRealStickY = 0.25f;  // the player's thumb on the real stick

class ProgramWalkTest : public ProgramRig {
 protected:
  void SetUp() override {
    ProgramRig::SetUp();
    if (HasFatalFailure()) return;
    {  // The walking hand: right, joystick.
      config::ClientConfigManager file;
      auto settings = file.GetConfig();
      settings.right_hand_joystick = true;
      settings.smooth_locomotion_input_type = static_cast<int>(SmoothLocomotionInputType::Joystick);
      file.SetConfig(settings, false);
    }
    host_.LoadDriver(VANTREL_DRIVER_LIBRARY);
    right_ = &host_.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
    host_.Start();
    right_->SetScalar(kStickY, kRealStickY);
  }
  void TearDown() override {
    ProgramRig::TearDown();
    host_.Stop();
    if (HasFailure()) std::cerr << "driver log:\n" << test_support::TempAppData::ReadDriverLog();
  }

  bool GameSees(const std::function<bool(float)>& pred, std::chrono::milliseconds limit) {
    return host_.View().WaitForInput(right_->Serial(), kStickY,
                                     [&](const vr_host::InputValue& v) { return pred(v.scalar); }, limit);
  }

  vr_host::VrHost host_;
  vr_host::PlayedController* right_ = nullptr;
};

TEST_F(ProgramWalkTest, WalkingMovesTheGamesStickAndClosingHandsItBack) {
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(2.0));
  StartProgram();
  EXPECT_TRUE(GameSees([](float y) { return y != kRealStickY && std::fabs(y) > 0.05f; }, 30s))
      << "the treadmill never reached the game";

  x11_capture::X11Session x(xvfb_.Display());
  const auto window = x.FindWindow("Vantrel", 10s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(x.RequestClose(*window));
  EXPECT_EQ(program_->Wait(20s), 0);
  EXPECT_TRUE(GameSees([](float y) { return y == kRealStickY; }, 5s)) << "the real stick did not come back";
}

}  // namespace
}  // namespace vantrel::e2e
