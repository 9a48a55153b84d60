/*
 * Keeps the newest input value per (serial, path) and the newest pose per device index behind one
 * mutex. After each record it wakes every waiter on the one condition variable, so that
 * WaitForInput and WaitForPose re-test their predicates.
 */
#include "vantrel/vr_host/game_view.h"

namespace vantrel::vr_host {

void GameView::RecordInput(const std::string& serial, const std::string& path, const InputValue& value) {
  {
    std::lock_guard lock(mutex_);
    InputValue& slot = inputs_[{serial, path}];
    // The first record of an input never counts as unchanged, so its changed time is its own when.
    // After that, a repeat with the same kind and values keeps the older changed time.
    const bool same = slot.updates > 0 && slot.is_scalar == value.is_scalar && slot.boolean == value.boolean &&
                      slot.scalar == value.scalar;
    // The count and changed time are worked out before the slot is overwritten, so the caller's
    // own updates and changed fields are ignored.
    const uint64_t updates = slot.updates + 1;
    const auto changed = same ? slot.changed : value.when;
    slot = value;
    slot.updates = updates;
    slot.changed = changed;
  }
  changed_.notify_all();
}

void GameView::RecordPose(uint32_t device_index, const vr::DriverPose_t& pose) {
  {
    std::lock_guard lock(mutex_);
    PoseRecord& slot = poses_[device_index];
    slot.pose = pose;
    slot.updates += 1;
    slot.when = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

std::optional<InputValue> GameView::Input(const std::string& serial, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = inputs_.find({serial, path});
  if (it == inputs_.end()) return std::nullopt;
  return it->second;
}

std::optional<PoseRecord> GameView::Pose(uint32_t device_index) const {
  std::lock_guard lock(mutex_);
  auto it = poses_.find(device_index);
  if (it == poses_.end()) return std::nullopt;
  return it->second;
}

std::map<GameView::InputKey, InputValue> GameView::Inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

bool GameView::WaitForInput(const std::string& serial, const std::string& path,
                            const std::function<bool(const InputValue&)>& pred,
                            std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  // wait_for tests the predicate before it waits, so a state that already holds returns true at
  // once; it also re-tests after spurious wake-ups.
  return changed_.wait_for(lock, timeout, [&] {
    auto it = inputs_.find({serial, path});
    return it != inputs_.end() && pred(it->second);
  });
}

bool GameView::WaitForPose(uint32_t device_index, const std::function<bool(const PoseRecord&)>& pred,
                           std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = poses_.find(device_index);
    return it != poses_.end() && pred(it->second);
  });
}

}  // namespace vantrel::vr_host
