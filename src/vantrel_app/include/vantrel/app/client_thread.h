// The client thread: every 10 ms it polls the sensor, publishes one frame line on the main
// channel, feeds the virtual gamepad with the joystick turned by head yaw and exchanges the
// AppState record with the user interface. It also steps a firmware update.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "vantrel/app/app_state.h"
#include "vantrel/app/client_device.h"
#include "vantrel/app/instance_lock.h"
#include "vantrel/app/ota_update_handler.h"
#include "vantrel/app/virtual_gamepad_interface.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/gui/vantrel_gui_renderer.h"

namespace vantrel::client_thread {

inline constexpr std::chrono::milliseconds kCycleGoal{10};
inline constexpr std::chrono::milliseconds kOverrunPause{1};
inline constexpr std::chrono::milliseconds kWaitingPass{100};
inline constexpr std::chrono::milliseconds kInstanceLockRetry{1000};
inline constexpr const char* kSmoothLocomotionEntry = "smooth_locomotion";

struct ClientThreadOptions {
  ota::UpdateServerSettings updateServer = ota::UpdateServerSettingsFromEnvironment();
  // Called on the client thread at the start of every normal cycle (benchmarks).
  std::function<void(std::chrono::steady_clock::time_point)> onCycleStart;
  // Tries the instance lock (InstanceLock::Try); empty when this copy is alone. While the lock is
  // not taken the thread sets nothing up: it shows the other-instance screen (or what keeps the
  // lock from being taken) and tries again every kInstanceLockRetry; once taken it starts working.
  std::function<InstanceLockState()> instanceLock;
};

// Runs until *running clears; returns 0. Plain pointers and the reference must outlive it.
int VantrelClientThread(std::atomic<bool>* running, std::shared_ptr<ClientDevice> device,
                        zmq_interface::ZMQPublisher* publisher,
                        zmq_interface::ZMQSubscriber* subscriber, config::ConfigManager& config,
                        std::shared_ptr<gui::VantrelGUIRenderer> renderer,
                        std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad,
                        ClientThreadOptions options = {});

// One frame step on the working record; `pose` is the fresh hmd_rel_pose entry or empty,
// `frameCopy` the driver frame reduced to its joystick entries.
void RunFrame(ClientDevice& device, zmq_interface::ZMQPublisher& publisher,
              config::ConfigManager& config, gui::VantrelGUIRenderer& renderer,
              app_state::AppState& state,
              virtual_gamepad_interface::VirtualGamepadInterface& gamepad,
              const std::shared_ptr<data_frame::Data>& pose,
              const data_frame::DataFrame& frameCopy);

// Head yaw of a pose matrix: atan2f(m[0][2], m[2][2]), 0 when both are (nearly) 0.
float HeadYaw(const data_frame::PoseFrame& pose);
// (x, y) turned by -yaw, in single precision.
void RotateByYaw(float yaw, float& x, float& y);

// Sleeps until the steady clock has reached the deadline.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

// The next point of a fixed grid of `period`: one period after `previous`, or one period from
// `now` when the grid has fallen behind (no catching up).
std::chrono::steady_clock::time_point NextOnGrid(std::chrono::steady_clock::time_point previous,
                                                 std::chrono::steady_clock::duration period,
                                                 std::chrono::steady_clock::time_point now);

}  // namespace vantrel::client_thread
