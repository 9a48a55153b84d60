// The provider the host gets from HmdDriverFactory: builds the driver's one device on Init,
// hands the host's driver context to the hooks, registers the device and forwards RunFrame.
// No operation lets an exception reach the host: each logs it through the catch ladder and
// returns a neutral result.
#pragma once

#include <memory>

#include "vantrel_driver/openvr/driver_api.h"
#include "vantrel_driver/virtual_controller_interface.h"

namespace vantrel::device_provider {

class VantrelDeviceProvider final : public vr::IServerTrackedDeviceProvider {
 public:
  explicit VantrelDeviceProvider(virtual_controller::VirtualControllerOptions options = {});

  vr::EVRInitError Init(vr::IVRDriverContext* context) override;
  void Cleanup() override;
  const char* const* GetInterfaceVersions() override;
  void RunFrame() override;
  bool ShouldBlockStandbyMode() override;
  void EnterStandby() override;
  void LeaveStandby() override;

  virtual_controller::VirtualControllerInterface* Controller() const { return controller_.get(); }

 private:
  virtual_controller::VirtualControllerOptions options_;  // handed to every device built
  std::unique_ptr<virtual_controller::VirtualControllerInterface> controller_;
};

// The library's one provider: exists before the first call into the library, never freed.
VantrelDeviceProvider& GetDeviceProvider();

}  // namespace vantrel::device_provider
