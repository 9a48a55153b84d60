// ViGEmX360Target: the virtual Xbox 360 pad games read. Linux: a uinput device 045E:028E;
// each report goes out as the changed values and one SYN_REPORT.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "vantrel/platform/virtual_pad.h"

namespace vantrel::virtual_gamepad_interface {

class ViGEmX360Target {
 public:
  explicit ViGEmX360Target(std::shared_ptr<platform::VirtualPadBus> bus) : bus_(std::move(bus)) {}
  ~ViGEmX360Target() { Disconnect(); }
  ViGEmX360Target(const ViGEmX360Target&) = delete;
  ViGEmX360Target& operator=(const ViGEmX360Target&) = delete;

  bool Connect();
  void Disconnect();
  // Whether the bus can be opened for writing.
  bool IsBusAvailable();
  void SendReport(const platform::XINPUT_GAMEPAD& report);
  bool IsConnected() const { return connected_; }

 private:
  void ReleaseLocked();

  const std::shared_ptr<platform::VirtualPadBus> bus_;
  std::mutex mutex_;  // guards client_, last_ and connected_'s changes
  std::unique_ptr<platform::VirtualPadClient> client_;  // holds the created device while connected
  platform::X360EventState last_;  // what the device shows now
  std::atomic<bool> connected_{false};
};

}  // namespace vantrel::virtual_gamepad_interface
