// The decision of what a change needs, and the bookkeeping of the changes under way.
#include "vantrel/data_manager/change_runs.h"

#include <algorithm>

#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {
namespace {

// kDone: the sensor already holds the target, or there is nothing to put back; kWrite: the file
// still has to be written; kChanged: a whole copy that is neither text of the change; kUnknown:
// the copy could not be read.
enum class FileVerdict { kDone, kWrite, kChanged, kUnknown };

// The entry of `id`, taken out of `map`.
template <class Map>
std::optional<typename Map::mapped_type> Take(Map& map, uint64_t id) {
  const auto it = map.find(id);
  if (it == map.end()) return std::nullopt;
  // The value is moved out before erase, because erase destroys the mapped value.
  std::optional<typename Map::mapped_type> out(std::move(it->second));
  map.erase(it);
  return out;
}

FileVerdict Judge(const PendingChange& change, const FileChange& f, const SensorCopy& held) {
  using Kind = SensorCopy::Kind;
  // An unreadable copy decides nothing, even for a file that has no target.
  if (held.kind == Kind::kUnreadable) return FileVerdict::kUnknown;
  const std::optional<std::string> target = change.Target(f);
  if (!target) return FileVerdict::kDone;  // nothing to put back
  // Only whole and damaged copies carry text to compare with the target.
  const bool read = held.kind == Kind::kWhole || held.kind == Kind::kDamaged;
  if (read && held.text == *target) return FileVerdict::kDone;
  if (held.kind != Kind::kWhole) return FileVerdict::kWrite;  // damaged, missing, or as begun
  const std::optional<std::string> other = change.Other(f);
  // A whole copy equal to Other(f) is the expected earlier state, so it is written over; any other
  // whole text was changed elsewhere. With target "B" and other "A": held "A" gives kWrite, held
  // "C" gives kChanged, and held "B" already returned kDone above.
  return other && held.text == *other ? FileVerdict::kWrite : FileVerdict::kChanged;
}

}  // namespace

// held is matched to change.files by position, so held[i] must be the copy of files[i].
ChangeDecision DecideChange(const PendingChange& change, const std::vector<SensorCopy>& held, bool recorded) {
  using Action = ChangeDecision::Action;
  ChangeDecision out;
  // A change with no record is refused before any file is judged.
  if (!recorded) {
    out.action = Action::kRefuse;
    return out;
  }
  if (held.size() != change.files.size()) {
    out.action = Action::kHold;  // not all known: nothing is assumed
    return out;
  }
  std::vector<FileVerdict> verdicts;
  for (size_t i = 0; i < change.files.size(); ++i) verdicts.push_back(Judge(change, change.files[i], held[i]));
  const auto any = [&](FileVerdict v) { return std::find(verdicts.begin(), verdicts.end(), v) != verdicts.end(); };
  // Order of precedence: any kUnknown holds the whole change, even when another file was changed;
  // otherwise any kChanged drops it and lists the changed indices; otherwise it finishes and
  // writes only the kWrite files (none when every file is kDone).
  if (any(FileVerdict::kUnknown)) {
    out.action = Action::kHold;
  } else if (any(FileVerdict::kChanged)) {
    out.action = Action::kDrop;
    for (size_t i = 0; i < verdicts.size(); ++i) {
      if (verdicts[i] == FileVerdict::kChanged) out.changed.push_back(i);
    }
  } else {
    out.action = Action::kFinish;
    for (size_t i = 0; i < verdicts.size(); ++i) {
      if (verdicts[i] == FileVerdict::kWrite) out.write.push_back(i);
    }
  }
  return out;
}

// OK means taken. Any other code counts as lost when the link is down or the code is ERR_COMM, and
// as refused by the sensor otherwise.
StepEnd EndOfStep(int code, bool linked) {
  if (code == QV_API::OK) return StepEnd::kTaken;
  return !linked || code == QV_API::ERR_COMM ? StepEnd::kLost : StepEnd::kRefused;
}

RunNext DecideRunStep(RunStep step, StepEnd end, bool undo, bool linked, int settles) {
  // A lost step settles again while linked and under kMaxSettles tries; after that, or when
  // unlinked, the run is kept.
  if (end == StepEnd::kLost) return linked && settles < kMaxSettles ? RunNext::kSettle : RunNext::kKeep;
  if (end == StepEnd::kTaken) return RunNext::kGoOn;
  // A refused step: a refused gate drops the run, a refused write is undone (or held when the
  // refused write was the undo itself), and a refused switch-back is passed over.
  switch (step) {
    case RunStep::kGate: return RunNext::kDrop;
    case RunStep::kWrite: return undo ? RunNext::kHold : RunNext::kUndo;
    case RunStep::kSwitchBack: return RunNext::kGoOn;
    case RunStep::kReadBack: break;  // a read-back is never refused: it reads as written or not
  }
  // Only a refused read-back reaches this line; it is handled like a lost step.
  return linked && settles < kMaxSettles ? RunNext::kSettle : RunNext::kKeep;
}

ChangeRun* ChangeRuns::Find(uint64_t id) {
  const auto it = runs_.find(id);
  return it == runs_.end() ? nullptr : &it->second;
}

// An id already present is replaced by the new run, not added twice.
ChangeRun& ChangeRuns::Add(ChangeRun run) {
  const uint64_t id = run.change.id;
  return runs_[id] = std::move(run);
}

std::vector<uint64_t> ChangeRuns::Ids() const {
  std::vector<uint64_t> out;
  for (const auto& entry : runs_) out.push_back(entry.first);
  return out;
}

// All or nothing: if one file has no read, the result is nullopt, so DecideChange never gets a
// partial list from here; the copies come in the change's file order.
std::optional<std::vector<SensorCopy>> ChangeRuns::ReadsFor(const PendingChange& change) const {
  std::vector<SensorCopy> out;
  for (const FileChange& f : change.files) {
    const auto it = reads_.find(f.file);
    if (it == reads_.end()) return std::nullopt;
    out.push_back(it->second);
  }
  return out;
}

void ChangeRuns::ForgetReads(const PendingChange& change) {
  for (const FileChange& f : change.files) reads_.erase(f.file);
}

// A read is claimed when any kept change or any running change touches its file. Unclaimed reads
// are moved into the result and erased, and claimed ones stay.
std::vector<std::pair<std::string, SensorCopy>> ChangeRuns::TakeUnclaimedReads(const std::vector<PendingChange>& kept) {
  std::vector<std::pair<std::string, SensorCopy>> out;
  for (auto it = reads_.begin(); it != reads_.end();) {
    const auto touches = [&](const PendingChange& c) { return c.Touches(it->first); };
    const bool claimed = std::any_of(kept.begin(), kept.end(), touches) ||
                         std::any_of(runs_.begin(), runs_.end(), [&](const auto& r) { return touches(r.second.change); });
    if (claimed) {
      ++it;
    } else {
      out.emplace_back(it->first, std::move(it->second));
      // erase returns the next iterator, which keeps the loop valid while entries are removed.
      it = reads_.erase(it);
    }
  }
  return out;
}

size_t ChangeRuns::CountHeldSessions(SessionHold why) const {
  return static_cast<size_t>(
      std::count_if(held_sessions_.begin(), held_sessions_.end(), [&](const auto& entry) { return entry.second == why; }));
}

std::optional<PendingChange> ChangeRuns::TakeAwaited(uint64_t id) { return Take(awaited_, id); }

std::optional<PendingChange> ChangeRuns::FindAwaited(uint64_t id) const {
  const auto it = awaited_.find(id);
  // Returns a copy; the entry stays awaited.
  return it == awaited_.end() ? std::nullopt : std::optional<PendingChange>(it->second);
}

void ChangeRuns::KeepRefused(ChangeRun run) {
  const uint64_t id = run.change.id;
  refused_[id] = std::move(run);
}

std::optional<ChangeRun> ChangeRuns::TakeRefused(uint64_t id) { return Take(refused_, id); }

ChangeRun* ChangeRuns::FindRefused(uint64_t id) {
  const auto it = refused_.find(id);
  return it == refused_.end() ? nullptr : &it->second;
}

void ChangeRuns::KeepSettling(ChangeRun run) {
  const uint64_t id = run.change.id;
  settling_[id] = std::move(run);
}

std::optional<ChangeRun> ChangeRuns::TakeSettling(uint64_t id) { return Take(settling_, id); }

// Ids still unrecorded at connect come first, followed by the ids of refused runs in map order.
std::vector<uint64_t> ChangeRuns::WaitingForRecord() const {
  std::vector<uint64_t> out(unrecorded_at_connect.begin(), unrecorded_at_connect.end());
  for (const auto& entry : refused_) out.push_back(entry.first);
  return out;
}

// Everything tied to one link is cleared, but awaited_ is not, so awaited changes outlive a
// disconnect.
void ChangeRuns::EndLink() {
  unrecorded_at_connect.clear();
  refused_.clear();
  seen_.clear();
  runs_.clear();
  reads_.clear();
  held_sessions_.clear();
  held_files.clear();
  changed_files.clear();
  dropped.clear();
  unsettled.clear();
  settling_.clear();
  settles_.clear();
  one_session_at_a_time = false;
}

}  // namespace vantrel::data_manager
