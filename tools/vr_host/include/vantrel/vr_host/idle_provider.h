// A provider that does nothing but keep the driver context it was handed: the base of the small
// drivers tests and benchmarks add to the stand-in host to reach its interfaces.
#pragma once

#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::vr_host {

class IdleProvider : public vr::IServerTrackedDeviceProvider {
 public:
  vr::EVRInitError Init(vr::IVRDriverContext* context) override {
    context_ = context;
    return vr::VRInitError_None;
  }
  void Cleanup() override {}
  const char* const* GetInterfaceVersions() override { return vr::k_InterfaceVersions; }
  void RunFrame() override {}
  bool ShouldBlockStandbyMode() override { return false; }
  void EnterStandby() override {}
  void LeaveStandby() override {}

  // The interface of that version through this provider's own context; null before Init.
  template <typename Interface>
  Interface* Fetch(const char* version) {
    return context_ == nullptr ? nullptr : static_cast<Interface*>(context_->GetGenericInterface(version, nullptr));
  }
  vr::IVRDriverContext* Context() const { return context_; }

 protected:
  ~IdleProvider() = default;

 private:
  vr::IVRDriverContext* context_ = nullptr;
};

}  // namespace vantrel::vr_host
