/*
 * Merges the application's stick and button input with physical XInput users and PlayStation pads
 * into one report for a virtual pad. Update, under mutex_, polls each user slot while merge_all_
 * is set. It notes which slots are present, which slot carries the marker and which equals the
 * last report sent, taking that one as the virtual pad seen back. BuildReport then merges the rest
 * onto the app input, and the result is sent. SetEnabled connects or disconnects the target and
 * forgets presence, the own slot and the sent report.
 */
#include "vantrel/gamepad/gamepad_merger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vantrel/common/data_frame.h"

namespace vantrel::virtual_gamepad_interface {
namespace {

// The value of larger magnitude; the first on a tie. Magnitudes in int, so -32768 is fine.
int16_t Larger(int16_t first, int16_t second) { return std::abs(int{second}) > std::abs(int{first}) ? second : first; }

// Truncates toward zero after clamping, so 2500.9 gives 2500 and -2500.9 gives -2500.
int16_t ClampTruncate(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

// Steps an axis one away from zero: 0 becomes 1 and -500 becomes -501. A value built by Larger is
// at least as large in magnitude as every merged slot's, so after the step no merged slot holds
// it. No physical pad can then equal the report and be taken for the own slot. At the ends, 32767
// becomes 32766, or 32765 if a merged slot holds 32766.
int16_t Nudge(int16_t v, const std::array<bool, 4>& merged, const std::array<XINPUT_GAMEPAD, 4>& states,
              int16_t XINPUT_GAMEPAD::*axis) {
  if (v == 0) return 1;
  if (v > 0 && v < 32767) return static_cast<int16_t>(v + 1);
  if (v < 0 && v > -32768) return static_cast<int16_t>(v - 1);
  // At an end of the range: one step inwards, then on while a merged slot shows exactly that.
  const int step = v == 32767 ? -1 : 1;
  const auto held = [&](int16_t value) {
    for (size_t i = 0; i < merged.size(); ++i) {
      if (merged[i] && states[i].*axis == value) return true;
    }
    return false;
  };
  do {
    v = static_cast<int16_t>(v + step);
  } while (held(v));
  return v;
}

}  // namespace

// Each sign has its own scale: 1 gives 32767, -1 gives -32768 and 0.5 gives lround(16383.5) =
// 16384.
int16_t ScaleAxis(float v) {
  // NaN clamps to 0.
  const double c = std::isnan(v) ? 0.0 : std::clamp(static_cast<double>(v), -1.0, 1.0);
  return static_cast<int16_t>(std::lround(c >= 0 ? c * 32767.0 : c * 32768.0));
}

// In direction mode, first's left stick gives a speed (its length, capped at 32767) and a sign
// (that of its Y), and these scale second's stick. With first at (3000, 4000) and second's Y at
// -16384, the result is -16384·5000/32767 ≈ -2500.08, truncated to -2500. A first Y of 0 zeroes
// both axes.
XINPUT_GAMEPAD MergePad(const XINPUT_GAMEPAD& first, const XINPUT_GAMEPAD& second, bool direction_mode) {
  XINPUT_GAMEPAD r;
  r.wButtons = first.wButtons | second.wButtons;
  r.bLeftTrigger = std::max(first.bLeftTrigger, second.bLeftTrigger);
  r.bRightTrigger = std::max(first.bRightTrigger, second.bRightTrigger);
  r.sThumbRX = Larger(first.sThumbRX, second.sThumbRX);
  r.sThumbRY = Larger(first.sThumbRY, second.sThumbRY);
  if (!direction_mode) {
    r.sThumbLX = Larger(first.sThumbLX, second.sThumbLX);
    r.sThumbLY = Larger(first.sThumbLY, second.sThumbLY);
  } else {
    const double sign = first.sThumbLY > 0 ? 1.0 : (first.sThumbLY < 0 ? -1.0 : 0.0);
    const double speed = std::min(std::hypot(static_cast<double>(first.sThumbLX), static_cast<double>(first.sThumbLY)), 32767.0);
    // r = speed x sign / 32767, applied as one quotient so whole products stay exact.
    r.sThumbLX = ClampTruncate(second.sThumbLX * speed * sign / 32767.0);
    r.sThumbLY = ClampTruncate(second.sThumbLY * speed * sign / 32767.0);
  }
  return r;
}

// Matches the low bytes of three axes against two fixed values; Update leaves a matching slot out
// of the merge.
bool CarriesMarker(const XINPUT_GAMEPAD& s) {
  const uint32_t marker = (static_cast<uint32_t>(s.sThumbLX & 0xFF) << 16) |
                          (static_cast<uint32_t>(s.sThumbRX & 0xFF) << 8) | static_cast<uint32_t>(s.sThumbRY & 0xFF);
  return marker == 0x4A19E3 || marker == 0x4A19E4;
}

GamepadMerger::~GamepadMerger() {
  std::lock_guard lock(mutex_);
  target_.Disconnect();
}

void GamepadMerger::Connect() {
  std::lock_guard lock(mutex_);
  if (enabled_) target_.Connect();
}

void GamepadMerger::Disconnect() {
  std::lock_guard lock(mutex_);
  target_.Disconnect();
}

void GamepadMerger::SetMergeAll(bool on) {
  std::lock_guard lock(mutex_);
  merge_all_ = on;
}

void GamepadMerger::SetEnabled(bool on) {
  std::lock_guard lock(mutex_);
  if (on == enabled_) return;
  enabled_ = on;
  if (on) {
    target_.Connect();
  } else {
    target_.Disconnect();
  }
  // Clearing these keeps a report sent before the toggle from marking a slot as the own slot.
  present_.fill(false);
  own_slot_ = kNoSlot;
  report_sent_ = false;
}

void GamepadMerger::SetMovementMode(int mode, bool suppressForward) {
  movement_mode_ = mode;
  suppress_forward_ = suppressForward;
}

// Called from Update under mutex_. A slot joins only when merge_all_ is set and the slot is
// present, not own and not marked. App goes first in the final merge, so in direction mode the app
// stick sets speed and sign while the merged stick sets direction.
XINPUT_GAMEPAD GamepadMerger::BuildReport(const XINPUT_GAMEPAD& app) {
  XINPUT_GAMEPAD merged;
  std::array<bool, 4> merged_slots{};
  for (size_t i : kUserSlots) {
    if (i == own_slot_ || i == marked_slot_ || !present_[i] || !merge_all_) continue;
    merged = MergePad(merged, user_states_[i], false);
    merged_slots[i] = true;
  }
  for (const auto& state : playstation_states_) merged = MergePad(merged, state, false);
  bool direction = false;
  // Otherwise suppress_forward_ drops the merged Y, which leaves the app's Y alone in the report.
  if (movement_mode_ == 2) {
    direction = true;
  } else if (suppress_forward_) {
    merged.sThumbLY = 0;
  }
  XINPUT_GAMEPAD report = MergePad(app, merged, direction);
  report.sThumbLX = Nudge(report.sThumbLX, merged_slots, user_states_, &XINPUT_GAMEPAD::sThumbLX);
  report.sThumbLY = Nudge(report.sThumbLY, merged_slots, user_states_, &XINPUT_GAMEPAD::sThumbLY);
  report.sThumbRX = Nudge(report.sThumbRX, merged_slots, user_states_, &XINPUT_GAMEPAD::sThumbRX);
  report.sThumbRY = Nudge(report.sThumbRY, merged_slots, user_states_, &XINPUT_GAMEPAD::sThumbRY);
  return report;
}

// Returns true when, in movement mode 1, an unmarked, non-own slot holds both triggers above 200
// and both bits of 0x00C0. Without merge_all_, no slot is polled and present_ keeps its old
// values.
bool GamepadMerger::Update(const data_frame::JoystickFrame& frame, uint16_t buttons,
                           const std::vector<XINPUT_GAMEPAD>& playstation) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return false;
  playstation_states_ = playstation;
  own_slot_ = kNoSlot;
  marked_slot_ = kNoSlot;
  bool reset = false;
  for (size_t i : kUserSlots) {
    if (!merge_all_) break;
    XINPUT_GAMEPAD state;
    if (!PollXInputUser(i, state)) {
      present_[i] = false;
      continue;
    }
    present_[i] = true;
    user_states_[i] = state;
    if (CarriesMarker(state)) marked_slot_ = i;
    // report_sent_ and IsConnected keep a never-sent or disconnected report from matching.
    if (report_sent_ && target_.IsConnected() && state == last_report_) own_slot_ = i;
    if (movement_mode_ == 1 && i != marked_slot_ && i != own_slot_ && state.bLeftTrigger > 200 &&
        state.bRightTrigger > 200 && (state.wButtons & 0x00C0) == 0x00C0) {
      reset = true;
    }
  }
  XINPUT_GAMEPAD app;
  app.wButtons = buttons;
  app.sThumbLX = ScaleAxis(frame.x);
  app.sThumbLY = ScaleAxis(frame.y);
  const XINPUT_GAMEPAD report = BuildReport(app);
  target_.SendReport(report);
  last_report_ = report;
  report_sent_ = true;
  return reset;
}

}  // namespace vantrel::virtual_gamepad_interface
