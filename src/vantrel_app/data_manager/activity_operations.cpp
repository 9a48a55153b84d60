// DeviceDataManager: the activity log and the fitness tracker.
#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/sensor_files.h"

namespace vantrel::data_manager {

ActivityLogPtr DeviceDataManager::GetActivityLog(size_t slot) {
  std::lock_guard lock(mutex_);
  return activity_log_set_.GetAt(slot);
}

// The whole set is serialized, not only the slot that changed, and the sessions go along with this
// write; the error text reads, for example, "Failed to update activity log during delete all".
bool DeviceDataManager::WriteActivityLog(const char* operation, std::vector<uint64_t> sessions) {
  return WriteFileAndReadBack(ACTIVITY_LOG_FILE, SerializeActivityLogSet(activity_log_set_),
                              std::string("Failed to update activity log during ") + operation, std::move(sessions));
}

// Returns true when the slot holds a list; otherwise it logs the slot and the number of lists, so
// an index past the end shows in the log, and returns false.
bool DeviceDataManager::CheckActivitySlot(size_t slot, const char* action) {
  if (activity_log_set_.GetAt(slot)) return true;
  GetLogger()->error("Cannot {}: no activity list for profile slot {} ({} lists)", action, slot,
                     activity_log_set_.GetCount());
  return false;
}

bool DeviceDataManager::DeleteActivity(size_t slot, int32_t id) {
  std::lock_guard lock(mutex_);
  // Only a Synced log is edited; in any other state (None, Reading, Writing, and so on) the call
  // logs, refuses and leaves the list untouched.
  if (activity_log_state_ != SyncState::Synced) {
    GetLogger()->error("Cannot delete activity while in state {}", Name(activity_log_state_));
    return false;
  }
  if (!CheckActivitySlot(slot, "delete activity")) return false;
  // Set to Writing before the list changes, so a second delete made before this write ends is
  // refused by the check above.
  activity_log_state_ = SyncState::Writing;
  // Room is made: sessions the sensor refused are tried again after this write.
  changes_.ReleaseSessions();
  {
    const ActivityLogPtr list = activity_log_set_.GetAt(slot);
    // The list's outer lock covers only the removal; it is released at the end of this block,
    // before the file is written.
    const auto outer = list->LockOuter();
    list->RemoveById(id);
  }
  return WriteActivityLog("delete ");
}

bool DeviceDataManager::DeleteAllActivities(size_t slot) {
  std::lock_guard lock(mutex_);
  if (activity_log_state_ != SyncState::Synced) {
    GetLogger()->error("Cannot delete all activites while in state {}", Name(activity_log_state_));
    return false;
  }
  if (!CheckActivitySlot(slot, "delete all activities")) return false;
  activity_log_state_ = SyncState::Writing;
  // Held sessions are released here as well, for the same reason as in DeleteActivity.
  changes_.ReleaseSessions();
  {
    const ActivityLogPtr list = activity_log_set_.GetAt(slot);
    const auto outer = list->LockOuter();
    list->RemoveAll();
  }
  return WriteActivityLog("delete all");
}

// True while either the active profile or the profile set is being written or refreshed; Reading,
// Modified and the other states do not count.
bool DeviceDataManager::IsProfileChanging() {
  std::lock_guard lock(mutex_);
  for (const SyncState s : {profile_state_, profile_set_state_}) {
    if (s == SyncState::Writing || s == SyncState::Refreshing) return true;
  }
  return false;
}

void DeviceDataManager::StartFitnessSession() {
  std::lock_guard lock(mutex_);
  // Nothing starts without a link; a missing driver while connected starts the tracker from 0
  // rotations.
  if (!connected_) return;
  if (IsProfileChanging()) {
    GetLogger()->error("Cannot start a fitness session while the profile is being changed ({}, {})",
                       Name(profile_state_), Name(profile_set_state_));
    return;
  }
  fitness_tracker_.Start(driver_ ? driver_->GetRotationsSinceStart() : 0.0f);
}

void DeviceDataManager::UpdateFitnessSession() {
  std::lock_guard lock(mutex_);
  // Meant to be called repeatedly; each call feeds the current rotation count, and does nothing
  // while unlinked or without a driver.
  if (connected_ && driver_) fitness_tracker_.Update(driver_->GetRotationsSinceStart());
}

void DeviceDataManager::EndFitnessSession() {
  std::lock_guard lock(mutex_);
  // Ends the session whether or not a sensor is connected.
  fitness_tracker_.End();
}

void DeviceDataManager::ContinueFitnessSession() {
  std::lock_guard lock(mutex_);
  if (connected_) fitness_tracker_.Continue(driver_ ? driver_->GetRotationsSinceStart() : 0.0f);
}

FitnessSessionData DeviceDataManager::FinishFitnessSession() {
  std::lock_guard lock(mutex_);
  // The data is copied out before ResetSession clears the tracker, so the caller gets the finished
  // session.
  FitnessSessionData data = fitness_tracker_.GetSessionData();
  // The records the sensor walked with, not an edit the editor holds unsaved (a new name, a save
  // the sensor refused).
  data.curve_name = NameOf(sensor_curve_);
  data.profile_name = NameOf(sensor_profile_);
  fitness_tracker_.ResetSession();
  return data;
}

FitnessSessionData DeviceDataManager::GetFitnessSessionData() {
  std::lock_guard lock(mutex_);
  return fitness_tracker_.GetSessionData();
}

void DeviceDataManager::GetFitnessOptions(bool* save_session, bool* auto_pause) {
  std::lock_guard lock(mutex_);
  // Either pointer may be null to skip that value.
  if (save_session != nullptr) *save_session = save_session_;
  if (auto_pause != nullptr) *auto_pause = fitness_tracker_.GetAutoPause();
}

void DeviceDataManager::SetFitnessOptions(bool save_session, bool auto_pause) {
  std::lock_guard lock(mutex_);
  save_session_ = save_session;
  fitness_tracker_.SetAutoPause(auto_pause);
}

bool DeviceDataManager::IsFitnessSessionActive() {
  // The state is read once, under the lock; Ending counts as active here and as paused in
  // IsFitnessSessionPaused.
  const FitnessTrackerState s = GetFitnessTrackerState();
  return s == FitnessTrackerState::Tracking || s == FitnessTrackerState::Paused || s == FitnessTrackerState::Ending;
}

bool DeviceDataManager::IsFitnessSessionPaused() {
  const FitnessTrackerState s = GetFitnessTrackerState();
  return s == FitnessTrackerState::Paused || s == FitnessTrackerState::Ending;
}

bool DeviceDataManager::IsFitnessTrackerWaiting() { return GetFitnessTrackerState() == FitnessTrackerState::Waiting; }

FitnessTrackerState DeviceDataManager::GetFitnessTrackerState() {
  std::lock_guard lock(mutex_);
  return fitness_tracker_.GetState();
}

}  // namespace vantrel::data_manager
