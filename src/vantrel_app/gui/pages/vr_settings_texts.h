// The VR Settings page's help and warning texts.
#pragma once

namespace vantrel::gui::vr_settings_texts {

// Help for the "Virtual Device Mode" combo.
inline constexpr const char* kV1 =
    "Choose between connecting to SteamVR, or creating an Emulated Gamepad which\n"
    "combines your Vantrel movements with your real gamepad controls.";
// Help for the "SteamVR Joystick Override" toggle.
inline constexpr const char* kV2 = "If this setting is active, Vantrel will overwrite your joystick commands in SteamVR";
// Help for the "Gamepad Emulation" toggle.
inline constexpr const char* kV3 =
    "If this setting is active, Vantrel will overwrite the left joystick on your Xbox controller";
// Help for the "Hide Gamepad Devices" toggle.
inline constexpr const char* kV4 =
    "If this setting is active, Vantrel will hide all Xbox & PlayStation controllers from games,\n"
    "except for the virtual Vantrel controller.\n\n"
    "You may need to reconnect all controllers for this to take effect.";

// Warning shown when the override is on, config.is_active is false and reconnect_controllers is
// false; the restart text below replaces it when reconnect_controllers is true.
inline constexpr const char* kSteamVRMissing = "SteamVR is enabled but not detected. Is SteamVR running?";
inline constexpr const char* kSteamVRRestart =
    "Restart SteamVR to walk: your controllers were on before the driver could take their input.";
// Warning shown when Gamepad Emulation is on but ViGEmBus is not installed; kW1 is its help.
inline constexpr const char* kViGEmBusMissing = "Gamepad Emulation is enabled but ViGEmBus is not detected.";
// Warning shown when hiding is on but HidHide is not installed; kW2 is its help.
inline constexpr const char* kHidHideMissing = "Hide Gamepad is enabled but HID Hide is not detected.";
// Shown when state.reconnectNeeded is set and hiding is on; the next text is shown when hiding is
// off.
inline constexpr const char* kReconnectToHide =
    "Re-connect all Xbox & PlayStation Controllers to fully hide them from games!";
inline constexpr const char* kReconnectToUse = "Re-connect all Xbox & PlayStation Controllers to use them in games!";

// Help next to the missing-ViGEmBus warning.
inline constexpr const char* kW1 =
    "In order to activate Gamepad Emulation, close SteamVR and the Vantrel app, and re-run the Vantrel installer.\n"
    "One the 'Choose Components' page, make sure to enable Virtual Gamepad Support.";
// Help next to the missing-HidHide warning.
inline constexpr const char* kW2 =
    "In order to activate Gamepad Hiding, close SteamVR and the Vantrel app, and re-run the Vantrel installer.\n"
    "One the 'Choose Components' page, make sure to enable Virtual Gamepad Support.";
// Help for the reconnect warning while hiding is on; kW4 is used while hiding is off.
inline constexpr const char* kW3 =
    "In order to hide Xbox & PlayStation Controllers, you need to power-cycle them, or reconnect them to your PC.";
inline constexpr const char* kW4 =
    "In order to stop hiding Xbox & PlayStation Controllers, you need to power-cycle them, or reconnect them to your "
    "PC.";

// Help for the "Enable Treadmill Height Offset" toggle.
inline constexpr const char* kP1 = "Active this setting to increase or decrease the height of your headset in VR.";

// kM1 to kM4 belong to the hand, input type, sprint hand and sprint button combos, which are drawn
// only while the SteamVR joystick override is on.
inline constexpr const char* kM1 =
    "Choose whether Vantrel controls the joystick on your Left or Right hand.\nIf you're not sure, choose Left.";
inline constexpr const char* kM2 =
    "Select whether your in-game movement uses a joystick or trackpad.\nIf you're not sure, choose Joystick.";
inline constexpr const char* kM3 =
    "Select whether your sprint input is on your Left or Right hand.\nIf you're not sure, choose Left.";
inline constexpr const char* kM4 =
    "Set this to match your in-game sprint button.\nIf you're not sure, choose Joystick Click.";
// Help for the "Movement Mode" combo, which is always shown.
inline constexpr const char* kM5 =
    "Select how you want your in-game body to move when you walk on the treadmill.\n\n"
    "If you want to move using normal Headset Relative movement, or Hand Relative movement, select 'Native'.\n\n"
    "If you want to set your your direction using the joystick but your speed by walking, select 'Joystick "
    "Direction'\n\n"
    "If you want to walk like in real life with your head free to look around, select 'Body Relative' *.\n\n"
    "* After selecting 'Body Relative', you need to calibrate your neutral position.\n"
    "   Stand on the treadmill and look straight forward.\n"
    "   Press both thumbstick buttons and both triggers at the same time to calibrate.\n"
    "   Now, you can look around while walking, but your body will move in the direction of your feet.\n\n"
    "   Body Relative movement only works with Headset Relative (HMD) in-game movement settings.";

// Help for "Suppress Joystick Forward", which stays readable even while the toggle is disabled in
// Joystick Direction mode.
inline constexpr const char* kA1 =
    "If this setting is enabled, you will only be able to move forward by walking on the treadmill.\n\n"
    "Not compatible with Joystick Directional Movement.";
// Shared tail for kA2 and kA8, joined by string literal concatenation and undefined right after
// kA8 so it does not reach files that include this header.
#define VANTREL_HEAD_POSE_HELP                                                                  \
  "To activate, calibrate your origin pose by pressing both triggers and joysticks at the same time.\n\n" \
  "This feature is only usable in SteamVR mode."
// Help for the "Turn Head to Yaw" toggle.
inline constexpr const char* kA2 =
    "If this setting is enabled, you may turn your in-game body by turning your head\n\n" VANTREL_HEAD_POSE_HELP;
// Help for the two head-turn angle sliders.
inline constexpr const char* kA3 =
    "The minimum and maximum head angle trigger where your in-game body will start to turn, and where\n"
    "you'll turn at maximum speed. A wider range provides smoother acceleration.";
// Help for the two head-turn joystick sliders.
inline constexpr const char* kA4 =
    "The minimum and maximum joystick values determine how much you can turn from moving your head.\n\n"
    "A higher minimum increases your in-game acceleration, and a higher maximum increases your maximum turn speed.";
// Help for the "Joystick Activates Turn" toggle.
inline constexpr const char* kA5 =
    "If this setting is active, you will need to move your joystick left or right in order to turn with your "
    "head.\n\n"
    "It also disables the joystick from directly affecting the game.";
// Help for the "Use Speed Multiplier" toggle.
inline constexpr const char* kA6 =
    "If this setting is active, you will need to be walking in order to turn with your head.\n\n"
    "The faster you walk, the faster you will turn, up to your maximum pulses.";
// Help for the "Head Turn Speed Factor" slider, which is disabled while the speed multiplier is
// off.
inline constexpr const char* kA7 =
    "This setting determines how much your speed affects your turn amount.\n\n"
    "Lower values mean that you will accelerate to full turning speed faster.\n\n"
    "Higher values mean that you will need to be moving much faster in order to turn quickly.\n\n"
    "A value of 1 gives a linear relationship between walking speed and turning speed.";
// Help for the "Roll Head to Strafe" toggle.
inline constexpr const char* kA8 =
    "If this setting is enabled, you may strafe by leaning your head left and right.\n\n" VANTREL_HEAD_POSE_HELP;
#undef VANTREL_HEAD_POSE_HELP
// Help for the two head-strafe angle sliders.
inline constexpr const char* kA9 =
    "The minimum and maximum head strafe activation angles determine when you start to strafe based on\n"
    "how far your head is tilted.\n\n"
    "A wider range means smoother acceleration.";
// Help for the "Directional Joystick Scales" toggle.
inline constexpr const char* kA10 =
    "If this setting is enabled, you may adjust the scale of forward vs. lateral movement.\n\n"
    "This feature is primarily intended to counteract games with different scaling in each direction, like "
    "VRChat.\n\n"
    "This feature is only usable in SteamVR mode.";

}  // namespace vantrel::gui::vr_settings_texts
