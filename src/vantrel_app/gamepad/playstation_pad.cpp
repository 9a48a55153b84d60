#include "vantrel/gamepad/playstation_pad.h"

#include "vantrel/common/logger.h"

namespace vantrel::hid_monitor {
namespace {

// Offset of the first data byte by report id; 0 for an unknown id.
size_t DataOffset(uint8_t report_id) {
  switch (report_id) {
    case 0x01: return 1;
    case 0x11: return 3;
    case 0x31: return 2;
    default: return 0;
  }
}

uint8_t Bit(uint8_t byte, int bit) { return static_cast<uint8_t>((byte >> bit) & 1); }

int16_t StickAxis(uint8_t raw, bool invert) {
  const float v = (static_cast<float>(raw) - 128.0f) / 128.0f * 32767.0f;
  return static_cast<int16_t>(invert ? -v : v);
}

}  // namespace

PlayStationPadState ParsePlayStationReport(const uint8_t* report, size_t count, bool* parsed) {
  PlayStationPadState s;
  if (parsed != nullptr) *parsed = false;
  if (count < 10) {
    GetLogger()->info("Report too small to parse: {} bytes", count);
    return s;
  }
  const size_t o = DataOffset(report[0]);
  // The Bluetooth layouts reach past byte 9: a report too short for its layout is not read.
  if (o == 0 || count < o + 9) return s;
  s.leftStickX = report[o];
  s.leftStickY = report[o + 1];
  s.rightStickX = report[o + 2];
  s.rightStickY = report[o + 3];
  const uint8_t face = report[o + 4];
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
  const uint8_t shoulders = report[o + 5];
  s.l1 = Bit(shoulders, 0);
  s.r1 = Bit(shoulders, 1);
  s.share = Bit(shoulders, 4);
  s.options = Bit(shoulders, 5);
  s.l3 = Bit(shoulders, 6);
  s.r3 = Bit(shoulders, 7);
  s.ps = (report[0] == 0x31 && count >= 33) ? Bit(report[32], 0) : Bit(report[o + 6], 0);
  s.l2 = report[o + 7];
  s.r2 = report[o + 8];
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
    if (!pad->present || !pad->reader || pad->reportBuffer.empty()) continue;
    // Drains the queue and parses the newest report: the pad sends faster than one per cycle.
    const auto result = pad->reader->ReadNewest(pad->reportBuffer.data(), pad->reportBuffer.size());
    if (result.status == platform::HidReadStatus::kError) {
      pad->present = false;
      continue;
    }
    if (result.status != platform::HidReadStatus::kReport) continue;
    bool parsed = false;
    const auto state = ParsePlayStationReport(pad->reportBuffer.data(), result.count, &parsed);
    if (parsed) states.push_back(state);
  }
  return states;
}

std::vector<platform::XINPUT_GAMEPAD> ReadPlayStationPadsAsXInput(const PadMap& pads) {
  std::vector<platform::XINPUT_GAMEPAD> out;
  for (const auto& state : ReadPlayStationPads(pads)) out.push_back(PlayStationToXInput(state));
  return out;
}

}  // namespace vantrel::hid_monitor
