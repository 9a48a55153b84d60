// Hostile raw HID reports of a PlayStation pad in each layout: a report that does not parse gives the resting
// state, and any state converts to an XInput pad within its ranges.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "vantrel/gamepad/playstation_pad.h"

using namespace vantrel::hid_monitor;
using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each report read in both layouts: as a DualShock 4 and as a DualSense.
  for (const uint16_t product : {uint16_t{0x05C4}, uint16_t{0x0CE6}}) {
    bool parsed = true;
    const PlayStationPadState state = ParsePlayStationReport(data, size, product, &parsed);
    if (!parsed) Require(state == PlayStationPadState{}, "a refused report gives the resting state");
    const auto pad = PlayStationToXInput(state);
    Require(pad.bLeftTrigger == state.l2 && pad.bRightTrigger == state.r2, "triggers pass unchanged");
  }
  return 0;
}
