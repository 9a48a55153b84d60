// One frame step of the client thread: poll the sensor, feed the virtual gamepad, publish the
// frame line, push the record to the user interface.
#include <cmath>

#include <algorithm>
#include <string>

#include "vantrel/app/client_thread.h"
#include "vantrel/app/received_frame_slot.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/enums.h"
#include "vantrel/common/error_reporter.h"

namespace vantrel::client_thread {

using data_frame::JoystickFrame;

namespace {
constexpr int kConnected = static_cast<int>(DeviceState::Connected);
}  // namespace

// Reads the x and z components of the pose matrix's third column and returns atan2(a, c) in
// radians; e.g. a = 1, c = 0 gives π/2.
float HeadYaw(const data_frame::PoseFrame& pose) {
  const float a = pose.matrix[0][2];
  const float c = pose.matrix[2][2];
  // When both components are near zero (length under 0.001), there is no usable direction, so 0 is
  // returned.
  if (a * a + c * c < 1e-6f) return 0.0f;
  return std::atan2(a, c);
}

// Rotates (x, y) by -yaw in place; e.g. yaw π/2 turns (1, 0) into (0, -1).
void RotateByYaw(float yaw, float& x, float& y) {
  const float c = std::cos(-yaw);
  const float s = std::sin(-yaw);
  // Both results come from the old x and y before either is written back.
  const float rx = x * c - y * s;
  const float ry = x * s + y * c;
  x = rx;
  y = ry;
}

void RunFrame(ClientDevice& device, zmq_interface::ZMQPublisher& publisher,
              config::ConfigManager& config, gui::VantrelGUIRenderer& renderer,
              app_state::AppState& state,
              virtual_gamepad_interface::VirtualGamepadInterface& gamepad,
              const std::shared_ptr<data_frame::Data>& pose,
              const data_frame::DataFrame& frameCopy) {
  try {
    config.CheckPeerTimeout();
    const config::ConfigData cfg = config.GetConfig();

    data_frame::DataFrame out;
    out.stamp = NowTicks();
    out.device = PRODUCT_FOLDER;
    out.valid = true;
    out.reset = false;

    JoystickFrame joystick;
    uint16_t buttons = 0;
    bool joystickRead = false;

    state.deviceState = 0;
    bool updateAvailable = false;
    device.CheckFirmwareVersion(&state.firmwareTooOld, &updateAvailable,
                                &state.firmwareVersionCurrent, &state.firmwareShaCurrent,
                                state.firmwareVersion, app_state::kFirmwareVersionSize);
    // The last byte is forced to a terminator whatever the check wrote into the buffer.
    state.firmwareVersion[app_state::kFirmwareVersionSize - 1] = '\0';
    device.RefreshDeviceInfo();
    state.deviceState = device.GetStatus();
    if (state.deviceState == kConnected) {
      // Once the device is connected again, a finished update goes back to None.
      if (state.otaState == app_state::Complete) state.otaState = app_state::None;
      out.mac = device.GetDeviceMac();
    } else {
      device.UpdateConnection();
    }
    // An update is offered only from None, so a later OTA state is not overwritten.
    if (updateAvailable && state.otaState == app_state::None) state.otaState = app_state::Available;

    // Otherwise joystick stays default-built, buttons stay 0 and nothing is sent to the gamepad or
    // published.
    if (!state.firmwareTooOld && state.deviceState == kConnected) {
      joystick = device.GetJoystickFrame();
      // The sprint mask is sent only while the joystick reports sprint.
      buttons = joystick.sprint ? static_cast<uint16_t>(device.GetSprintButtonMask()) : 0;
      joystickRead = true;
    }

    const auto* poseFrame = dynamic_cast<const data_frame::PoseFrame*>(pose.get());
    state.hmdPoseValid = poseFrame != nullptr;  // another payload type counts as no pose
    JoystickFrame turned = joystick;
    // Without a pose, turned stays equal to the raw joystick.
    if (poseFrame != nullptr) RotateByYaw(HeadYaw(*poseFrame), turned.x, turned.y);

    bool reset = false;
    // reset stays false unless the bus driver is installed, emulation is on and a joystick was
    // read.
    if (state.viGEmBusInstalled && state.gamepadEmulation && joystickRead) {
      const bool suppressForward =
          cfg.suppress_joystick_forward &&
          cfg.movement_mode != static_cast<int>(MovementMode::JoystickDirection);
      reset = gamepad.Update(turned, buttons, cfg.movement_mode, suppressForward);
    }

    // The driver gets the unrotated joystick only when the override and the config are both
    // active; otherwise it gets a default JoystickFrame.
    out.entries[kSmoothLocomotionEntry] = state.steamVRJoystickOverride && cfg.is_active
                                              ? std::make_shared<JoystickFrame>(joystick)
                                              : std::make_shared<JoystickFrame>();

    // out.reset is set only here, just before the frame is published.
    if (!state.firmwareTooOld && joystickRead && !config.HasVersionMismatch()) {
      out.reset = reset;
      publisher.Publish(out.ToString());
    }

    // A refused bind is told as itself, never as a port waited for.
    std::string failure = publisher.BindFailure();
    if (failure.empty()) failure = config.PublisherBindFailure();
    // Waiting is reported only when neither side names a failure and at least one side is still
    // unbound.
    state.driverLinkWaiting = failure.empty() && (!publisher.IsBound() || !config.PublisherBound());
    // Keeps at most the buffer size minus one characters, so longer text is cut and room is left
    // for the terminator.
    const size_t kept = std::min(failure.size(), sizeof state.driverLinkFailure - 1);
    std::copy_n(failure.data(), kept, state.driverLinkFailure);
    state.driverLinkFailure[kept] = '\0';
    // The interface receives the raw joystick, not the head-turned one, together with the frame
    // copy.
    renderer.Context().PushAppState(state, joystick, frameCopy);
  }
  VANTREL_CATCH_LADDER("RunFrame")
}

}  // namespace vantrel::client_thread
