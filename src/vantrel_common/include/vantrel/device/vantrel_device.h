// VantrelDevice: the program's single handle on the sensor. Owns the VantrelDriver, builds a
// transport of the configured kind (through a factory) while the driver is disconnected, and
// turns the driver's state into what the program polls: a connection status, the newest
// joystick frame, the sprint button as an XInput mask, the device texts, firmware checks and
// the progress of a firmware update.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/common/data_frame.h"
#include "vantrel/common/enums.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/driver_transport/driver_transport.h"

namespace vantrel::device {

// Builds a new transport for a mode: USB gives the serial transport, anything else Bluetooth LE.
using TransportFactory =
    std::function<std::shared_ptr<driver_transport::DriverTransport>(DriverTransportMode mode)>;
std::shared_ptr<driver_transport::DriverTransport> DefaultTransportFactory(DriverTransportMode mode);

class VantrelDevice {
 public:
  VantrelDevice(bool enabled, DriverTransportMode mode, TransportFactory factory = DefaultTransportFactory,
                device_driver::DriverTiming timing = {});
  ~VantrelDevice();
  VantrelDevice(const VantrelDevice&) = delete;
  VantrelDevice& operator=(const VantrelDevice&) = delete;

  // Once: disconnects and releases the driver, logs "Vantrel Device shutdown complete".
  void Shutdown();
  // The client thread's end: disconnects; the driver stays.
  void Stop();

  // Per client cycle.
  void RefreshDeviceInfo();
  DeviceState GetStatus();
  // While not Connected: builds and hands over a transport, or copies the device information.
  void UpdateConnection();
  data_frame::JoystickFrame GetJoystickFrame();
  int GetSprintButtonMask();
  std::string GetDeviceMac();
  // Outputs are written as far as the checks get; returns true when the firmware is current.
  bool CheckFirmwareVersion(bool* too_old, bool* update_available, bool* version_current, bool* sha_current,
                            char* version_text, size_t version_text_size);

  std::shared_ptr<device_driver::VantrelDriver> GetDriver();
  DriverTransportMode GetTransportMode();
  void Reconnect(DriverTransportMode mode);
  bool IsBluetoothDisabled();

  // The newest released firmware, when known (set by whoever fetches it); until then the
  // update checks stop early and the change log is empty.
  void SetLatestFirmware(std::string version, std::string sha, std::vector<std::string> changelog);
  std::vector<std::string> GetChangelog();
  std::string GetHardwareVersion();
  std::string GetLatestFirmwareVersion();
  std::string GetLatestFirmwareSha();

  // Polled with the same image until it returns true; *success is valid then. The image must
  // stay alive until that call.
  bool HandleOTAUpdate(const std::vector<uint8_t>* image, float* progress, bool* success);

  // "major.minor.patch", each piece read like std::stoi.
  static bool ParseVersion(const std::string& text, int* major, int* minor, int* patch);
  // The XInput mask of a sensor button code; 0x0040 for a code not in the table.
  static int SprintButtonMask(int code);

 private:
  std::shared_ptr<device_driver::VantrelDriver> Driver();

  const TransportFactory factory_;
  // driver_mutex_ guards only the driver pointer (copied out before use).
  std::mutex driver_mutex_;
  std::shared_ptr<device_driver::VantrelDriver> driver_;
  std::atomic<bool> running_{false};
  // The driver's completion code of the last update (-1: none yet); shared with the completion,
  // which may run after this object is gone.
  std::shared_ptr<std::atomic<int>> update_result_ = std::make_shared<std::atomic<int>>(-1);

  // mutex_ guards everything below; never held while calling into the driver except in
  // Reconnect and while copying the device information in UpdateConnection.
  std::mutex mutex_;
  bool enabled_;
  DriverTransportMode mode_;
  std::string mac_, firmware_version_, firmware_sha_, hardware_version_;
  bool information_read_ = false;
  bool confirmed_ = false;
  std::string checked_version_, checked_sha_;
  std::string latest_version_, latest_sha_;
  std::vector<std::string> changelog_;
  bool update_started_ = false;
};

}  // namespace vantrel::device
