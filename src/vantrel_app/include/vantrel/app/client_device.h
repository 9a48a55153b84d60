// What the client thread asks of the sensor's device object each cycle. VantrelDevice is the
// program's implementation (through DeviceAdapter); tests use fakes.
#pragma once

#include <cstddef>

#include "vantrel/app/firmware_device.h"
#include "vantrel/common/data_frame.h"

namespace vantrel::client_thread {

class ClientDevice : public ota::FirmwareDevice {
 public:
  // Writes the outputs only when the sensor's device information is at hand; `version` gets at
  // most `size` bytes. Returns whether the firmware is up to date (unused by the cycle).
  virtual bool CheckFirmwareVersion(bool* tooOld, bool* updateAvailable, bool* versionCurrent,
                                    bool* shaCurrent, char* version, size_t size) = 0;
  virtual void RefreshDeviceInfo() = 0;
  virtual int GetStatus() = 0;  // DeviceState; 4 Connected
  virtual void UpdateConnection() = 0;
  virtual data_frame::JoystickFrame GetJoystickFrame() = 0;
  virtual int GetSprintButtonMask() = 0;  // XInput mask of the curve's sprint button
  // Disconnects the sensor when the client thread ends.
  virtual void Stop() = 0;
};

}  // namespace vantrel::client_thread
