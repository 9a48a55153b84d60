// AppState: the plain status and request record exchanged between the client thread and the
// user interface, and the OTAHandlerState values of its otaState field.
#pragma once

#include <cstdint>

namespace vantrel::app_state {

enum OTAHandlerState : int32_t {
  None = 0,
  Available = 1,
  Requested = 2,
  Downloading = 3,
  Flashing = 4,
  Complete = 5,
  Failed = 6,
};

inline constexpr int kFirmwareVersionSize = 16;
inline constexpr int kLinkFailureSize = 160;

struct AppState {
  int32_t deviceState = 0;  // DeviceState as the device object reports it (4 Connected)
  int32_t otaState = OTAHandlerState::None;
  float downloadProgress = 0.0f;
  float flashProgress = 0.0f;
  char firmwareVersion[kFirmwareVersionSize] = {};  // NUL-terminated, at most 15 characters
  bool firmwareTooOld = false;
  bool firmwareVersionCurrent = true;
  bool firmwareShaCurrent = true;
  int32_t virtualDeviceMode = 0;  // VirtualDeviceMode preset
  bool steamVRJoystickOverride = true;
  bool gamepadEmulation = false;
  bool hideGamepadDevices = false;
  bool hidHideInstalled = false;
  bool viGEmBusInstalled = false;
  bool reconnectNeeded = false;
  bool hmdPoseValid = false;
  // A port of the link to SteamVR (main channel or settings) is in use by another socket; the
  // program binds it as soon as it is free.
  bool driverLinkWaiting = false;
  // The system refuses a port of the link for another reason: the endpoint and the error
  // (ZMQPublisher::BindFailure), NUL-terminated, cut to fit; empty otherwise.
  char driverLinkFailure[kLinkFailureSize] = {};
};

// Field by field, the text over all 16 characters (never raw memory: the record has padding).
bool operator==(const AppState& a, const AppState& b);

}  // namespace vantrel::app_state
