/*
 * Implements the driver-facing interfaces over one shared HostState. Drivers add devices and post
 * poses through HostServerDriverHost, create and update input components through HostDriverInput,
 * and read or write per-container properties through HostProperties; HostDriverContext hands these
 * out by version string. Device index 0 is the host's own headset, and driver devices follow in
 * the order they are added. Inputs and poses end up in the GameView, which
 * GetRawTrackedDevicePoses reads back together with the headset script. No function here holds two
 * of the state, input or view locks at once.
 */
#include "host_interfaces.h"

#include <algorithm>
#include <cstring>

// Every interface function is an entry a driver may hook: keep it out of line and keep the
// compiler from assuming anything about it at its call sites (register use, side effects).
// Aligned as an optimised build aligns functions, in every build: a hook's bytes then never
// cross a cache line, so how a test fares does not hang on where the linker put the entry.
#if defined(__clang__)
#define VR_HOST_ENTRY __attribute__((noinline, aligned(16)))
#else
// Clang has no noipa attribute, so under clang the entries get noinline only.
#define VR_HOST_ENTRY __attribute__((noipa, aligned(16)))
#endif

namespace vantrel::vr_host::detail {
namespace {

vr::HmdMatrix34_t MatrixOf(const vr::DriverPose_t& pose) {
  const double w = pose.qRotation.w, x = pose.qRotation.x, y = pose.qRotation.y, z = pose.qRotation.z;
  // Unit-quaternion rotation formula, row-major. Example: w = z = 0.7071 and x = y = 0 give
  // r[0][0] = 0, r[0][1] = -1 and r[1][0] = 1, which is a quarter turn about z. The position goes
  // into the fourth column below.
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  vr::HmdMatrix34_t m{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) m.m[row][col] = static_cast<float>(r[row][col]);
    m.m[row][3] = static_cast<float>(pose.vecPosition[row]);
  }
  return m;
}

}  // namespace

// The host sets each device's class as a property, as the real one does.
Property Int32Property(int32_t value) {
  // Copies the value's bytes in the machine's own byte order, so a reader gets back a 4-byte
  // buffer tagged int32.
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return {vr::k_unInt32PropertyTag, std::move(bytes), vr::TrackedProp_Success};
}

// --- server driver host ----------------------------------------------------------------------

VR_HOST_ENTRY bool HostServerDriverHost::TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                                                            vr::ITrackedDeviceServerDriver* driver) {
  // Null arguments and a serial already present are refused with false; this includes "headset",
  // the host's own device.
  if (serial == nullptr || driver == nullptr) return false;
  std::lock_guard lock(state_.mutex);
  for (const Device& device : state_.devices) {
    if (device.serial == serial) return false;
  }
  // The new index is the current device count, so the first driver device gets index 1 and
  // ContainerOf(1). It starts unactivated and gets its class property straight away.
  const auto index = static_cast<uint32_t>(state_.devices.size());
  state_.devices.push_back({serial, device_class, driver, ContainerOf(index), false});
  state_.properties[ContainerOf(index)][vr::Prop_DeviceClass_Int32] = Int32Property(device_class);
  return true;
}

VR_HOST_ENTRY void HostServerDriverHost::TrackedDevicePoseUpdated(uint32_t device, const vr::DriverPose_t& pose,
                                                                  uint32_t pose_size) {
  vr::DriverPose_t copy{};
  // Copies at most pose_size bytes. A smaller driver struct leaves the remaining fields zero, and
  // a larger one is cut to this struct's size.
  std::memcpy(&copy, &pose, std::min<size_t>(pose_size, sizeof copy));
  {
    std::lock_guard lock(state_.mutex);
    // Index 0 is the headset, which is posed only by the script, and unknown indices are ignored.
    // The view is written after the lock is released.
    if (device == 0 || device >= state_.devices.size()) return;
  }
  state_.view.RecordPose(device, copy);
}

VR_HOST_ENTRY void HostServerDriverHost::VsyncEvent(double /*vsync_time_offset*/) {}

VR_HOST_ENTRY void HostServerDriverHost::VendorSpecificEvent(uint32_t /*device*/, int32_t /*event_type*/,
                                                             const vr::VREvent_Data_t& /*data*/,
                                                             double /*time_offset*/) {}

VR_HOST_ENTRY bool HostServerDriverHost::IsExiting() { return false; }

VR_HOST_ENTRY bool HostServerDriverHost::PollNextEvent(vr::VREvent_t* /*event*/, uint32_t /*event_size*/) {
  return false;
}

VR_HOST_ENTRY void HostServerDriverHost::GetRawTrackedDevicePoses(float /*predicted_seconds*/,
                                                                  vr::TrackedDevicePose_t* poses, uint32_t count) {
  if (poses == nullptr) return;
  // The script and the device count are copied under the lock, so the script runs without holding
  // it.
  HeadsetScript script;
  uint32_t known = 1;
  {
    std::lock_guard lock(state_.mutex);
    script = state_.headset_script;
    known = static_cast<uint32_t>(state_.devices.size());
  }
  // Each entry starts as not valid with uninitialized tracking. It stays that way for a headset
  // without a script, a device that has not posted a pose, and any index at or past the device
  // count.
  for (uint32_t i = 0; i < count; ++i) {
    vr::TrackedDevicePose_t& out = poses[i];
    out = {};
    out.eTrackingResult = vr::TrackingResult_Uninitialized;
    if (i == 0) {
      if (!script) continue;
      // The script gets the time elapsed since the state was built. A valid sample reports
      // Running_OK and any other sample reports Running_OutOfRange.
      const HeadsetSample sample = script(std::chrono::steady_clock::now() - state_.start);
      out.mDeviceToAbsoluteTracking = sample.pose;
      out.bPoseIsValid = sample.valid;
      out.bDeviceIsConnected = sample.connected;
      out.eTrackingResult = sample.valid ? vr::TrackingResult_Running_OK : vr::TrackingResult_Running_OutOfRange;
    } else if (i < known) {
      auto record = state_.view.Pose(i);
      if (!record) continue;
      // Driver poses are stored as a quaternion and a position, so they are converted here; their
      // tracking result is passed through unchanged.
      out.mDeviceToAbsoluteTracking = MatrixOf(record->pose);
      out.bPoseIsValid = record->pose.poseIsValid;
      out.bDeviceIsConnected = record->pose.deviceIsConnected;
      out.eTrackingResult = record->pose.result;
    }
  }
}

// --- driver input ----------------------------------------------------------------------------

vr::EVRInputError HostDriverInput::Create(vr::PropertyContainerHandle_t container, const char* name,
                                          vr::VRInputComponentHandle_t* handle, bool scalar) {
  // A null name or handle, or a container that no device owns, is refused as InvalidParam before
  // any handle is spent.
  if (name == nullptr || handle == nullptr) return vr::VRInputError_InvalidParam;
  std::string serial = state_.SerialOfContainer(container);
  if (serial.empty()) return vr::VRInputError_InvalidParam;
  std::lock_guard lock(mutex_);
  // Handles start at 1 and are never reused within this object. Each handle keeps its owner's
  // serial, the path as the driver named it, and its kind.
  const vr::VRInputComponentHandle_t assigned = next_handle_++;
  components_[assigned] = {std::move(serial), name, scalar};
  *handle = assigned;
  return vr::VRInputError_None;
}

vr::EVRInputError HostDriverInput::Update(vr::VRInputComponentHandle_t component, bool scalar, bool boolean,
                                          float value, double time_offset) {
  // The serial and path are copied out so that the view is written without holding mutex_.
  std::string serial, path;
  {
    std::lock_guard lock(mutex_);
    auto it = components_.find(component);
    if (it == components_.end()) return vr::VRInputError_InvalidHandle;
    // A boolean update on a scalar component, or the reverse, is refused as WrongType.
    if (it->second.scalar != scalar) return vr::VRInputError_WrongType;
    serial = it->second.serial;
    path = it->second.path;
  }
  InputValue seen;
  seen.is_scalar = scalar;
  seen.boolean = boolean;
  seen.scalar = value;
  seen.time_offset = time_offset;
  // The stored time is host arrival time; time_offset is kept as given and not applied to it.
  seen.when = std::chrono::steady_clock::now();
  state_.view.RecordInput(serial, path, seen);
  return vr::VRInputError_None;
}

VR_HOST_ENTRY vr::EVRInputError HostDriverInput::CreateBooleanComponent(vr::PropertyContainerHandle_t container,
                                                                        const char* name,
                                                                        vr::VRInputComponentHandle_t* handle) {
  return Create(container, name, handle, false);
}

VR_HOST_ENTRY vr::EVRInputError HostDriverInput::UpdateBooleanComponent(vr::VRInputComponentHandle_t component,
                                                                        bool value, double time_offset) {
  // The scalar is fixed at 0, so GameView's same-value test is decided by the boolean alone.
  return Update(component, false, value, 0.0f, time_offset);
}

VR_HOST_ENTRY vr::EVRInputError HostDriverInput::CreateScalarComponent(vr::PropertyContainerHandle_t container,
                                                                       const char* name,
                                                                       vr::VRInputComponentHandle_t* handle,
                                                                       vr::EVRScalarType /*type*/,
                                                                       vr::EVRScalarUnits /*units*/) {
  return Create(container, name, handle, true);
}

VR_HOST_ENTRY vr::EVRInputError HostDriverInput::UpdateScalarComponent(vr::VRInputComponentHandle_t component,
                                                                       float value, double time_offset) {
  // The boolean is fixed at false, so only the float decides whether the value changed.
  return Update(component, true, false, value, time_offset);
}

// --- properties ------------------------------------------------------------------------------

VR_HOST_ENTRY vr::ETrackedPropertyError HostProperties::ReadPropertyBatch(vr::PropertyContainerHandle_t container,
                                                                          vr::PropertyRead_t* batch, uint32_t count) {
  // A null batch is accepted only with count 0. An unknown container fails the whole call, but
  // per-entry problems go into each entry's eError while the call still returns Success.
  if (batch == nullptr && count > 0) return vr::TrackedProp_InvalidOperation;
  std::lock_guard lock(state_.mutex);
  auto found = state_.properties.find(container);
  if (found == state_.properties.end()) return vr::TrackedProp_InvalidContainer;
  for (uint32_t i = 0; i < count; ++i) {
    vr::PropertyRead_t& read = batch[i];
    auto it = found->second.find(read.prop);
    if (it == found->second.end()) {
      // An absent property reports the invalid tag and a required size of 0.
      read.unTag = vr::k_unInvalidPropertyTag;
      read.unRequiredBufferSize = 0;
      read.eError = vr::TrackedProp_UnknownProperty;
      continue;
    }
    const Property& property = it->second;
    read.unTag = property.tag;
    // The tag and required size are set even when the read fails, so a caller can retry. For
    // example, an int32 read into a 2-byte buffer gets BufferTooSmall with a required size of 4.
    read.unRequiredBufferSize = static_cast<uint32_t>(property.bytes.size());
    // A property stored by SetError reports that error instead of data.
    if (property.error != vr::TrackedProp_Success) {
      read.eError = property.error;
    } else if (read.pvBuffer == nullptr || read.unBufferSize < property.bytes.size()) {
      read.eError = vr::TrackedProp_BufferTooSmall;
    } else {
      std::memcpy(read.pvBuffer, property.bytes.data(), property.bytes.size());
      read.eError = vr::TrackedProp_Success;
    }
  }
  return vr::TrackedProp_Success;
}

VR_HOST_ENTRY vr::ETrackedPropertyError HostProperties::WritePropertyBatch(vr::PropertyContainerHandle_t container,
                                                                           vr::PropertyWrite_t* batch, uint32_t count) {
  // The null-batch and container rules match ReadPropertyBatch. Each entry's eError starts as
  // Success and changes only for a bad entry.
  if (batch == nullptr && count > 0) return vr::TrackedProp_InvalidOperation;
  std::lock_guard lock(state_.mutex);
  auto found = state_.properties.find(container);
  if (found == state_.properties.end()) return vr::TrackedProp_InvalidContainer;
  for (uint32_t i = 0; i < count; ++i) {
    vr::PropertyWrite_t& write = batch[i];
    write.eError = vr::TrackedProp_Success;
    switch (write.writeType) {
      case vr::PropertyWrite_Set: {
        // A null buffer is allowed only with size 0, which stores the property with empty bytes.
        if (write.pvBuffer == nullptr && write.unBufferSize > 0) {
          write.eError = vr::TrackedProp_InvalidOperation;
          break;
        }
        const auto* bytes = static_cast<const uint8_t*>(write.pvBuffer);
        // Set copies the caller's bytes and replaces any earlier value or stored error for that
        // property.
        found->second[write.prop] = {write.unTag, std::vector<uint8_t>(bytes, bytes + write.unBufferSize),
                                     vr::TrackedProp_Success};
        break;
      }
      case vr::PropertyWrite_Erase:
        found->second.erase(write.prop);
        break;
      case vr::PropertyWrite_SetError:
        // The error is kept with no bytes, so every later read of this property returns it.
        found->second[write.prop] = {vr::k_unInvalidPropertyTag, {}, write.eSetError};
        break;
      default:
        // An unknown write type marks only this entry; the rest of the batch is still applied.
        write.eError = vr::TrackedProp_InvalidOperation;
        break;
    }
  }
  return vr::TrackedProp_Success;
}

VR_HOST_ENTRY const char* HostProperties::GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) {
  switch (error) {
    case vr::TrackedProp_Success: return "TrackedProp_Success";
    case vr::TrackedProp_WrongDataType: return "TrackedProp_WrongDataType";
    case vr::TrackedProp_BufferTooSmall: return "TrackedProp_BufferTooSmall";
    case vr::TrackedProp_UnknownProperty: return "TrackedProp_UnknownProperty";
    case vr::TrackedProp_InvalidDevice: return "TrackedProp_InvalidDevice";
    case vr::TrackedProp_ValueNotProvidedByDevice: return "TrackedProp_ValueNotProvidedByDevice";
    case vr::TrackedProp_InvalidOperation: return "TrackedProp_InvalidOperation";
    case vr::TrackedProp_InvalidContainer: return "TrackedProp_InvalidContainer";
  }
  return "";
}

VR_HOST_ENTRY vr::PropertyContainerHandle_t HostProperties::TrackedDeviceToPropertyContainer(
    vr::TrackedDeviceIndex_t device) {
  std::lock_guard lock(state_.mutex);
  // Any index below the device count maps to its container, including the headset's 0; any other
  // index gets the invalid container.
  if (device >= state_.devices.size()) return vr::k_ulInvalidPropertyContainer;
  return state_.devices[device].container;
}

// --- driver context --------------------------------------------------------------------------

VR_HOST_ENTRY void* HostDriverContext::GetGenericInterface(const char* version, vr::EVRInitError* error) {
  // Versions are compared as whole strings. The static_casts yield each interface's base pointer,
  // which is what a driver casting the void* back to that interface expects.
  if (version != nullptr) {
    const std::string name(version);
    void* found = nullptr;
    if (name == vr::IVRServerDriverHost_Version) {
      found = static_cast<vr::IVRServerDriverHost*>(&server_host_);
    } else if (name == vr::IVRDriverInput_Version) {
      found = static_cast<vr::IVRDriverInput*>(&input_);
    } else if (name == vr::IVRProperties_Version) {
      found = static_cast<vr::IVRProperties*>(&properties_);
    } else if (name == vr::IVRSettings_Version) {
      // These four versions yield the address of a plain tag object, not an object carrying that
      // interface's functions.
      found = &settings_;
    } else if (name == vr::IVRDriverLog_Version) {
      found = &log_;
    } else if (name == vr::IVRDriverManager_Version) {
      found = &manager_;
    } else if (name == vr::IVRResources_Version) {
      found = &resources_;
    }
    if (found != nullptr) {
      if (error != nullptr) *error = vr::VRInitError_None;
      return found;
    }
  }
  // A null or unknown version returns null and, when an error slot is given, sets
  // InterfaceNotFound.
  if (error != nullptr) *error = vr::VRInitError_Init_InterfaceNotFound;
  return nullptr;
}

// --- state -----------------------------------------------------------------------------------

HostState::HostState() {
  // The headset takes index 0 and ContainerOf(0) before any driver adds a device. It is marked
  // activated and has no driver object.
  devices.push_back({"headset", vr::TrackedDeviceClass_HMD, nullptr, ContainerOf(0), true});
  properties[ContainerOf(0)][vr::Prop_DeviceClass_Int32] = Int32Property(vr::TrackedDeviceClass_HMD);
}

std::string HostState::SerialOfContainer(vr::PropertyContainerHandle_t container) {
  std::lock_guard lock(mutex);
  // This is a linear search in which the first match wins. An unknown container gives the empty
  // serial, which Create refuses.
  for (const Device& device : devices) {
    if (device.container == container) return device.serial;
  }
  return {};
}

}  // namespace vantrel::vr_host::detail
