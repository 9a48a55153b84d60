// The four driver-input handlers and override delivery.
#include <string>

#include "vantrel/common/error_reporter.h"
#include "vantrel_driver/interface_cache.h"
#include "vantrel_driver/openvr_hooks.h"

namespace vantrel::openvr_hooks {
namespace {

// The properties interface for a create handler's bookkeeping, fetched before the handler takes
// its hook mutex (see the lock order in openvr_hooks.h). The fetch may pass through the
// GetGenericInterface hook, whose handler, holding its own mutex, may install the input group
// and so take each input hook's mutex: a fetch under a create hook's mutex could wait for that
// handler while it waits for this one.
vr::IVRProperties* FetchProperties() {
  vr::IVRProperties* properties = nullptr;
  RunLogged(__FILE__, __LINE__, "Shim", [&] { properties = GetInterfaceCache().Properties(); });
  return properties;
}

// Create handlers' bookkeeping once the host has made the component.
void Register(ComponentRegistry* registry, vr::IVRDriverInput* input, uint64_t container, const char* path,
              const uint64_t* handle, bool scalar, vr::IVRProperties* properties) {
  if (!registry || !path || !handle) return;
  RunLogged(__FILE__, __LINE__, "Shim", [&] {
    registry->RegisterComponent(container, ComponentKey{input, *handle}, std::string(path), scalar, properties);
  });
}

}  // namespace

vr::EVRInputError CreateBooleanComponentHook::Invoke(vr::IVRDriverInput* input, uint64_t container, const char* path,
                                                     uint64_t* handle) {
  vr::IVRProperties* const properties = FetchProperties();
  std::lock_guard lock(mutex_);
  vr::EVRInputError result = vr::VRInputError_None;
  if (trampoline_) {
    result = CallTrampoline(input, container, path, handle);
    if (result != vr::VRInputError_None) return result;
  }
  if (InForce()) Register(back_, input, container, path, handle, false, properties);
  return result;
}

vr::EVRInputError CreateScalarComponentHook::Invoke(vr::IVRDriverInput* input, uint64_t container, const char* path,
                                                    uint64_t* handle, vr::EVRScalarType type,
                                                    vr::EVRScalarUnits units) {
  vr::IVRProperties* const properties = FetchProperties();
  std::lock_guard lock(mutex_);
  vr::EVRInputError result = vr::VRInputError_None;
  if (trampoline_) {
    result = CallTrampoline(input, container, path, handle, type, units);
    if (result != vr::VRInputError_None) return result;
  }
  if (InForce()) Register(back_, input, container, path, handle, true, properties);
  return result;
}

vr::EVRInputError UpdateBooleanComponentHook::Invoke(vr::IVRDriverInput* input, uint64_t handle, bool value,
                                                     double time_offset) {
  std::lock_guard lock(mutex_);
  if (back_ && InForce()) value = back_->ResolveBooleanUpdate(ComponentKey{input, handle}, value, SteadyClock::now());
  if (!trampoline_) return vr::VRInputError_None;
  return CallTrampoline(input, handle, value, time_offset);
}

vr::EVRInputError UpdateScalarComponentHook::Invoke(vr::IVRDriverInput* input, uint64_t handle, float value,
                                                    double time_offset) {
  std::lock_guard lock(mutex_);
  if (back_ && InForce()) value = back_->ResolveScalarUpdate(ComponentKey{input, handle}, value, SteadyClock::now());
  if (!trampoline_) return vr::VRInputError_None;
  return CallTrampoline(input, handle, value, time_offset);
}

void OpenVRHooks::OverrideByRole(int32_t role, const OverrideSet& set) {
  try {
    std::lock_guard lock(hooks_mutex_);
    const ResolvedValues resolved = component_registry_.OverrideByRole(role, set, SteadyClock::now());
    // Straight to the unpatched functions: these are not real values.
    for (const auto& [key, value] : resolved.booleans) update_boolean_hook_->CallUnpatched(key.input, key.handle, value, 0.0);
    for (const auto& [key, value] : resolved.scalars) update_scalar_hook_->CallUnpatched(key.input, key.handle, value, 0.0);
  }
  VANTREL_CATCH_LADDER("OverrideByRole")
}

void OpenVRHooks::UpdateResolutionByRole(int32_t role, const ResolutionSet& set) {
  try {
    component_registry_.UpdateResolutionByRole(role, set);
  }
  VANTREL_CATCH_LADDER("UpdateResolutionByRole")
}

void OpenVRHooks::ClearAllOverrides() {
  try {
    component_registry_.ClearAllOverrides();
  }
  VANTREL_CATCH_LADDER("ClearAllOverrides")
}

void OpenVRHooks::ClearAllResolutionMaps() {
  try {
    component_registry_.ClearAllResolutionMaps();
  }
  VANTREL_CATCH_LADDER("ClearAllResolutionMaps")
}

bool OpenVRHooks::IsComboHeld(const InputCombo& combo) {
  std::lock_guard lock(hooks_mutex_);
  return component_registry_.IsComboHeld(combo);
}

}  // namespace vantrel::openvr_hooks
