// The host process holds threads the hook kit cannot park: a library thread that blocks every
// signal and sleeps, and ZeroMQ's own threads. The driver still hooks the controllers' inputs
// and the user walks. With a thread the kit can neither park nor locate (it blocks every signal
// and never sleeps), the hooks are refused: the program does not show the driver running until
// a later try gets them in, nor while controllers switched on before then cannot be moved. As in
// a real server, turning them off and on changes nothing (the same devices, the same
// components): the program asks for a restart of SteamVR, after which the user walks.
#include <zmq.hpp>

#include <cmath>
#include <memory>
#include <string>

#include "test_support/signal_blocking_thread.h"
#include "walk_rig.h"

namespace vantrel::e2e {
namespace {

using test_support::SignalBlockingThread;

constexpr const char* kStickY = "/input/joystick/y";
constexpr const char* kRestartRow = "Restart SteamVR to Walk";
constexpr float kRealStickY = 0.5f;

using UnparkableThreadsRig = WalkRig;

class WalkBesideBlockingThreads : public UnparkableThreadsRig {
 protected:
  void BeforeDriverLoads() override {
    sleeper_ = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kSleeps);
    socket_ = std::make_unique<zmq::socket_t>(context_, zmq::socket_type::pub);
  }
  void TearDown() override {
    WalkRig::TearDown();
    socket_.reset();
    sleeper_.reset();
  }

  std::unique_ptr<SignalBlockingThread> sleeper_;
  zmq::context_t context_;
  std::unique_ptr<zmq::socket_t> socket_;
};

TEST_F(WalkBesideBlockingThreads, TheDriverHooksTheControllersAndTheUserWalks) {
  right_->SetScalar(kStickY, kRealStickY);
  EXPECT_EQ(test_support::TempAppData::ReadDriverLog().find("Failed to connect"), std::string::npos) << test_support::TempAppData::ReadDriverLog();
  EXPECT_TRUE(GameSeesTheWalk(*right_));
  EXPECT_EQ(SteamVRRow(), "SteamVR Driver Running");
}

class WalkAfterRefusedHooks : public UnparkableThreadsRig {
 protected:
  void BeforeDriverLoads() override {
    expect_active_driver_ = false;
    runner_ = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  }
  void TearDown() override {
    runner_.reset();
    WalkRig::TearDown();
  }

  std::unique_ptr<SignalBlockingThread> runner_;
};

TEST_F(WalkAfterRefusedHooks, TheProgramDoesNotShowTheDriverRunningUntilTheHooksAreIn) {
  right_->SetScalar(kStickY, kRealStickY);
  // The driver answers the configuration sync all the while, without claiming to be active.
  ASSERT_TRUE(test_support::WaitUntil([&] { return !core_->Config().CheckPeerTimeout(); }));
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(core_->Config().GetConfig().is_active);
    EXPECT_EQ(SteamVRRow(), "SteamVR Driver Not Detected");
    std::this_thread::sleep_for(50ms);
  }
  const std::string log = test_support::TempAppData::ReadDriverLog();
  EXPECT_NE(log.find("Not reporting the driver active: the Input System is not connected"), std::string::npos) << log;
  EXPECT_NE(log.find("a thread could not be parked while the entry is patched"), std::string::npos) << log;

  runner_.reset();
  // The hooks go in after the controllers came on: the driver cannot move them, and the
  // Overview says so and what to do instead of showing it running.
  ASSERT_TRUE(test_support::WaitUntil([&] { return SteamVRRow() == kRestartRow; }, 20s))
      << "the refused hooks were never tried again, or the controllers were not found: " << SteamVRRow();
  EXPECT_FALSE(core_->Config().GetConfig().is_active);
  const std::string late = test_support::TempAppData::ReadDriverLog();
  EXPECT_NE(late.find("a controller the walk needs cannot be moved; restart SteamVR"), std::string::npos) << late;
  EXPECT_EQ(late.find(": reporting the driver active"), std::string::npos) << late;

  // Turned off and on, the controllers are the same devices with the same components: the
  // advice comes back and the game keeps the real stick.
  for (auto* hand : {left_, right_}) hand->TurnOff();
  for (int i = 0; i < 12; ++i) {  // the driver looks every 500 ms
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SteamVRRow(), kRestartRow) << "while off";
  }
  for (auto* hand : {left_, right_}) hand->TurnOn();
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Steps({{0, SensorSeconds()}, {kWalkPulses, 30}}));
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(SteamVRRow(), kRestartRow);
    EXPECT_FLOAT_EQ(Seen(*right_, kStickY), kRealStickY);
  }
  EXPECT_EQ(left_->Activations(), 1);
  EXPECT_EQ(right_->Activations(), 1);

  // SteamVR restarted: the hooks go in at the driver's Init, before the controllers come on.
  host_.Stop();
  vr_host::VrHost restarted;
  restarted.LoadDriver(kDriverLibrary);
  auto& right = restarted.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
  restarted.AddController(StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick));
  restarted.SetHeadsetPose(HeadsetYaw(0));
  restarted.Start();
  right.SetScalar(kStickY, kRealStickY);
  ASSERT_TRUE(test_support::WaitUntil([&] { return SteamVRRow() == "SteamVR Driver Running"; }, 20s)) << SteamVRRow();
  float seen = NAN;
  EXPECT_TRUE(restarted.View().WaitForInput(
      right.Serial(), kStickY,
      [&](const auto& v) {
        seen = v.scalar;
        return std::fabs(seen) > 0.05f && std::fabs(seen) < 0.95f &&
               std::fabs(seen - core_->MirrorJoystick().y) < 1e-3f;
      },
      5s))
      << "the game sees " << seen << ", the program sends " << core_->MirrorJoystick().y;
  restarted.Stop();
  EXPECT_EQ(restarted.EscapedExceptions(), 0u);
}

}  // namespace
}  // namespace vantrel::e2e
