// A driver built in-process from its core, served by the stand-in host with two played hand
// controllers, and the program's side of both channels. Clocks of the driver are the test's.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/temp_app_data.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"
#include "vantrel_driver/device_provider.h"

namespace vantrel::test_support {

class DriverRig {
 public:
  // `adjust` may change the driver's options before the provider is built.
  explicit DriverRig(const std::function<void(virtual_controller::VirtualControllerOptions&)>& adjust = {});
  ~DriverRig();

  // The program's side of the configuration sync: connected, answering the driver.
  void StartProgramConfig(const config::ConfigData& settings = {});
  void StopProgramConfig();
  // Publishes a frame line on the main channel as the program would.
  void SendLine(const std::string& line);
  // A frame with one joystick entry, stamped with the driver's current frame clock.
  void SendJoystick(float x, float y, bool sprint = false, bool touch = false, bool reset = false);
  // Runs host frames until `pred` holds, at most 30 s.
  bool RunFramesUntil(const std::function<bool()>& pred);
  // Replies the driver sent back on the main channel.
  std::vector<std::string> Replies();

  virtual_controller::VirtualControllerInterface& Controller() { return *provider_->Controller(); }
  device_provider::VantrelDeviceProvider& Provider() { return *provider_; }
  vr_host::VrHost& Host() { return *host_; }
  vr_host::PlayedController& Left() { return *left_; }
  vr_host::PlayedController& Right() { return *right_; }

  // Driver clocks: 100-ns ticks of the frame clock and the configuration sync's steady clock.
  std::atomic<int64_t> frame_ticks;
  std::atomic<int64_t> config_offset_ms{0};  // added to the real steady clock for the sync
  std::atomic<int64_t> steady_ns{-1};        // the driver's steady clock when not negative

 private:
  TempAppData app_data_;
  std::unique_ptr<device_provider::VantrelDeviceProvider> provider_;
  std::unique_ptr<vr_host::VrHost> host_;
  vr_host::PlayedController* left_ = nullptr;
  vr_host::PlayedController* right_ = nullptr;
  std::unique_ptr<config::ClientConfigManager> program_config_;
  std::unique_ptr<zmq_interface::ZMQPublisher> program_out_;
  std::unique_ptr<zmq_interface::ZMQSubscriber> program_in_;
  std::mutex replies_mutex_;
  std::vector<std::string> replies_;
};

// Float value the game sees for a controller input (NaN when unseen).
float SeenScalar(vr_host::VrHost& host, const std::string& serial, const std::string& path);

// Expects both of the driver's ports to be free: a publisher binds to each.
void ExpectDriverPortsFree();

}  // namespace vantrel::test_support
