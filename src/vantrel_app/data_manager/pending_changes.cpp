// DeviceDataManager: changes to the sensor's files kept in the journal until the sensor took them
// whole (written, undone when refused, finished or dropped on the next connect), and finished
// sessions kept until they are saved.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/sensor_files.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {

using FileReadEnd = device_driver::VantrelDriver::FileReadEnd;

namespace {

std::string FileList(const PendingChange& change) {
  std::string out;
  for (const FileChange& f : change.files) out += (out.empty() ? "" : " and ") + f.file;
  return out;
}

bool SameActivity(const QV_API::ActivityData& a, const FitnessSessionData& s) {
  return a.startedAt == s.start_time && a.durationSeconds == static_cast<float>(s.duration) &&
         a.distanceMeters == s.distance && a.notes == s.note;
}

}  // namespace

void DeviceDataManager::WriteFileAndReadBack(const std::string& name, std::string text, std::string failure) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> intact;
  if (const auto it = intact_text_.find(name); it != intact_text_.end()) intact = it->second;
  StartChange({FileChange{name, std::move(text), std::move(intact)}}, "saving " + name, {std::move(failure)});
}

void DeviceDataManager::StartChange(std::vector<FileChange> files, std::string what,
                                    std::vector<std::string> failures) {
  std::lock_guard lock(mutex_);
  PendingChange change;
  change.id = journal_.NextId();
  change.sensor = sensor_mac_;
  change.what = std::move(what);
  change.files = std::move(files);
  // On disk before the first chunk goes out.
  journal_.PutChange(change);
  ChangeRun run;
  for (size_t i = 0; i < change.files.size(); ++i) {
    run.to_write.push_back(i);
    this->*FileState(change.files[i].file) = SyncState::Writing;
  }
  run.failures = std::move(failures);
  runs_[change.id] = std::move(run);
  WriteStep(change.id);
}

void DeviceDataManager::WriteStep(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto run = runs_.find(id);
  const PendingChange* found = journal_.FindChange(id);
  if (run == runs_.end() || found == nullptr || !driver_) return;
  // A completion the driver runs at once may change the journal.
  const PendingChange change = *found;
  if (run->second.next >= run->second.to_write.size()) {
    // All taken: read every file of the change back; the last one settles it.
    run->second.reading_back = true;
    for (const FileChange& f : change.files) RereadFile(f.file);
    return;
  }
  const FileChange& f = change.files[run->second.to_write[run->second.next]];
  this->*FileState(f.file) = SyncState::Writing;
  driver_->CommandWriteFile(f.file, *change.Target(f),
                            Guard([id](DeviceDataManager& d, int code) { d.OnChangeWritten(id, code); }));
}

void DeviceDataManager::OnChangeWritten(uint64_t id, int code) {
  std::lock_guard lock(mutex_);
  const auto run = runs_.find(id);
  const PendingChange* found = journal_.FindChange(id);
  if (run == runs_.end() || found == nullptr) return;
  const PendingChange change = *found;
  const size_t position = run->second.to_write[run->second.next];
  const std::string& file = change.files[position].file;
  if (code == 0) {
    // Taken. An undo taken leaves the save reported failed.
    if (!change.undo) failed_saves_.erase(file);
    changed_files_.erase(file);
    file_names_.insert(file);
    ++run->second.next;
    WriteStep(id);
    return;
  }
  const std::vector<std::string>& failures = run->second.failures;
  GetLogger()->error("{}({})", failures.empty() ? "Failed to write " + file + " "
                                                : failures[std::min(position, failures.size() - 1)],
                     code);
  if (!connected_ || code == QV_API::ERR_COMM) {
    // Cut by a lost link: the sensor may hold a part. Finished on the next connect to it.
    GetLogger()->warn("{} on sensor {} is kept and finished when the sensor connects again", change.what,
                      change.sensor);
    runs_.erase(run);
    return;
  }
  failed_saves_.insert(file);
  if (change.files.size() == 1 && file == ACTIVITY_LOG_FILE) {
    // No room for the log as saved: the sessions in it wait until activities are deleted.
    for (const KeptSession& k : journal_.Sessions()) {
      if (k.sensor == change.sensor) refused_sessions_.insert(k.id);
    }
  }
  if (!change.undo) {
    // Refused: every file of the change goes back as it was read (one not yet written is
    // written as it is, so a pair never ends half undone).
    PendingChange undo = change;
    undo.undo = true;
    journal_.PutChange(undo);
    ChangeRun back;
    back.failures = {"Failed to write " + FileList(change) + " back as it was read "};
    for (size_t i = 0; i < change.files.size(); ++i) {
      if (change.files[i].intact) back.to_write.push_back(i);
    }
    GetLogger()->warn("Undoing {} on sensor {}: writing back what the sensor held", change.what, change.sensor);
    run->second = std::move(back);
    WriteStep(id);
    return;
  }
  // The undo refused too: the files may not match each other. Held, unloaded, while they are
  // read back; loaded again only when they read as they were (the sensor refused before
  // writing) or the change is of one file. Otherwise undone on the next connect.
  GetLogger()->error("{} on sensor {} was refused, and so was writing back what it held; {} {} read back to see what "
                     "the sensor holds",
                     change.what, change.sensor, FileList(change), change.files.size() > 1 ? "are" : "is");
  run->second.reading_back = true;
  run->second.read_back.clear();
  for (const FileChange& f : change.files) {
    held_files_.insert(f.file);
    RereadFile(f.file);
  }
}

void DeviceDataManager::NoteReadBack(const std::string& name, const std::string* text) {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> finished;
  std::vector<std::string> reread;
  for (auto& entry : runs_) {
    const uint64_t id = entry.first;
    auto& run = entry.second;  // a named reference: lambdas below capture it
    const PendingChange* found = journal_.FindChange(id);
    if (!run.reading_back || found == nullptr || !found->Touches(name) || run.read_back.count(name) != 0) continue;
    const PendingChange copy = *found;  // outlives its removal from the journal
    const PendingChange* change = &copy;
    run.read_back[name] = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    if (run.read_back.size() < change->files.size()) continue;
    finished.push_back(id);
    const bool whole = std::all_of(change->files.begin(), change->files.end(), [&](const FileChange& f) {
      const auto target = change->Target(f);
      const auto& back = run.read_back[f.file];
      return !target || (back && *back == *target);
    });
    const bool held = std::any_of(change->files.begin(), change->files.end(),
                                  [&](const FileChange& f) { return held_files_.count(f.file) != 0; });
    if (whole) {
      journal_.RemoveChange(id);
    } else if (held && change->files.size() > 1) {
      GetLogger()->error("{} on sensor {} was neither finished nor undone; {} are not loaded until the sensor "
                         "connects again, when it is undone",
                         change->what, change->sensor, FileList(*change));
      continue;
    } else {
      GetLogger()->warn("{} did not read back from sensor {} as written; it is kept and checked on the next connect",
                        change->what, change->sensor);
    }
    if (held) {
      // As the sensor holds them now: read once more, to be shown.
      for (const FileChange& f : change->files) {
        held_files_.erase(f.file);
        reread.push_back(f.file);
      }
    }
  }
  for (const uint64_t id : finished) runs_.erase(id);
  for (const std::string& file : reread) RereadFile(file);
}

bool DeviceDataManager::HasChangeFor(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (link_mac_.empty()) return false;
  return std::any_of(journal_.Changes().begin(), journal_.Changes().end(),
                     [&](const PendingChange& c) { return c.sensor == link_mac_ && c.Touches(name); });
}

void DeviceDataManager::ResolveRead(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandReadFileWithEnd(
      name, std::function<void(const std::string*, FileReadEnd)>(Guard(
                [name](DeviceDataManager& d, const std::string* text, FileReadEnd end) { d.OnResolveRead(name, text, end); })));
}

void DeviceDataManager::OnResolveRead(const std::string& name, const std::string* text, FileReadEnd end) {
  std::vector<ReadToLoad> loads;
  {
    std::lock_guard lock(mutex_);
    resolve_reads_[name] = ResolveReadResult{end, text != nullptr ? *text : std::string()};
    loads = TryResolve();
  }
  for (const ReadToLoad& load : loads) OnReadEnd(load.name, load.text ? &*load.text : nullptr, load.end);
}

bool DeviceDataManager::IsIntactText(const std::string& name, const std::string& text) {
  if (text.empty()) return false;
  try {
    if (name == CURVES_FILE) {
      CurveSet curves;
      ParseCurveSet(curves, text);
    } else if (name == PROFILES_FILE) {
      ProfileSet profiles;
      ParseProfileSet(profiles, text);
    } else {
      ActivityLogSet logs;
      ParseActivityLogSet(logs, text);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<DeviceDataManager::ReadToLoad> DeviceDataManager::TryResolve() {
  enum class Verdict { kDone, kWrite, kChanged, kUnknown };
  std::vector<ReadToLoad> loads;
  const auto load = [&](const std::string& file) {
    const ResolveReadResult& r = resolve_reads_.at(file);
    loads.push_back({file, r.end == FileReadEnd::kFailed || r.end == FileReadEnd::kRefused
                               ? std::nullopt
                               : std::optional<std::string>(r.text),
                     r.end});
  };
  const std::vector<PendingChange> changes = journal_.Changes();
  for (const PendingChange& change : changes) {
    if (change.sensor != link_mac_ || runs_.count(change.id) != 0) continue;
    if (!std::all_of(change.files.begin(), change.files.end(),
                     [&](const FileChange& f) { return resolve_reads_.count(f.file) != 0; })) {
      continue;
    }
    std::vector<Verdict> verdicts;
    for (const FileChange& f : change.files) {
      const ResolveReadResult& r = resolve_reads_.at(f.file);
      const auto target = change.Target(f);
      const auto other = change.Other(f);
      Verdict v = Verdict::kChanged;
      if (r.end == FileReadEnd::kFailed) {
        v = Verdict::kUnknown;
      } else if (!target || (r.end == FileReadEnd::kWhole && r.text == *target)) {
        v = Verdict::kDone;
      } else if (r.end != FileReadEnd::kWhole || (other && r.text == *other) || !IsIntactText(f.file, r.text)) {
        // Refused (no such file), damaged, or still as it was when the change began.
        v = Verdict::kWrite;
      }
      verdicts.push_back(v);
    }
    const auto any = [&](Verdict v) { return std::find(verdicts.begin(), verdicts.end(), v) != verdicts.end(); };
    if (any(Verdict::kUnknown)) {
      GetLogger()->error("{} for sensor {} is kept: {} could not be read to check it; not loaded until it reads",
                         change.what, change.sensor, FileList(change));
      for (const FileChange& f : change.files) {
        held_files_.insert(f.file);
        NoteFileRead(f.file, nullptr, false);
        this->*FileState(f.file) = SyncState::None;
      }
    } else if (any(Verdict::kChanged)) {
      journal_.RemoveChange(change.id);
      for (size_t i = 0; i < change.files.size(); ++i) {
        if (verdicts[i] == Verdict::kChanged) {
          GetLogger()->warn("{} on sensor {} was changed elsewhere since {} began; the sensor's copy is kept and this "
                            "program's change is dropped",
                            change.files[i].file, change.sensor, change.what);
          changed_files_.insert(change.files[i].file);
        }
        load(change.files[i].file);
      }
    } else {
      ChangeRun run;
      for (size_t i = 0; i < change.files.size(); ++i) {
        if (verdicts[i] == Verdict::kWrite) {
          run.to_write.push_back(i);
          this->*FileState(change.files[i].file) = SyncState::Writing;
        } else {
          load(change.files[i].file);
        }
      }
      if (run.to_write.empty()) {
        GetLogger()->info("{} had reached sensor {} whole", change.what, change.sensor);
        journal_.RemoveChange(change.id);
      } else {
        GetLogger()->warn("{} {} on sensor {}: the last write did not reach it whole",
                          change.undo ? "Undoing" : "Finishing", change.what, change.sensor);
        run.failures = {"Failed to finish " + change.what + " "};
        runs_[change.id] = std::move(run);
        WriteStep(change.id);
      }
    }
    for (const FileChange& f : change.files) resolve_reads_.erase(f.file);
  }
  return loads;
}

// Kept sessions.

bool DeviceDataManager::SaveFitnessSession(size_t slot, const FitnessSessionData& session) {
  std::lock_guard lock(mutex_);
  // The note travels only inside the log's JSON, so it may hold anything; the names are those
  // of records sent as fields.
  for (const std::string* text : {&session.curve_name, &session.profile_name}) {
    if (!IsCommandSafeText(*text)) {
      GetLogger()->error("Cannot save activity: a name holds a ',' or a line break");
      return false;
    }
  }
  // The sensor the sets were read from (its address unknown: kept for a sensor whose address
  // is unknown too).
  const std::string sensor = !sensor_mac_.empty() ? sensor_mac_ : link_mac_;
  const auto entry = profile_set_.GetAt(slot);
  if (!entry && profile_set_.GetCount() != 0) {
    GetLogger()->error("Cannot save activity: no profile at slot {} ({} profiles)", slot, profile_set_.GetCount());
    return false;
  }
  KeptSession kept{journal_.NextId(), sensor, entry ? NameOf(*entry) : session.profile_name, session};
  journal_.PutSession(kept);
  if (std::none_of(journal_.Sessions().begin(), journal_.Sessions().end(),
                   [&](const KeptSession& k) { return k.id == kept.id; })) {
    return false;
  }
  if (connected_ && IsLinkedToSetsSensor() && activity_log_state_ == SyncState::Synced &&
      profile_set_state_ == SyncState::Synced) {
    SaveKeptSessions();
  } else {
    GetLogger()->warn("Cannot save activity while in state {}: the session is kept for sensor {} and profile {} and "
                      "saved when the activity log is ready",
                      Name(activity_log_state_), sensor, kept.profile);
  }
  return true;
}

void DeviceDataManager::SaveKeptSessions() {
  std::lock_guard lock(mutex_);
  if (!connected_ || !IsLinkedToSetsSensor() || activity_log_state_ != SyncState::Synced ||
      profile_set_state_ != SyncState::Synced) {
    return;
  }
  std::vector<uint64_t> saved;
  bool added = false;
  for (const KeptSession& k : journal_.Sessions()) {
    if (k.sensor != link_mac_) continue;
    const ActivityLogPtr list = activity_log_set_.GetAt(profile_set_.FindIndex(k.profile));
    if (!list) {
      // Told once a second at most: every read of the log comes here again.
      static LogRateLimiter limiter;
      LogLimited(limiter, spdlog::level::warn,
                 fmt::format("A kept session's profile {} is not on sensor {}; the session stays kept",
                             EscapeForLog(k.profile), k.sensor));
      continue;
    }
    const auto outer = list->LockOuter();
    const auto activities = list->Snapshot();
    if (std::any_of(activities.begin(), activities.end(),
                    [&](const QV_API::ActivityData& a) { return SameActivity(a, k.session); })) {
      saved.push_back(k.id);
      continue;
    }
    if (refused_sessions_.count(k.id) != 0) continue;
    const int32_t highest = list->GetHighestId();
    if (highest == std::numeric_limits<int32_t>::max()) {
      GetLogger()->error("Cannot save activity: the list's highest id {} leaves no next id", highest);
      continue;
    }
    const FitnessSessionData& s = k.session;
    MakeActivity(*list, highest + 1, s.start_time, static_cast<float>(s.duration), s.distance, s.calories,
                 s.curve_name, s.profile_name, s.note);
    added = true;
  }
  for (const uint64_t id : saved) journal_.RemoveSession(id);
  if (added) {
    activity_log_state_ = SyncState::Writing;
    WriteActivityLog("session save ");
  }
}

size_t DeviceDataManager::GetKeptSessionCount() {
  std::lock_guard lock(mutex_);
  const std::string sensor = !link_mac_.empty() ? link_mac_ : sensor_mac_;
  return static_cast<size_t>(std::count_if(journal_.Sessions().begin(), journal_.Sessions().end(),
                                           [&](const KeptSession& k) { return k.sensor == sensor; }));
}

size_t DeviceDataManager::GetRefusedSessionCount() {
  std::lock_guard lock(mutex_);
  return refused_sessions_.size();
}

bool DeviceDataManager::IsSavingToSensor() {
  std::lock_guard lock(mutex_);
  if (!connected_) return false;
  if (!runs_.empty()) return true;
  for (const SyncState s : {curve_set_state_, profile_set_state_, activity_log_state_}) {
    if (s == SyncState::Writing || s == SyncState::Refreshing) return true;
  }
  if (link_mac_.empty()) return false;
  const bool change_waits = std::any_of(journal_.Changes().begin(), journal_.Changes().end(), [&](const PendingChange& c) {
    return c.sensor == link_mac_ && std::none_of(c.files.begin(), c.files.end(), [&](const FileChange& f) {
             return held_files_.count(f.file) != 0;
           });
  });
  const bool session_waits = std::any_of(journal_.Sessions().begin(), journal_.Sessions().end(), [&](const KeptSession& k) {
    return k.sensor == link_mac_ && refused_sessions_.count(k.id) == 0;
  });
  if (!change_waits && !session_waits) return false;
  // Waiting for the files to be read before the kept work can go out.
  return file_listing_state_ == SyncState::None || curve_set_state_ == SyncState::Reading ||
         profile_set_state_ == SyncState::Reading || activity_log_state_ == SyncState::Reading;
}

size_t DeviceDataManager::GetPendingChangeCount() {
  std::lock_guard lock(mutex_);
  return journal_.Changes().size();
}

}  // namespace vantrel::data_manager
