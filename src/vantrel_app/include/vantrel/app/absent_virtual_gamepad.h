// The virtual gamepad where no pad driver exists: reports both outside drivers missing, so the
// client thread leaves gamepad emulation and device hiding off.
#pragma once

#include <cstdint>

#include "vantrel/app/virtual_gamepad_interface.h"

namespace vantrel::virtual_gamepad_interface {

class AbsentVirtualGamepad final : public VirtualGamepadInterface {
 public:
  void Start() override {}
  void Stop() override {}
  bool SetHideDevices(bool) override { return false; }
  void SetMergeDevices(bool) override {}
  bool NeedsDeviceReconnect() override { return false; }
  bool IsHidHideInstalled() override { return false; }
  bool IsViGEmBusInstalled() override { return false; }
  bool Update(const data_frame::JoystickFrame&, uint16_t, int, bool) override { return false; }
};

}  // namespace vantrel::virtual_gamepad_interface
