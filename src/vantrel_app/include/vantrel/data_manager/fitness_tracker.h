// FitnessTracker: turns the shaft's revolutions into active time, distance, speed and calories,
// pausing on its own while the belt stands still. Every operation takes the tracker's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "vantrel/data_manager/activity_log.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {

enum class FitnessTrackerState : int32_t { Waiting = 0, Ready = 1, Tracking = 2, Paused = 3, Ending = 4 };

std::string_view FitnessTrackerStateName(FitnessTrackerState state);

// Millisecond clocks; tests hand in their own.
struct FitnessClocks {
  std::function<int64_t()> steady_ms;    // monotonic
  std::function<uint64_t()> system_ms;   // since 1970-01-01 UTC
  static FitnessClocks Default();
};

class FitnessTracker {
 public:
  explicit FitnessTracker(FitnessClocks clocks = FitnessClocks::Default());

  // Ready -> Tracking with `rotations`, the count now, as the baseline; any other state logs
  // and changes nothing.
  void Start(float rotations);
  // One step with the revolutions since the driver connected.
  void Update(float rotations);
  // Any state but Waiting -> Ready with the session's figures cleared.
  void ResetSession();
  FitnessSessionData GetSessionData() const;
  FitnessTrackerState GetState() const;

  // Tracking or Paused -> Ending; Ending -> Tracking, counting on from now and `rotations`.
  void End();
  void Continue(float rotations);

  bool GetAutoPause() const;
  void SetAutoPause(bool on);
  // The sensor's active profile (stored in metric units; a value that is not finite as 0);
  // Waiting -> Ready. No figure of a session is ever a number that is not finite.
  void SetProfile(const QV_API::ProfileData& profile);

 private:
  const FitnessClocks clocks_;
  mutable std::mutex mutex_;
  FitnessTrackerState state_ = FitnessTrackerState::Waiting;
  uint64_t start_time_ = 0;
  uint64_t duration_ = 0;
  float distance_ = 0;
  float speed_ = 0;
  float average_speed_ = 0;
  float calories_ = 0;
  float calories_per_second_ = 0;
  bool auto_pause_ = true;
  int64_t last_tick_ = 0;
  float last_rotations_ = 0;
  QV_API::ProfileData profile_{};
};

}  // namespace vantrel::data_manager
