#include "vantrel_driver/controller_capture.h"

#include <array>
#include <optional>

namespace vantrel::virtual_controller {
namespace {

// An int32 property of the device; false when it cannot be read as one.
bool ReadInt32(vr::PropertyRead_t& read) {
  return read.eError == vr::TrackedProp_Success && read.unTag == vr::k_unInt32PropertyTag;
}

bool IsHand(int32_t role) {
  return role == vr::TrackedControllerRole_LeftHand || role == vr::TrackedControllerRole_RightHand;
}

}  // namespace

std::optional<DeviceSet> DevicesOn(vr::IVRServerDriverHost* host, vr::IVRProperties* properties) {
  if (host == nullptr) return std::nullopt;
  std::array<vr::TrackedDevicePose_t, vr::k_unMaxTrackedDeviceCount> poses{};
  host->GetRawTrackedDevicePoses(0.0f, poses.data(), vr::k_unMaxTrackedDeviceCount);
  DeviceSet on;
  for (uint32_t index = 0; index < vr::k_unMaxTrackedDeviceCount; ++index) {
    if (poses[index].bDeviceIsConnected) {
      on.set(index);
      continue;
    }
    if (properties == nullptr) continue;
    const vr::PropertyContainerHandle_t container = properties->TrackedDeviceToPropertyContainer(index);
    if (container == vr::k_ulInvalidPropertyContainer) continue;
    // Only a class read as a controller's: an index the host has given no device reads as none.
    if (openvr_hooks::ReadInt32Property(properties, container, vr::Prop_DeviceClass_Int32) ==
        vr::TrackedDeviceClass_Controller) {
      on.set(index);
    }
  }
  return on;
}

CaptureLook ControllerCapture::Look(vr::IVRServerDriverHost* host, vr::IVRProperties* properties,
                                    openvr_hooks::ComponentRegistry& registry, uint32_t own_index, bool hooked,
                                    const std::optional<DeviceSet>& on_at_hooks, WalkHands hands) {
  CaptureLook look;
  if (host == nullptr || properties == nullptr) {
    last_.reset();
    return look;
  }
  look.known = true;
  if (!hooked || !looked_hooked_) {
    // The devices on when the hooks went in, whenever that was; taken now when the hooks could
    // not read them then.
    const std::optional<DeviceSet> on = hooked && on_at_hooks ? on_at_hooks : DevicesOn(host, properties);
    if (on) before_ |= *on;
  }
  if (!hooked) {
    last_.reset();
    return look;
  }
  looked_hooked_ = true;

  const bool hand_unmovable = !registry.HasRole(hands.joystick) || !registry.HasRole(hands.sprint);
  DeviceSet now;
  for (uint32_t index = 0; index < vr::k_unMaxTrackedDeviceCount; ++index) {
    // Off or not yet reporting, it counts as well: on again, it has the same components.
    if (index == own_index || !before_.test(index)) continue;
    const vr::PropertyContainerHandle_t container = properties->TrackedDeviceToPropertyContainer(index);
    if (container == vr::k_ulInvalidPropertyContainer) continue;  // not a device the host knows
    // Captured: no need to ask the host what it is.
    if (registry.HasDevice(container)) {
      found_.reset(index);
      continue;
    }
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
    const bool carries = IsHand(role) ? role == hands.joystick || role == hands.sprint : hand_unmovable;
    now.set(index);
    if (found_.test(index) || last_.test(index)) {
      found_.set(index);
      look.uncaptured.push_back({index, role});
      look.blocks = look.blocks || carries;
    } else {
      look.checking = look.checking || carries;
    }
  }
  last_ = now;
  return look;
}

}  // namespace vantrel::virtual_controller
