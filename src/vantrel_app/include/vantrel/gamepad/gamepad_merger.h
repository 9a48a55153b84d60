// GamepadMerger: the sensor's joystick on the virtual pad's left stick, merged with the user's
// physical pads (four XInput user slots and the PlayStation pads), sent every cycle; it skips
// the slot that shows the virtual pad itself and any slot carrying the marker, and detects the
// reset combination. Lock order: merger, then target.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vantrel/gamepad/vigem_x360_target.h"
#include "vantrel/gamepad/xinput_source.h"

namespace vantrel::data_frame {
struct JoystickFrame;
}

namespace vantrel::virtual_gamepad_interface {

inline constexpr size_t kNoSlot = 4;

int16_t ScaleAxis(float v);
XINPUT_GAMEPAD MergePad(const XINPUT_GAMEPAD& first, const XINPUT_GAMEPAD& second, bool direction_mode);
// (LX & 0xFF) << 16 | (RX & 0xFF) << 8 | (RY & 0xFF) is 0x4A19E3 or 0x4A19E4.
bool CarriesMarker(const XINPUT_GAMEPAD& state);

class GamepadMerger {
 public:
  GamepadMerger(XInputSource& xinput, std::shared_ptr<platform::VirtualPadBus> bus)
      : xinput_(xinput), target_(std::move(bus)) {}
  ~GamepadMerger();

  void Connect();
  void Disconnect();
  void SetMergeAll(bool on);
  void SetEnabled(bool on);
  void SetMovementMode(int mode, bool suppressForward);
  bool IsBusAvailable() { return target_.IsBusAvailable(); }
  // Returns whether a physical pad holds the reset combination.
  bool Update(const data_frame::JoystickFrame& frame, uint16_t buttons, const std::vector<XINPUT_GAMEPAD>& playstation);

  bool IsTargetConnected() const { return target_.IsConnected(); }

 private:
  bool PollXInputUser(size_t user, XINPUT_GAMEPAD& out) { return xinput_.GetState(static_cast<int>(user), out); }
  XINPUT_GAMEPAD BuildReport(const XINPUT_GAMEPAD& app);  // lock held

  XInputSource& xinput_;
  std::mutex mutex_;  // guards the fields below (the target has its own lock)
  bool enabled_ = false;
  bool report_sent_ = false;
  XINPUT_GAMEPAD last_report_;
  // Written without the lock by SetMovementMode, read by Update: both on the client thread.
  std::atomic<int> movement_mode_{1};
  std::atomic<bool> suppress_forward_{false};
  bool merge_all_ = false;
  std::array<bool, 4> present_{};
  std::array<XINPUT_GAMEPAD, 4> user_states_{};
  std::vector<XINPUT_GAMEPAD> playstation_states_;
  static constexpr std::array<size_t, 4> kUserSlots{0, 1, 2, 3};
  size_t own_slot_ = kNoSlot;
  size_t marked_slot_ = kNoSlot;
  ViGEmX360Target target_;
};

}  // namespace vantrel::virtual_gamepad_interface
