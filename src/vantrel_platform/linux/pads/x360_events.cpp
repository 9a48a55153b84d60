// The report of the virtual Xbox 360 pad as the events Linux's own Xbox 360 driver would send:
// keys, the d-pad as a hat, triggers on Z/RZ, sticks on X/Y/RX/RY with Y inverted (~value).
#include <linux/input-event-codes.h>

#include "vantrel/platform/virtual_pad.h"
#include "x360_keys.h"

namespace vantrel::platform {
namespace {

// The d-pad bits leave the key set because they go out as the hat axes.
constexpr uint16_t kDpadBits = kXInputDpadUp | kXInputDpadDown | kXInputDpadLeft | kXInputDpadRight;

int32_t Bit(uint16_t buttons, uint16_t bit) { return (buttons & bit) != 0 ? 1 : 0; }

}  // namespace

X360EventState X360StateOf(const XINPUT_GAMEPAD& report) {
  X360EventState s;
  s.x = report.sThumbLX;
  // ~v is -v-1, which maps -32768..32767 onto 32767..-32768 with no overflow: 32767 gives -32768
  // and 0 gives -1.
  s.y = ~static_cast<int32_t>(report.sThumbLY);
  s.rx = report.sThumbRX;
  s.ry = ~static_cast<int32_t>(report.sThumbRY);
  s.z = report.bLeftTrigger;
  s.rz = report.bRightTrigger;
  // Each hat axis is one bit minus the other, so right alone gives 1, left alone -1, and both or
  // neither 0.
  s.hat_x = Bit(report.wButtons, kXInputDpadRight) - Bit(report.wButtons, kXInputDpadLeft);
  s.hat_y = Bit(report.wButtons, kXInputDpadDown) - Bit(report.wButtons, kXInputDpadUp);
  s.buttons = static_cast<uint16_t>(report.wButtons & ~kDpadBits);
  return s;
}

// Only values that differ from `last` produce events, keys before axes; SYN_REPORT is added only
// if something changed, so an unchanged state gives an empty list.
std::vector<PadEvent> X360Events(const X360EventState& last, const X360EventState& next) {
  std::vector<PadEvent> events;
  for (const auto& key : kX360Keys) {
    const int32_t value = Bit(next.buttons, key.bit);
    if (value != Bit(last.buttons, key.bit)) events.push_back({EV_KEY, key.code, value});
  }
  const struct {
    uint16_t code;
    int32_t before, after;
  } axes[] = {{ABS_X, last.x, next.x},     {ABS_Y, last.y, next.y},
              {ABS_Z, last.z, next.z},     {ABS_RX, last.rx, next.rx},
              {ABS_RY, last.ry, next.ry},  {ABS_RZ, last.rz, next.rz},
              {ABS_HAT0X, last.hat_x, next.hat_x}, {ABS_HAT0Y, last.hat_y, next.hat_y}};
  for (const auto& axis : axes) {
    if (axis.after != axis.before) events.push_back({EV_ABS, axis.code, axis.after});
  }
  if (!events.empty()) events.push_back({EV_SYN, SYN_REPORT, 0});
  return events;
}

}  // namespace vantrel::platform
