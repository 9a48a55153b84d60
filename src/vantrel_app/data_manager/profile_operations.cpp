// DeviceDataManager: the profile set, the local and sensor profiles, the boot mode.
#include <cstring>

#include <fmt/format.h>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/sensor_files.h"

namespace vantrel::data_manager {

using QV_API::BootMode;
using QV_API::ProfileData;

namespace {

bool RefuseUnsendable(const ProfileData& profile) {
  if (IsProfileSendable(profile)) return false;
  GetLogger()->error("Profile {} cannot be sent: its name holds a ',' or a line break, or a value is not finite",
                     EscapeForLog(NameOf(profile)));
  return true;
}

// A new name the file would hold as another profile's: the two would merge when read again.
bool RefuseTakenName(const ProfileSet& set, const ProfileData& profile) {
  if (!IsWrittenNameTaken(set, NameOf(profile))) return false;
  GetLogger()->error("Profile name {} is taken by another profile as it is written", NameOf(profile));
  return true;
}

// Both texts end inside their fields and hold nothing that would split the command.
bool IsBootModeSendable(const BootMode& mode) {
  const auto text_ok = [](const char* field, size_t size) {
    const void* end = std::memchr(field, '\0', size);
    return end != nullptr && IsCommandSafeText(std::string_view(field, static_cast<const char*>(end) - field));
  };
  return text_ok(mode.mode, sizeof mode.mode) && text_ok(mode.param, sizeof mode.param);
}

}  // namespace

ProfileData DeviceDataManager::GetLocalProfile() {
  std::lock_guard lock(mutex_);
  return local_profile_;
}

ProfileData DeviceDataManager::GetRemoteProfile() {
  std::lock_guard lock(mutex_);
  return sensor_profile_;
}

size_t DeviceDataManager::GetProfileCount() {
  std::lock_guard lock(mutex_);
  return profile_set_.GetCount();
}

std::shared_ptr<const NameList> DeviceDataManager::GetProfileNames() {
  std::lock_guard lock(mutex_);
  return profile_set_.GetNames();
}

std::string DeviceDataManager::GetProfileName(size_t position) {
  std::lock_guard lock(mutex_);
  const auto entry = profile_set_.GetAt(position);
  return entry ? NameOf(*entry) : std::string();
}

size_t DeviceDataManager::GetCurrentProfileIndex() {
  std::lock_guard lock(mutex_);
  return profile_set_.FindIndex(NameOf(local_profile_));
}

size_t DeviceDataManager::GetActiveProfileIndex() {
  std::lock_guard lock(mutex_);
  return profile_set_.FindIndex(NameOf(sensor_profile_));
}

size_t DeviceDataManager::FindProfileIndex(const std::string& name) {
  std::lock_guard lock(mutex_);
  return profile_set_.FindIndex(name);
}

bool DeviceDataManager::IsNewProfileName(const std::string& name) {
  std::lock_guard lock(mutex_);
  return profile_set_.FindIndex(name) == profile_set_.GetCount();
}

bool DeviceDataManager::IsProfileNameTaken(const std::string& name) {
  std::lock_guard lock(mutex_);
  return IsWrittenNameTaken(profile_set_, name);
}

int DeviceDataManager::GetMagnetCount() {
  std::lock_guard lock(mutex_);
  return local_profile_.nummagnets;
}

bool DeviceDataManager::UpdateLocalProfile(const ProfileData& profile) {
  std::lock_guard lock(mutex_);
  if (IsProfileEditLocked()) {
    GetLogger()->error("Cannot update local profile while in state {}, {}", Name(profile_set_state_),
                       Name(profile_state_));
    return false;
  }
  if (RefuseUnsendable(profile)) return false;
  if (RefuseTakenName(profile_set_, profile)) return false;
  local_profile_ = profile;
  profile_state_ = SyncState::Modified;
  return true;
}

bool DeviceDataManager::UpdateLocalProfileSelection(size_t position) {
  std::lock_guard lock(mutex_);
  if (!IsReady(profile_set_state_)) {
    GetLogger()->error("Cannot update local profile selection while in state {}", Name(profile_set_state_));
    return false;
  }
  const auto entry = profile_set_.GetAt(position);
  if (!entry) {
    GetLogger()->error("Cannot select profile at index {}: the set holds {}", position, profile_set_.GetCount());
    return false;
  }
  local_profile_ = *entry;
  profile_set_state_ = profile_set_.FindIndex(NameOf(local_profile_)) == profile_set_.FindIndex(NameOf(sensor_profile_))
                           ? SyncState::Synced
                           : SyncState::Modified;
  return true;
}

bool DeviceDataManager::UpdateRemoteProfileSelection() {
  std::lock_guard lock(mutex_);
  if (!IsReady(profile_set_state_) || !IsReady(profile_state_)) {
    GetLogger()->error("Cannot update remote profile selection while in state {}, {}", Name(profile_set_state_),
                       Name(profile_state_));
    return false;
  }
  if (RefuseUnsendable(local_profile_)) return false;
  // A change waiting for its record would switch the sensor's profile again once it goes on.
  DropWaitingSwitches(PROFILES_FILE, fmt::format("making {} the sensor's profile", EscapeForLog(NameOf(local_profile_))));
  profile_state_ = profile_set_state_ = SyncState::Writing;
  driver_->CommandSetProfile(&local_profile_, Guard([](DeviceDataManager& d, int code) {
    std::lock_guard held(d.mutex_);
    if (code != 0) GetLogger()->error("Failed to update device profile ({})", code);
    d.profile_set_state_ = SyncState::Synced;
    d.CommandGetProfile();
    d.profile_state_ = SyncState::Refreshing;
  }));
  return true;
}

bool DeviceDataManager::SaveProfile() {
  std::lock_guard lock(mutex_);
  return _StoreDeviceProfile();
}

bool DeviceDataManager::_StoreDeviceProfile() {
  std::lock_guard lock(mutex_);
  if (IsProfileEditLocked()) {
    GetLogger()->error("Cannot update remote profile while in state {}, {}", Name(profile_set_state_),
                       Name(profile_state_));
    return false;
  }
  if (RefuseUnsendable(local_profile_)) return false;
  if (RefuseTakenName(profile_set_, local_profile_)) return false;
  const SyncState before = profile_state_;
  profile_state_ = profile_set_state_ = SyncState::Writing;
  const std::string name = NameOf(local_profile_);
  profile_set_.Insert(name, std::make_shared<ProfileData>(local_profile_));
  SetIndex(local_profile_, profile_set_.FindIndex(name));
  // As for a curve: the active profile goes with the file's first chunk, the editor keeps later
  // edits, and an undo makes the profile active before it the active one again.
  const auto send_profile = [this, profile = local_profile_]() mutable {
    if (RecordFields(local_profile_) != RecordFields(profile)) KeepLocalRecord(PROFILES_FILE);
    driver_->CommandSetProfile(&profile, Guard([](DeviceDataManager& d, int code) {
      std::lock_guard held(d.mutex_);
      if (code != 0) GetLogger()->error("Failed to update device profile ({})", code);
      d.CommandGetProfile();
      d.profile_state_ = SyncState::Refreshing;
    }));
  };
  return WriteFileAndReadBack(PROFILES_FILE, SerializeProfileSet(profile_set_), "Failed to update profiles file ",
                              {}, send_profile, [this, before] { profile_state_ = before; },
                              SwitchOf(sensor_profile_, local_profile_));
}

bool DeviceDataManager::DeleteProfile() {
  std::lock_guard lock(mutex_);
  if (!IsReady(profile_set_state_) || !IsReady(profile_state_) || activity_log_state_ != SyncState::Synced) {
    GetLogger()->error("Cannot delete profile while in state {}, {}, {}", Name(profile_set_state_),
                       Name(profile_state_), Name(activity_log_state_));
    return false;
  }
  if (const FitnessTrackerState t = fitness_tracker_.GetState();
      t == FitnessTrackerState::Tracking || t == FitnessTrackerState::Paused || t == FitnessTrackerState::Ending) {
    // The delete makes a neighbour the sensor's profile: the running session would be saved
    // under it.
    GetLogger()->error("Cannot delete a profile while a fitness session is running");
    return false;
  }
  const size_t n = profile_set_.GetCount();
  if (n < 2) {
    GetLogger()->error("Attempted to delete the only remaining profile!");
    return false;
  }
  const std::string name = NameOf(local_profile_);
  const size_t c = profile_set_.FindIndex(name);
  const auto [neighbour_index, future_position] = FindDeleteNeighbour(c, n);
  const auto neighbour = c < n ? profile_set_.GetAt(neighbour_index) : nullptr;
  if (!neighbour) {
    GetLogger()->error("Failed to get profile at index {}, delete failed", neighbour_index);
    return false;
  }
  if (RefuseUnsendable(*neighbour)) return false;
  const ProfileData deleted = local_profile_;
  const SyncState before = profile_state_;
  profile_state_ = SyncState::Writing;
  SetIndex(*neighbour, future_position);
  local_profile_ = *neighbour;
  if (profile_set_.RemoveAt(c)) {
    // Later lists move down one, so each stays with its profile.
    activity_log_set_.RemoveAt(c);
  }
  // Nothing goes out before the delete's record is on disk; then the neighbour becomes the
  // sensor's profile, and the files are written only once the sensor took it.
  const auto switch_profile = [this, profile = local_profile_](uint64_t id) {
    SendSwitch(profile, "delete", [id](DeviceDataManager& d, StepEnd end) { d.OnGateAnswered(id, end); });
  };
  // Not sent: the user's profile and the sets (read again) stay as they were.
  const auto put_back = [this, deleted, before] {
    local_profile_ = deleted;
    profile_state_ = before;
  };
  // One change of both files: finished or undone together, so no list ever shows under another
  // profile.
  return StartChange({FileChange{PROFILES_FILE, SerializeProfileSet(profile_set_), IntactText(PROFILES_FILE)},
                      FileChange{ACTIVITY_LOG_FILE, SerializeActivityLogSet(activity_log_set_),
                                 IntactText(ACTIVITY_LOG_FILE)}},
                     fmt::format("deleting profile {}", EscapeForLog(name)),
                     {fmt::format("Failed to remove profile {} from file ", name),
                      fmt::format("Failed to remove activity log for profile at index {} ", c)},
                     {}, {}, put_back, switch_profile);
}

bool DeviceDataManager::ResetLocalProfile() {
  std::lock_guard lock(mutex_);
  local_profile_ = sensor_profile_;
  profile_state_ = SyncState::Synced;
  return true;
}

BootMode DeviceDataManager::GetBootMode() {
  std::lock_guard lock(mutex_);
  return boot_mode_;
}

bool DeviceDataManager::UpdateLocalBootMode(const BootMode& mode) {
  std::lock_guard lock(mutex_);
  if (!IsReady(boot_mode_state_)) {
    GetLogger()->error("Cannot update local boot mode while in state {}", Name(boot_mode_state_));
    return false;
  }
  if (!IsBootModeSendable(mode)) {
    GetLogger()->error("Boot mode cannot be sent: a text is not closed or holds a ',' or a line break");
    return false;
  }
  boot_mode_ = mode;
  boot_mode_state_ = SyncState::Modified;
  return true;
}

bool DeviceDataManager::UpdateRemoteBootMode() {
  std::lock_guard lock(mutex_);
  if (!IsReady(boot_mode_state_)) {
    GetLogger()->error("Cannot update boot mode while in state {}", Name(boot_mode_state_));
    return false;
  }
  if (!IsBootModeSendable(boot_mode_)) {
    GetLogger()->error("Boot mode cannot be sent: a text is not closed or holds a ',' or a line break");
    return false;
  }
  boot_mode_state_ = SyncState::Writing;
  // The driver runs this completion itself, so its pointer is valid there. Runs without the data
  // manager's lock or the callback guard: the disconnect calls back into the data manager.
  device_driver::VantrelDriver* driver = driver_.get();
  driver_->CommandSetBootMode(&boot_mode_, [driver](int code) {
    if (code != 0) GetLogger()->error("Failed to update boot mode ({})", code);
    driver->Disconnect(false);
  });
  return true;
}

}  // namespace vantrel::data_manager
