// XInput's view of an evdev pad: Linux's Xbox drivers report A/B/X/Y as BTN_A/B/X/Y, the d-pad
// as a hat (or as d-pad keys), sticks with Y growing downwards, and either the right stick on
// RX/RY with the triggers on Z/RZ (xpad) or, over Bluetooth (generic HID), the triggers on
// BRAKE/GAS with the right stick on Z/RZ.
#include <linux/input-event-codes.h>

#include <cmath>

#include "vantrel/platform/event_node.h"
#include "x360_keys.h"

namespace vantrel::platform {
namespace {

// D-pad keys, which the virtual pad sends as a hat instead.
constexpr X360Key kDpadKeys[] = {
    {BTN_DPAD_UP, kXInputDpadUp},       {BTN_DPAD_DOWN, kXInputDpadDown},
    {BTN_DPAD_LEFT, kXInputDpadLeft},   {BTN_DPAD_RIGHT, kXInputDpadRight},
    // xpad's d-pad as buttons: left, right, up, down.
    {BTN_TRIGGER_HAPPY1, kXInputDpadLeft}, {BTN_TRIGGER_HAPPY2, kXInputDpadRight},
    {BTN_TRIGGER_HAPPY3, kXInputDpadUp}, {BTN_TRIGGER_HAPPY4, kXInputDpadDown},
};

// 0..1 across the reported range, clamped; 0 for an empty range.
double Fraction(const EvdevPadState::Axis& axis) {
  if (axis.maximum <= axis.minimum) return 0.0;
  const double f = (static_cast<double>(axis.value) - axis.minimum) / (static_cast<double>(axis.maximum) - axis.minimum);
  return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

int16_t Stick(const EvdevPadState::Axis& axis, bool flip) {
  const long steps = std::lround(Fraction(axis) * 65535.0);
  // Flipped, the top of the range maps to -32768 (Y up), matching ~value for a full 16-bit range.
  return static_cast<int16_t>(flip ? 32767 - steps : steps - 32768);
}

uint8_t Trigger(const EvdevPadState::Axis& axis) { return static_cast<uint8_t>(std::lround(Fraction(axis) * 255.0)); }

}  // namespace

XINPUT_GAMEPAD EvdevToXInput(const EvdevPadState* const* states, size_t count) {
  XINPUT_GAMEPAD pad;
  for (size_t i = 0; i < count; ++i) {
    const EvdevPadState& s = *states[i];
    for (const auto& key : kX360Keys) {
      if (s.keys[key.code]) pad.wButtons |= key.bit;
    }
    for (const auto& key : kDpadKeys) {
      if (s.keys[key.code]) pad.wButtons |= key.bit;
    }
    const auto& hx = s.axes[ABS_HAT0X];
    const auto& hy = s.axes[ABS_HAT0Y];
    if (hx.present && hx.value < 0) pad.wButtons |= kXInputDpadLeft;
    if (hx.present && hx.value > 0) pad.wButtons |= kXInputDpadRight;
    if (hy.present && hy.value < 0) pad.wButtons |= kXInputDpadUp;
    if (hy.present && hy.value > 0) pad.wButtons |= kXInputDpadDown;
    if (s.axes[ABS_X].present) pad.sThumbLX = Stick(s.axes[ABS_X], false);
    if (s.axes[ABS_Y].present) pad.sThumbLY = Stick(s.axes[ABS_Y], true);
    // Which layout: a node declaring BRAKE or GAS has its triggers there, and its right stick on
    // RX/RY when it declares them, else on Z/RZ.
    const bool pedals = s.axes[ABS_BRAKE].present || s.axes[ABS_GAS].present;
    const bool z_stick = pedals && !s.axes[ABS_RX].present && !s.axes[ABS_RY].present;
    const auto& stick_x = z_stick ? s.axes[ABS_Z] : s.axes[ABS_RX];
    const auto& stick_y = z_stick ? s.axes[ABS_RZ] : s.axes[ABS_RY];
    if (stick_x.present) pad.sThumbRX = Stick(stick_x, false);
    if (stick_y.present) pad.sThumbRY = Stick(stick_y, true);
    const auto& left = pedals ? s.axes[ABS_BRAKE] : s.axes[ABS_Z];
    const auto& right = pedals ? s.axes[ABS_GAS] : s.axes[ABS_RZ];
    if (left.present) pad.bLeftTrigger = Trigger(left);
    if (right.present) pad.bRightTrigger = Trigger(right);
  }
  return pad;
}

}  // namespace vantrel::platform
