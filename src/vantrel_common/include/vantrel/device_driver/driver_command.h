// One queued sensor command of VantrelDriver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vantrel::device_driver {

enum DriverCommandType : int32_t {
  StartStream = 0,
  StopStream = 1,
  GetDevice = 2,
  GetCurve = 3,
  SetCurve = 4,
  GetProfile = 5,
  SetProfile = 6,
  GetBootMode = 7,
  SetBootMode = 8,
  GetFilesystem = 9,
  ReadFile = 10,
  WriteFile = 11,
  OTAUpdate = 12,
};

struct DriverCommand {
  int32_t type = 0;
  std::vector<uint8_t> payload;
  // The completion; receives a pointer to the parsed reply, whose type depends on `type`.
  std::function<void(void*)> callback;
  // OTAUpdate: the driver's own copy of the firmware image; it lives as long as the command, so
  // no caller's buffer is read while flashing.
  std::shared_ptr<const std::vector<uint8_t>> image;
  // ReadFile completed without text: the sensor refused the read itself (no such file).
  bool read_refused = false;
};

}  // namespace vantrel::device_driver
