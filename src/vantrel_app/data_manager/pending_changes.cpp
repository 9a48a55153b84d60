// DeviceDataManager: changes to the sensor's files kept in the journal until the sensor took them
// whole (sent once recorded, undone when refused, finished or dropped on the next connect), and
// finished sessions kept until they are saved. What a kept change needs is DecideChange's.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "data_manager_internal.h"
#include "vantrel/common/constants.h"
#include "vantrel/data_manager/record_fields.h"
#include "vantrel/data_manager/sensor_files.h"
#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {

using FileReadEnd = device_driver::VantrelDriver::FileReadEnd;
using Action = ChangeDecision::Action;

namespace {

std::string FileList(const PendingChange& change) {
  std::string out;
  for (const FileChange& f : change.files) out += (out.empty() ? "" : " and ") + f.file;
  return out;
}

// A change that only saves kept sessions into the log: dropped, its sessions stay kept.
bool SavesSessionsOnly(const PendingChange& change) {
  return !change.sessions.empty() && change.files.size() == 1 && change.files[0].file == ACTIVITY_LOG_FILE;
}

// A delete of a curve or a profile (as its operation names it): it switches the active record
// first, and it makes room on the sensor.
bool IsDelete(const PendingChange& change) { return change.what.rfind("deleting ", 0) == 0; }

// Kept sessions of a change that reached its sensor leave the journal with it; an undo saved none.
std::vector<uint64_t> SavedSessions(const PendingChange& change) {
  return change.undo ? std::vector<uint64_t>{} : change.sessions;
}

SensorCopy CopyOf(FileReadEnd end, const std::string& text, bool intact) {
  switch (end) {
    case FileReadEnd::kWhole: return {intact ? SensorCopy::Kind::kWhole : SensorCopy::Kind::kDamaged, text};
    case FileReadEnd::kUndecodable: return {SensorCopy::Kind::kUndecodable, {}};
    case FileReadEnd::kRefused: return {SensorCopy::Kind::kMissing, {}};
    case FileReadEnd::kFailed: break;
  }
  return {SensorCopy::Kind::kUnreadable, {}};
}

}  // namespace

std::optional<std::string> DeviceDataManager::IntactText(const std::string& name) const {
  const auto it = intact_text_.find(name);
  return it != intact_text_.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

bool DeviceDataManager::WriteFileAndReadBack(const std::string& name, std::string text, std::string failure,
                                             std::vector<uint64_t> sessions, std::function<void()> first,
                                             std::function<void()> refused, std::optional<ActiveSwitch> switched) {
  std::lock_guard lock(mutex_);
  return StartChange({FileChange{name, std::move(text), IntactText(name)}}, "saving " + name, {std::move(failure)},
                     std::move(sessions), std::move(first), std::move(refused), {}, std::move(switched));
}

std::vector<PendingChange> DeviceDataManager::KeptChangesOf(const std::vector<std::string>& files) {
  std::lock_guard lock(mutex_);
  std::vector<PendingChange> kept;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const PendingChange& c : journal.changes) {
      if (c.sensor != sensor_mac_ || changes_.Find(c.id) != nullptr) continue;
      if (std::any_of(files.begin(), files.end(), [&](const std::string& file) { return c.Touches(file); })) {
        kept.push_back(c);
      }
    }
  });
  return kept;
}

bool DeviceDataManager::IsWaitingForRecord(uint64_t id) {
  std::lock_guard lock(mutex_);
  const std::vector<uint64_t> waiting = changes_.WaitingForRecord();
  return std::find(waiting.begin(), waiting.end(), id) != waiting.end();
}

void DeviceDataManager::DropKept(const PendingChange& c, const std::string& what, const std::string& took) {
  std::lock_guard lock(mutex_);
  const bool unsent = IsWaitingForRecord(c.id);
  // The journal keeps one change of a file: the new one takes the place of this one.
  changes_.Journal().RemoveChange(c.id);
  changes_.TakeRefused(c.id);
  changes_.TakeAwaited(c.id);
  changes_.unrecorded_at_connect.erase(c.id);
  if (SavesSessionsOnly(c)) {
    GetLogger()->info("{} on sensor {} gives way to {}; its sessions stay kept", c.what, c.sensor, what);
    return;
  }
  GetLogger()->warn("{} on sensor {} is dropped {}: {} takes its place", c.what, c.sensor,
                    unsent ? "before it was sent" : "unfinished", what);
  for (const FileChange& f : c.files) {
    changes_.not_recorded.erase(f.file);
    changes_.dropped[f.file] = fmt::format("{} was dropped {}: {} took its place.", SentenceCase(c.what),
                                           unsent ? "before it was sent" : "unfinished",
                                           took.empty() ? "a later change to " + f.file : took);
  }
}

bool DeviceDataManager::GiveWay(const std::vector<std::string>& files, const std::string& what) {
  std::lock_guard lock(mutex_);
  const std::vector<PendingChange> kept = KeptChangesOf(files);
  for (const PendingChange& c : kept) {
    const bool covered = std::all_of(c.files.begin(), c.files.end(), [&](const FileChange& f) {
      return std::find(files.begin(), files.end(), f.file) != files.end();
    });
    if (IsWaitingForRecord(c.id) || covered) continue;
    // Written in part maybe: only a change of all its files may take its place.
    GetLogger()->error("{} on sensor {} is not sent: {} is unfinished and is finished first, when the sensor "
                       "connects again",
                       what, c.sensor, c.what);
    for (const std::string& file : files) {
      changes_.dropped[file] = fmt::format("{} was not sent: {} is unfinished and is finished first, when the "
                                           "sensor connects again. The sensor keeps its previous copy.",
                                           SentenceCase(what), c.what);
    }
    return false;
  }
  for (const PendingChange& c : kept) DropKept(c, what, "");
  return true;
}

void DeviceDataManager::DropWaitingSwitches(const std::string& file, const std::string& what) {
  std::lock_guard lock(mutex_);
  // Its record loses the switch too, so an undo does not switch back either.
  const auto drop_switch = [&](ChangeRun& run) {
    run.first = nullptr;
    run.change.switched.reset();
    changes_.Journal().PutChange(run.change, false);
  };
  for (const PendingChange& c : KeptChangesOf({file})) {
    // Sent in part maybe: it is finished as it stands, its switch with it.
    if (!IsWaitingForRecord(c.id)) continue;
    if (c.switched) {
      // A save: only its switch would undo the choice. Its file text still goes once recorded.
      GetLogger()->warn("{} on sensor {} goes on without its switch of the active record: {} takes its place",
                        c.what, c.sensor, what);
      if (ChangeRun* refused = changes_.FindRefused(c.id)) {
        drop_switch(*refused);
      } else {
        ChangeRun found;  // found at the connect still waiting for its record: no run of its own
        found.change = c;
        drop_switch(found);
      }
      changes_.dropped[file] = fmt::format("{} goes on without making its record the sensor's active one: {} took "
                                           "that place.",
                                           SentenceCase(c.what), what);
    } else if (IsDelete(c)) {
      // A delete's switch of the active record would undo the choice: dropped whole.
      DropKept(c, what, what);
    }
  }
  // A save whose record is still on its way sends its switch once recorded: not any more.
  for (const uint64_t id : changes_.Ids()) {
    ChangeRun* run = changes_.Find(id);
    if (!run->recorded && run->change.switched && run->change.Touches(file)) drop_switch(*run);
  }
}

bool DeviceDataManager::StartChange(std::vector<FileChange> files, std::string what, std::vector<std::string> failures,
                                    std::vector<uint64_t> sessions, std::function<void()> first,
                                    std::function<void()> refused, std::function<void(uint64_t id)> gate,
                                    std::optional<ActiveSwitch> switched) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const FileChange& f : files) {
    changes_.dropped.erase(f.file);
    names.push_back(f.file);
  }
  if (!GiveWay(names, what)) {
    // Not begun: the sets as the sensor holds them, the page as it was.
    for (const FileChange& f : files) RereadFile(f.file);
    if (refused) refused();
    return false;
  }
  ChangeRun run;
  run.change.id = changes_.Journal().NewId();
  run.change.sensor = sensor_mac_;
  run.change.what = std::move(what);
  run.change.files = std::move(files);
  run.change.sessions = std::move(sessions);
  run.change.switched = std::move(switched);
  run.failures = std::move(failures);
  run.first = std::move(first);
  run.refused = std::move(refused);
  run.gate = std::move(gate);
  for (const FileChange& f : run.change.files) this->*FileState(f.file) = SyncState::Writing;
  changes_.See(run.change.id);
  // On disk before the first chunk goes out: the writer tells OnRecorded.
  std::string why;
  if (!changes_.Journal().PutChange(run.change, true, &why)) {
    RefuseChange(run, why, false);
    return false;
  }
  changes_.Await(run.change);
  changes_.Add(std::move(run));
  return true;
}

void DeviceDataManager::OnRecorded(uint64_t id, const std::string& failure, bool again) {
  std::lock_guard lock(mutex_);
  // A record the disk refused is tried again: awaited until the writer tells once more.
  const std::optional<PendingChange> awaited = again ? changes_.FindAwaited(id) : changes_.TakeAwaited(id);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr || run->recorded) {
    // Its run ended: with its link, or refused for want of its record. Not recorded: reported,
    // never sent. Recorded: finished on the next connect, or now when this link refused it or
    // its connect found it still waiting for its record.
    const std::optional<ChangeRun> refused = again ? std::nullopt : changes_.TakeRefused(id);
    if (!awaited) return;
    if (!failure.empty()) {
      ReportUnrecorded(*awaited, failure, again);
      SaveKeptSessions();  // the log is no change's any more
    } else if ((changes_.unrecorded_at_connect.erase(id) != 0 || refused) && run == nullptr &&
               IsKeptAlone(*awaited)) {
      // Read first, then finished as at a connect (TryResolve), a refused run with its first
      // step.
      if (refused) changes_.KeepRefused(std::move(*refused));
      for (const FileChange& f : awaited->files) {
        this->*FileState(f.file) = SyncState::Reading;
        ResolveRead(f.file);
      }
    }
    return;
  }
  const std::vector<SensorCopy> as_begun(run->change.files.size(), SensorCopy{SensorCopy::Kind::kAsBegun, {}});
  const ChangeDecision decision = DecideChange(run->change, as_begun, failure.empty());
  if (decision.action != Action::kFinish) {
    ChangeRun ended = std::move(*run);
    changes_.End(id);
    RefuseChange(ended, failure, again);
    // The page is put back; the change goes on once the record the journal tries again is on disk.
    if (again) changes_.KeepRefused(std::move(ended));
    return;
  }
  for (const FileChange& f : run->change.files) changes_.not_recorded.erase(f.file);
  run->recorded = true;
  run->to_write = decision.write;
  if (run->gate) {
    const std::function<void(uint64_t)> gate = std::move(run->gate);
    run->gate = nullptr;
    gate(id);
    return;
  }
  if (run->first) run->first();
  WriteStep(id);
}

void DeviceDataManager::OnJournalFailure(const std::string& failure) {
  std::lock_guard lock(mutex_);
  if (!failure.empty()) {
    // The reason the pages show stays the current one.
    for (auto& entry : changes_.not_recorded) entry.second.why = failure;
    return;
  }
  // Read and written again: the lines follow, a change the file showed only now is finished, and
  // the sessions that waited for their record go.
  changes_.not_recorded.clear();
  changes_.ReleaseSessions(ChangeRuns::SessionHold::kNotRecorded);
  ResolveUnseenChanges();
  SaveKeptSessions();
}

void DeviceDataManager::ResolveUnseenChanges() {
  std::lock_guard lock(mutex_);
  // Before the listing the connect looks at every change itself.
  if (!connected_ || link_mac_.empty() || !IsLinkedToSetsSensor() || file_listing_state_ != SyncState::Synced) return;
  std::vector<PendingChange> unseen;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const PendingChange& c : journal.changes) {
      if (c.sensor == link_mac_ && !changes_.Seen(c.id)) unseen.push_back(c);
    }
  });
  for (const PendingChange& change : unseen) {
    changes_.See(change.id);
    const bool held = std::any_of(change.files.begin(), change.files.end(),
                                  [&](const FileChange& f) { return changes_.held_files.count(f.file) != 0; });
    if (held || !IsKeptAlone(change)) continue;
    GetLogger()->info("{} for sensor {} is found in the journal now that it could be read", change.what,
                      change.sensor);
    for (const FileChange& f : change.files) {
      this->*FileState(f.file) = SyncState::Reading;
      ResolveRead(f.file);
    }
  }
}

bool DeviceDataManager::IsKeptAlone(const PendingChange& change) {
  std::lock_guard lock(mutex_);
  bool kept = false;
  changes_.Journal().Read([&](const JournalContent& journal) {
    kept = std::any_of(journal.changes.begin(), journal.changes.end(),
                       [&](const PendingChange& c) { return c.id == change.id; });
  });
  for (const uint64_t other : changes_.Ids()) {
    const ChangeRun* run = changes_.Find(other);
    for (const FileChange& f : change.files) kept = kept && !run->change.Touches(f.file);
  }
  return kept;
}

void DeviceDataManager::OnGateAnswered(uint64_t id, StepEnd end) {
  std::lock_guard lock(mutex_);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr) return;  // gone with the link: finished on the next connect
  const RunNext next = DecideRunStep(RunStep::kGate, end, run->change.undo, connected_, changes_.Settles(id));
  if (next == RunNext::kGoOn) {
    WriteStep(id);
    return;
  }
  if (next != RunNext::kDrop) {
    SettleOrKeep(id, next);
    return;
  }
  // Nothing of it was written: it leaves the journal and the files are read as they are.
  GetLogger()->warn("{} on sensor {} is dropped unwritten: the sensor refused its switch of the active record",
                    run->change.what, run->change.sensor);
  const ChangeRun ended = std::move(*run);
  changes_.End(id);
  changes_.Journal().RemoveChange(id);
  const bool curve = std::any_of(ended.change.files.begin(), ended.change.files.end(),
                                 [](const FileChange& f) { return f.file == CURVES_FILE; });
  for (const FileChange& f : ended.change.files) {
    changes_.dropped[f.file] = fmt::format("{} was dropped: the sensor refused to make another {} its active one "
                                           "first. The sensor keeps its previous copy.",
                                           SentenceCase(ended.change.what), curve ? "curve" : "profile");
    RereadFile(f.file);
  }
  if (ended.refused) ended.refused();
}

void DeviceDataManager::OnSwitchedBack(uint64_t id, StepEnd end) {
  std::lock_guard lock(mutex_);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr) return;
  if (const RunNext next = DecideRunStep(RunStep::kSwitchBack, end, true, connected_, changes_.Settles(id));
      next != RunNext::kGoOn) {
    SettleOrKeep(id, next);
    return;
  }
  if (end == StepEnd::kRefused) {
    GetLogger()->error("{} on sensor {}: the sensor refused to make its record active before it the active one "
                       "again; its files are written back as they were",
                       run->change.what, run->change.sensor);
  } else if (run->keep_local) {
    KeepLocalRecord(run->change.files.front().file);
  }
  WriteStep(id);
}

void DeviceDataManager::SettleOrKeep(uint64_t id, RunNext next) {
  if (next == RunNext::kSettle) {
    SettleOnLink(id);
  } else {
    KeepForNextConnect(id);
  }
}

void DeviceDataManager::SettleOnLink(uint64_t id) {
  std::lock_guard lock(mutex_);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr || !driver_) return;
  const PendingChange change = run->change;
  changes_.CountSettle(id);
  changes_.KeepSettling(std::move(*run));
  changes_.End(id);
  const char* verb = change.files.size() > 1 ? "are" : "is";
  GetLogger()->warn("{} on sensor {}: an answer could not be read; {} {} read again to finish it", change.what,
                    change.sensor, FileList(change), verb);
  for (const FileChange& f : change.files) {
    changes_.unsettled[f.file] =
        fmt::format("{} is being checked: the sensor's answer could not be read, so {} {} read again to finish it.",
                    SentenceCase(change.what), FileList(change), verb);
  }
  // The active records first (the sensor answers in order): the decision needs them. The editor
  // keeps what it holds.
  for (const FileChange& f : change.files) {
    const SyncState DeviceDataManager::*state = ActiveState(f.file);
    if (state == nullptr) continue;
    KeepLocalRecord(f.file);
    if (this->*state == SyncState::Reading || this->*state == SyncState::Refreshing) continue;
    if (f.file == CURVES_FILE) {
      CommandGetCurve();
    } else {
      CommandGetProfile();
    }
  }
  for (const FileChange& f : change.files) {
    this->*FileState(f.file) = SyncState::Reading;
    ResolveRead(f.file);
  }
}

void DeviceDataManager::KeepForNextConnect(uint64_t id) {
  std::lock_guard lock(mutex_);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr) return;
  // The sensor may hold a part of it: finished on the next connect to it; while this link lasts
  // the files show as the sensor holds them.
  const PendingChange change = run->change;
  GetLogger()->warn("{} on sensor {} is kept and finished when the sensor connects again", change.what,
                    change.sensor);
  changes_.End(id);
  if (connected_) {
    for (const FileChange& f : change.files) {
      changes_.unsettled[f.file] = fmt::format(
          "{} could not be finished: the sensor's answers could not be read. It is kept on this computer and "
          "finished when the sensor connects again; until then {} shows what the sensor holds.",
          SentenceCase(change.what), f.file);
      RereadFile(f.file);
    }
  }
}

void DeviceDataManager::Finished(const PendingChange& change) {
  std::lock_guard lock(mutex_);
  changes_.Journal().RemoveChange(change.id, SavedSessions(change));
  for (const FileChange& f : change.files) {
    changes_.unsettled.erase(f.file);
    // A change this one took the place of is told no more once this one reached the sensor.
    if (!change.undo) changes_.dropped.erase(f.file);
  }
  if (!change.undo && IsDelete(change)) {
    // Room is made: sessions the sensor refused for want of it are tried again.
    changes_.ReleaseSessions(ChangeRuns::SessionHold::kNoRoom);
    SaveKeptSessions();
  }
}

void DeviceDataManager::ReportUnrecorded(const PendingChange& change, const std::string& why, bool retried) {
  std::lock_guard lock(mutex_);
  GetLogger()->error("{} on sensor {} is not sent: no record of it could be kept on this computer ({}); the sensor "
                     "keeps what it has",
                     change.what, change.sensor, why);
  if (change.sensor != sensor_mac_) return;
  for (const FileChange& f : change.files) changes_.not_recorded[f.file] = {change.what, why, retried};
  for (const uint64_t session : change.sessions) {
    changes_.HoldSession(session, ChangeRuns::SessionHold::kNotRecorded);
  }
}

void DeviceDataManager::RefuseChange(const ChangeRun& run, const std::string& why, bool retried) {
  std::lock_guard lock(mutex_);
  const PendingChange& change = run.change;
  ReportUnrecorded(change, why, retried);
  // As the sensor holds them: read again, in place of what this change made of the set.
  for (const FileChange& f : change.files) RereadFile(f.file);
  if (run.refused) run.refused();
}

void DeviceDataManager::WriteStep(uint64_t id) {
  std::lock_guard lock(mutex_);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr || !driver_) return;
  if (run->next >= run->to_write.size()) {
    // All taken: read every file of the change back; the last one settles it.
    run->reading_back = true;
    const PendingChange change = run->change;
    for (const FileChange& f : change.files) RereadFile(f.file);
    return;
  }
  // A completion the driver runs at once may end the run.
  const PendingChange change = run->change;
  const FileChange& f = change.files[run->to_write[run->next]];
  this->*FileState(f.file) = SyncState::Writing;
  driver_->CommandWriteFile(f.file, *change.Target(f),
                            Guard([id](DeviceDataManager& d, int code) { d.OnChangeWritten(id, code); }));
}

void DeviceDataManager::OnChangeWritten(uint64_t id, int code) {
  std::lock_guard lock(mutex_);
  ChangeRun* run = changes_.Find(id);
  if (run == nullptr) return;
  const PendingChange change = run->change;
  const size_t position = run->to_write[run->next];
  const std::string& file = change.files[position].file;
  const StepEnd end = EndOfStep(code, connected_);
  if (end == StepEnd::kTaken) {
    // Taken. An undo taken leaves the save reported failed.
    if (!change.undo) changes_.failed_saves.erase(file);
    changes_.changed_files.erase(file);
    file_names_.insert(file);
    ++run->next;
    WriteStep(id);
    return;
  }
  const std::vector<std::string>& failures = run->failures;
  GetLogger()->error("{}({})", failures.empty() ? "Failed to write " + file + " "
                                                : failures[std::min(position, failures.size() - 1)],
                     code);
  const RunNext next = DecideRunStep(RunStep::kWrite, end, change.undo, connected_, changes_.Settles(id));
  if (next == RunNext::kSettle || next == RunNext::kKeep) {
    SettleOrKeep(id, next);
    return;
  }
  changes_.failed_saves.insert(file);
  if (change.files.size() == 1 && file == ACTIVITY_LOG_FILE) {
    // No room for the log as saved: the sessions kept for this sensor wait until activities are
    // deleted, then go one at a time.
    if (change.sessions.size() > 1) changes_.one_session_at_a_time = true;
    changes_.Journal().Read([&](const JournalContent& journal) {
      for (const KeptSession& k : journal.sessions) {
        if (k.sensor == change.sensor) changes_.HoldSession(k.id, ChangeRuns::SessionHold::kNoRoom);
      }
    });
  }
  if (next == RunNext::kUndo) {
    // Refused: every file of the change goes back as it was read (one not yet written is
    // written as it is, so a pair never ends half undone). The change's record on disk holds
    // both texts already, so the undo goes out without waiting for its own.
    PendingChange undo = change;
    undo.undo = true;
    changes_.Journal().PutChange(undo, false);
    ChangeRun back;
    back.change = std::move(undo);
    back.recorded = true;
    back.failures = {"Failed to write " + FileList(change) + " back as it was read "};
    for (size_t i = 0; i < change.files.size(); ++i) {
      if (change.files[i].intact) back.to_write.push_back(i);
    }
    GetLogger()->warn("Undoing {} on sensor {}: writing back what the sensor held", change.what, change.sensor);
    // The editor keeps the refused record, so the user can try again.
    back.keep_local = true;
    const PendingChange undone = back.change;
    *run = std::move(back);
    // The record the save made active goes back first; the files once the sensor answered.
    if (!SwitchBack(undone)) WriteStep(id);
    return;
  }
  // The undo refused too: the files may not match each other. Held, unloaded, while they are
  // read back; loaded again only when they read as they were (the sensor refused before
  // writing) or the change is of one file. Otherwise undone on the next connect.
  GetLogger()->error("{} on sensor {} was refused, and so was writing back what it held; {} {} read back to see what "
                     "the sensor holds",
                     change.what, change.sensor, FileList(change), change.files.size() > 1 ? "are" : "is");
  run->reading_back = true;
  run->read_back.clear();
  for (const FileChange& f : change.files) {
    changes_.held_files.insert(f.file);
    RereadFile(f.file);
  }
}

bool DeviceDataManager::NoteReadBack(const std::string& name, const std::string* text) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> reread;
  bool read_again = false;
  for (const uint64_t id : changes_.Ids()) {
    ChangeRun* found = changes_.Find(id);
    if (found == nullptr) continue;
    ChangeRun& run = *found;
    if (!run.reading_back || !run.change.Touches(name) || run.read_back.count(name) != 0) continue;
    const PendingChange change = run.change;  // outlives the run
    run.read_back[name] = text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
    if (run.read_back.size() < change.files.size()) continue;
    const auto read_back = run.read_back;
    const bool whole = std::all_of(change.files.begin(), change.files.end(), [&](const FileChange& f) {
      const auto target = change.Target(f);
      const auto& back = read_back.at(f.file);
      return !target || (back && *back == *target);
    });
    const bool held = std::any_of(change.files.begin(), change.files.end(),
                                  [&](const FileChange& f) { return changes_.held_files.count(f.file) != 0; });
    if (!whole && !held) {
      // Not as written, with every answer taken: what the sensor holds is unknown.
      GetLogger()->warn("{} did not read back from sensor {} as written", change.what, change.sensor);
      SettleOrKeep(id, DecideRunStep(RunStep::kReadBack, StepEnd::kLost, change.undo, connected_,
                                     changes_.Settles(id)));
      read_again = true;
      continue;
    }
    changes_.End(id);
    if (whole) {
      Finished(change);
    } else if (held && change.files.size() > 1) {
      GetLogger()->error("{} on sensor {} was neither finished nor undone; {} are not loaded until the sensor "
                         "connects again, when it is undone",
                         change.what, change.sensor, FileList(change));
      continue;
    } else {
      GetLogger()->warn("{} did not read back from sensor {} as written; it is kept and checked on the next connect",
                        change.what, change.sensor);
    }
    if (held) {
      // As the sensor holds them now: read once more, to be shown.
      for (const FileChange& f : change.files) {
        changes_.held_files.erase(f.file);
        reread.push_back(f.file);
      }
    }
  }
  for (const std::string& file : reread) RereadFile(file);
  return read_again;
}

bool DeviceDataManager::HasChangeFor(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (link_mac_.empty()) return false;
  bool found = false;
  changes_.Journal().Read([&](const JournalContent& journal) {
    found = std::any_of(journal.changes.begin(), journal.changes.end(),
                        [&](const PendingChange& c) { return c.sensor == link_mac_ && c.Touches(name); });
  });
  return found;
}

void DeviceDataManager::ResolveRead(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!driver_) return;
  driver_->CommandReadFileWithEnd(
      name, std::function<void(const std::string*, FileReadEnd)>(Guard(
                [name](DeviceDataManager& d, const std::string* text, FileReadEnd end) { d.OnResolveRead(name, text, end); })));
}

void DeviceDataManager::OnResolveRead(const std::string& name, const std::string* text, FileReadEnd end) {
  const std::string body = text != nullptr ? *text : std::string();
  // Parsed outside the lock: a long file must not hold up the window.
  const bool intact = end == FileReadEnd::kWhole && IsIntactText(name, body);
  std::vector<ReadToLoad> loads;
  {
    std::lock_guard lock(mutex_);
    changes_.NoteRead(name, CopyOf(end, body, intact));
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
  std::vector<ReadToLoad> loads;
  // A file the decision leaves as the sensor holds it is loaded as read.
  const auto load = [&](const SensorCopy& copy, const std::string& file) {
    using Kind = SensorCopy::Kind;
    switch (copy.kind) {
      case Kind::kWhole:
      case Kind::kDamaged: loads.push_back({file, copy.text, FileReadEnd::kWhole}); return;
      case Kind::kUndecodable: loads.push_back({file, std::nullopt, FileReadEnd::kUndecodable}); return;
      case Kind::kMissing: loads.push_back({file, std::nullopt, FileReadEnd::kRefused}); return;
      case Kind::kUnreadable:
      case Kind::kAsBegun: loads.push_back({file, std::nullopt, FileReadEnd::kFailed}); return;
    }
  };
  std::vector<PendingChange> changes;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const PendingChange& c : journal.changes) {
      if (c.sensor == link_mac_ && changes_.Find(c.id) == nullptr) changes.push_back(c);
    }
  });
  for (const PendingChange& change : changes) {
    const std::optional<std::vector<SensorCopy>> held = changes_.ReadsFor(change);
    if (!held) continue;
    changes_.ForgetReads(change);
    changes_.See(change.id);
    // Refused in this link for want of its record: it goes on with its first step once finished.
    std::optional<ChangeRun> refused = changes_.TakeRefused(change.id);
    // Settled on this link after a lost answer: decided as at a connect, as its run would log it.
    const std::optional<ChangeRun> settled = changes_.TakeSettling(change.id);
    for (const FileChange& f : change.files) changes_.unsettled.erase(f.file);
    // Only a change on disk is acted on: one whose record is still on its way (or failed) is not.
    const ChangeDecision decision = DecideChange(change, *held, changes_.Journal().IsRecorded(change.id));
    switch (decision.action) {
      case Action::kRefuse:
        GetLogger()->warn("{} for sensor {} is not on disk yet; nothing of it is sent until it is", change.what,
                          change.sensor);
        changes_.unrecorded_at_connect.insert(change.id);
        for (size_t i = 0; i < change.files.size(); ++i) load((*held)[i], change.files[i].file);
        break;
      case Action::kHold:
        GetLogger()->error("{} for sensor {} is kept: {} could not be read to check it; not loaded until it reads",
                           change.what, change.sensor, FileList(change));
        for (const FileChange& f : change.files) {
          changes_.held_files.insert(f.file);
          changes_.unsettled[f.file] = fmt::format(
              "{} is unfinished, and {} could not be read to check it. It is kept on this computer and finished "
              "when the sensor connects again; until then {} is not loaded.",
              SentenceCase(change.what), FileList(change), f.file);
          NoteFileRead(f.file, nullptr, false);
          this->*FileState(f.file) = SyncState::None;
        }
        break;
      case Action::kDrop:
        changes_.Journal().RemoveChange(change.id);
        for (const size_t i : decision.changed) {
          GetLogger()->warn("{} on sensor {} was changed elsewhere since {} began; the sensor's copy is kept and this "
                            "program's change is dropped",
                            change.files[i].file, change.sensor, change.what);
          changes_.changed_files.insert(change.files[i].file);
        }
        for (size_t i = 0; i < change.files.size(); ++i) load((*held)[i], change.files[i].file);
        break;
      case Action::kFinish: {
        // An undo whose save left its own record active makes the one before it active again.
        const bool switch_back = change.undo && change.switched && !change.files.empty() &&
                                 NeedsSwitchBack(change.files.front().file, *change.switched);
        for (size_t i = 0; i < change.files.size(); ++i) {
          if (std::find(decision.write.begin(), decision.write.end(), i) == decision.write.end()) {
            load((*held)[i], change.files[i].file);
          } else {
            this->*FileState(change.files[i].file) = SyncState::Writing;
          }
        }
        if (decision.write.empty() && !switch_back) {
          GetLogger()->info("{} had reached sensor {} whole", change.what, change.sensor);
          Finished(change);
          break;
        }
        ChangeRun run;
        run.change = change;
        run.recorded = true;
        run.to_write = decision.write;
        run.failures = {"Failed to finish " + change.what + " "};
        if (settled) {
          run.failures = settled->failures;
          run.keep_local = settled->keep_local;
        }
        std::function<void()> first;
        std::function<void(uint64_t)> gate;
        if (refused) {
          // As it was begun; the page was put back when it was refused, so nothing puts it back now.
          GetLogger()->info("{} on sensor {} goes on: its record is on disk now", change.what, change.sensor);
          run.failures = std::move(refused->failures);
          first = std::move(refused->first);
          gate = std::move(refused->gate);
        } else {
          GetLogger()->warn("{} {} on sensor {}: the last write did not reach it whole",
                            change.undo ? "Undoing" : "Finishing", change.what, change.sensor);
        }
        changes_.Add(std::move(run));
        if (switch_back) {
          if (!SwitchBack(change)) WriteStep(change.id);
          break;
        }
        if (gate) {
          gate(change.id);  // its answer lets the chunks go
          break;
        }
        if (first) {
          first();
          WriteStep(change.id);
          break;
        }
        // A delete of the sensor's active record cut before the sensor took its switch: the
        // switch goes first, and the files only once it is taken; a refused one drops it unwritten.
        bool gated = false;
        for (const FileChange& f : change.files) {
          if (gated || change.undo || !f.intact || ActiveState(f.file) == nullptr) continue;
          gated = SwitchUnlistedActive(f.file, &f.text, &*f.intact, [id = change.id](DeviceDataManager& d, StepEnd end) {
            d.OnGateAnswered(id, end);
          });
        }
        if (!gated) WriteStep(change.id);
        break;
      }
    }
  }
  // A file read for a change that has left the journal since (its record failed, or another
  // copy finished it) is loaded as read.
  for (const auto& [file, copy] : changes_.TakeUnclaimedReads(changes)) load(copy, file);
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
  auto entry = profile_set_.GetAt(slot);
  const std::string active = NameOf(sensor_profile_);
  const bool for_active =
      !active.empty() && (entry ? NameOf(*entry) == active : slot == profile_set_.FindIndex(active));
  const std::optional<KeptSwitch> made = for_active ? SwitchedBy(PROFILES_FILE, active) : std::nullopt;
  // The profile a kept save made the sensor's: listed once it is finished, moved back if undone.
  std::string kept_save;
  if (made && made->undo) {
    // Its save is being undone: the session goes to the profile that is made active again.
    if (const auto before = profile_set_.GetAt(profile_set_.FindIndex(made->from))) {
      GetLogger()->warn("A session of profile {}, whose save is undone, is saved under {}, active before it",
                        EscapeForLog(active), EscapeForLog(made->from));
      entry = before;
    }
  } else if (!entry && for_active && made) {
    kept_save = active;
  } else if (!entry && for_active) {
    // The sensor's active profile is not in its list (a delete cut before its switch): the session
    // goes to the profile the switch that mends it makes active.
    entry = SwitchFor(profile_set_, sensor_profile_);
    if (entry) {
      GetLogger()->warn("A session of profile {}, which the sensor's list does not hold, is saved under {}",
                        EscapeForLog(active), EscapeForLog(NameOf(*entry)));
    }
  }
  if (!entry && kept_save.empty() && profile_set_.GetCount() != 0) {
    GetLogger()->error("Cannot save activity: no profile at slot {} ({} profiles)", slot, profile_set_.GetCount());
    return false;
  }
  KeptSession kept{changes_.Journal().NewId(), sensor,
                   entry ? NameOf(*entry) : !kept_save.empty() ? kept_save : session.profile_name, session};
  std::string why;
  if (!changes_.Journal().PutSession(kept, &why)) {
    GetLogger()->error("Cannot save activity: the session cannot be kept ({})", why);
    return false;
  }
  if (connected_ && IsLinkedToSetsSensor() && activity_log_state_ == SyncState::Synced &&
      IsReady(profile_set_state_)) {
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
      !IsReady(profile_set_state_)) {
    return;
  }
  // A change of the log kept in the journal (its record still on its way, or finished on the next
  // connect) goes first: a save now would take its place. Its read-back saves them.
  if (HasChangeFor(ACTIVITY_LOG_FILE)) {
    static LogRateLimiter limiter;
    LogLimited(limiter, spdlog::level::info,
               fmt::format("Kept sessions for sensor {} wait until the change of {} kept for it is finished",
                           link_mac_, ACTIVITY_LOG_FILE));
    return;
  }
  // Each kept session is saved by one change, which takes it out of the journal once the log
  // read back as written: a session a change in the journal saves already is not added again.
  std::vector<KeptSession> waiting;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const KeptSession& k : journal.sessions) {
      if (k.sensor == link_mac_ && !journal.Carries(k.id) && !changes_.IsSessionHeld(k.id)) waiting.push_back(k);
    }
  });
  if (waiting.empty()) return;
  // A batch is one change: the log as it is and as it will be, both in the journal beside what it
  // holds (the sessions' own records among it). It is cut where the whole journal would grow over
  // its bound; the rest wait for the next batch (after this one's read-back). A session too large
  // for a change of its own is dropped alone.
  const size_t log_bytes = WrittenTextSize(SerializeActivityLogSet(activity_log_set_));
  const size_t base = 2 * log_bytes + 4096;
  struct Cost {
    size_t record = 320;  // the session's record, in the journal already
    size_t in_log = 704;  // its activity in the log's new text (escaped there, then again)
  };
  std::vector<Cost> costs;
  size_t all_in_log = 0;
  for (const KeptSession& k : waiting) {
    Cost cost;
    for (const std::string* text : {&k.session.note, &k.session.curve_name, &k.session.profile_name}) {
      cost.record += WrittenTextSize(*text);
      cost.in_log +=
          WrittenTextSize(nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    costs.push_back(cost);
    all_in_log += cost.in_log;
  }
  // Measured on the journal's text when the batches could bring it near the bound.
  size_t journal_bytes = 0;
  changes_.Journal().Read([&](const JournalContent& journal) {
    journal_bytes = WrittenSize(journal, kMaxJournalBytes - std::min(kMaxJournalBytes, base + all_in_log));
  });
  size_t batch = base;
  std::vector<uint64_t> added;
  // A change of the profile list kept or under way (every run is in the journal) decides first
  // whether a session's profile is listed (a new profile's save, a delete).
  const bool profiles_change_kept = HasChangeFor(PROFILES_FILE);
  for (size_t i = 0; i < waiting.size(); ++i) {
    const KeptSession& k = waiting[i];
    const FitnessSessionData& s = k.session;
    const Cost& cost = costs[i];
    if (base + cost.record + cost.in_log > kMaxJournalBytes) {
      GetLogger()->error("A kept session of profile {} for sensor {} (started at {} ms) is too large to be saved in the "
                         "sensor's log ({} bytes of text); it is dropped",
                         EscapeForLog(k.profile), k.sensor, s.start_time, cost.record + cost.in_log - 1024);
      changes_.Journal().RemoveSession(k.id);
      continue;
    }
    if (journal_bytes + batch + cost.in_log > kMaxJournalBytes) {
      if (added.empty()) {
        static LogRateLimiter limiter;
        LogLimited(limiter, spdlog::level::warn,
                   fmt::format("Kept sessions for sensor {} wait: the journal of unfinished sensor writes has no "
                               "room for the log that saves them until other changes leave it",
                               k.sensor));
      }
      break;
    }
    ActivityLogPtr list = activity_log_set_.GetAt(profile_set_.FindIndex(k.profile));
    if (!list && !profiles_change_kept) {
      // Its profile left the list by a change made since (a delete that went on, a new profile
      // whose save was dropped): it goes to the profile the sensor holds active after it, as a
      // session ended for an unlisted active profile does.
      const auto active = profile_set_.GetAt(profile_set_.FindIndex(NameOf(sensor_profile_)));
      const auto target = active ? active : SwitchFor(profile_set_, sensor_profile_);
      list = target ? activity_log_set_.GetAt(profile_set_.FindIndex(NameOf(*target))) : nullptr;
      if (list) {
        GetLogger()->warn("A kept session of profile {} (started at {} ms), which sensor {} no longer lists, is saved "
                          "under {}, its active profile",
                          EscapeForLog(k.profile), s.start_time, k.sensor, EscapeForLog(NameOf(*target)));
      }
    }
    if (!list) {
      // Told once a second at most: every read of the log comes here again.
      static LogRateLimiter limiter;
      LogLimited(limiter, spdlog::level::warn,
                 fmt::format("A kept session's profile {} is not on sensor {}; the session stays kept{}",
                             EscapeForLog(k.profile), k.sensor,
                             profiles_change_kept ? " until the change of " + std::string(PROFILES_FILE) +
                                                        " kept for it is finished"
                                                  : ""));
      continue;
    }
    const auto outer = list->LockOuter();
    const int32_t highest = list->GetHighestId();
    if (highest == std::numeric_limits<int32_t>::max()) {
      GetLogger()->error("Cannot save activity: the list's highest id {} leaves no next id", highest);
      continue;
    }
    MakeActivity(*list, highest + 1, s.start_time, static_cast<float>(s.duration), s.distance, s.calories,
                 s.curve_name, s.profile_name, s.note);
    added.push_back(k.id);
    batch += cost.in_log;
    if (changes_.one_session_at_a_time) break;
  }
  if (!added.empty()) {
    activity_log_state_ = SyncState::Writing;
    WriteActivityLog("session save ", std::move(added));
  }
}

size_t DeviceDataManager::GetKeptSessionCount() {
  std::lock_guard lock(mutex_);
  const std::string sensor = !link_mac_.empty() ? link_mac_ : sensor_mac_;
  // Only those on disk are kept (not those on their way there, nor those the disk refused), and
  // not those leaving (saved on the sensor).
  std::unordered_set<uint64_t> staying;
  changes_.Journal().Read([&](const JournalContent& journal) {
    for (const KeptSession& k : journal.sessions) {
      if (k.sensor == sensor) staying.insert(k.id);
    }
  });
  size_t count = 0;
  changes_.Journal().ReadRecorded([&](const JournalContent& on_disk) {
    for (const KeptSession& k : on_disk.sessions) count += staying.count(k.id);
  });
  return count;
}

DeviceDataManager::UnsavedWork DeviceDataManager::GetUnsavedWork() {
  WriteJournal& journal = changes_.Journal();
  UnsavedWork out;
  out.why = journal.LastFailure();
  out.sessions = journal.UnwrittenSessions().size();
  out.updates = journal.UnwrittenCount();
  return out;
}

void DeviceDataManager::HurryJournal() { changes_.Journal().Hurry(std::chrono::milliseconds(500)); }

size_t DeviceDataManager::GetRefusedSessionCount() {
  std::lock_guard lock(mutex_);
  return changes_.CountHeldSessions(ChangeRuns::SessionHold::kNoRoom);
}

bool DeviceDataManager::IsSavingToSensor() {
  std::lock_guard lock(mutex_);
  if (!connected_) return false;
  if (changes_.Any()) return true;
  // Its record reached the disk, and the writer is about to tell: it goes on then.
  for (const uint64_t id : changes_.WaitingForRecord()) {
    if (changes_.Journal().IsRecorded(id)) return true;
  }
  for (const SyncState s : {curve_set_state_, profile_set_state_, activity_log_state_}) {
    if (s == SyncState::Writing || s == SyncState::Refreshing) return true;
  }
  if (link_mac_.empty()) return false;
  bool waits = false;
  changes_.Journal().Read([&](const JournalContent& journal) {
    const bool change_waits = std::any_of(journal.changes.begin(), journal.changes.end(), [&](const PendingChange& c) {
      return c.sensor == link_mac_ && std::none_of(c.files.begin(), c.files.end(), [&](const FileChange& f) {
               return changes_.held_files.count(f.file) != 0;
             });
    });
    const bool session_waits = std::any_of(journal.sessions.begin(), journal.sessions.end(), [&](const KeptSession& k) {
      return k.sensor == link_mac_ && !changes_.IsSessionHeld(k.id);
    });
    waits = change_waits || session_waits;
  });
  if (!waits) return false;
  // Waiting for the files to be read before the kept work can go out.
  return file_listing_state_ == SyncState::None || curve_set_state_ == SyncState::Reading ||
         profile_set_state_ == SyncState::Reading || activity_log_state_ == SyncState::Reading;
}

size_t DeviceDataManager::GetPendingChangeCount() {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  changes_.Journal().Read([&](const JournalContent& journal) { count = journal.changes.size(); });
  return count;
}

}  // namespace vantrel::data_manager
