// PlayStation pads (DualShock 4, DualSense) read from their raw HID reports and converted into
// XInput's form, one state per pad per client-thread cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/common/logger.h"
#include "vantrel/gamepad/hid_device_monitor.h"
#include "vantrel/platform/xinput_gamepad.h"

namespace vantrel::hid_monitor {

struct PlayStationPadState {
  uint8_t leftStickX = 0, leftStickY = 0, rightStickX = 0, rightStickY = 0;
  uint8_t l2 = 0, r2 = 0;
  uint8_t cross = 0, circle = 0, square = 0, triangle = 0;
  uint8_t dpadUp = 0, dpadDown = 0, dpadLeft = 0, dpadRight = 0;
  uint8_t l1 = 0, r1 = 0, l3 = 0, r3 = 0;
  uint8_t ps = 0;
  uint8_t share = 0, options = 0;
  friend bool operator==(const PlayStationPadState&, const PlayStationPadState&) = default;
};

// One state per pad whose newest queued report parses; a pad whose reader fails is no longer
// present. Never waits.
std::vector<PlayStationPadState> ReadPlayStationPads(const PadMap& pads);
// The layout follows the product: a DualSense (054C:0CE6, 054C:0DF2) has its triggers before
// its buttons (report 0x01 over USB, 0x31 over Bluetooth one byte later), the DualShock 4
// family (every other id) its buttons first (0x01, 0x11, 0x31). Too few bytes for the layout
// give the all-zero state with `parsed` false; below 10 bytes "Report too small to parse: {}
// bytes" is logged, through `limiter` when given.
PlayStationPadState ParsePlayStationReport(const uint8_t* report, size_t count, uint16_t product_id,
                                           bool* parsed = nullptr, LogRateLimiter* limiter = nullptr);
platform::XINPUT_GAMEPAD PlayStationToXInput(const PlayStationPadState& state);
std::vector<platform::XINPUT_GAMEPAD> ReadPlayStationPadsAsXInput(const PadMap& pads);

}  // namespace vantrel::hid_monitor
