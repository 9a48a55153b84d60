// The control surface of the pad hider (HidHide's control device): four buffered requests on a
// handle opened per conversation, and the service probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantrel::hid_monitor {

inline constexpr uint32_t kHidHideGetBlacklist = 0x80016008;
inline constexpr uint32_t kHidHideSetBlacklist = 0x8001600C;
inline constexpr uint32_t kHidHideGetActive = 0x80016010;
inline constexpr uint32_t kHidHideSetActive = 0x80016014;

class HidHideHandle {
 public:
  virtual ~HidHideHandle() = default;
  // Sends one request. Returns 0 with `returned` output bytes, or a system error code.
  virtual int Control(uint32_t code, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                      size_t& returned) = 0;
};

class HidHideDriver {
 public:
  virtual ~HidHideDriver() = default;
  // Opens the control device; nullptr with `error` set when it cannot be opened.
  virtual std::unique_ptr<HidHideHandle> Open(int& error) = 0;
  // Whether the hiding service runs on this machine.
  virtual bool IsServiceRunning() = 0;
};

}  // namespace vantrel::hid_monitor
