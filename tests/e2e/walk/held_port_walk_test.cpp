// The driver's ports held by other sockets when the host activates it: the device stays, the
// driver binds them once free, and the walk reaches the game then.
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "test_support/port_holders.h"
#include "walk_rig.h"

namespace vantrel::e2e {
namespace {

using test_support::PortHolder;

constexpr const char* kStickY = "/input/joystick/y";

struct HeldPort {
  uint16_t port;
  PortHolder::Kind kind;
};

struct HeldCase {
  std::string name;
  std::vector<HeldPort> held;
};

class HeldPortWalkTest : public WalkRig, public testing::WithParamInterface<HeldCase> {
 protected:
  HeldPortWalkTest() { expect_active_driver_ = false; }

  void BeforeDriverLoads() override {
    for (const HeldPort& h : GetParam().held) holders_.push_back(std::make_unique<PortHolder>(h.port, h.kind));
  }

  std::vector<std::unique_ptr<PortHolder>> holders_;
};

TEST_P(HeldPortWalkTest, TheWalkReachesTheGameOnceThePortIsFree) {
  right_->SetScalar(kStickY, 0.0f);
  sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(kWalkPulses));
  ASSERT_TRUE(test_support::WaitUntil([&] { return core_->MirrorJoystick().y > 0.05f; })) << core_->MirrorJoystick().y;
  for (const HeldPort& h : GetParam().held) {
    const std::string said = "tcp://127.0.0.1:" + std::to_string(h.port) + " is in use, held by: 127.0.0.1:" +
                             std::to_string(h.port) + " -> ";
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return test_support::TempAppData::ReadDriverLog().find(said) != std::string::npos; }))
        << said;
  }
  // The settings port held: the program never hears the driver, so it sends no walk.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(core_->Config().GetConfig().is_active);
  EXPECT_EQ(Seen(*right_, kStickY), 0.0f);

  for (auto& holder : holders_) holder->Release();
  const auto freed = Clock::now();
  ASSERT_TRUE(GameSees(*right_, kStickY, [](const auto& v) { return v.scalar > 0.05f; }, 30s))
      << Seen(*right_, kStickY);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - freed);
  std::cout << "the walk reached the game " << took.count() << " ms after the ports were free\n";
  // Each port's bind is retried after a pause of its own: the walk needs only the settings
  // port, so another held port may still be in its pause when the game sees the walk.
  for (const HeldPort& h : GetParam().held) {
    const std::string bound = "Bound tcp://127.0.0.1:" + std::to_string(h.port) + " after waiting ";
    EXPECT_TRUE(test_support::WaitUntil(
        [&] { return test_support::TempAppData::ReadDriverLog().find(bound) != std::string::npos; }))
        << bound;
  }
  EXPECT_EQ(test_support::TempAppData::ReadDriverLog().find("Address already in use"), std::string::npos)
      << "the activation failed";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldPortWalkTest,
    testing::Values(HeldCase{"SettingsPortMetItself", {{52238, PortHolder::Kind::kSelfConnection}}},
                    HeldCase{"BothPortsInOrdinaryConnections",
                             {{52236, PortHolder::Kind::kOrdinaryConnection},
                              {52238, PortHolder::Kind::kOrdinaryConnection}}}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace vantrel::e2e
