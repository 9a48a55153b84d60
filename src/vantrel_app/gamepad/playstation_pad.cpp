/*
 * Reads PlayStation controller input reports and turns them into XInput gamepad state. DataOffset
 * finds where the data starts for each report id, and Layout gives the byte offsets of the fields
 * for each product. ParsePlayStationReport fills a PlayStationPadState, and PlayStationToXInput
 * maps its buttons, triggers and sticks. ReadPlayStationPads polls every pad in a PadMap under the
 * pad's lock, parses the newest report, and marks a pad absent when its read fails.
 */
#include "vantrel/gamepad/playstation_pad.h"

#include "vantrel/common/logger.h"
#include "vantrel/gamepad/pad_ids.h"

namespace vantrel::hid_monitor {
namespace {

// Where the fields lie, from the first data byte.
struct Layout {
  size_t face;       // hat in the low four bits, then square, cross, circle, triangle
  size_t shoulders;  // L1, R1, -, -, share, options, L3, R3
  size_t ps;         // PS in bit 0
  size_t l2, r2;
  size_t length;     // bytes from the first data byte that the layout reads
};
// The DualShock 4 layout is face 4, shoulders 5, ps 6, l2 7, r2 8, and length 9 bytes. The
// DualSense layout puts the triggers at 4 and 5, the buttons at 7 to 9, and length at 10 bytes.
constexpr Layout kDualShock4{4, 5, 6, 7, 8, 9};
constexpr Layout kDualSense{7, 8, 9, 4, 5, 10};  // a sequence counter between triggers and buttons

// Offset of the first data byte by report id for the product; 0 for an id it does not send.
size_t DataOffset(uint8_t report_id, bool dual_sense) {
  switch (report_id) {
    // Report 0x11 starts its data at byte 3 on a DualShock 4, but returns 0 on a DualSense, so
    // that report is not read there.
    case 0x01: return 1;
    case 0x11: return dual_sense ? 0 : 3;
    case 0x31: return 2;
    default: return 0;
  }
}

uint8_t Bit(uint8_t byte, int bit) { return static_cast<uint8_t>((byte >> bit) & 1); }

int16_t StickAxis(uint8_t raw, bool invert) {
  // Raw values 0 to 255 are centred on 128. Raw 0 gives -32767, 128 gives 0, and 255 gives 32511
  // after truncation. Inverting the Y axes makes a low raw value, meaning stick up, positive.
  const float v = (static_cast<float>(raw) - 128.0f) / 128.0f * 32767.0f;
  return static_cast<int16_t>(invert ? -v : v);
}

}  // namespace

PlayStationPadState ParsePlayStationReport(const uint8_t* report, size_t count, uint16_t product_id, bool* parsed,
                                           LogRateLimiter* limiter) {
  PlayStationPadState s;
  if (parsed != nullptr) *parsed = false;
  // A report under 10 bytes is logged at info level, through the limiter when one is given.
  if (count < 10) {
    const std::string text = fmt::format("Report too small to parse: {} bytes", count);
    if (limiter != nullptr) {
      LogLimited(*limiter, spdlog::level::info, text, "Report too small to parse");
    } else {
      GetLogger()->log(spdlog::level::info, text);
    }
    return s;
  }
  const bool dual_sense = IsDualSense(product_id);
  const Layout& at = dual_sense ? kDualSense : kDualShock4;
  const size_t o = DataOffset(report[0], dual_sense);
  // The Bluetooth layouts reach past byte 9: a report too short for its layout is not read.
  if (o == 0 || count < o + at.length) return s;
  s.leftStickX = report[o];
  s.leftStickY = report[o + 1];
  s.rightStickX = report[o + 2];
  s.rightStickY = report[o + 3];
  const uint8_t face = report[o + at.face];
  // The hat values 0 to 7 go clockwise from up. Any other value, such as the neutral 8, sets no
  // direction.
  switch (face & 0x0F) {
    case 0: s.dpadUp = 1; break;
    case 1: s.dpadUp = s.dpadRight = 1; break;
    case 2: s.dpadRight = 1; break;
    case 3: s.dpadDown = s.dpadRight = 1; break;
    case 4: s.dpadDown = 1; break;
    case 5: s.dpadDown = s.dpadLeft = 1; break;
    case 6: s.dpadLeft = 1; break;
    case 7: s.dpadUp = s.dpadLeft = 1; break;
    default: break;
  }
  s.square = Bit(face, 4);
  s.cross = Bit(face, 5);
  s.circle = Bit(face, 6);
  s.triangle = Bit(face, 7);
  const uint8_t shoulders = report[o + at.shoulders];
  s.l1 = Bit(shoulders, 0);
  s.r1 = Bit(shoulders, 1);
  s.share = Bit(shoulders, 4);
  s.options = Bit(shoulders, 5);
  s.l3 = Bit(shoulders, 6);
  s.r3 = Bit(shoulders, 7);
  // A DualShock 4 report 0x31 of at least 33 bytes takes PS from byte 32. Otherwise PS comes from
  // the layout's ps byte.
  const bool ps_far = !dual_sense && report[0] == 0x31 && count >= 33;
  s.ps = ps_far ? Bit(report[32], 0) : Bit(report[o + at.ps], 0);
  s.l2 = report[o + at.l2];
  s.r2 = report[o + at.r2];
  if (parsed != nullptr) *parsed = true;
  return s;
}

platform::XINPUT_GAMEPAD PlayStationToXInput(const PlayStationPadState& s) {
  platform::XINPUT_GAMEPAD pad;
  const struct {
    uint8_t held;
    uint16_t bit;
  } buttons[] = {{s.dpadUp, platform::kXInputDpadUp},
                 {s.dpadDown, platform::kXInputDpadDown},
                 {s.dpadLeft, platform::kXInputDpadLeft},
                 {s.dpadRight, platform::kXInputDpadRight},
                 {s.options, platform::kXInputStart},
                 {s.share, platform::kXInputBack},
                 {s.l3, platform::kXInputLeftThumb},
                 {s.r3, platform::kXInputRightThumb},
                 {s.l1, platform::kXInputLeftShoulder},
                 {s.r1, platform::kXInputRightShoulder},
                 {s.ps, platform::kXInputGuide},
                 {s.cross, platform::kXInputA},
                 {s.circle, platform::kXInputB},
                 {s.square, platform::kXInputX},
                 {s.triangle, platform::kXInputY}};
  for (const auto& b : buttons) {
    // Each held button ORs its XInput bit into wButtons.
    if (b.held != 0) pad.wButtons |= b.bit;
  }
  pad.bLeftTrigger = s.l2;
  pad.bRightTrigger = s.r2;
  pad.sThumbLX = StickAxis(s.leftStickX, false);
  pad.sThumbLY = StickAxis(s.leftStickY, true);
  pad.sThumbRX = StickAxis(s.rightStickX, false);
  pad.sThumbRY = StickAxis(s.rightStickY, true);
  return pad;
}

std::vector<PlayStationPadState> ReadPlayStationPads(const PadMap& pads) {
  std::vector<PlayStationPadState> states;
  for (const auto& [path, pad] : pads) {
    std::lock_guard lock(pad->lock);
    // Pads that are absent, have no reader, or have no buffer are skipped.
    if (!pad->present || !pad->reader || pad->reportBuffer.empty()) continue;
    // Drains the queue and parses the newest report: the pad sends faster than one per cycle.
    const auto result = pad->reader->ReadNewest(pad->reportBuffer.data(), pad->reportBuffer.size());
    // A read error marks the pad absent, so later cycles skip it. Any other status that isn't a
    // report just skips this cycle.
    if (result.status == platform::HidReadStatus::kError) {
      pad->present = false;
      continue;
    }
    if (result.status != platform::HidReadStatus::kReport) continue;
    bool parsed = false;
    const auto state =
        ParsePlayStationReport(pad->reportBuffer.data(), result.count, pad->productId, &parsed, &pad->shortReportLog);
    // Only parsed reports are kept. The order follows PadMap iteration, and a pad with nothing to
    // read leaves no gap, so an index does not identify a pad.
    if (parsed) states.push_back(state);
  }
  return states;
}

std::vector<platform::XINPUT_GAMEPAD> ReadPlayStationPadsAsXInput(const PadMap& pads) {
  std::vector<platform::XINPUT_GAMEPAD> out;
  // There is one XInput gamepad per parsed state, in the same order.
  for (const auto& state : ReadPlayStationPads(pads)) out.push_back(PlayStationToXInput(state));
  return out;
}

}  // namespace vantrel::hid_monitor
