// OpenVRHooks: life cycle, installation and interface discovery.
#include "vantrel_driver/openvr_hooks.h"

#include <cstring>
#include <string>

#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/platform/hook_kit.h"
#include "vantrel_driver/driver_constants.h"
#include "vantrel_driver/interface_cache.h"

namespace vantrel::openvr_hooks {
namespace {

// The interfaces InitializeHooks fetches, in order; only a missing properties interface is
// let through.
constexpr const char* kCoreInterfaces[] = {vr::IVRServerDriverHost_Version, vr::IVRSettings_Version,
                                           vr::IVRProperties_Version,       vr::IVRDriverLog_Version,
                                           vr::IVRDriverManager_Version,    vr::IVRResources_Version};

// True when `name` begins with `prefix`; never reads past the end of a shorter name.
bool StartsWith(const char* name, const std::string& prefix) {
  return name != nullptr && std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

}  // namespace

OpenVRHooks::OpenVRHooks(HookRetryOptions retry)
    : get_generic_interface_hook_(std::make_unique<GetGenericInterfaceHook>(this)),
      pose_hook_(std::make_unique<TrackedDevicePoseUpdatedHook>(&pose_offset_)),
      create_boolean_hook_(std::make_unique<CreateBooleanComponentHook>(&component_registry_)),
      create_scalar_hook_(std::make_unique<CreateScalarComponentHook>(&component_registry_)),
      update_boolean_hook_(std::make_unique<UpdateBooleanComponentHook>(&component_registry_)),
      update_scalar_hook_(std::make_unique<UpdateScalarComponentHook>(&component_registry_)),
      pose_group_{"Driver System", nullptr, false, HookRetry(retry)},
      input_group_{"Input System", nullptr, false, HookRetry(retry)} {
  hook_kit::Initialize();
}

OpenVRHooks::~OpenVRHooks() {
  DetachHooks();
  // Each hook gives its kit reference back (restoring functions no newer OpenVRHooks also
  // hooks) and waits until no Shim call can still reach it; only then are the objects freed.
  get_generic_interface_hook_->Release();
  pose_hook_->Release();
  create_boolean_hook_->Release();
  create_scalar_hook_->Release();
  update_boolean_hook_->Release();
  update_scalar_hook_->Release();
  hook_kit::Uninitialize();
}

void OpenVRHooks::DetachHooks() {
  // The GetGenericInterface handler takes the hooks mutex while holding its own, so its hook is
  // detached before the hooks mutex is taken, never under it.
  get_generic_interface_hook_->Detach();
  std::lock_guard lock(hooks_mutex_);
  pose_hook_->Detach();
  create_boolean_hook_->Detach();
  create_scalar_hook_->Detach();
  update_boolean_hook_->Detach();
  update_scalar_hook_->Detach();
}

bool OpenVRHooks::InstallGroupLocked(Group& group, bool* may_change) {
  // A refusal that may go another way later ends this try: the next hooks would only meet the
  // same threads, each costing a round of parking.
  bool all = true;
  const auto install = [&](auto& hook) {
    if (!all && *may_change) return;
    bool retry = false;
    if (!hook->Install(group.object, &retry)) {
      all = false;
      if (!retry) *may_change = false;
    }
  };
  if (&group == &pose_group_) {
    install(pose_hook_);
  } else {
    install(create_boolean_hook_);
    install(create_scalar_hook_);
    install(update_boolean_hook_);
    install(update_scalar_hook_);
  }
  return all;
}

void OpenVRHooks::TryGroupLocked(Group& group, const char* how) {
  const HookRetry::Clock::time_point now = HookRetry::Clock::now();
  if (group.installed || !group.object || !group.retry.Due(now)) return;
  bool may_change = true;
  if (InstallGroupLocked(group, &may_change)) {
    group.installed = true;
    if (group.retry.Attempts() == 0) {
      GetLogger()->info("Connected to {}{}", group.name, how);
    } else {
      GetLogger()->info("Connected to {}{} after {} attempts", group.name, how, group.retry.Attempts() + 1);
      // Components made before are unknown to the registry: their updates pass unchanged.
      if (&group == &input_group_) {
        GetLogger()->warn(std::string_view(
            "Input System connected late: controllers already on are overridden once they reconnect"));
      }
    }
    return;
  }
  // Each hook has logged its own first refusal; the group says once what follows.
  const bool first = group.retry.Attempts() == 0;
  if (group.retry.Refused(now, may_change)) {
    if (first) GetLogger()->warn("{} not connected yet: trying again shortly", group.name);
  } else if (first) {
    GetLogger()->error("Gave up connecting to {}: its functions cannot be hooked", group.name);
  } else {
    GetLogger()->error("Gave up connecting to {} after {} attempts", group.name, group.retry.Attempts());
  }
}

void OpenVRHooks::RetryRefusedHooks() {
  try {
    std::lock_guard lock(hooks_mutex_);
    TryGroupLocked(pose_group_, "");
    TryGroupLocked(input_group_, "");
  }
  VANTREL_CATCH_LADDER("RetryRefusedHooks")
}

void OpenVRHooks::InitializeHooks(vr::IVRDriverContext* context) {
  try {
    get_generic_interface_hook_->Install(context);
    InterfaceCache& cache = GetInterfaceCache();
    cache.Reset(context);
    // Fetches pass through the GetGenericInterface hook, so discovery normally installs the
    // pose and input hooks right here; the hooks mutex is not held across them.
    for (const char* version : kCoreInterfaces) {
      if (cache.Cached(version)) continue;
      vr::EVRInitError error = vr::VRInitError_None;
      if (!cache.Get(version, &error) && std::strcmp(version, vr::IVRProperties_Version) != 0) {
        GetLogger()->error("Failed to init server driver context: {}",
                           static_cast<int>(vr::VRInitError_Init_InterfaceNotFound));
        return;
      }
    }
    // A refusal has been logged with what failed; the connection is not claimed, and the
    // group is tried again later (RetryRefusedHooks).
    if (vr::IVRServerDriverHost* host = cache.ServerDriverHost()) {
      std::lock_guard lock(hooks_mutex_);
      if (!pose_group_.object) {
        pose_group_.object = host;
        TryGroupLocked(pose_group_, " Manually");
      }
    }
    vr::IVRDriverInput* input = cache.DriverInput();
    if (!input) return;
    std::lock_guard lock(hooks_mutex_);
    if (!input_group_.object) {
      input_group_.object = input;
      TryGroupLocked(input_group_, " Manually");
    }
  }
  VANTREL_CATCH_LADDER("InitializeHooks")
}

void OpenVRHooks::OnInterfaceFound(void* found, vr::IVRDriverContext*, const char* version, vr::EVRInitError*,
                                   bool log_found) {
  if (!found || !version) return;
  std::lock_guard lock(hooks_mutex_);
  const std::string name(version);
  if (log_found) GetLogger()->info("Found Interface: {}", name);
  if (!input_group_.object && StartsWith(version, IVR_DRIVER_INPUT_VERSION)) input_group_.object = found;
  if (!pose_group_.object && StartsWith(version, IVR_SERVER_DRIVER_HOST_VERSION)) pose_group_.object = found;
  // The first try of a group just found, or a further one of a refused group once due.
  TryGroupLocked(input_group_, "");
  TryGroupLocked(pose_group_, "");
}

bool OpenVRHooks::InputHooksInstalled() {
  std::lock_guard lock(hooks_mutex_);
  return input_group_.installed;
}

bool OpenVRHooks::PoseHookInstalled() {
  std::lock_guard lock(hooks_mutex_);
  return pose_group_.installed;
}

int OpenVRHooks::InputHookAttempts() {
  std::lock_guard lock(hooks_mutex_);
  return input_group_.retry.Attempts() + (input_group_.installed ? 1 : 0);
}

void* GetGenericInterfaceHook::Invoke(vr::IVRDriverContext* context, const char* version, vr::EVRInitError* error) {
  std::lock_guard lock(mutex_);
  if (!trampoline_) return nullptr;
  void* result = CallTrampoline(context, version, error);
  if (result && back_) {
    // The host has answered: a failure here must not cost the caller its interface.
    RunLogged(__FILE__, __LINE__, "Shim", [&] { back_->OnInterfaceFound(result, context, version, error, false); });
  }
  return result;
}

}  // namespace vantrel::openvr_hooks
