// The main road end to end: the stand-in sensor on a pty, the program's core (device object over
// USB, client thread, configuration manager, main-channel sockets; the user interface replaced by
// its AppState exchange), and the driver library inside the stand-in host with two played hand
// controllers and a scripted headset. Real sockets and ports throughout.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "e2e/accepted_sensor.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/common/enums.h"
#include "vantrel/core_runner/program_core.h"
#include "vantrel/gui/overview_status.h"
#include "vantrel/platform/serial_port.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace vantrel::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const std::filesystem::path kDriverLibrary = VANTREL_DRIVER_LIBRARY;

// Pulse rates of the sensor's default curve: 2 is a walk (below the sprint threshold), 8 is
// past the curve's top (full stick and sprint).
inline constexpr double kWalkPulses = 2.0;
inline constexpr double kRunPulses = 8.0;

// Headset looking straight ahead, turned `degrees` to the left about the vertical axis.
inline vr::HmdMatrix34_t HeadsetYaw(float degrees) {
  const float r = degrees * 3.14159265f / 180.0f;
  return vr::HmdMatrix34_t{{{std::cos(r), 0, std::sin(r), 0}, {0, 1, 0, 1.7f}, {-std::sin(r), 0, std::cos(r), 0}}};
}

class WalkRig : public ::testing::Test {
 protected:
  // The settings the user chose in the program: the right hand walks and sprints with A (with
  // walk_left_, the left hand with X), the other hand turns with the head, the real stick's
  // forward axis is suppressed while walking; the movement mode is the fixture's.
  config::ConfigData Settings(config::ConfigData c) const {
    c.right_hand_joystick = !walk_left_;
    c.right_hand_sprint = !walk_left_;
    c.sprint_button = static_cast<int>(walk_left_ ? SprintButton::X : SprintButton::A);
    c.smooth_locomotion_input_type = static_cast<int>(SmoothLocomotionInputType::Joystick);
    c.movement_mode = static_cast<int>(movement_mode_);
    c.suppress_joystick_forward = true;
    c.turn_head_to_yaw = true;
    c.joystick_enables_turn = false;
    c.min_head_turn_yaw_deg = 10.0f;
    c.max_head_turn_yaw_deg = 45.0f;
    c.min_head_turn_joystick = 0.0f;
    c.max_head_turn_joystick = 1.0f;
    c.use_head_turn_speed_multiplier = false;
    c.use_directional_joystick_scales = false;
    c.roll_head_to_strafe = false;
    c.driver_transport = static_cast<int>(DriverTransportMode::USB);
    return c;
  }

  // Runs before the driver library loads: threads a test wants in the host process first.
  virtual void BeforeDriverLoads() {}
  // The controllers that are on when the host starts, added once the driver is loaded.
  virtual void AddControllers() {
    left_ = &host_.AddController(StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick));
    right_ = &host_.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
  }
  // Loads the driver and adds the controllers, in the order the host takes them; the host is
  // started afterwards (Start does nothing once it runs).
  virtual void LoadDriverAndControllers() {
    host_.LoadDriver(kDriverLibrary);
    AddControllers();
  }
  // Whether SetUp waits until the driver reports itself active.
  bool expect_active_driver_ = true;

  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    setenv(platform::kSerialPortEnv, sim_.PortPath().c_str(), 1);

    BeforeDriverLoads();
    host_.SetHeadsetPose(HeadsetYaw(0));
    LoadDriverAndControllers();
    ASSERT_FALSE(HasFatalFailure());
    host_.Start();

    core_runner::ProgramCoreOptions options;
    options.device_timing.disconnected_idle = 10ms;
    options.device_timing.stop_stream_wait = 100ms;
    {  // The settings file as the user left it.
      config::ClientConfigManager file;
      file.SetConfig(Settings(file.GetConfig()), false);
    }
    core_ = std::make_unique<core_runner::ProgramCore>(options);
    core_->Start();
    // The user interface's SteamVR switch.
    ASSERT_TRUE(core_->ChangeAppStateUntil([](app_state::AppState& s) { s.steamVRJoystickOverride = true; },
                                           [](const app_state::AppState& s) { return s.steamVRJoystickOverride; }));
    // The driver has answered the configuration sync and the sensor streams.
    ASSERT_TRUE(test_support::WaitUntil([&] {
      return (core_->Config().GetConfig().is_active || !expect_active_driver_) &&
             core_->Mirror().deviceState == static_cast<int>(DeviceState::Connected);
    })) << "driver active " << core_->Config().GetConfig().is_active << ", sensor " << core_->Mirror().deviceState;
  }

  void TearDown() override {
    core_.reset();
    host_.Stop();
    EXPECT_EQ(host_.EscapedExceptions(), 0u);
    unsetenv(platform::kSerialPortEnv);
    if (HasFailure()) {
      std::cerr << "program log:\n"
                << test_support::TempAppData::ReadAppLog() << "driver log:\n"
                << test_support::TempAppData::ReadDriverLog();
    }
  }

  // Seconds on the sensor's clock (it starts when the rig is made).
  double SensorSeconds() const { return std::chrono::duration<double>(Clock::now() - sensor_start_).count(); }

  // Waits until the game sees `pred` hold for a component of a played controller.
  bool GameSees(const vr_host::PlayedController& hand, const std::string& path,
                const std::function<bool(const vr_host::InputValue&)>& pred, std::chrono::milliseconds limit = 5s) {
    return host_.View().WaitForInput(hand.Serial(), path, pred, limit);
  }
  // Walks and waits until the game sees the treadmill's value on `hand`'s stick, not the real
  // stick's (a value no stick at rest or pushed fully reports).
  bool GameSeesTheWalk(const vr_host::PlayedController& hand, std::chrono::milliseconds limit = 5s) {
    sim_.Engine().SetSpeed(sensor_sim::SpeedScript::Steps({{0, SensorSeconds()}, {kWalkPulses, 30}}));
    float seen = NAN;
    const bool walked = GameSees(
        hand, "/input/joystick/y",
        [&](const auto& v) {
          seen = v.scalar;
          return std::fabs(seen) > 0.05f && std::fabs(seen) < 0.95f &&
                 std::fabs(seen - core_->MirrorJoystick().y) < 1e-3f;
        },
        limit);
    if (!walked) ADD_FAILURE() << "the game sees " << seen << ", the program sends " << core_->MirrorJoystick().y;
    return walked;
  }

  // The Overview's SteamVR row as the program would draw it now.
  std::string SteamVRRow() {
    for (const auto& row : gui::OverviewStatusRows(core_->Config().GetConfig(), core_->Mirror())) {
      if (row.tooltip == &gui::SteamVRStatusText) return row.label;
    }
    return {};
  }

  float Seen(const vr_host::PlayedController& hand, const std::string& path) {
    const auto v = host_.View().Input(hand.Serial(), path);
    return !v ? NAN : v->is_scalar ? v->scalar : v->boolean ? 1.0f : 0.0f;
  }

  MovementMode movement_mode_ = MovementMode::Native;  // set before SetUp
  bool walk_left_ = false;                              // set before SetUp
  test_support::TempAppData appData_;
  const Clock::time_point sensor_start_ = Clock::now();
  sensor_sim::UsbSensorSim sim_{SensorOptions()};
  vr_host::VrHost host_;
  vr_host::PlayedController* left_ = nullptr;
  vr_host::PlayedController* right_ = nullptr;
  std::unique_ptr<core_runner::ProgramCore> core_;
};

}  // namespace vantrel::e2e
