// The physical pads the gamepad emulation knows, by USB vendor and product id.
#pragma once

#include <cstdint>

namespace vantrel::hid_monitor {

inline constexpr uint16_t kXboxVendorId = 0x045E;
inline constexpr uint16_t kPlayStationVendorId = 0x054C;

enum PadType : int { kNotAPad = 0, kXboxPad = 1, kPlayStationPad = 2 };

// kXboxPad or kPlayStationPad for an id pair in the lists, else kNotAPad.
PadType PadTypeOf(uint16_t vendor_id, uint16_t product_id);

}  // namespace vantrel::hid_monitor
