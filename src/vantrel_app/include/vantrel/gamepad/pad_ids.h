// The physical pads the gamepad emulation knows, by USB vendor and product id.
#pragma once

#include <cstdint>

namespace vantrel::hid_monitor {

inline constexpr uint16_t kXboxVendorId = 0x045E;
inline constexpr uint16_t kPlayStationVendorId = 0x054C;

// The DualSense family, whose reports have a layout of their own.
inline constexpr uint16_t kDualSenseProductId = 0x0CE6;
inline constexpr uint16_t kDualSenseEdgeProductId = 0x0DF2;
inline constexpr bool IsDualSense(uint16_t product_id) {
  return product_id == kDualSenseProductId || product_id == kDualSenseEdgeProductId;
}

enum PadType : int { kNotAPad = 0, kXboxPad = 1, kPlayStationPad = 2 };

// kXboxPad or kPlayStationPad for an id pair in the lists, else kNotAPad.
PadType PadTypeOf(uint16_t vendor_id, uint16_t product_id);

}  // namespace vantrel::hid_monitor
