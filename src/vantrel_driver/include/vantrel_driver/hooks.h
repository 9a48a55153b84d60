// The six hooked host functions. Each handler runs on the thread of whichever driver called the
// function, holds its hook mutex for the rest of the call once it has it (calls through one
// function are serialised) and never takes the hooks mutex of OpenVRHooks under it; a create
// handler fetches the properties interface before it takes its mutex.
#pragma once

#include <cstdint>

#include "vantrel_driver/component_registry.h"
#include "vantrel_driver/hook_base.h"
#include "vantrel_driver/openvr/driver_api.h"
#include "vantrel_driver/pose_offset.h"

namespace vantrel::openvr_hooks {

class OpenVRHooks;

using GetGenericInterfaceFn = void* (*)(vr::IVRDriverContext*, const char*, vr::EVRInitError*);
using TrackedDevicePoseUpdatedFn = void (*)(vr::IVRServerDriverHost*, uint32_t, const vr::DriverPose_t&, uint32_t);
using CreateBooleanComponentFn = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, const char*, uint64_t*);
using UpdateBooleanComponentFn = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, bool, double);
using CreateScalarComponentFn = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, const char*, uint64_t*,
                                                      vr::EVRScalarType, vr::EVRScalarUnits);
using UpdateScalarComponentFn = vr::EVRInputError (*)(vr::IVRDriverInput*, uint64_t, float, double);

// IVRDriverContext::GetGenericInterface: sees every interface any driver asks the host for.
class GetGenericInterfaceHook final : public HookBase<GetGenericInterfaceHook, GetGenericInterfaceFn, OpenVRHooks> {
 public:
  static constexpr int kSlot = 0;
  static constexpr const char* kDisplayName = "SteamVR Interface";
  using HookBase::HookBase;
  // Null while no trampoline is saved; else the host's answer, after OnInterfaceFound.
  void* Invoke(vr::IVRDriverContext* context, const char* version, vr::EVRInitError* error) override;
};

// IVRServerDriverHost::TrackedDevicePoseUpdated: adds the pose offset to other drivers' poses.
class TrackedDevicePoseUpdatedHook final
    : public HookBase<TrackedDevicePoseUpdatedHook, TrackedDevicePoseUpdatedFn, PoseOffset> {
 public:
  static constexpr int kSlot = 1;
  static constexpr const char* kDisplayName = "Pose Updates";
  using HookBase::HookBase;
  // Reads at most sizeof(DriverPose_t) of the caller's pose, whatever size it states.
  void Invoke(vr::IVRServerDriverHost* host, uint32_t device, const vr::DriverPose_t& pose, uint32_t size) override;
};

class CreateBooleanComponentHook final
    : public HookBase<CreateBooleanComponentHook, CreateBooleanComponentFn, ComponentRegistry> {
 public:
  static constexpr int kSlot = 0;
  static constexpr const char* kDisplayName = "Boolean Initialization";
  using HookBase::HookBase;
  vr::EVRInputError Invoke(vr::IVRDriverInput* input, uint64_t container, const char* path, uint64_t* handle) override;
};

class UpdateBooleanComponentHook final
    : public HookBase<UpdateBooleanComponentHook, UpdateBooleanComponentFn, ComponentRegistry> {
 public:
  static constexpr int kSlot = 1;
  static constexpr const char* kDisplayName = "Boolean Update";
  using HookBase::HookBase;
  vr::EVRInputError Invoke(vr::IVRDriverInput* input, uint64_t handle, bool value, double time_offset) override;
};

class CreateScalarComponentHook final
    : public HookBase<CreateScalarComponentHook, CreateScalarComponentFn, ComponentRegistry> {
 public:
  static constexpr int kSlot = 2;
  static constexpr const char* kDisplayName = "Scalar Initialization";
  using HookBase::HookBase;
  vr::EVRInputError Invoke(vr::IVRDriverInput* input, uint64_t container, const char* path, uint64_t* handle,
                           vr::EVRScalarType type, vr::EVRScalarUnits units) override;
};

class UpdateScalarComponentHook final
    : public HookBase<UpdateScalarComponentHook, UpdateScalarComponentFn, ComponentRegistry> {
 public:
  static constexpr int kSlot = 3;
  static constexpr const char* kDisplayName = "Scalar Update";
  using HookBase::HookBase;
  vr::EVRInputError Invoke(vr::IVRDriverInput* input, uint64_t handle, float value, double time_offset) override;
};

}  // namespace vantrel::openvr_hooks
