// The VR Settings page's rules that do not draw: the output presets and "Custom", the coupling
// of minimum/maximum pairs, and the clamps applied after a slider edit.
#pragma once

#include "vantrel/app/app_state.h"

namespace vantrel::gui {

// Before the preset combo: a SteamVR or Virtual Gamepad preset whose three switches no longer
// match it becomes Custom.
void KeepPresetConsistent(app_state::AppState& state);
// After the preset combo: SteamVR and Virtual Gamepad set their three switches; Custom leaves
// them.
void ApplyVirtualDevicePreset(app_state::AppState& state);

// After the minimum slider of a pair: the minimum is clamped to [lo, hi] and lifts the maximum
// when it exceeds it.
void CoupleAfterMinimumEdit(float& minimum, float& maximum, float lo, float hi);
// After the maximum slider: the maximum is clamped to [lo, hi] and lowers the minimum when it
// falls below it.
void CoupleAfterMaximumEdit(float& minimum, float& maximum, float lo, float hi);

// Head-turn speed factor: [0.2, 4.0], the slider's own range.
float ClampHeadTurnSpeedFactor(float value);
// Directional scales: [0.1, 2.0], wider than the slider's 0.5..1.5 so a typed value in between
// stays.
float ClampDirectionalScale(float value);
// The treadmill height offset is clamped by config::ClampHeightOffset, as everywhere it is read.

}  // namespace vantrel::gui
