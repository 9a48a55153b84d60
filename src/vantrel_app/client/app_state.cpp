/*
 * Compares two application states field by field, so a caller can tell whether anything in a state
 * changed against another copy.
 */
#include "vantrel/app/app_state.h"

#include <algorithm>
#include <iterator>

namespace vantrel::app_state {

bool operator==(const AppState& a, const AppState& b) {
  // The character arrays are compared over their whole length with std::equal, not as strings, so
  // bytes after a terminator count as well; the states are equal only when every field listed here
  // matches.
  return a.deviceState == b.deviceState && a.otaState == b.otaState &&
         a.downloadProgress == b.downloadProgress && a.flashProgress == b.flashProgress &&
         std::equal(std::begin(a.firmwareVersion), std::end(a.firmwareVersion),
                    std::begin(b.firmwareVersion)) &&
         a.firmwareTooOld == b.firmwareTooOld &&
         a.firmwareVersionCurrent == b.firmwareVersionCurrent &&
         a.firmwareShaCurrent == b.firmwareShaCurrent &&
         a.virtualDeviceMode == b.virtualDeviceMode &&
         a.steamVRJoystickOverride == b.steamVRJoystickOverride &&
         a.gamepadEmulation == b.gamepadEmulation && a.hideGamepadDevices == b.hideGamepadDevices &&
         a.hidHideInstalled == b.hidHideInstalled && a.viGEmBusInstalled == b.viGEmBusInstalled &&
         a.reconnectNeeded == b.reconnectNeeded && a.hmdPoseValid == b.hmdPoseValid &&
         a.driverLinkWaiting == b.driverLinkWaiting &&
         std::equal(std::begin(a.driverLinkFailure), std::end(a.driverLinkFailure),
                    std::begin(b.driverLinkFailure));
}

}  // namespace vantrel::app_state
