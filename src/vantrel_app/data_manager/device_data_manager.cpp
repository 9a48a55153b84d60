// DeviceDataManager core: construction, driver callbacks, file listing, reply handlers, queries.
#include <cstring>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/data_manager/sensor_files.h"
#include "vantrel/data_manager/share_text.h"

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
  connected_ = false;
}

void DeviceDataManager::OnDeviceData(DeviceData* data) {
  if (data == nullptr) return;
  std::lock_guard lock(mutex_);
  reverse_supported_ = std::memcmp(data->hardwareVersion, "HW1", 4) != 0;
  curve_set_.SetReverseModeSupported(reverse_supported_);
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
  if (name == CURVES_FILE) {
    driver_->CommandReadFile(name, Guard([](DeviceDataManager& d, const std::string* t) { d.OnCurvesFile(t); }));
  } else if (name == PROFILES_FILE) {
    driver_->CommandReadFile(name, Guard([](DeviceDataManager& d, const std::string* t) { d.OnProfilesFile(t); }));
  } else if (name == ACTIVITY_LOG_FILE) {
    driver_->CommandReadFile(name,
                             Guard([](DeviceDataManager& d, const std::string* t) { d.OnActivityLogFile(t); }));
  }
}

void DeviceDataManager::WriteFileAndReadBack(const std::string& name, std::string text,
                                             SyncState DeviceDataManager::*state, std::string failure) {
  driver_->CommandWriteFile(name, std::move(text),
                            Guard([name, state, failure = std::move(failure)](DeviceDataManager& d, int code) {
                              std::lock_guard held(d.mutex_);
                              if (code != 0) GetLogger()->error("{}({})", failure, code);
                              d.*state = SyncState::Refreshing;
                              d.ReadFileBack(name);
                            }));
}

void DeviceDataManager::OnFilesystem(const std::string* listing) {
  std::lock_guard lock(mutex_);
  file_names_ = listing != nullptr ? ParseFileListing(*listing) : std::unordered_set<std::string>{};
  bool store_curve = false;
  bool store_profile = false;
  if (file_names_.count(CURVES_FILE) != 0) {
    ReadFileBack(CURVES_FILE);
    curve_set_state_ = SyncState::Reading;
  } else {
    GetLogger()->warn("{} not found, creating from default curve.", CURVES_FILE);
    curve_set_state_ = SyncState::Synced;
    store_curve = true;
  }
  if (file_names_.count(PROFILES_FILE) != 0) {
    ReadFileBack(PROFILES_FILE);
    profile_set_state_ = SyncState::Reading;
  } else {
    GetLogger()->warn("{} not found, creating from default profile.", PROFILES_FILE);
    profile_set_state_ = SyncState::Synced;
    store_profile = true;
  }
  if (file_names_.count(ACTIVITY_LOG_FILE) != 0) {
    ReadFileBack(ACTIVITY_LOG_FILE);
    activity_log_state_ = SyncState::Reading;
  } else {
    GetLogger()->warn("{} not found, one will be created on save.", ACTIVITY_LOG_FILE);
    activity_log_state_ = SyncState::Synced;
  }
  file_listing_state_ = SyncState::Synced;
  if (store_curve) _StoreDeviceCurve();
  if (store_profile) _StoreDeviceProfile();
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
  const bool parsed = RunLogged(kSource, 301, function, [&] {
    if (text == nullptr || text->empty()) throw std::runtime_error(name + " is empty or could not be decoded");
    parse(*text);
  });
  if (!parsed) {
    GetLogger()->error("{} on the sensor is damaged; it is kept as it is and not written until it reads again",
                       name);
  }
  return parsed;
}

void DeviceDataManager::NoteFileRead(const std::string& name, bool parsed) {
  if (parsed) {
    damaged_files_.erase(name);
  } else {
    damaged_files_.insert(name);
  }
}

// Each file is parsed into a set of its own before the lock is taken (a long file must not hold
// up the window or the command queue), then swapped in.

void DeviceDataManager::OnCurvesFile(const std::string* text) {
  CurveSet parsed;
  parsed.SetReverseModeSupported(curve_set_.GetReverseModeSupported());
  const bool ok = ParseFile(CURVES_FILE, text, "OnCurvesFile", [&](const std::string& t) { ParseCurveSet(parsed, t); });
  std::lock_guard lock(mutex_);
  NoteFileRead(CURVES_FILE, ok);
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
  NoteFileRead(PROFILES_FILE, ok);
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
  NoteFileRead(ACTIVITY_LOG_FILE, ok);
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

bool DeviceDataManager::HasFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  return file_names_.count(name) != 0;
}

}  // namespace vantrel::data_manager
