// Fixed texts of the SteamVR driver: hooked interface versions, the stick paths that tell a
// left from a right hand, and the identity of the driver's own tracked device.
#pragma once

#include <string>

namespace vantrel {

// Versions of the two host interfaces whose functions the driver hooks.
inline const std::string IVR_DRIVER_INPUT_VERSION = "IVRDriverInput_004";
inline const std::string IVR_SERVER_DRIVER_HOST_VERSION = "IVRServerDriverHost_006";

// Stick component paths of real controllers (without the "/x" or "/y" suffix).
inline const std::string JOYSTICK_LEFT_PATH = "/input/joystick_left";
inline const std::string JOYSTICK_RIGHT_PATH = "/input/joystick_right";
inline const std::string LEFT_STICK_PATH = "/input/left_stick";
inline const std::string RIGHT_STICK_PATH = "/input/right_stick";

// The driver's own tracked device.
inline const std::string DEVICE_MODEL_NUMBER = "Vantrel_Version_1";
inline const std::string DRIVER_RESOURCE_ROOT = "{00vantrel}/";
inline const std::string INPUT_PROFILE_PATH = DRIVER_RESOURCE_ROOT + "input/vantrel_profile.json";
inline const std::string DEVICE_SERIAL_NUMBER = "Vantrel_Controller";

}  // namespace vantrel
