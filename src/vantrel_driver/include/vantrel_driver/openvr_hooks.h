// OpenVRHooks: every hook the driver places on host functions, what the handlers work on (the
// pose offset and the component registry) and the operations the locomotion code calls.
//
// Lock order: install mutex, GetGenericInterface hook mutex, hooks mutex, one hook's mutex,
// registry mutex, one manager mutex; the pose hook's mutex before the pose offset's. The
// GetGenericInterface handler, which holds its hook's mutex, only ever tries the install mutex,
// never waits for it; a create handler fetches the properties interface, which may pass through
// that handler, before it takes its own mutex. The retry mutex is taken with none of these held. While the kit patches
// (it may park the process's threads for a moment) only the install mutex is held: the host's
// frame thread and the hook handlers never wait for a try.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "vantrel_driver/component_registry.h"
#include "vantrel_driver/controller_capture.h"
#include "vantrel_driver/hook_retry.h"
#include "vantrel_driver/hooks.h"
#include "vantrel_driver/input_sets.h"
#include "vantrel_driver/openvr/driver_api.h"
#include "vantrel_driver/pose_offset.h"

namespace vantrel::openvr_hooks {

class OpenVRHooks {
 public:
  // Nothing is hooked yet. `retry` paces the later tries of a group of hooks the kit refused.
  explicit OpenVRHooks(HookRetryOptions retry = {});
  // Stops the retry thread, detaches every hook, gives the kit's hooks back (restoring the
  // functions no other owner hooks) and frees the hook objects once no Shim can reach them.
  ~OpenVRHooks();
  OpenVRHooks(const OpenVRHooks&) = delete;
  OpenVRHooks& operator=(const OpenVRHooks&) = delete;

  // Hooks the context's GetGenericInterface, fills the interface cache and installs the pose
  // and driver-input hooks unless discovery already did. SteamVR's Init thread.
  void InitializeHooks(vr::IVRDriverContext* context);
  // After every successful GetGenericInterface of any driver: installs the pose hook on the
  // first "IVRServerDriverHost_006" and the input hooks on the first "IVRDriverInput_004" on
  // the caller's thread, unless another try is under way (the retry thread then tries them).
  void OnInterfaceFound(void* found, vr::IVRDriverContext* context, const char* version, vr::EVRInitError* error,
                        bool log_found);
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
  // The devices the host had on when the input hooks went in (DevicesOn); none while they are
  // not in, or when the host's interfaces were not fetched yet then.
  std::optional<virtual_controller::DeviceSet> DevicesOnAtInputHooks();
  bool PoseHookInstalled();
  bool InterfaceHookInstalled();
  // For tests: the bookkeeping as it stands, the tries of the input group so far, and whether a
  // refused group is still to be tried again.
  ComponentRegistry& Registry() { return component_registry_; }
  int InputHookAttempts();
  bool RetriesPending();

 private:
  // A set of hooks installed together on the first interface of its version that comes by.
  // Refused for the moment, it is tried again on the retry thread (HookRetry paces it), which
  // runs while any group waits for a try and ends when none does.
  struct Group {
    const char* name;        // in the log: "SteamVR Interface", "Driver System", "Input System"
    void* object = nullptr;  // the interface to install on, once one was found
    bool installed = false;
    HookRetry retry;
    // Set once every hook of the group is in force (the input group's a moment before
    // `installed`: the devices on in between are noted first), and read by the handlers without
    // a lock: a hook of a group refused part way passes calls on unchanged (HookBase::
    // InForce), so nothing goes through half a group and the next try completes it.
    std::atomic<bool> in_force{false};
  };
  // Tries `group` on its object when a try is due (with `first_only`, only when none was made
  // yet); `how` follows "Connected to <name>" on success (" Manually" from InitializeHooks).
  // The caller holds install_mutex_ and nothing else of ours.
  void TryGroup(Group& group, const char* how, bool first_only);
  // The group's hooks; true when every one is in force. `may_change` is cleared when one of
  // them can never be installed. `retry`: a later, lighter try.
  bool InstallGroup(Group& group, void* object, bool retry, bool* may_change);
  // When the next try of a group is due; none while no group waits for one. Takes hooks_mutex_.
  std::optional<HookRetry::Clock::time_point> NextTry();
  // Starts the retry thread, or wakes it, when a group waits for a try. Takes no lock of ours
  // but hooks_mutex_ and retry_mutex_, one after the other.
  void WakeRetries();
  void RetryLoop();
  void StopRetries();

  const HookRetryOptions retry_options_;
  PoseOffset pose_offset_;
  ComponentRegistry component_registry_;
  std::unique_ptr<GetGenericInterfaceHook> get_generic_interface_hook_;
  std::unique_ptr<TrackedDevicePoseUpdatedHook> pose_hook_;
  std::unique_ptr<CreateBooleanComponentHook> create_boolean_hook_;
  std::unique_ptr<CreateScalarComponentHook> create_scalar_hook_;
  std::unique_ptr<UpdateBooleanComponentHook> update_boolean_hook_;
  std::unique_ptr<UpdateScalarComponentHook> update_scalar_hook_;
  // install_mutex_ serialises the tries, held across the kit's calls.
  std::mutex install_mutex_;
  // hooks_mutex_ guards the three groups and on_at_input_hooks_; held only for moments.
  std::mutex hooks_mutex_;
  Group interface_group_;
  Group pose_group_;
  Group input_group_;
  std::optional<virtual_controller::DeviceSet> on_at_input_hooks_;
  // retry_mutex_ guards the retry thread's state below.
  std::mutex retry_mutex_;
  std::condition_variable retry_cv_;
  bool retry_running_ = false;  // the thread runs its loop
  bool retry_wake_ = false;     // a group may wait for a try the loop has not seen yet
  bool retry_stop_ = false;
  std::thread retry_thread_;
};

}  // namespace vantrel::openvr_hooks
