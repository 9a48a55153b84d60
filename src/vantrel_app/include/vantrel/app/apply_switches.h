// The client thread's side of the AppState exchange after each pull: the output switches reach
// the virtual gamepad whenever the pulled record differs from the applied one in any field.
#pragma once

#include "vantrel/app/app_state.h"
#include "vantrel/app/virtual_gamepad_interface.h"

namespace vantrel::app_state {

// After a pull: the fields only the client thread writes, and not every cycle (the driver
// presence flags, the re-plug flag), keep current's values. A user-interface frame that copied
// the mirror before a push and wrote it back after would otherwise carry stale values of them
// in for good.
void KeepClientOwnedFields(AppState& pulled, const AppState& current);

// When `working` differs from `current`: current = working, then SetHideDevices (its result
// becomes reconnectNeeded) and SetMergeDevices. When equal and reconnectNeeded is set, it is
// refreshed from NeedsDeviceReconnect.
void ApplySwitches(AppState& current, const AppState& working,
                   virtual_gamepad_interface::VirtualGamepadInterface& gamepad);

}  // namespace vantrel::app_state
