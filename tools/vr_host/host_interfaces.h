// The host interfaces one driver sees through its own driver context. Their functions are
// ordinary out-of-line functions that no caller can inline or analyse across, so inline hooks
// placed on them by a driver behave as they would in a real host.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host_state.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::vr_host::detail {

class HostServerDriverHost final : public vr::IVRServerDriverHost {
 public:
  explicit HostServerDriverHost(HostState& state) : state_(state) {}
  bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                          vr::ITrackedDeviceServerDriver* driver) override;
  void TrackedDevicePoseUpdated(uint32_t device, const vr::DriverPose_t& pose, uint32_t pose_size) override;
  // Slots no driver here uses: accepted and ignored; no events, never exiting.
  void VsyncEvent(double vsync_time_offset) override;
  void VendorSpecificEvent(uint32_t device, int32_t event_type, const vr::VREvent_Data_t& data,
                           double time_offset) override;
  bool IsExiting() override;
  bool PollNextEvent(vr::VREvent_t* event, uint32_t event_size) override;
  void GetRawTrackedDevicePoses(float predicted_seconds, vr::TrackedDevicePose_t* poses, uint32_t count) override;

 private:
  HostState& state_;
};

class HostDriverInput final : public vr::IVRDriverInput {
 public:
  explicit HostDriverInput(HostState& state) : state_(state) {}
  vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                           vr::VRInputComponentHandle_t* handle) override;
  vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value,
                                           double time_offset) override;
  vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t container, const char* name,
                                          vr::VRInputComponentHandle_t* handle, vr::EVRScalarType type,
                                          vr::EVRScalarUnits units) override;
  vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t component, float value,
                                          double time_offset) override;

 private:
  struct Component {
    std::string serial;
    std::string path;
    bool scalar = false;
  };
  vr::EVRInputError Create(vr::PropertyContainerHandle_t container, const char* name,
                           vr::VRInputComponentHandle_t* handle, bool scalar);
  vr::EVRInputError Update(vr::VRInputComponentHandle_t component, bool scalar, bool boolean, float value,
                           double time_offset);

  HostState& state_;
  // mutex_ guards components_ and next_handle_. Handles count per driver-input object, as
  // they do per driver: two drivers hand out the same numbers.
  std::mutex mutex_;
  std::unordered_map<vr::VRInputComponentHandle_t, Component> components_;
  vr::VRInputComponentHandle_t next_handle_ = 1;
};

class HostProperties final : public vr::IVRProperties {
 public:
  explicit HostProperties(HostState& state) : state_(state) {}
  vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                              uint32_t count) override;
  vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                               uint32_t count) override;
  // The error's name; "" for a value without one.
  const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) override;
  vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) override;

 private:
  HostState& state_;
};

// One per driver: serves that driver's interface objects by version text.
class HostDriverContext final : public vr::IVRDriverContext {
 public:
  explicit HostDriverContext(HostState& state) : server_host_(state), input_(state), properties_(state) {}
  void* GetGenericInterface(const char* version, vr::EVRInitError* error) override;

  HostDriverInput& Input() { return input_; }

 private:
  // Stand-ins for host interfaces that drivers only fetch; never called.
  struct Opaque {
    uint64_t tag;
  };
  HostServerDriverHost server_host_;
  HostDriverInput input_;
  HostProperties properties_;
  Opaque settings_{1}, log_{2}, manager_{3}, resources_{4};
};

}  // namespace vantrel::vr_host::detail
