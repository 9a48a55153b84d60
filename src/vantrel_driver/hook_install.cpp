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

void Refuse(InstallAttempt* attempt, const char* display_name, int slot, hook_kit::Status status) {
  attempt->may_change = MayChange(status);
  if (!attempt->log_refusal) return;
  GetLogger()->error("Failed to connect to {} at offset {} ({})", display_name, slot, hook_kit::StatusToString(status));
}

}  // namespace

void* CreateInlineHook(void* object, int slot, void* shim, const char* display_name, void** trampoline,
                       InstallAttempt* attempt) {
  void* const* vtable = *static_cast<void* const* const*>(object);
  void* target = vtable[slot];
  *trampoline = nullptr;
  const hook_kit::Status status = hook_kit::CreateHook(target, shim, trampoline);
  if (status != hook_kit::Status::kOk) {
    *trampoline = nullptr;
    Refuse(attempt, display_name, slot, status);
    return nullptr;
  }
  return target;
}

bool EnableInlineHook(void* target, int slot, const char* display_name, InstallAttempt* attempt) {
  // A later try parks the process's threads in one round at most, and not at all while a thread
  // that no round could park runs: it costs the host's threads as little as it can.
  hook_kit::EnableOptions options;
  if (attempt->retry) {
    options.rounds = 1;
    options.refuse_while_blocking_thread_runs = true;
  }
  // Already enabled: another owner shares the hook. Any other failure leaves the function
  // unpatched, so the handler would never run: it counts as refused.
  const hook_kit::Status status = hook_kit::EnableHook(target, options);
  if (status == hook_kit::Status::kOk || status == hook_kit::Status::kAlreadyEnabled) return true;
  Refuse(attempt, display_name, slot, status);
  return false;
}

void RemoveInlineHook(void* target) { hook_kit::RemoveHook(target); }

}  // namespace vantrel::openvr_hooks::detail
