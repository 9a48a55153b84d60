// The driver's only calls into the inline-hook kit.
#include "vantrel/common/logger.h"
#include "vantrel/platform/hook_kit.h"
#include "vantrel_driver/hook_base.h"

namespace vantrel::openvr_hooks::detail {
namespace {

// Refusals that depend on what other threads do at that moment.
bool MayChange(hook_kit::Status status) {
  return status == hook_kit::Status::kThreadNotParked || status == hook_kit::Status::kThreadInPatch ||
         status == hook_kit::Status::kThreadsRunning;
}

void LogRefusal(bool log, const char* display_name, int slot, hook_kit::Status status) {
  if (!log) return;
  GetLogger()->error("Failed to connect to {} at offset {} ({})", display_name, slot, hook_kit::StatusToString(status));
}

}  // namespace

void* InstallInlineHook(void* object, int slot, void* shim, const char* display_name, void** trampoline,
                        InstallAttempt* attempt) {
  void* const* vtable = *static_cast<void* const* const*>(object);
  void* target = vtable[slot];
  void* local = nullptr;
  *trampoline = nullptr;
  const hook_kit::Status status = hook_kit::CreateHook(target, shim, &local);
  if (status != hook_kit::Status::kOk) {
    LogRefusal(attempt->log_refusal, display_name, slot, status);
    attempt->may_change = MayChange(status);
    return nullptr;
  }
  // Already enabled: another owner shares the hook. Any other failure leaves the function
  // unpatched, so the handler would never run: the hook is given back and counts as refused,
  // as when it could not be created.
  const hook_kit::Status enabled = hook_kit::EnableHook(target);
  if (enabled != hook_kit::Status::kOk && enabled != hook_kit::Status::kAlreadyEnabled) {
    LogRefusal(attempt->log_refusal, display_name, slot, enabled);
    attempt->may_change = MayChange(enabled);
    hook_kit::RemoveHook(target);
    return nullptr;
  }
  *trampoline = local;
  return target;
}

void RemoveInlineHook(void* target) { hook_kit::RemoveHook(target); }

}  // namespace vantrel::openvr_hooks::detail
