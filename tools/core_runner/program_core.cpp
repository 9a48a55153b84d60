/*
 * Builds the windowless core and drives it. The constructor makes the configuration manager first,
 * because the device's transport mode comes from its stored settings. It then makes the sockets, a
 * renderer bound to the run flag and the device, and the gamepad. Start hands all of these to the
 * client thread. The AppState helpers go through the renderer's context, which the client thread
 * fills with pushes and reads write-backs from. So a change made here shows in Mirror only after
 * the thread has taken it and pushed again.
 */
#include "vantrel/core_runner/program_core.h"

#include "vantrel/app/vantrel_device_client.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/gamepad/windows_virtual_gamepad_interface.h"

namespace vantrel::core_runner {
namespace {

std::shared_ptr<device::VantrelDevice> MakeDevice(config::ClientConfigManager& config,
                                                  const device_driver::DriverTiming& timing) {
  // The mode is read from the settings as the configuration manager loaded them, so a link stored
  // in the file before construction (as main's --usb does) is the one the device uses.
  const auto mode = static_cast<DriverTransportMode>(config.GetConfig().driver_transport);
  return std::make_shared<device::VantrelDevice>(true, mode, device::DefaultTransportFactory, timing);
}

}  // namespace

// config_ and device_ read options_ after it has been moved in. This works only because options_
// is declared before them and member initialisers run in declaration order.
ProgramCore::ProgramCore(ProgramCoreOptions options)
    : options_(std::move(options)),
      config_(options_.config),
      device_(MakeDevice(config_, options_.device_timing)),
      publisher_(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT)),
      subscriber_(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT), 100),
      renderer_(std::make_shared<gui::WindowlessRenderer>(&running_, device_)),
      gamepad_(options_.gamepad ? options_.gamepad
                                : std::make_shared<virtual_gamepad_interface::WindowsVirtualGamepadInterface>()) {}

// Stop joins the client thread before Shutdown, so the device is not shut down while the thread
// may still use it.
ProgramCore::~ProgramCore() {
  Stop();
  device_->Shutdown();
}

void ProgramCore::Start() {
  // A second Start while the thread runs does nothing. After Stop has joined, thread_ is no longer
  // joinable, so Start can run again.
  if (thread_.joinable()) return;
  running_ = true;
  // A new device client is made on each Start and owned by the thread's lambda. The lambda points
  // at this object's members, which is why Stop and the destructor join before they go.
  thread_ = std::thread([this, client = std::make_shared<client_thread::VantrelDeviceClient>(device_)] {
    client_thread::VantrelClientThread(&running_, client, &publisher_, &subscriber_, config_, renderer_, gamepad_,
                                       options_.client);
  });
}

void ProgramCore::Stop() {
  // Clearing the flag first lets the client thread's loop end, so the join returns. With no thread
  // running, this is only a store.
  running_.exchange(false);
  if (thread_.joinable()) thread_.join();
}

void ProgramCore::ChangeAppState(const std::function<void(app_state::AppState&)>& change) {
  app_state::AppState state;
  data_frame::JoystickFrame joystick;
  data_frame::DataFrame frame;
  // ReadMirror needs all three outputs, but only the AppState is changed and written back.
  renderer_->Context().ReadMirror(state, joystick, frame);
  change(state);
  renderer_->Context().WriteBackAppState(state);
}

bool ProgramCore::ChangeAppStateUntil(const std::function<void(app_state::AppState&)>& change,
                                      const std::function<bool(const app_state::AppState&)>& taken,
                                      std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The change is written again on every round. The limit is checked only after a try and a
    // wait, so at least one write always happens, and the call can overrun limit by about three
    // cycles.
    ChangeAppState(change);
    // A few client cycles for the thread to take the write-back and push it again.
    std::this_thread::sleep_for(client_thread::kCycleGoal * 3);
    if (taken(Mirror())) return true;
    if (std::chrono::steady_clock::now() > end) return false;
  }
}

app_state::AppState ProgramCore::Mirror() const {
  app_state::AppState state;
  renderer_->Context().PullAppState(state);
  return state;
}

data_frame::JoystickFrame ProgramCore::MirrorJoystick() const {
  app_state::AppState state;
  data_frame::JoystickFrame joystick;
  data_frame::DataFrame frame;
  renderer_->Context().ReadMirror(state, joystick, frame);
  return joystick;
}

}  // namespace vantrel::core_runner
