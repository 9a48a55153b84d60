// DeviceDataManager core: construction, driver callbacks, file listing, reply handlers, queries.
#include <cstring>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/data_manager/sensor_files.h"
#include "vantrel/data_manager/share_text.h"
#include "vantrel/qv_api/commands.h"

namespace vantrel::data_manager {

using QV_API::BootMode;
using QV_API::CurveData;
using QV_API::DeviceData;
using QV_API::ProfileData;

std::string_view SyncStateName(SyncState state) {
  switch (state) {
    case SyncState::None: return "None";
    case SyncState::Reading: return "Reading";
    case SyncState::Refreshing: return "Refreshing";
    case SyncState::Writing: return "Writing";
    case SyncState::Modified: return "Modified";
    case SyncState::Synced: return "Synced";
  }
  return "Unknown";
}

DeviceDataManager::DeviceDataManager(std::shared_ptr<device_driver::VantrelDriver> driver, FitnessClocks clocks)
    : guard_(std::make_shared<CallbackGuard>()), driver_(std::move(driver)), fitness_tracker_(std::move(clocks)) {
  guard_->target = this;
  if (driver_) {
    driver_->SetOnConnected(Guard([](DeviceDataManager& d) { d.OnDeviceConnected(); }));
    driver_->SetOnDisconnected(Guard([](DeviceDataManager& d) { d.OnDeviceDisconnected(); }));
    driver_->SetOnDeviceData(Guard([](DeviceDataManager& d, DeviceData* data) { d.OnDeviceData(data); }));
  }
  AddExampleCurves();
}

DeviceDataManager::~DeviceDataManager() {
  // Waits for a callback that is running; later ones find no target.
  std::lock_guard lock(guard_->mutex);
  guard_->target = nullptr;
}

void DeviceDataManager::OnDeviceConnected() {
  CommandGetCurve();
  CommandGetProfile();
  CommandGetBootMode();
  CommandGetFilesystem();
  std::lock_guard lock(mutex_);
  connected_ = true;
}

void DeviceDataManager::OnDeviceDisconnected() {
  std::lock_guard lock(mutex_);
  curve_state_ = profile_state_ = boot_mode_state_ = file_listing_state_ = SyncState::None;
  curve_set_state_ = profile_set_state_ = activity_log_state_ = SyncState::None;
  damaged_files_.clear();
  unreadable_files_.clear();
  connected_ = false;
  link_mac_.clear();
}

void DeviceDataManager::OnDeviceData(DeviceData* data) {
  if (data == nullptr) return;
  std::lock_guard lock(mutex_);
  reverse_supported_ = std::memcmp(data->hardwareVersion, "HW1", 4) != 0;
  curve_set_.SetReverseModeSupported(reverse_supported_);
  link_mac_ = std::string(data->mac, strnlen(data->mac, sizeof data->mac));
  if (link_mac_ == sensor_mac_) return;
  // Another sensor: nothing read from the last one is shown, kept or written to this one.
  if (!sensor_mac_.empty()) {
    GetLogger()->info("Sensor {} connected in place of {}: its files are read anew", link_mac_, sensor_mac_);
    for (const auto& [name, text] : pending_writes_) {
      GetLogger()->warn("{} was not written whole to sensor {}; not written to sensor {}", name, sensor_mac_,
                        link_mac_);
    }
  }
  sensor_mac_ = link_mac_;
  pending_writes_.clear();
  failed_saves_.clear();
  // Known only after this link's files were handled (a late answer): the sets are this
  // sensor's already.
  if (file_listing_state_ != SyncState::None) return;
  curve_set_.Clear();
  profile_set_.Clear();
  activity_log_set_.Assign({});
  intact_text_.clear();
}

void DeviceDataManager::CommandGetCurve() {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandGetCurve(Guard([](DeviceDataManager& d, CurveData* curve) { d.OnCurve(curve); }));
  curve_state_ = SyncState::Reading;
}

void DeviceDataManager::CommandGetProfile() {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandGetProfile(Guard([](DeviceDataManager& d, ProfileData* profile) { d.OnProfile(profile); }));
  profile_state_ = SyncState::Reading;
}

void DeviceDataManager::CommandGetBootMode() {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandGetBootMode(Guard([](DeviceDataManager& d, BootMode* mode) { d.OnBootMode(mode); }));
  boot_mode_state_ = SyncState::Reading;
}

void DeviceDataManager::CommandGetFilesystem() {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandGetFilesystem(
      Guard([](DeviceDataManager& d, const std::string* listing) { d.OnFilesystem(listing); }));
}

void DeviceDataManager::ReadFileBack(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandReadFile(name, Guard([name](DeviceDataManager& d, const std::string* t) { d.OnFileText(name, t); }));
}

void DeviceDataManager::OnFileText(const std::string& name, const std::string* text) {
  if (name == CURVES_FILE) {
    OnCurvesFile(text);
  } else if (name == PROFILES_FILE) {
    OnProfilesFile(text);
  } else {
    OnActivityLogFile(text);
  }
}

namespace {

// A write the sensor took whole is no longer pending, unless a later text of the same file is.
void SettleWrite(std::map<std::string, std::string>& pending, const std::string& name, const std::string& text) {
  if (const auto it = pending.find(name); it != pending.end() && it->second == text) pending.erase(it);
}

}  // namespace

void DeviceDataManager::RereadFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  this->*FileState(name) = SyncState::Refreshing;
  ReadFileBack(name);
}

void DeviceDataManager::WriteFileAndReadBack(const std::string& name, std::string text, std::string failure,
                                             std::function<void(DeviceDataManager&)> after,
                                             std::function<void(DeviceDataManager&)> refused) {
  std::lock_guard lock(mutex_);
  pending_writes_[name] = text;
  driver_->CommandWriteFile(
      name, text,
      Guard([name, text, failure = std::move(failure), after = std::move(after),
             refused = std::move(refused)](DeviceDataManager& d, int code) {
        std::lock_guard held(d.mutex_);
        if (code == 0) {
          SettleWrite(d.pending_writes_, name, text);
          d.failed_saves_.erase(name);
          if (after) {
            after(d);
            return;
          }
        } else {
          GetLogger()->error("{}({})", failure, code);
          if (!d.connected_) {
            // Cut by a lost link: the sensor may hold a part of it. Written again on the next
            // connect; the read-back comes then.
            GetLogger()->warn("{} will be written again when the sensor connects", name);
            return;
          }
          d.failed_saves_.insert(name);
          if (refused) refused(d);
          d.RestoreFile(name);
        }
        d.RereadFile(name);
      }));
}

void DeviceDataManager::RestoreFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto intact = intact_text_.find(name);
  if (intact == intact_text_.end()) {
    // Nothing was read from the sensor: it held nothing that could be lost.
    pending_writes_.erase(name);
    return;
  }
  GetLogger()->warn("Writing {} back as it was read from the sensor", name);
  pending_writes_[name] = intact->second;
  driver_->CommandWriteFile(name, intact->second, Guard([name, text = intact->second](DeviceDataManager& d, int code) {
    std::lock_guard held(d.mutex_);
    if (code != 0) {
      GetLogger()->error("Failed to write {} back ({})", name, code);
      if (d.connected_) d.pending_writes_.erase(name);
      return;
    }
    SettleWrite(d.pending_writes_, name, text);
  }));
}

SyncState DeviceDataManager::*DeviceDataManager::FileState(const std::string& name) {
  if (name == CURVES_FILE) return &DeviceDataManager::curve_set_state_;
  if (name == PROFILES_FILE) return &DeviceDataManager::profile_set_state_;
  return &DeviceDataManager::activity_log_state_;
}

void DeviceDataManager::OnFilesystem(const std::string* listing) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (listing == nullptr || !QV_API::ParseFileListing(*listing, &names)) {
    // Not a listing: nothing is known, so nothing is read or written.
    GetLogger()->error("The sensor's file listing could not be read; the curve, profile and activity files stay "
                       "unloaded");
    return;
  }
  file_names_ = std::unordered_set<std::string>(names.begin(), names.end());
  if (link_mac_ != sensor_mac_ && !pending_writes_.empty()) {
    GetLogger()->warn("The sensor's address is unknown on this link; files not yet written whole are held back");
  }
  for (const std::string& name : {std::string(CURVES_FILE), std::string(PROFILES_FILE), std::string(ACTIVITY_LOG_FILE)}) {
    const auto pending = pending_writes_.find(name);
    if (pending != pending_writes_.end() && link_mac_ == sensor_mac_) {
      // Finish a write the last link cut, before anything is read: the sensor may hold a part.
      GetLogger()->warn("Writing {} again: the last write did not reach the sensor whole", name);
      this->*FileState(name) = SyncState::Writing;
      WriteFileAndReadBack(name, pending->second, "Failed to finish writing " + name + " ");
    } else if (file_names_.count(name) != 0) {
      ReadFileBack(name);
      this->*FileState(name) = SyncState::Reading;
    } else {
      ConfirmMissingFile(name);
      this->*FileState(name) = SyncState::Reading;
    }
  }
  file_listing_state_ = SyncState::Synced;
}

void DeviceDataManager::ConfirmMissingFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandReadFile(name, Guard([name](DeviceDataManager& d, const std::string* text) {
    d.OnMissingFileRead(name, text);
  }));
}

void DeviceDataManager::OnMissingFileRead(const std::string& name, const std::string* text) {
  if (text != nullptr && !text->empty()) {
    // The listing missed it: the sensor holds it. Parsed as any read file, outside the lock.
    GetLogger()->warn("{} is not listed but the sensor holds it", name);
    OnFileText(name, text);
    return;
  }
  // Not listed, and nothing that decodes: it is missing (a sensor may refuse the read of a file
  // it does not have).
  CreateFromDefaults(name);
}

void DeviceDataManager::CreateFromDefaults(const std::string& name) {
  std::lock_guard lock(mutex_);
  intact_text_.erase(name);
  if (name == CURVES_FILE) {
    GetLogger()->warn("{} not found, creating from default curve.", CURVES_FILE);
    curve_set_.Clear();
    curve_set_state_ = SyncState::Synced;
    _StoreDeviceCurve();
  } else if (name == PROFILES_FILE) {
    GetLogger()->warn("{} not found, creating from default profile.", PROFILES_FILE);
    profile_set_.Clear();
    profile_set_state_ = SyncState::Synced;
    _StoreDeviceProfile();
  } else {
    // A missing log is an empty log for this sensor.
    GetLogger()->warn("{} not found, one will be created on save.", ACTIVITY_LOG_FILE);
    activity_log_set_.Assign({});
    activity_log_state_ = SyncState::Synced;
    if (profile_set_state_ == SyncState::Synced) GrowActivityLogSet();
  }
}

void DeviceDataManager::OnCurve(CurveData* curve) {
  if (curve == nullptr) return;
  std::lock_guard lock(mutex_);
  curve_state_ = SyncState::Synced;
  sensor_curve_ = *curve;
  local_curve_ = *curve;
  ApplyReverseModeRule(local_curve_, reverse_supported_);
}

void DeviceDataManager::OnProfile(ProfileData* profile) {
  if (profile == nullptr) return;
  std::lock_guard lock(mutex_);
  profile_state_ = SyncState::Synced;
  sensor_profile_ = *profile;
  local_profile_ = *profile;
  fitness_tracker_.SetProfile(profile->metric ? *profile : ProfileToMetric(*profile));
}

void DeviceDataManager::OnBootMode(BootMode* mode) {
  if (mode == nullptr) return;
  std::lock_guard lock(mutex_);
  boot_mode_state_ = SyncState::Synced;
  boot_mode_ = *mode;
}

template <class Parse>
bool DeviceDataManager::ParseFile(const std::string& name, const std::string* text, const char* function,
                                  Parse&& parse) {
  if (text == nullptr) {
    GetLogger()->error("{} could not be read from the sensor; it is not written until it reads again", name);
    return false;
  }
  const bool parsed = RunLogged(kSource, 301, function, [&] {
    if (text->empty()) throw std::runtime_error(name + " is empty or could not be decoded");
    parse(*text);
  });
  if (!parsed) {
    GetLogger()->error("{} on the sensor is damaged; it is kept as it is and not written until it reads again",
                       name);
  }
  return parsed;
}

void DeviceDataManager::NoteFileRead(const std::string& name, const std::string* text, bool parsed) {
  if (text == nullptr) {
    unreadable_files_.insert(name);
    return;
  }
  unreadable_files_.erase(name);
  if (parsed) {
    damaged_files_.erase(name);
    intact_text_[name] = *text;
  } else {
    damaged_files_.insert(name);
  }
}

// Each file is parsed into a set of its own before the lock is taken (a long file must not hold
// up the window or the command queue), then swapped in.

void DeviceDataManager::OnCurvesFile(const std::string* text) {
  CurveSet parsed;
  {
    std::lock_guard lock(mutex_);
    parsed.SetReverseModeSupported(curve_set_.GetReverseModeSupported());
  }
  const bool ok = ParseFile(CURVES_FILE, text, "OnCurvesFile", [&](const std::string& t) { ParseCurveSet(parsed, t); });
  std::lock_guard lock(mutex_);
  NoteFileRead(CURVES_FILE, text, ok);
  if (!ok) {
    curve_set_state_ = SyncState::None;
    return;
  }
  curve_set_.Assign(parsed);
  curve_set_state_ = SyncState::Synced;
}

void DeviceDataManager::OnProfilesFile(const std::string* text) {
  ProfileSet parsed;
  const bool ok =
      ParseFile(PROFILES_FILE, text, "OnProfilesFile", [&](const std::string& t) { ParseProfileSet(parsed, t); });
  std::lock_guard lock(mutex_);
  NoteFileRead(PROFILES_FILE, text, ok);
  if (!ok) {
    profile_set_state_ = SyncState::None;
    return;
  }
  profile_set_.Assign(parsed);
  profile_set_state_ = SyncState::Synced;
  if (activity_log_state_ == SyncState::Synced) GrowActivityLogSet();
}

void DeviceDataManager::OnActivityLogFile(const std::string* text) {
  ActivityLogSet parsed;
  const bool ok = ParseFile(ACTIVITY_LOG_FILE, text, "OnActivityLogFile",
                            [&](const std::string& t) { ParseActivityLogSet(parsed, t); });
  std::lock_guard lock(mutex_);
  NoteFileRead(ACTIVITY_LOG_FILE, text, ok);
  if (!ok) {
    activity_log_state_ = SyncState::None;
    return;
  }
  activity_log_set_.Assign(parsed.Slots());
  activity_log_state_ = SyncState::Synced;
  if (profile_set_state_ == SyncState::Synced) GrowActivityLogSet();
}

void DeviceDataManager::GrowActivityLogSet() { activity_log_set_.Resize(profile_set_.GetCount()); }

// Queries.

bool DeviceDataManager::IsConnected() {
  std::lock_guard lock(mutex_);
  return connected_;
}

SyncState DeviceDataManager::GetCurveState() {
  std::lock_guard lock(mutex_);
  return curve_state_;
}

SyncState DeviceDataManager::GetCurveSetState() {
  std::lock_guard lock(mutex_);
  return curve_set_state_;
}

SyncState DeviceDataManager::GetProfileState() {
  std::lock_guard lock(mutex_);
  return profile_state_;
}

SyncState DeviceDataManager::GetProfileSetState() {
  std::lock_guard lock(mutex_);
  return profile_set_state_;
}

SyncState DeviceDataManager::GetBootModeState() {
  std::lock_guard lock(mutex_);
  return boot_mode_state_;
}

SyncState DeviceDataManager::GetFileListingState() {
  std::lock_guard lock(mutex_);
  return file_listing_state_;
}

SyncState DeviceDataManager::GetActivityLogState() {
  std::lock_guard lock(mutex_);
  return activity_log_state_;
}

bool DeviceDataManager::IsCurveSynced() {
  std::lock_guard lock(mutex_);
  return curve_set_state_ == SyncState::Synced && curve_state_ == SyncState::Synced;
}

bool DeviceDataManager::IsCurveEditLocked() {
  std::lock_guard lock(mutex_);
  return !(curve_set_state_ == SyncState::Synced && IsReady(curve_state_));
}

bool DeviceDataManager::IsCurveSetBusy() {
  std::lock_guard lock(mutex_);
  return !IsReady(curve_set_state_);
}

bool DeviceDataManager::IsProfileBusy() {
  std::lock_guard lock(mutex_);
  return !IsReady(profile_set_state_) || !IsReady(profile_state_);
}

bool DeviceDataManager::IsProfileEditLocked() {
  std::lock_guard lock(mutex_);
  return !(profile_set_state_ == SyncState::Synced && IsReady(profile_state_));
}

bool DeviceDataManager::IsProfileSetBusy() {
  std::lock_guard lock(mutex_);
  return !IsReady(profile_set_state_);
}

bool DeviceDataManager::IsBootModeBusy() {
  std::lock_guard lock(mutex_);
  return !IsReady(boot_mode_state_);
}

bool DeviceDataManager::IsActivityLogBusy() {
  std::lock_guard lock(mutex_);
  return !(IsReady(profile_set_state_) && IsReady(profile_state_) && activity_log_state_ == SyncState::Synced);
}

bool DeviceDataManager::IsAllDataReady() {
  std::lock_guard lock(mutex_);
  for (const SyncState s : {curve_state_, profile_state_, boot_mode_state_, file_listing_state_, curve_set_state_,
                            profile_set_state_, activity_log_state_}) {
    if (!IsReady(s)) return false;
  }
  return true;
}

bool DeviceDataManager::IsFileDamaged(const std::string& name) {
  std::lock_guard lock(mutex_);
  return damaged_files_.count(name) != 0;
}

bool DeviceDataManager::HasDamagedFile() {
  std::lock_guard lock(mutex_);
  return !damaged_files_.empty();
}

DeviceDataManager::FileProblem DeviceDataManager::GetFileProblem(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (damaged_files_.count(name) != 0) return FileProblem::kDamaged;
  if (unreadable_files_.count(name) != 0) return FileProblem::kUnreadable;
  if (failed_saves_.count(name) != 0) return FileProblem::kSaveFailed;
  return FileProblem::kNone;
}

bool DeviceDataManager::HasFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  return file_names_.count(name) != 0;
}

}  // namespace vantrel::data_manager
