// The program's ClientDevice: forwards the client thread's and the update handler's calls to
// the shared VantrelDevice.
#pragma once

#include <memory>

#include "vantrel/app/client_device.h"
#include "vantrel/app/client_thread.h"
#include "vantrel/device/vantrel_device.h"

namespace vantrel::client_thread {

// Each override passes its arguments and result straight to the one VantrelDevice it holds. Only
// GetStatus changes anything: it casts the device's status to int.
class VantrelDeviceClient final : public ClientDevice {
 public:
  // The pointer is moved in, so this client shares ownership of the device with the other holders
  // of the same VantrelDevice.
  explicit VantrelDeviceClient(std::shared_ptr<device::VantrelDevice> device)
      : device_(std::move(device)) {}

  // The device fills the flags and writes the version text into the `size`-byte buffer. The
  // meaning of the returned value is the device's.
  bool CheckFirmwareVersion(bool* tooOld, bool* updateAvailable, bool* versionCurrent,
                            bool* shaCurrent, char* version, size_t size) override {
    return device_->CheckFirmwareVersion(tooOld, updateAvailable, versionCurrent, shaCurrent,
                                         version, size);
  }
  void RefreshDeviceInfo() override { device_->RefreshDeviceInfo(); }
  // ClientDevice takes the status as an int, so the device's status value is cast. Its numbers are
  // the ones the device's status type defines.
  int GetStatus() override { return static_cast<int>(device_->GetStatus()); }
  void UpdateConnection() override { device_->UpdateConnection(); }
  data_frame::JoystickFrame GetJoystickFrame() override { return device_->GetJoystickFrame(); }
  int GetSprintButtonMask() override { return device_->GetSprintButtonMask(); }
  void Stop() override { device_->Stop(); }
  std::string GetDeviceMac() override { return device_->GetDeviceMac(); }
  std::string GetHardwareVersion() override { return device_->GetHardwareVersion(); }
  std::string GetLatestFirmwareVersion() override { return device_->GetLatestFirmwareVersion(); }
  std::string GetLatestFirmwareSha() override { return device_->GetLatestFirmwareSha(); }
  // The image, progress and success pointers reach the device unchanged, so the device reports the
  // flashing's progress and outcome straight into them.
  bool HandleOTAUpdate(const std::vector<uint8_t>* image, float* progress, bool* success) override {
    return device_->HandleOTAUpdate(image, progress, success);
  }

 private:
  // Both the client thread's calls and the update handler's calls reach the shared device through
  // this pointer.
  std::shared_ptr<device::VantrelDevice> device_;
};

// The thread as main starts it: with the shared VantrelDevice.
int VantrelClientThread(std::atomic<bool>* running, std::shared_ptr<device::VantrelDevice> device,
                        zmq_interface::ZMQPublisher* publisher,
                        zmq_interface::ZMQSubscriber* subscriber, config::ConfigManager& config,
                        std::shared_ptr<gui::VantrelGUIRenderer> renderer,
                        std::shared_ptr<virtual_gamepad_interface::VirtualGamepadInterface> gamepad,
                        ClientThreadOptions options = {});

}  // namespace vantrel::client_thread
