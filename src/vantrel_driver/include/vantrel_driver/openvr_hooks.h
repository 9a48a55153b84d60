// OpenVRHooks: every hook the driver places on host functions, what the handlers work on (the
// pose offset and the component registry) and the operations the locomotion code calls.
//
// Lock order: GetGenericInterface hook mutex, hooks mutex, one hook's mutex, registry mutex,
// one manager mutex; the pose hook's mutex before the pose offset's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "vantrel_driver/component_registry.h"
#include "vantrel_driver/hook_retry.h"
#include "vantrel_driver/hooks.h"
#include "vantrel_driver/input_sets.h"
#include "vantrel_driver/openvr/driver_api.h"
#include "vantrel_driver/pose_offset.h"

namespace vantrel::openvr_hooks {

class OpenVRHooks {
 public:
  // Nothing is hooked yet. `retry` paces the tries of a group of hooks the kit refused.
  explicit OpenVRHooks(HookRetryOptions retry = {});
  // Detaches every hook, gives the kit's hooks back (restoring the functions no other owner
  // hooks) and frees the hook objects once no Shim can reach them.
  ~OpenVRHooks();
  OpenVRHooks(const OpenVRHooks&) = delete;
  OpenVRHooks& operator=(const OpenVRHooks&) = delete;

  // Hooks the context's GetGenericInterface, fills the interface cache and installs the pose
  // and driver-input hooks unless discovery already did. SteamVR's Init thread.
  void InitializeHooks(vr::IVRDriverContext* context);
  // After every successful GetGenericInterface of any driver: installs the pose hook on the
  // first "IVRServerDriverHost_006" and the input hooks on the first "IVRDriverInput_004", and
  // tries a refused group again when its pause is over.
  void OnInterfaceFound(void* found, vr::IVRDriverContext* context, const char* version, vr::EVRInitError* error,
                        bool log_found);
  // Tries a group of hooks the kit refused for the moment again when its pause is over (see
  // HookRetry). A group's first refusal and its outcome (connected, or given up) are logged
  // once each. Host's frame thread (RunFrame); may park the process's threads for a moment.
  void RetryRefusedHooks();
  // Clears every hook's trampoline.
  void DetachHooks();

  // Stores the overrides for every device of the role and sends the resolved values straight
  // to the host (not recorded as real values). Frame subscriber thread.
  void OverrideByRole(int32_t role, const OverrideSet& set);
  // RunFrame thread.
  void UpdateResolutionByRole(int32_t role, const ResolutionSet& set);
  void ClearAllOverrides();
  void ClearAllResolutionMaps();
  bool IsComboHeld(const InputCombo& combo);

  // Keeps the pose's vecPosition as the offset; index 0 applies it from now on.
  void UpdatePoseOffset(const vr::DriverPose_t& pose, int32_t target_index);
  // Sends the driver's own device pose around the pose hook, unshifted.
  void UpdateDriverPose(uint32_t device_index, const vr::DriverPose_t& pose);

  // The four driver-input hooks are in force: the driver can override real controllers.
  bool InputHooksInstalled();
  bool PoseHookInstalled();
  // For tests: the bookkeeping as it stands, and the tries of the input group so far.
  ComponentRegistry& Registry() { return component_registry_; }
  int InputHookAttempts();

 private:
  // A set of hooks installed together on the first interface of its version that comes by.
  struct Group {
    const char* name;       // in the log: "Input System", "Driver System"
    void* object = nullptr;  // the interface to install on, once one was found
    bool installed = false;
    HookRetry retry;
  };
  // Tries `group` on its object now when a try is due; `how` follows "Connected to <name>" on
  // success (" Manually" from InitializeHooks). Holds hooks_mutex_.
  void TryGroupLocked(Group& group, const char* how);
  // The group's hooks; true when every one is in force. `may_change` is cleared when one of
  // them can never be installed.
  bool InstallGroupLocked(Group& group, bool* may_change);

  PoseOffset pose_offset_;
  ComponentRegistry component_registry_;
  std::unique_ptr<GetGenericInterfaceHook> get_generic_interface_hook_;
  std::unique_ptr<TrackedDevicePoseUpdatedHook> pose_hook_;
  std::unique_ptr<CreateBooleanComponentHook> create_boolean_hook_;
  std::unique_ptr<CreateScalarComponentHook> create_scalar_hook_;
  std::unique_ptr<UpdateBooleanComponentHook> update_boolean_hook_;
  std::unique_ptr<UpdateScalarComponentHook> update_scalar_hook_;
  // hooks_mutex_ guards the two groups and every installation.
  std::mutex hooks_mutex_;
  Group pose_group_;
  Group input_group_;
};

}  // namespace vantrel::openvr_hooks
