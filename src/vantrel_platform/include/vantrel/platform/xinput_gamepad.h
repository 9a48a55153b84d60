// The common pad state of the gamepad emulation: XInput's 12-byte report, which is also the
// report the virtual Xbox 360 pad takes.
#pragma once

#include <cstdint>

namespace vantrel::platform {

struct XINPUT_GAMEPAD {
  uint16_t wButtons = 0;
  uint8_t bLeftTrigger = 0;
  uint8_t bRightTrigger = 0;
  int16_t sThumbLX = 0;
  int16_t sThumbLY = 0;
  int16_t sThumbRX = 0;
  int16_t sThumbRY = 0;

  friend bool operator==(const XINPUT_GAMEPAD&, const XINPUT_GAMEPAD&) = default;
};
static_assert(sizeof(XINPUT_GAMEPAD) == 12);

// XInput button bits.
inline constexpr uint16_t kXInputDpadUp = 0x0001;
inline constexpr uint16_t kXInputDpadDown = 0x0002;
inline constexpr uint16_t kXInputDpadLeft = 0x0004;
inline constexpr uint16_t kXInputDpadRight = 0x0008;
inline constexpr uint16_t kXInputStart = 0x0010;
inline constexpr uint16_t kXInputBack = 0x0020;
inline constexpr uint16_t kXInputLeftThumb = 0x0040;
inline constexpr uint16_t kXInputRightThumb = 0x0080;
inline constexpr uint16_t kXInputLeftShoulder = 0x0100;
inline constexpr uint16_t kXInputRightShoulder = 0x0200;
inline constexpr uint16_t kXInputGuide = 0x0400;
inline constexpr uint16_t kXInputA = 0x1000;
inline constexpr uint16_t kXInputB = 0x2000;
inline constexpr uint16_t kXInputX = 0x4000;
inline constexpr uint16_t kXInputY = 0x8000;

}  // namespace vantrel::platform
