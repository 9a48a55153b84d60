// The Xbox 360 pad's keys as Linux's own Xbox drivers report them, with their XInput bits: what
// the virtual pad declares and sends, and what a physical pad's event node is read as.
#pragma once

#include <linux/input-event-codes.h>

#include <cstdint>

#include "vantrel/platform/xinput_gamepad.h"

namespace vantrel::platform {

struct X360Key {
  uint16_t code;
  uint16_t bit;
};

inline constexpr X360Key kX360Keys[] = {
    {BTN_A, kXInputA},
    {BTN_B, kXInputB},
    {BTN_X, kXInputX},
    {BTN_Y, kXInputY},
    {BTN_TL, kXInputLeftShoulder},
    {BTN_TR, kXInputRightShoulder},
    {BTN_SELECT, kXInputBack},
    {BTN_START, kXInputStart},
    {BTN_MODE, kXInputGuide},
    {BTN_THUMBL, kXInputLeftThumb},
    {BTN_THUMBR, kXInputRightThumb},
};

}  // namespace vantrel::platform
