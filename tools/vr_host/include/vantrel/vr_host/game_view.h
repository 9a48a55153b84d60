// What a game would finally see in the stand-in host: the newest value of every input component
// and the newest pose of every device, as the host's interface functions received them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vantrel_driver/openvr/driver_types.h"

namespace vantrel::vr_host {

struct InputValue {
  bool is_scalar = false;
  bool boolean = false;
  float scalar = 0.0f;
  double time_offset = 0.0;
  uint64_t updates = 0;  // number of updates seen for this input
  std::chrono::steady_clock::time_point when{};     // of the newest update
  std::chrono::steady_clock::time_point changed{};  // of the newest update that changed the value
};

struct PoseRecord {
  vr::DriverPose_t pose{};
  uint64_t updates = 0;
  std::chrono::steady_clock::time_point when{};
};

// Thread-safe; every record wakes the waiters.
class GameView {
 public:
  using InputKey = std::pair<std::string, std::string>;  // device serial, component path

  void RecordInput(const std::string& serial, const std::string& path, const InputValue& value);
  void RecordPose(uint32_t device_index, const vr::DriverPose_t& pose);

  std::optional<InputValue> Input(const std::string& serial, const std::string& path) const;
  std::optional<PoseRecord> Pose(uint32_t device_index) const;
  std::map<InputKey, InputValue> Inputs() const;

  // Waits until `pred` holds for the input (it is not called while the input is unseen) or the
  // time-out passes. Returns whether it held.
  bool WaitForInput(const std::string& serial, const std::string& path,
                    const std::function<bool(const InputValue&)>& pred, std::chrono::nanoseconds timeout) const;
  bool WaitForPose(uint32_t device_index, const std::function<bool(const PoseRecord&)>& pred,
                   std::chrono::nanoseconds timeout) const;

 private:
  // mutex_ guards inputs_ and poses_.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<InputKey, InputValue> inputs_;
  std::map<uint32_t, PoseRecord> poses_;
};

}  // namespace vantrel::vr_host
