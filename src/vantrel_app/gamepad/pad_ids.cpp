/*
 * Classifies a vendor and product id pair as an Xbox-style pad, a PlayStation pad, or not a pad,
 * by searching fixed product lists.
 */
#include "vantrel/gamepad/pad_ids.h"

#include <algorithm>
#include <array>

namespace vantrel::hid_monitor {
namespace {

constexpr std::array<uint16_t, 14> kXboxProducts{0x028E, 0x028F, 0x02A1, 0x02D1, 0x02DD, 0x02E3, 0x02EA,
                                                 0x02FF, 0x0719, 0x0B00, 0x0B12, 0x0B13, 0x0B20, 0x0B22};
constexpr std::array<uint16_t, 5> kPlayStationProducts{0x05C4, 0x09CC, 0x0BA0, kDualSenseProductId,
                                                        kDualSenseEdgeProductId};

}  // namespace

PadType PadTypeOf(uint16_t vendor_id, uint16_t product_id) {
  const auto listed = [product_id](const auto& list) {
    return std::find(list.begin(), list.end(), product_id) != list.end();
  };
  // The vendor and the product must both match. A listed product id under a different vendor is
  // kNotAPad.
  if (vendor_id == kXboxVendorId && listed(kXboxProducts)) return kXboxPad;
  if (vendor_id == kPlayStationVendorId && listed(kPlayStationProducts)) return kPlayStationPad;
  return kNotAPad;
}

}  // namespace vantrel::hid_monitor
