// Status rows, tooltips and gauge maths of the Overview page.
#include "vantrel/gui/overview_status.h"

#include <cmath>
#include <cstring>

#include "vantrel/common/enums.h"
#include "vantrel/gui/gui_context.h"

namespace vantrel::gui {

// Values outside 0–3 produce the "Invalid" line instead of failing.
std::string DeviceStatusText(int index) {
  switch (index) {
    case 0: return "Vantrel is Disconnected. Try powering on your Vantrel device.";
    case 1: return "Vantrel Offline. Is your device powered on and connected?";
    case 2: return "Vantrel Starting. Are you connected to the internet? Is your device up to date?";
    case 3: return "Vantrel Connected.";
    default: return "Invalid Connection Status";
  }
}

std::string SteamVRStatusText(int index) {
  switch (index) {
    case 0: return "SteamVR Disabled, navigate to Device settings to re-enable.";
    case 1: return "SteamVR Vantrel Driver is not running. Start SteamVR to connect.";
    case 2:
      return "SteamVR Vantrel Driver is running, but your controllers were on before it could take their input. "
             "Restart SteamVR to walk.";
    case 3: return "SteamVR Vantrel Driver is running.";
    default: return "Invalid SteamVR Status";
  }
}

// Only the Starting index has text. The waiting row below is built with that same index.
std::string SteamVRLinkWaitingText(int index) {
  if (index == StatusStarting) {
    return "A port the link to SteamVR needs is in use. Vantrel links up as soon as it is free; the log names "
           "what holds it.";
  }
  return "Invalid SteamVR Status";
}

std::string SteamVRLinkFailedText(const std::string& failure) {
  return "Vantrel cannot open a port the link to SteamVR needs (" + failure +
         "). It keeps trying; the log names the port and the error.";
}

std::string ViGEmBusStatusText(int index) {
  switch (index) {
    case 1:
      return "ViGEmBus is not installed, gamepad emulation is disabled. Re-run Vantrel installer and enable "
             "'Virtual Gamepad Support' to continue.";
    case 3:
      return "Gamepad emulation is active, your gamepad commands will be blended with your Vantrel virtual "
             "joystick.";
    default: return "Invalid ViGEmBus Status";
  }
}

std::string HidHideStatusText(int index) {
  switch (index) {
    case 1:
      return "HID Hide is not installed, input masking is disabled. Re-run Vantrel installer and enable "
             "'Virtual Gamepad Support' to continue.";
    case 2: return "HID Hide is running, but you need to reconnect your devices to use it.";
    case 3: return "Input masking is enabled, your physical gamepad is hidden from games.";
    default: return "Invalid HID Hide Status";
  }
}

std::string OriginPoseStatusText(int index) {
  switch (index) {
    case 1:
      return "Look straight ahead, and click both Thumbsticks and both Triggers to calibrate Origin Pose";
    case 3: return "Origin Pose is active and calibrated";
    default: return "Invalid Origin Pose Status";
  }
}

// Rows come in a fixed order: sensor, SteamVR, then the optional gamepad, device hiding and origin
// pose rows. Each row holds a title, a status icon index, and either a text function or, for a
// link failure, ready-made text.
std::vector<StatusRow> OverviewStatusRows(const config::ConfigData& config, const app_state::AppState& state) {
  std::vector<StatusRow> rows;

  // Only the three listed device states get an icon. Any other value keeps StatusUnknown.
  int sensorIcon = StatusUnknown;
  switch (state.deviceState) {
    case static_cast<int>(DeviceState::DeviceConnecting): sensorIcon = StatusOffline; break;
    case static_cast<int>(DeviceState::DeviceConnected): sensorIcon = StatusStarting; break;
    case static_cast<int>(DeviceState::Connected): sensorIcon = StatusReady; break;
    default: break;
  }
  // The title depends on Connected alone, so DeviceConnected reads "Not Connected" while its icon
  // shows Starting.
  const bool connected = state.deviceState == static_cast<int>(DeviceState::Connected);
  rows.push_back({connected ? "Vantrel Connected" : "Vantrel Not Connected", sensorIcon, DeviceStatusText});

  // Checked in order, first match wins: driver override off, link failure, waiting for link,
  // active, controllers to reconnect, then not detected.
  if (!state.steamVRJoystickOverride) {
    rows.push_back({"SteamVR Driver Disabled", StatusUnknown, SteamVRStatusText});
  } else if (state.driverLinkFailure[0] != '\0') {
    // The failure text is a fixed char array. strnlen stops at its size if it has no terminator.
    const std::string failure(state.driverLinkFailure,
                              strnlen(state.driverLinkFailure, sizeof state.driverLinkFailure));
    rows.push_back({"SteamVR Link Failed", StatusOffline, nullptr, SteamVRLinkFailedText(failure)});
  } else if (state.driverLinkWaiting) {
    rows.push_back({"Waiting to Link with SteamVR", StatusStarting, SteamVRLinkWaitingText});
  } else if (config.is_active) {
    rows.push_back({"SteamVR Driver Running", StatusReady, SteamVRStatusText});
  } else if (config.reconnect_controllers) {
    rows.push_back({"Restart SteamVR to Walk", StatusStarting, SteamVRStatusText});
  } else {
    rows.push_back({"SteamVR Driver Not Detected", StatusOffline, SteamVRStatusText});
  }

  // Shown only while gamepad emulation is on, and the icon follows whether ViGEmBus is installed.
  if (state.gamepadEmulation) {
    rows.push_back(state.viGEmBusInstalled ? StatusRow{"Gamepad Emulation Active", StatusReady, ViGEmBusStatusText}
                                           : StatusRow{"ViGEmBus Not Installed", StatusOffline, ViGEmBusStatusText});
  }

  // Shown while hiding is on or a reconnect is pending. A missing HID Hide comes before the
  // reconnect message, and "unhide" is used when hiding has been turned off.
  if (state.hideGamepadDevices || state.reconnectNeeded) {
    if (!state.hidHideInstalled) {
      rows.push_back({"HID Hide Not Installed", StatusOffline, HidHideStatusText});
    } else if (state.reconnectNeeded) {
      rows.push_back({state.hideGamepadDevices ? "Reconnect Controllers to hide them"
                                               : "Reconnect Controllers to unhide them",
                      StatusStarting, HidHideStatusText});
    } else {
      rows.push_back({"Device Hiding Active", StatusReady, HidHideStatusText});
    }
  }

  // Any of the three head-pose features brings in the origin pose row.
  if (config.movement_mode == static_cast<int>(MovementMode::BodyRelative) || config.turn_head_to_yaw ||
      config.roll_head_to_strafe) {
    rows.push_back(state.hmdPoseValid ? StatusRow{"Origin Pose Calibrated", StatusReady, OriginPoseStatusText}
                                      : StatusRow{"Origin Pose Not Calibrated", StatusOffline, OriginPoseStatusText});
  }
  return rows;
}

// Offline is red, Starting yellow, Ready green, Error black, and any other index grey.
ImVec4 StatusFallbackColor(int index) {
  switch (index) {
    case StatusOffline: return {1, 0, 0, 1};
    case StatusStarting: return {1, 1, 0, 1};
    case StatusReady: return {0, 1, 0, 1};
    case StatusError: return {0, 0, 0, 1};
    default: return {0.3f, 0.3f, 0.3f, 1};
  }
}

// Non-finite input maps to the centre. A vector longer than 1 is scaled onto the unit circle, so
// (3, 4) becomes (0.6, 0.8), while (0.3, 0.4) is returned unchanged. Near-zero vectors skip the
// square root entirely.
ImVec2 GaugeKnobVector(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return {0, 0};
  if (std::fabs(x) > 0.000001f || std::fabs(y) > 0.000001f) {
    const float length = std::sqrt(x * x + y * y);
    if (length > 1.0f) return {x / length, y / length};
  }
  return {x, y};
}

}  // namespace vantrel::gui
