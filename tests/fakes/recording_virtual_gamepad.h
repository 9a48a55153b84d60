// A VirtualGamepadInterface that records every call and answers from settable fields.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vantrel/app/virtual_gamepad_interface.h"
#include "vantrel/common/data_frame.h"

namespace vantrel::test_fakes {

// Each call other than the two presence probes takes mutex_ and appends either a call name to
// calls_ or an UpdateCall to updates_, then returns the answer field that matches it.
class RecordingVirtualGamepad : public virtual_gamepad_interface::VirtualGamepadInterface {
 public:
  // One Update call, with the frame's x, y, sprint, touch and value flattened next to the other
  // three arguments, in the order Update's brace initializer fills them.
  struct UpdateCall {
    float x = 0, y = 0;
    bool sprint = false, touch = false;
    float value = 0;
    uint16_t buttons = 0;
    int movementMode = 0;
    bool suppressForward = false;
  };

  // Answers.
  bool hidHideInstalled = true;
  bool viGEmBusInstalled = true;
  bool hideResult = false;       // SetHideDevices
  bool reconnectResult = false;  // NeedsDeviceReconnect
  bool resetResult = false;      // Update

  void Start() override { Record("Start"); }
  void Stop() override { Record("Stop"); }
  // The argument is recorded as text so that tests can compare Calls() with literal strings such
  // as "SetHideDevices(true)".
  bool SetHideDevices(bool hide) override {
    Record(hide ? "SetHideDevices(true)" : "SetHideDevices(false)");
    return hideResult;
  }
  void SetMergeDevices(bool merge) override {
    Record(merge ? "SetMergeDevices(true)" : "SetMergeDevices(false)");
  }
  bool NeedsDeviceReconnect() override {
    Record("NeedsDeviceReconnect");
    return reconnectResult;
  }
  // The presence probes neither lock nor record anything, so they never show up in Calls().
  bool IsHidHideInstalled() override { return hidHideInstalled; }
  bool IsViGEmBusInstalled() override { return viGEmBusInstalled; }
  bool Update(const data_frame::JoystickFrame& frame, uint16_t buttons, int movementMode,
              bool suppressForward) override {
    std::lock_guard lock(mutex_);
    updates_.push_back({frame.x, frame.y, frame.sprint, frame.touch, frame.value, buttons,
                        movementMode, suppressForward});
    return resetResult;
  }

  // Every call but Update and the two presence probes, in order.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Returns a copy taken under the lock, so a test can read it while other threads keep calling
  // Update.
  std::vector<UpdateCall> Updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  // Both logs are emptied under one lock, so a reader never sees one log cleared and the other
  // not.
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    updates_.clear();
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;  // guards calls_, updates_
  std::vector<std::string> calls_;
  std::vector<UpdateCall> updates_;
};

}  // namespace vantrel::test_fakes
