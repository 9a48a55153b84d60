// Raw input reports of a HID device (hidraw), read without blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::platform {

enum class HidReadStatus {
  kReport,  // `count` bytes of the newest queued report are in the buffer
  kNone,    // nothing queued
  kError,   // the device failed (pulled out, I/O error)
};

struct HidReadResult {
  HidReadStatus status;
  size_t count;
};

class HidReportReader {
 public:
  virtual ~HidReportReader() = default;
  // Takes every queued report and leaves the newest in `buffer` (truncated to `size`).
  virtual HidReadResult ReadNewest(uint8_t* buffer, size_t size) = 0;
};

// Opens a hidraw node non-blocking; nullptr when it cannot be opened.
using HidReportOpener = std::function<std::unique_ptr<HidReportReader>(const std::string& path)>;
std::unique_ptr<HidReportReader> OpenHidReportReader(const std::string& path);

}  // namespace vantrel::platform
