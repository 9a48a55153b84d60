#include "vantrel_driver/controller_capture.h"

#include <array>

namespace vantrel::virtual_controller {
namespace {

// An int32 property of the device; false when it cannot be read as one.
bool ReadInt32(vr::PropertyRead_t& read) {
  return read.eError == vr::TrackedProp_Success && read.unTag == vr::k_unInt32PropertyTag;
}

}  // namespace

CaptureLook ControllerCapture::Look(vr::IVRServerDriverHost* host, vr::IVRProperties* properties,
                                    openvr_hooks::ComponentRegistry& registry, uint32_t own_index) {
  CaptureLook look;
  if (host == nullptr || properties == nullptr) {
    last_.reset();
    return look;
  }
  std::array<vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses{};
  host->GetRawTrackedDevicePoses(0.0f, poses.data(), vr::k_unMaxTrackedDeviceCount);
  look.known = true;
  std::bitset<vr::k_unMaxTrackedDeviceCount> now;
  for (uint32_t index = 0; index < vr::k_unMaxTrackedDeviceCount; ++index) {
    if (index == own_index || !poses[index].bDeviceIsConnected) continue;
    const vr::PropertyContainerHandle_t container = properties->TrackedDeviceToPropertyContainer(index);
    if (container == vr::k_ulInvalidPropertyContainer) continue;  // not a device the host knows
    // Captured: no need to ask the host what it is.
    if (registry.HasDevice(container)) continue;
    int32_t device_class = 0;
    int32_t role = 0;
    std::array<vr::PropertyRead_t, 2> reads{};
    reads[0].prop = vr::Prop_DeviceClass_Int32;
    reads[0].pvBuffer = &device_class;
    reads[0].unBufferSize = sizeof device_class;
    reads[1].prop = vr::Prop_ControllerRoleHint_Int32;
    reads[1].pvBuffer = &role;
    reads[1].unBufferSize = sizeof role;
    properties->ReadPropertyBatch(container, reads.data(), static_cast<uint32_t>(reads.size()));
    // A class that cannot be read may be a controller's: not claimed as captured.
    if (ReadInt32(reads[0]) && device_class != vr::TrackedDeviceClass_Controller) continue;
    if (!ReadInt32(reads[1])) role = 0;
    now.set(index);
    if (last_.test(index)) {
      look.uncaptured.push_back({index, role});
    } else {
      look.suspects = true;
    }
  }
  last_ = now;
  return look;
}

}  // namespace vantrel::virtual_controller
