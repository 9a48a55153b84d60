// The driver library's only export. Built into driver_00vantrel alone.
#include <cstring>

#include "vantrel_driver/device_provider.h"

// Returns the provider for "IServerTrackedDeviceProvider_004" and leaves *return_code alone; for
// any other name (compared exactly) writes 105 when return_code is not null and returns null.
extern "C" __attribute__((visibility("default"))) void* HmdDriverFactory(const char* interface_name,
                                                                         int* return_code) {
  if (interface_name != nullptr && std::strcmp(interface_name, vr::IServerTrackedDeviceProvider_Version) == 0) {
    return &vantrel::device_provider::GetDeviceProvider();
  }
  if (return_code != nullptr) *return_code = vr::VRInitError_Init_InterfaceNotFound;
  return nullptr;
}
