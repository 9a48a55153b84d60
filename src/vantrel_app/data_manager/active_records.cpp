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

// The name of the record of the file's kind in `fields` (empty when they do not read).
std::string NameInFields(const std::string& file, const std::string& fields) {
  if (file == CURVES_FILE) {
    CurveData curve{};
    return ReadRecordFields(fields, &curve) ? NameOf(curve) : std::string();
  }
  ProfileData profile{};
  return ReadRecordFields(fields, &profile) ? NameOf(profile) : std::string();
}

}  // namespace

SyncState DeviceDataManager::*DeviceDataManager::ActiveState(const std::string& file) {
  if (file == CURVES_FILE) return &DeviceDataManager::curve_state_;
  if (file == PROFILES_FILE) return &DeviceDataManager::profile_state_;
  return nullptr;
}

template <class Record>
void DeviceDataManager::SendSwitch(const Record& record, const char* during, SwitchAnswer answered) {
  std::lock_guard lock(mutex_);
  constexpr bool kCurve = std::is_same_v<Record, CurveData>;
  const std::string file = kCurve ? CURVES_FILE : PROFILES_FILE;
  const SyncState before = this->*ActiveState(file);
  this->*ActiveState(file) = SyncState::Writing;
  Record sent = record;
  auto done = Guard([file, before, during, answered = std::move(answered)](DeviceDataManager& d, int code) {
    d.OnSwitchAnswered(file, code, before, during, answered);
  });
  if constexpr (kCurve) {
    driver_->CommandSetCurve(&sent, std::move(done));
  } else {
    driver_->CommandSetProfile(&sent, std::move(done));
  }
}

template void DeviceDataManager::SendSwitch(const CurveData&, const char*, SwitchAnswer);
template void DeviceDataManager::SendSwitch(const ProfileData&, const char*, SwitchAnswer);

void DeviceDataManager::OnSwitchAnswered(const std::string& file, int code, SyncState before, const char* during,
                                         const SwitchAnswer& answered) {
  std::lock_guard lock(mutex_);
  const char* kind = file == CURVES_FILE ? "curve" : "profile";
  // Only an answer naming an error is a refusal; none that could be read leaves it unknown.
  const StepEnd end = EndOfStep(code, connected_);
  if (end == StepEnd::kRefused && IsReady(before)) {
    GetLogger()->error("Failed to update device {} during {} ({})", kind, during, code);
    // The sensor keeps its record: the state it had goes back.
    this->*ActiveState(file) = before;
  } else {
    if (end == StepEnd::kRefused) {
      // A read of it was under way when the switch went out, and has set its state since: the
      // record is read again, never an old state put back. The editor keeps what it holds.
      GetLogger()->error("Failed to update device {} during {} ({}); it is read again", kind, during, code);
      KeepLocalRecord(file);
    }
    if (end == StepEnd::kLost) {
      GetLogger()->warn("The sensor's answer to making a {} its active one during {} was lost; it is read again",
                        kind, during);
    }
    if (connected_) {
      if (file == CURVES_FILE) {
        CommandGetCurve();
      } else {
        CommandGetProfile();
      }
      this->*ActiveState(file) = SyncState::Refreshing;
    }
  }
  if (answered) answered(*this, end);
}

bool DeviceDataManager::SwitchBack(const PendingChange& change) {
  std::lock_guard lock(mutex_);
  if (!change.switched || change.files.empty() || !driver_) return false;
  const std::string& file = change.files.front().file;
  const auto answered = [id = change.id](DeviceDataManager& d, StepEnd end) { d.OnSwitchedBack(id, end); };
  const auto send = [&](auto record) {
    if (!ReadRecordFields(change.switched->from, &record) || !IsSendable(record)) {
      GetLogger()->error("Undoing {} on sensor {}: the {} active before it cannot be sent", change.what,
                         change.sensor, KindOf(record));
      return false;
    }
    GetLogger()->warn("Undoing {} on sensor {}: {} is made its active {} again", change.what, change.sensor,
                      EscapeForLog(NameOf(record)), KindOf(record));
    SendSwitch(record, "undo", answered);
    return true;
  };
  if (file == CURVES_FILE) return send(CurveData{});
  if (file != PROFILES_FILE) return false;
  MoveSessionsBack(change);
  return send(ProfileData{});
}

void DeviceDataManager::MoveSessionsBack(const PendingChange& change) {
  std::lock_guard lock(mutex_);
  const std::string from = NameInFields(PROFILES_FILE, change.switched->from);
  const std::string to = NameInFields(PROFILES_FILE, change.switched->to);
  const std::optional<std::string>& intact = change.files.front().intact;
  if (!intact || from.empty() || to.empty()) return;
  try {
    ProfileSet listed;
    ParseProfileSet(listed, *intact);
    if (listed.FindIndex(to) != listed.GetCount() || listed.FindIndex(from) == listed.GetCount()) {
      return;  // the undone list holds the saved profile, or lacks the one before it
    }
  } catch (const std::exception&) {
    return;
  }
  std::vector<KeptSession> moved;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const KeptSession& k : journal.sessions) {
      if (k.sensor == change.sensor && k.profile == to && !journal.Carries(k.id)) moved.push_back(k);
    }
  });
  for (KeptSession& k : moved) {
    GetLogger()->warn("A kept session of profile {} (started at {} ms) is saved under {}, active before {} was undone",
                      EscapeForLog(k.profile), k.session.start_time, EscapeForLog(from), change.what);
    changes_.Journal().RemoveSession(k.id);
    k.id = changes_.Journal().NewId();
    k.profile = from;
    changes_.Journal().PutSession(k);
  }
}

bool DeviceDataManager::NeedsSwitchBack(const std::string& file, const ActiveSwitch& switched) {
  std::lock_guard lock(mutex_);
  const SyncState DeviceDataManager::*state = ActiveState(file);
  if (state == nullptr || !IsReady(this->*state)) return false;
  const auto made = [&](const auto& active) {
    return NameInFields(file, switched.to) == NameOf(active) && RecordFields(active) != switched.from;
  };
  return file == CURVES_FILE ? made(sensor_curve_) : made(sensor_profile_);
}

std::optional<DeviceDataManager::KeptSwitch> DeviceDataManager::SwitchedBy(const std::string& file,
                                                                          const std::string& active) {
  std::lock_guard lock(mutex_);
  const std::string sensor = !sensor_mac_.empty() ? sensor_mac_ : link_mac_;
  std::optional<KeptSwitch> out;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const PendingChange& c : journal.changes) {
      if (c.sensor != sensor || !c.switched || c.files.empty() || c.files.front().file != file) continue;
      if (NameInFields(file, c.switched->to) == active) out = KeptSwitch{NameInFields(file, c.switched->from), c.undo};
    }
  });
  return out;
}

void DeviceDataManager::KeepLocalRecord(const std::string& file) {
  std::lock_guard lock(mutex_);
  keep_local_.insert(file);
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
    SendSwitch(*chosen, "delete", std::move(answered));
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
      !IsReady(this->*FileState(file)) || this->*ActiveState(file) != SyncState::Synced) {
    return;
  }
  // A change to the file finishes (or undoes) its own switch first.
  if (changes_.held_files.count(file) != 0 || HasChangeFor(file)) return;
  for (const uint64_t id : changes_.Ids()) {
    if (changes_.Find(id)->change.Touches(file)) return;
  }
  // Once a link, when both are first loaded: what the link's own changes leave is theirs.
  checked_active_.insert(file);
  SwitchUnlistedActive(file, nullptr, nullptr, nullptr);
}

}  // namespace vantrel::data_manager
