/*
 * Merges the state pulled back from the interface into the client's current state and applies the
 * gamepad switches only when something changed.
 */
#include "vantrel/app/apply_switches.h"

namespace vantrel::app_state {

// These three fields keep the current values, so in ApplySwitches the pulled copy never differs
// from current in them.
void KeepClientOwnedFields(AppState& pulled, const AppState& current) {
  pulled.hidHideInstalled = current.hidHideInstalled;
  pulled.viGEmBusInstalled = current.viGEmBusInstalled;
  pulled.reconnectNeeded = current.reconnectNeeded;
}

void ApplySwitches(AppState& current, const AppState& working,
                   virtual_gamepad_interface::VirtualGamepadInterface& gamepad) {
  // Any difference replaces the whole state and re-applies both switches; with none, a pending
  // reconnect is polled until it clears.
  if (!(working == current)) {
    current = working;
    current.reconnectNeeded = gamepad.SetHideDevices(current.hideGamepadDevices);
    gamepad.SetMergeDevices(current.gamepadEmulation);
  } else if (current.reconnectNeeded) {
    current.reconnectNeeded = gamepad.NeedsDeviceReconnect();
  }
}

}  // namespace vantrel::app_state
