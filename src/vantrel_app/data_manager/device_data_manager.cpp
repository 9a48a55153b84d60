// DeviceDataManager core: construction, driver callbacks, file listing, reply handlers, queries.
#include <cstring>

#include <fmt/format.h>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/data_manager/record_fields.h"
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

DeviceDataManager::DeviceDataManager(std::shared_ptr<device_driver::VantrelDriver> driver, FitnessClocks clocks,
                                     std::filesystem::path journal)
    : guard_(std::make_shared<CallbackGuard>()),
      driver_(std::move(driver)),
      changes_(std::move(journal)),
      fitness_tracker_(std::move(clocks)) {
  guard_->target = this;
  changes_.Journal().SetOnRecorded(Guard([](DeviceDataManager& d, uint64_t id, const std::string& failure,
                                             bool again) { d.OnRecorded(id, failure, again); }));
  changes_.Journal().SetOnFailure(
      Guard([](DeviceDataManager& d, const std::string& failure) { d.OnJournalFailure(failure); }));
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
  // What was being written stays in the journal; the driver drops its queued commands.
  changes_.EndLink();
  checked_active_.clear();
  keep_local_.clear();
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
    size_t kept = 0;
    changes_.Journal().Read([&](const JournalContent& journal) {
      kept = static_cast<size_t>(std::count_if(journal.changes.begin(), journal.changes.end(),
                                               [&](const PendingChange& c) { return c.sensor == sensor_mac_; }));
    });
    if (kept > 0) {
      GetLogger()->warn("{} unfinished write(s) to sensor {} stay kept for it; none is written to sensor {}", kept,
                        sensor_mac_, link_mac_);
    }
  }
  sensor_mac_ = link_mac_;
  changes_.failed_saves.clear();
  changes_.not_recorded.clear();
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
  driver_->CommandReadFileWithEnd(
      name, std::function<void(const std::string*, device_driver::VantrelDriver::FileReadEnd)>(
                Guard([name](DeviceDataManager& d, const std::string* text,
                             device_driver::VantrelDriver::FileReadEnd end) { d.OnReadEnd(name, text, end); })));
}

void DeviceDataManager::OnReadEnd(const std::string& name, const std::string* text,
                                  device_driver::VantrelDriver::FileReadEnd end) {
  using End = device_driver::VantrelDriver::FileReadEnd;
  if (NoteReadBack(name, end == End::kWhole ? text : nullptr)) return;
  const bool listed = HasFile(name);
  switch (end) {
    case End::kWhole:
      // An empty file the listing leaves out holds nothing to lose: it is missing.
      if (!listed && text != nullptr && text->empty()) break;
      OnFileText(name, text);
      return;
    case End::kUndecodable: {
      const std::string nothing;
      OnFileText(name, &nothing);
      return;
    }
    case End::kRefused:
      // The sensor's own answer that it has no such file: believed only for a file the
      // listing left out.
      if (!listed) break;
      OnFileText(name, nullptr);
      return;
    case End::kFailed:
      // A read that failed on the way says nothing about the file.
      OnFileText(name, nullptr);
      return;
  }
  if (!listed) GetLogger()->info("{} is not on the sensor", name);
  CreateFromDefaults(name);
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

void DeviceDataManager::RereadFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  this->*FileState(name) = SyncState::Refreshing;
  ReadFileBack(name);
}

SyncState DeviceDataManager::*DeviceDataManager::FileState(const std::string& name) {
  if (name == CURVES_FILE) return &DeviceDataManager::curve_set_state_;
  if (name == PROFILES_FILE) return &DeviceDataManager::profile_set_state_;
  return &DeviceDataManager::activity_log_state_;
}

void DeviceDataManager::OnFilesystem(const std::string* listing) {
  // Another copy of the program may have kept changes for this sensor since: read on this
  // thread, before the lock the window takes.
  changes_.Journal().Reload();
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (listing == nullptr || !QV_API::ParseFileListing(*listing, &names)) {
    // Not a listing: nothing is known, so nothing is read or written.
    GetLogger()->error("The sensor's file listing could not be read; the curve, profile and activity files stay "
                       "unloaded");
    return;
  }
  file_names_ = std::unordered_set<std::string>(names.begin(), names.end());
  bool kept = false;
  changes_.Journal().Read([&](const JournalContent& journal) {
    kept = !journal.changes.empty();
    // Each is looked at by this connect (ResolveRead, TryResolve).
    for (const PendingChange& c : journal.changes) {
      if (!link_mac_.empty() && c.sensor == link_mac_) changes_.See(c.id);
    }
  });
  if (link_mac_.empty() && kept) {
    GetLogger()->warn("The sensor's address is unknown on this link; files not yet written whole are held back");
  }
  for (const std::string& name : {std::string(CURVES_FILE), std::string(PROFILES_FILE), std::string(ACTIVITY_LOG_FILE)}) {
    // A change kept for this sensor is finished (or dropped) once its files were read; a file
    // not listed is read too, and only the sensor's own "no such file" makes it missing.
    if (HasChangeFor(name)) {
      ResolveRead(name);
    } else {
      ReadFileBack(name);
    }
    this->*FileState(name) = SyncState::Reading;
  }
  file_listing_state_ = SyncState::Synced;
}

void DeviceDataManager::CreateFromDefaults(const std::string& name) {
  std::lock_guard lock(mutex_);
  intact_text_.erase(name);
  // Its creation was not sent for want of a record: not tried again until it is saved.
  const bool store = changes_.not_recorded.count(name) == 0;
  if (name == CURVES_FILE) {
    GetLogger()->warn("{} not found, creating from default curve.", CURVES_FILE);
    curve_set_.Clear();
    curve_set_state_ = SyncState::Synced;
    if (store) _StoreDeviceCurve();
  } else if (name == PROFILES_FILE) {
    GetLogger()->warn("{} not found, creating from default profile.", PROFILES_FILE);
    profile_set_.Clear();
    profile_set_state_ = SyncState::Synced;
    if (store) _StoreDeviceProfile();
  } else {
    // A missing log is an empty log for this sensor.
    GetLogger()->warn("{} not found, one will be created on save.", ACTIVITY_LOG_FILE);
    activity_log_set_.Assign({});
    activity_log_state_ = SyncState::Synced;
    if (IsReady(profile_set_state_)) GrowActivityLogSet();
    SaveKeptSessions();
  }
}

void DeviceDataManager::OnCurve(CurveData* curve) {
  if (curve == nullptr) return;
  std::lock_guard lock(mutex_);
  curve_state_ = SyncState::Synced;
  sensor_curve_ = *curve;
  if (keep_local_.erase(CURVES_FILE) != 0) {
    // The sensor's copy only: the editor keeps what the user changed.
    CurveData shown = sensor_curve_;
    ApplyReverseModeRule(shown, reverse_supported_);
    if (RecordFields(shown) != RecordFields(local_curve_)) curve_state_ = SyncState::Modified;
  } else {
    local_curve_ = *curve;
    ApplyReverseModeRule(local_curve_, reverse_supported_);
  }
  MendUnlistedActive(CURVES_FILE);
}

void DeviceDataManager::OnProfile(ProfileData* profile) {
  if (profile == nullptr) return;
  std::lock_guard lock(mutex_);
  profile_state_ = SyncState::Synced;
  sensor_profile_ = *profile;
  if (keep_local_.erase(PROFILES_FILE) != 0) {
    // The sensor's copy only: the editor keeps what the user changed.
    if (RecordFields(sensor_profile_) != RecordFields(local_profile_)) profile_state_ = SyncState::Modified;
  } else {
    local_profile_ = *profile;
  }
  fitness_tracker_.SetProfile(profile->metric ? *profile : ProfileToMetric(*profile));
  MendUnlistedActive(PROFILES_FILE);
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
  // Unloaded while a change to it is neither finished nor undone.
  if (!ok || changes_.held_files.count(CURVES_FILE) != 0) {
    curve_set_state_ = SyncState::None;
    return;
  }
  curve_set_.Assign(parsed);
  curve_set_state_ = StateOfRead(curve_set_, local_curve_, sensor_curve_);
  MendUnlistedActive(CURVES_FILE);
}

void DeviceDataManager::OnProfilesFile(const std::string* text) {
  ProfileSet parsed;
  const bool ok =
      ParseFile(PROFILES_FILE, text, "OnProfilesFile", [&](const std::string& t) { ParseProfileSet(parsed, t); });
  std::lock_guard lock(mutex_);
  NoteFileRead(PROFILES_FILE, text, ok);
  // Unloaded while a change to it is neither finished nor undone.
  if (!ok || changes_.held_files.count(PROFILES_FILE) != 0) {
    profile_set_state_ = SyncState::None;
    return;
  }
  profile_set_.Assign(parsed);
  profile_set_state_ = StateOfRead(profile_set_, local_profile_, sensor_profile_);
  if (activity_log_state_ == SyncState::Synced) GrowActivityLogSet();
  MendUnlistedActive(PROFILES_FILE);
  SaveKeptSessions();
}

void DeviceDataManager::OnActivityLogFile(const std::string* text) {
  ActivityLogSet parsed;
  const bool ok = ParseFile(ACTIVITY_LOG_FILE, text, "OnActivityLogFile",
                            [&](const std::string& t) { ParseActivityLogSet(parsed, t); });
  std::lock_guard lock(mutex_);
  NoteFileRead(ACTIVITY_LOG_FILE, text, ok);
  // Unloaded while a change to it is neither finished nor undone.
  if (!ok || changes_.held_files.count(ACTIVITY_LOG_FILE) != 0) {
    activity_log_state_ = SyncState::None;
    return;
  }
  activity_log_set_.Assign(parsed.Slots());
  activity_log_state_ = SyncState::Synced;
  if (IsReady(profile_set_state_)) GrowActivityLogSet();
  SaveKeptSessions();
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

DeviceDataManager::FileProblem DeviceDataManager::GetFileProblem(const std::string& name, std::string* why) {
  std::lock_guard lock(mutex_);
  // A change whose answer or files could not be read says so first; then a held one: the next
  // connect repairs a damaged or unreadable file of a held change.
  if (const auto it = changes_.unsettled.find(name); it != changes_.unsettled.end()) {
    if (why != nullptr) *why = it->second;
    return FileProblem::kUnsettled;
  }
  if (changes_.held_files.count(name) != 0) return FileProblem::kHeld;
  if (damaged_files_.count(name) != 0) return FileProblem::kDamaged;
  if (unreadable_files_.count(name) != 0) return FileProblem::kUnreadable;
  if (changes_.changed_files.count(name) != 0) return FileProblem::kChangedElsewhere;
  if (const auto it = changes_.not_recorded.find(name); it != changes_.not_recorded.end()) {
    if (why != nullptr) {
      const ChangeRuns::NotRecorded& n = it->second;
      *why = fmt::format("{} was not sent: this computer could not keep a record of it first ({}). The sensor keeps "
                         "its previous copy{}",
                         SentenceCase(n.what), n.why,
                         n.retried ? " until this computer can keep the record; then it is sent." : ".");
      // An earlier change this one took the place of is told too.
      if (const auto dropped = changes_.dropped.find(name); dropped != changes_.dropped.end()) {
        *why += " " + dropped->second;
      }
    }
    return FileProblem::kNotRecorded;
  }
  if (const auto it = changes_.dropped.find(name); it != changes_.dropped.end()) {
    if (why != nullptr) *why = it->second;
    return FileProblem::kDropped;
  }
  if (changes_.failed_saves.count(name) != 0) return FileProblem::kSaveFailed;
  return FileProblem::kNone;
}

bool DeviceDataManager::HasFile(const std::string& name) {
  std::lock_guard lock(mutex_);
  return file_names_.count(name) != 0;
}

}  // namespace vantrel::data_manager
