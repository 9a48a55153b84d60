// The companion program's core wired as its entry wires it, without a window: configuration
// manager, device object, main-channel publisher and subscriber, a renderer base whose AppState
// exchange stands in for the user interface, a virtual gamepad that finds no pad driver, and the
// client thread. For trying the walk by hand (vantrel_core_runner), end-to-end tests and
// benchmarks until the program's entry exists.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "vantrel/app/app_state.h"
#include "vantrel/app/client_thread.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/device/vantrel_device.h"
#include "vantrel/gui/windowless_renderer.h"

namespace vantrel::core_runner {

struct ProgramCoreOptions {
  config::ConfigManagerOptions config;  // the program's configuration file by default
  device_driver::DriverTiming device_timing;
  client_thread::ClientThreadOptions client;
};

class ProgramCore {
 public:
  explicit ProgramCore(ProgramCoreOptions options = {});
  ~ProgramCore();  // Stop, then the device's Shutdown
  ProgramCore(const ProgramCore&) = delete;
  ProgramCore& operator=(const ProgramCore&) = delete;

  // Starts the client thread; Stop clears the run flag and joins it (the thread's exit steps
  // unbind the sockets and stop the device). Both are idempotent.
  void Start();
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // What the user interface does in one drawn frame: reads the mirror, changes it, writes it back.
  void ChangeAppState(const std::function<void(app_state::AppState&)>& change);
  // Repeats a change until the client thread's pushes show it taken, or the limit passes.
  bool ChangeAppStateUntil(const std::function<void(app_state::AppState&)>& change,
                           const std::function<bool(const app_state::AppState&)>& taken,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The newest AppState the client thread pushed.
  app_state::AppState Mirror() const;
  // The joystick values of the client thread's newest cycle.
  data_frame::JoystickFrame MirrorJoystick() const;

  config::ClientConfigManager& Config() { return config_; }
  device::VantrelDevice& Device() { return *device_; }
  std::atomic<bool>& RunFlag() { return running_; }

 private:
  const ProgramCoreOptions options_;
  std::atomic<bool> running_{false};
  config::ClientConfigManager config_;
  std::shared_ptr<device::VantrelDevice> device_;
  zmq_interface::ZMQPublisher publisher_;
  zmq_interface::ZMQSubscriber subscriber_;
  std::shared_ptr<gui::VantrelGUIRenderer> renderer_;
  std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad_;
  std::thread thread_;
};

}  // namespace vantrel::core_runner
