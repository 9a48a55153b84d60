// The one entry point of the gamepad emulation: the virtual Xbox 360 pad, the hiding of
// physical pads and the presence of the two outside drivers. All calls come from the client
// thread; an implementation serialises them itself.
#pragma once

#include <cstdint>

namespace vantrel::data_frame {
struct JoystickFrame;
}

namespace vantrel::virtual_gamepad_interface {

class VirtualGamepadInterface {
 public:
  virtual ~VirtualGamepadInterface() = default;

  // Prepares hiding and the virtual pad when their drivers are present. Before the loop.
  virtual void Start() = 0;
  // Undoes Start and restores the user's own hiding settings. After the loop.
  virtual void Stop() = 0;
  // "Hide Gamepad Devices". Returns whether physical pads must be re-plugged; false and no
  // action without HidHide.
  virtual bool SetHideDevices(bool hide) = 0;
  // "Gamepad Emulation": connects or disconnects the virtual pad; nothing without ViGEmBus.
  virtual void SetMergeDevices(bool merge) = 0;
  virtual bool NeedsDeviceReconnect() = 0;
  // Fixed by the first call for the life of the process.
  virtual bool IsHidHideInstalled() = 0;
  virtual bool IsViGEmBusInstalled() = 0;
  // Merges the movement with the physical pads and sends one report. `frame` is the sensor's
  // joystick turned by head yaw, `buttons` an XInput mask, `movementMode` a MovementMode;
  // returns true while a physical pad holds the reset combination.
  virtual bool Update(const data_frame::JoystickFrame& frame, uint16_t buttons, int movementMode,
                      bool suppressForward) = 0;
};

}  // namespace vantrel::virtual_gamepad_interface
