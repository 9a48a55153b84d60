// What the firmware update handler needs from the device object: the texts for the download
// request and the polled flash call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::ota {

class FirmwareDevice {
 public:
  virtual ~FirmwareDevice() = default;
  virtual std::string GetDeviceMac() = 0;
  virtual std::string GetHardwareVersion() = 0;
  virtual std::string GetLatestFirmwareVersion() = 0;
  virtual std::string GetLatestFirmwareSha() = 0;
  // Polled with the same image until it returns true (finished); `success` is valid then.
  // The image must stay alive until that call.
  virtual bool HandleOTAUpdate(const std::vector<uint8_t>* image, float* progress,
                               bool* success) = 0;
};

}  // namespace vantrel::ota
