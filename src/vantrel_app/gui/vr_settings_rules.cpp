// Output presets, minimum/maximum coupling and clamps of the VR Settings page.
#include "vantrel/gui/vr_settings_rules.h"

#include <algorithm>

#include "vantrel/common/enums.h"

namespace vantrel::gui {
namespace {

constexpr int kSteamVR = static_cast<int>(VirtualDeviceMode::SteamVR);
constexpr int kVirtualGamepad = static_cast<int>(VirtualDeviceMode::VirtualGamepad);
constexpr int kCustom = static_cast<int>(VirtualDeviceMode::Custom);

bool SwitchesAre(const app_state::AppState& s, bool override, bool emulation, bool hiding) {
  return s.steamVRJoystickOverride == override && s.gamepadEmulation == emulation &&
         s.hideGamepadDevices == hiding;
}

void SetSwitches(app_state::AppState& s, bool override, bool emulation, bool hiding) {
  s.steamVRJoystickOverride = override;
  s.gamepadEmulation = emulation;
  s.hideGamepadDevices = hiding;
}

// NaN (a typed "nan") would pass std::clamp unchanged; it takes the lower bound.
float ClampFinite(float value, float lo, float hi) {
  // value == value is false only for NaN, so infinities still reach std::clamp and end up at lo or
  // hi.
  if (!(value == value)) return lo;
  return std::clamp(value, lo, hi);
}

}  // namespace

// Demotes the mode to Custom when the switches no longer match the selected preset. For example,
// SteamVR with gamepadEmulation turned on becomes Custom. Custom and any other mode are left
// alone, and the switches themselves are never changed here.
void KeepPresetConsistent(app_state::AppState& state) {
  if ((state.virtualDeviceMode == kSteamVR && !SwitchesAre(state, true, false, false)) ||
      (state.virtualDeviceMode == kVirtualGamepad && !SwitchesAre(state, false, true, true))) {
    state.virtualDeviceMode = kCustom;
  }
}

// Writes the switch triple of the selected preset: SteamVR gives override on with emulation and
// hiding off, and VirtualGamepad gives the reverse. Any other mode leaves the switches as they
// are.
void ApplyVirtualDevicePreset(app_state::AppState& state) {
  if (state.virtualDeviceMode == kSteamVR) SetSwitches(state, true, false, false);
  else if (state.virtualDeviceMode == kVirtualGamepad) SetSwitches(state, false, true, true);
}

// Only the edited minimum is clamped to [lo, hi]. The maximum is then pushed up to it, so min 3
// with max 2 gives max 3.
void CoupleAfterMinimumEdit(float& minimum, float& maximum, float lo, float hi) {
  minimum = ClampFinite(minimum, lo, hi);
  if (minimum > maximum) maximum = minimum;
}

// Mirrors the minimum edit: the maximum is clamped and the minimum pulled down to it, so editing
// max to 1 with min 2 gives min 1.
void CoupleAfterMaximumEdit(float& minimum, float& maximum, float lo, float hi) {
  maximum = ClampFinite(maximum, lo, hi);
  if (maximum < minimum) minimum = maximum;
}

// A NaN input gives the lower bound here, 0.2 or 0.1.
float ClampHeadTurnSpeedFactor(float value) { return ClampFinite(value, 0.2f, 4.0f); }
float ClampDirectionalScale(float value) { return ClampFinite(value, 0.1f, 2.0f); }

}  // namespace vantrel::gui
