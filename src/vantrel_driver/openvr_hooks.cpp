// OpenVRHooks: life cycle, installation and interface discovery.
#include "vantrel_driver/openvr_hooks.h"

#include <cstring>
#include <string>

#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel/platform/hook_kit.h"
#include "vantrel_driver/controller_capture.h"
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
    : retry_options_(retry),
      get_generic_interface_hook_(std::make_unique<GetGenericInterfaceHook>(this)),
      pose_hook_(std::make_unique<TrackedDevicePoseUpdatedHook>(&pose_offset_)),
      create_boolean_hook_(std::make_unique<CreateBooleanComponentHook>(&component_registry_, &input_group_.in_force)),
      create_scalar_hook_(std::make_unique<CreateScalarComponentHook>(&component_registry_, &input_group_.in_force)),
      update_boolean_hook_(std::make_unique<UpdateBooleanComponentHook>(&component_registry_, &input_group_.in_force)),
      update_scalar_hook_(std::make_unique<UpdateScalarComponentHook>(&component_registry_, &input_group_.in_force)),
      interface_group_{"SteamVR Interface", nullptr, false, HookRetry(retry)},
      pose_group_{"Driver System", nullptr, false, HookRetry(retry)},
      input_group_{"Input System", nullptr, false, HookRetry(retry)} {
  hook_kit::Initialize();
}

OpenVRHooks::~OpenVRHooks() {
  // No try may start or still run once the hooks go.
  StopRetries();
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

bool OpenVRHooks::InstallGroup(Group& group, void* object, bool retry, bool* may_change) {
  // A refusal that may go another way later ends this try: the next hooks would only meet the
  // same threads, each costing a round of parking. The group's hooks already in stay patched
  // (taking one back could itself be refused) but pass every call on unchanged until the group
  // is in force; a later try finds them enabled and adds the rest.
  bool all = true;
  const auto install = [&](auto& hook) {
    if (!all && *may_change) return;
    if (retry_options_.before_install) retry_options_.before_install(std::decay_t<decltype(*hook)>::kDisplayName);
    bool again = false;
    if (!hook->Install(object, &again, retry)) {
      all = false;
      if (!again) *may_change = false;
    }
  };
  if (&group == &interface_group_) {
    install(get_generic_interface_hook_);
  } else if (&group == &pose_group_) {
    install(pose_hook_);
  } else {
    install(create_boolean_hook_);
    install(create_scalar_hook_);
    install(update_boolean_hook_);
    install(update_scalar_hook_);
  }
  return all;
}

void OpenVRHooks::TryGroup(Group& group, const char* how, bool first_only) {
  void* object = nullptr;
  bool retry = false;
  {
    std::lock_guard lock(hooks_mutex_);
    if (group.installed || !group.object || !group.retry.Due(HookRetry::Clock::now())) return;
    if (first_only && group.retry.Attempts() > 0) return;
    object = group.object;
    retry = group.retry.Attempts() > 0;
  }
  if (retry && retry_options_.before_retry) retry_options_.before_retry();
  bool may_change = true;
  const bool installed = InstallGroup(group, object, retry, &may_change);

  std::optional<virtual_controller::DeviceSet> on_at_hooks;
  if (installed && &group == &input_group_) {
    // Every device on from here made its components, or began to, before the hooks were in
    // force; one the host adds later makes them all through the hooks. Only interfaces already
    // fetched are used: this may run inside the GetGenericInterface handler.
    group.in_force.store(true, std::memory_order_release);
    InterfaceCache& cache = GetInterfaceCache();
    on_at_hooks = virtual_controller::DevicesOn(
        static_cast<vr::IVRServerDriverHost*>(cache.Cached(vr::IVRServerDriverHost_Version)),
        static_cast<vr::IVRProperties*>(cache.Cached(vr::IVRProperties_Version)));
  }

  std::lock_guard lock(hooks_mutex_);
  if (installed) {
    group.installed = true;
    group.in_force.store(true, std::memory_order_release);
    if (&group == &input_group_) on_at_input_hooks_ = on_at_hooks;
    if (group.retry.Attempts() == 0) {
      // The interface hook's own connection is not news: what it finds is logged.
      if (&group != &interface_group_) GetLogger()->info("Connected to {}{}", group.name, how);
    } else {
      GetLogger()->info("Connected to {}{} after {} attempts", group.name, how, group.retry.Attempts() + 1);
      // Components made before are unknown to the registry: their updates pass unchanged.
      if (&group == &input_group_) {
        GetLogger()->warn(std::string_view("Input System connected late: a controller that was already on cannot "
                                           "be moved until SteamVR is restarted"));
      }
    }
    return;
  }
  // Each hook has logged its own first refusal; the group says once what follows. The pause
  // before the next try counts from now, the end of this one.
  const bool first = group.retry.Attempts() == 0;
  if (group.retry.Refused(HookRetry::Clock::now(), may_change)) {
    if (first) GetLogger()->warn("{} not connected yet: trying again shortly", group.name);
  } else if (first) {
    GetLogger()->error("Gave up connecting to {}: its functions cannot be hooked", group.name);
  } else {
    GetLogger()->error("Gave up connecting to {} after {} attempts", group.name, group.retry.Attempts());
  }
}

std::optional<HookRetry::Clock::time_point> OpenVRHooks::NextTry() {
  const HookRetry::Clock::time_point now = HookRetry::Clock::now();
  std::lock_guard lock(hooks_mutex_);
  std::optional<HookRetry::Clock::time_point> next;
  for (const Group* group : {&interface_group_, &pose_group_, &input_group_}) {
    if (group->installed || !group->object || group->retry.GaveUp()) continue;
    const auto due = group->retry.Attempts() == 0 ? now : group->retry.Next();
    if (!next || due < *next) next = due;
  }
  return next;
}

bool OpenVRHooks::RetriesPending() { return NextTry().has_value(); }

void OpenVRHooks::WakeRetries() {
  if (!NextTry()) return;
  std::lock_guard lock(retry_mutex_);
  if (retry_stop_) return;
  retry_wake_ = true;
  if (retry_running_) {
    retry_cv_.notify_all();
    return;
  }
  // A thread that has left its loop holds nothing any more: it ends at once.
  if (retry_thread_.joinable()) retry_thread_.join();
  retry_running_ = true;
  retry_thread_ = std::thread([this] { RetryLoop(); });
}

void OpenVRHooks::RetryLoop() {
  for (;;) {
    const std::optional<HookRetry::Clock::time_point> next = NextTry();
    {
      std::unique_lock lock(retry_mutex_);
      if (!next && !retry_wake_) {
        retry_running_ = false;
        return;
      }
      // Bounded: the next due try, a wake-up or the stop.
      if (next) retry_cv_.wait_until(lock, *next, [this] { return retry_stop_ || retry_wake_; });
      if (retry_stop_) {
        retry_running_ = false;
        return;
      }
      retry_wake_ = false;
    }
    RunLogged(__FILE__, __LINE__, "RetryRefusedHooks", [this] {
      std::lock_guard install(install_mutex_);
      TryGroup(interface_group_, "", false);
      TryGroup(pose_group_, "", false);
      TryGroup(input_group_, "", false);
    });
  }
}

void OpenVRHooks::StopRetries() {
  std::thread thread;
  {
    std::lock_guard lock(retry_mutex_);
    retry_stop_ = true;
    thread = std::move(retry_thread_);
  }
  retry_cv_.notify_all();
  // Waits for a try under way at most: one parking round.
  if (thread.joinable()) thread.join();
}

void OpenVRHooks::InitializeHooks(vr::IVRDriverContext* context) {
  try {
    {
      std::lock_guard lock(hooks_mutex_);
      if (!interface_group_.object) interface_group_.object = context;
    }
    {
      std::lock_guard install(install_mutex_);
      TryGroup(interface_group_, "", true);
    }
    InterfaceCache& cache = GetInterfaceCache();
    cache.Reset(context);
    // Fetches pass through the GetGenericInterface hook, so discovery normally installs the
    // pose and input hooks right here; no lock of ours is held across them.
    bool core = true;
    for (const char* version : kCoreInterfaces) {
      if (cache.Cached(version)) continue;
      vr::EVRInitError error = vr::VRInitError_None;
      if (!cache.Get(version, &error) && std::strcmp(version, vr::IVRProperties_Version) != 0) {
        GetLogger()->error("Failed to init server driver context: {}",
                           static_cast<int>(vr::VRInitError_Init_InterfaceNotFound));
        core = false;
        break;
      }
    }
    // A group discovery has found already is not tried again here. A refusal has been logged
    // with what failed; the connection is not claimed, and the retry thread tries again.
    const auto adopt = [this](Group& group, void* object) {
      {
        std::lock_guard lock(hooks_mutex_);
        if (group.object) return;
        group.object = object;
      }
      std::lock_guard install(install_mutex_);
      TryGroup(group, " Manually", true);
    };
    if (core) {
      if (vr::IVRServerDriverHost* host = cache.ServerDriverHost()) adopt(pose_group_, host);
      if (vr::IVRDriverInput* input = cache.DriverInput()) adopt(input_group_, input);
    }
    WakeRetries();
  }
  VANTREL_CATCH_LADDER("InitializeHooks")
}

void OpenVRHooks::OnInterfaceFound(void* found, vr::IVRDriverContext*, const char* version, vr::EVRInitError*,
                                   bool log_found) {
  if (!found || !version) return;
  bool new_group = false;
  {
    std::lock_guard lock(hooks_mutex_);
    if (log_found) GetLogger()->info("Found Interface: {}", std::string(version));
    if (!input_group_.object && StartsWith(version, IVR_DRIVER_INPUT_VERSION)) {
      input_group_.object = found;
      new_group = true;
    }
    if (!pose_group_.object && StartsWith(version, IVR_SERVER_DRIVER_HOST_VERSION)) {
      pose_group_.object = found;
      new_group = true;
    }
  }
  if (!new_group) return;
  // The first try of a group just found, here, so that the caller's next calls (the components
  // it creates) pass through it; the caller never waits for another try: while one is under
  // way, the retry thread makes this one too.
  {
    std::unique_lock install(install_mutex_, std::try_to_lock);
    if (install.owns_lock()) {
      TryGroup(input_group_, "", true);
      TryGroup(pose_group_, "", true);
    }
  }
  WakeRetries();
}

bool OpenVRHooks::InputHooksInstalled() {
  std::lock_guard lock(hooks_mutex_);
  return input_group_.installed;
}

bool OpenVRHooks::PoseHookInstalled() {
  std::lock_guard lock(hooks_mutex_);
  return pose_group_.installed;
}

bool OpenVRHooks::InterfaceHookInstalled() {
  std::lock_guard lock(hooks_mutex_);
  return interface_group_.installed;
}

std::optional<virtual_controller::DeviceSet> OpenVRHooks::DevicesOnAtInputHooks() {
  std::lock_guard lock(hooks_mutex_);
  return on_at_input_hooks_;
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
