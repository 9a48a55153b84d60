// DeviceDataManager: the sensor's active curve and profile, kept among the records their lists
// hold. A delete makes a neighbour the active record before its file is written; a delete
// finished at a connect does the same first, and a sensor already left with an active record its
// list lacks is switched to the entry that delete would have left active.
#include <type_traits>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/sensor_files.h"

namespace vantrel::data_manager {

using QV_API::CurveData;
using QV_API::ProfileData;

namespace {

bool IsSendable(const CurveData& curve) { return IsCurveSendable(curve); }
bool IsSendable(const ProfileData& profile) { return IsProfileSendable(profile); }

const char* KindOf(const CurveData&) { return "curve"; }
const char* KindOf(const ProfileData&) { return "profile"; }

}  // namespace

SyncState DeviceDataManager::*DeviceDataManager::ActiveState(const std::string& file) {
  if (file == CURVES_FILE) return &DeviceDataManager::curve_state_;
  if (file == PROFILES_FILE) return &DeviceDataManager::profile_state_;
  return nullptr;
}

template <class Record>
void DeviceDataManager::SendSwitch(const Record& record, SwitchAnswer answered) {
  std::lock_guard lock(mutex_);
  constexpr bool kCurve = std::is_same_v<Record, CurveData>;
  const std::string file = kCurve ? CURVES_FILE : PROFILES_FILE;
  this->*ActiveState(file) = SyncState::Writing;
  Record sent = record;
  auto done = Guard([file, answered = std::move(answered)](DeviceDataManager& d, int code) {
    d.OnSwitchAnswered(file, code, answered);
  });
  if constexpr (kCurve) {
    driver_->CommandSetCurve(&sent, std::move(done));
  } else {
    driver_->CommandSetProfile(&sent, std::move(done));
  }
}

template void DeviceDataManager::SendSwitch(const CurveData&, SwitchAnswer);
template void DeviceDataManager::SendSwitch(const ProfileData&, SwitchAnswer);

void DeviceDataManager::OnSwitchAnswered(const std::string& file, int code, const SwitchAnswer& answered) {
  std::lock_guard lock(mutex_);
  const bool curve = file == CURVES_FILE;
  if (code != 0) {
    GetLogger()->error("Failed to update device {} during delete ({})", curve ? "curve" : "profile", code);
  } else {
    if (curve) {
      CommandGetCurve();
    } else {
      CommandGetProfile();
    }
    this->*ActiveState(file) = SyncState::Refreshing;
  }
  if (answered) answered(*this, code == 0);
}

bool DeviceDataManager::SwitchUnlistedActive(const std::string& file, const std::string* listed,
                                             const std::string* before, SwitchAnswer answered) {
  std::lock_guard lock(mutex_);
  const SyncState DeviceDataManager::*state = ActiveState(file);
  if (state == nullptr || !IsReady(this->*state)) return false;
  const auto send = [&](const auto& loaded, const auto& active) {
    using Set = std::decay_t<decltype(loaded)>;
    const auto parse = [&](Set& set, const std::string& text) {
      if constexpr (std::is_same_v<Set, CurveSet>) {
        set.SetReverseModeSupported(reverse_supported_);
        ParseCurveSet(set, text);
      } else {
        ParseProfileSet(set, text);
      }
    };
    if (before != nullptr) {
      Set was;
      parse(was, *before);
      if (was.FindIndex(NameOf(active)) == was.GetCount()) return false;
    }
    typename Set::RecordPtr chosen;
    if (listed != nullptr) {
      Set set;
      parse(set, *listed);
      chosen = SwitchFor(set, active);
    } else {
      chosen = SwitchFor(loaded, active);
    }
    if (!chosen) return false;
    const char* kind = KindOf(active);
    if (!IsSendable(*chosen)) {
      GetLogger()->error("The sensor's active {} {} is not in its list, and {} cannot be sent in its place", kind,
                         EscapeForLog(NameOf(active)), EscapeForLog(NameOf(*chosen)));
      return false;
    }
    GetLogger()->warn("The sensor's active {} {} is not in its list; {} is made its active {}, as deleting it would "
                      "have",
                      kind, EscapeForLog(NameOf(active)), EscapeForLog(NameOf(*chosen)), kind);
    SendSwitch(*chosen, std::move(answered));
    return true;
  };
  try {
    if (file == CURVES_FILE) return send(curve_set_, sensor_curve_);
    return send(profile_set_, sensor_profile_);
  } catch (const std::exception&) {
    return false;  // a text that is no list holds no record to switch to
  }
}

void DeviceDataManager::MendUnlistedActive(const std::string& file) {
  std::lock_guard lock(mutex_);
  if (!connected_ || !IsLinkedToSetsSensor() || checked_active_.count(file) != 0 ||
      this->*FileState(file) != SyncState::Synced || this->*ActiveState(file) != SyncState::Synced) {
    return;
  }
  // A change to the file finishes (or undoes) its own switch first.
  if (changes_.held_files.count(file) != 0 || HasChangeFor(file)) return;
  for (const uint64_t id : changes_.Ids()) {
    if (changes_.Find(id)->change.Touches(file)) return;
  }
  // Once a link, when both are first loaded: what the link's own changes leave is theirs.
  checked_active_.insert(file);
  SwitchUnlistedActive(file, nullptr, nullptr, [file](DeviceDataManager& d, bool taken) {
    if (!taken) d.*d.ActiveState(file) = SyncState::Synced;
  });
}

}  // namespace vantrel::data_manager
