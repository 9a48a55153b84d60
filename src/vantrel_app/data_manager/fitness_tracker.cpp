// Fitness tracker: active time, distance, speed and calories from the shaft's revolutions.
#include "vantrel/data_manager/fitness_tracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "vantrel/common/logger.h"

namespace vantrel::data_manager {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kMovingThreshold = 1e-6f;
// Walking below 3.7 mph, running above 5 mph (metres per minute), blended between.
constexpr float kWalkLimit = 99.24288f;
constexpr float kRunLimit = 134.112f;
constexpr float kBlendSpan = 34.869118f;

}  // namespace

std::string_view FitnessTrackerStateName(FitnessTrackerState state) {
  switch (state) {
    case FitnessTrackerState::Waiting: return "Waiting";
    case FitnessTrackerState::Ready: return "Ready";
    case FitnessTrackerState::Tracking: return "Tracking";
    case FitnessTrackerState::Paused: return "Paused";
    case FitnessTrackerState::Ending: return "Ending";
  }
  return "Unknown";
}

FitnessClocks FitnessClocks::Default() {
  using namespace std::chrono;
  return {[] { return static_cast<int64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()); },
          [] { return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()); }};
}

FitnessTracker::FitnessTracker(FitnessClocks clocks) : clocks_(std::move(clocks)) {}

void FitnessTracker::Start(float rotations) {
  std::lock_guard lock(mutex_);
  if (state_ != FitnessTrackerState::Ready) {
    GetLogger()->info("Tried to start fitness tracking from state {}", FitnessTrackerStateName(state_));
    return;
  }
  start_time_ = clocks_.system_ms();
  last_tick_ = clocks_.steady_ms();
  last_rotations_ = rotations;  // walking before the start is not this session's
  state_ = FitnessTrackerState::Tracking;
}

void FitnessTracker::Update(float rotations) {
  std::lock_guard lock(mutex_);
  if (state_ != FitnessTrackerState::Tracking && state_ != FitnessTrackerState::Paused) {
    speed_ = 0;
    return;
  }
  const int64_t now = clocks_.steady_ms();
  const float dt = std::max(0.0f, static_cast<float>(now - last_tick_) * 0.001f);
  if (dt < 1.0f) return;
  // A count that fell restarted with a new link: it is the new baseline, not a step back.
  const float diff = std::max(0.0f, rotations - last_rotations_);
  bool count = true;
  if (state_ == FitnessTrackerState::Paused) {
    if (diff > kMovingThreshold || !auto_pause_) {
      state_ = FitnessTrackerState::Tracking;
    } else {
      speed_ = 0;
      count = false;
    }
  } else if (auto_pause_ && diff < kMovingThreshold) {
    state_ = FitnessTrackerState::Paused;
    speed_ = 0;
    count = false;
  }
  if (count) {
    // A step whose distance is not a finite number (a shaft too large for a float, a count
    // that jumped) counts its time and no distance.
    float d = profile_.shaftdiameter * kPi * 0.01f * diff;
    if (!std::isfinite(d) || !std::isfinite(distance_ + d)) d = 0;
    duration_ = static_cast<uint64_t>(static_cast<float>(duration_) + dt);
    speed_ = d / dt;
    distance_ += d;
    average_speed_ = distance_ / static_cast<float>(duration_);
    const float minutes = static_cast<float>(duration_) / 60.0f;
    if (minutes < 1e-6f) {
      calories_ = 0;
    } else {
      const float v = distance_ / minutes;
      const float grade = profile_.incline * 0.01f;
      const float walk = 0.1f * v + 1.8f * v * grade;
      const float run = 0.2f * v + 0.9f * v * grade;
      float vo2 = 0;
      if (v <= kWalkLimit) {
        vo2 = walk;
      } else if (v >= kRunLimit) {
        vo2 = run;
      } else {
        vo2 = walk + (v - kWalkLimit) / kBlendSpan * (run - walk);
      }
      calories_ = vo2 * 1.1f * (profile_.weight / 1000.0f) * 5.0f * minutes;
      if (!std::isfinite(calories_)) calories_ = 0;
    }
    calories_per_second_ = calories_ / static_cast<float>(duration_);
  }
  last_rotations_ = rotations;
  last_tick_ = now;
}

void FitnessTracker::ResetSession() {
  std::lock_guard lock(mutex_);
  if (state_ == FitnessTrackerState::Waiting) return;
  state_ = FitnessTrackerState::Ready;
  start_time_ = 0;
  duration_ = 0;
  distance_ = speed_ = average_speed_ = calories_ = calories_per_second_ = 0;
}

FitnessSessionData FitnessTracker::GetSessionData() const {
  std::lock_guard lock(mutex_);
  FitnessSessionData data;
  data.start_time = start_time_;
  data.duration = duration_;
  data.distance = distance_;
  data.speed = speed_;
  data.average_speed = average_speed_;
  data.calories = calories_;
  data.calories_per_second = calories_per_second_;
  return data;
}

FitnessTrackerState FitnessTracker::GetState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FitnessTracker::End() {
  std::lock_guard lock(mutex_);
  if (state_ == FitnessTrackerState::Tracking || state_ == FitnessTrackerState::Paused) {
    state_ = FitnessTrackerState::Ending;
  }
}

void FitnessTracker::Continue(float rotations) {
  std::lock_guard lock(mutex_);
  if (state_ != FitnessTrackerState::Ending) return;
  // Nothing counts while Ending: the time and the walking since then are not the session's.
  last_tick_ = clocks_.steady_ms();
  last_rotations_ = rotations;
  state_ = FitnessTrackerState::Tracking;
}

bool FitnessTracker::GetAutoPause() const {
  std::lock_guard lock(mutex_);
  return auto_pause_;
}

void FitnessTracker::SetAutoPause(bool on) {
  std::lock_guard lock(mutex_);
  auto_pause_ = on;
}

void FitnessTracker::SetProfile(const QV_API::ProfileData& profile) {
  std::lock_guard lock(mutex_);
  profile_ = profile;
  // A value that is not finite (or became so in the unit conversion) counts as 0: no session
  // figure may become one.
  for (float* value : {&profile_.weight, &profile_.incline, &profile_.shaftdiameter}) {
    if (!std::isfinite(*value)) *value = 0;
  }
  if (state_ == FitnessTrackerState::Waiting) state_ = FitnessTrackerState::Ready;
}

}  // namespace vantrel::data_manager
