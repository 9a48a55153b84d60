// Changes to the sensor's files: the journal that keeps them (and finished sessions) until their
// sensor took them whole, the runs that write them in this link, and what the pages are told of
// how they ended. What a change needs next is decided by DecideChange, a pure function of the
// change and what the sensor holds; the data manager sends, reads, locks and logs.
// Not thread-safe: the data manager calls it under its own lock (the journal has its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantrel/data_manager/journal_content.h"
#include "vantrel/data_manager/write_journal.h"

namespace vantrel::data_manager {

// What the sensor holds of one file of a change.
struct SensorCopy {
  enum class Kind {
    kWhole,       // read whole, and it reads as its kind of file
    kDamaged,     // read whole, but it does not read as its kind of file
    kUndecodable, // read, but its encoding does not decode
    kMissing,     // the sensor answered that it has no such file
    kUnreadable,  // the read failed on the way: nothing is known
    kAsBegun,     // not read again: as it was when the change began
  };
  Kind kind = Kind::kUnreadable;
  std::string text;  // kWhole, kDamaged: as read
};

struct ChangeDecision {
  enum class Action {
    kFinish,  // write `write` (none: the sensor took it whole), then read the files back
    kDrop,    // a file was changed elsewhere (`changed`): the sensor's copy is kept, the change dropped
    kHold,    // a file cannot be read: kept, and its files unloaded, until they read
    kRefuse,  // its record is not on disk: nothing is sent
  };
  Action action = Action::kHold;
  std::vector<size_t> write;    // positions in the change's files, in order
  std::vector<size_t> changed;  // positions of files changed elsewhere
};

// `held`: one copy per file of the change, in order. `recorded`: the change is in the journal on
// disk. A file is finished over a copy that is damaged, missing or as the change began, never
// over one changed elsewhere; an undo puts back only the files that had an intact text.
ChangeDecision DecideChange(const PendingChange& change, const std::vector<SensorCopy>& held, bool recorded);

// How the sensor answered one step of a change run: taken (OK), refused (an answer naming an error
// while linked), or lost (no answer that could be read, or an error with the link gone: what the
// sensor holds is unknown).
enum class StepEnd { kTaken, kRefused, kLost };
StepEnd EndOfStep(int code, bool linked);

// The steps of a run: a delete's switch of the active record before its chunks (the gate), a
// chunk written, an undo's switch back to the record active before its save, the read-back.
enum class RunStep { kGate, kWrite, kSwitchBack, kReadBack };
enum class RunNext {
  kGoOn,    // the next step (a refused switch back: the files are written back all the same)
  kDrop,    // nothing of it written: it leaves the journal, its pages say why
  kUndo,    // a refused write: the files go back as they were read
  kHold,    // its undo refused too: read back to see what the sensor holds
  kSettle,  // lost on a live link: the files and active records are read again on it, and the
            // change finished, undone or dropped as at a connect (DecideChange)
  kKeep,    // lost with the link, or settled kMaxSettles times on it: kept for the next connect
};
// A change settled this often on one link is kept for the next connect: a sensor whose answers
// keep failing is not asked again and again.
inline constexpr int kMaxSettles = 3;
// `settles`: how often this change was settled on this link already.
RunNext DecideRunStep(RunStep step, StepEnd end, bool undo, bool linked, int settles);

// One change being written or read back in this link.
struct ChangeRun {
  PendingChange change;
  bool recorded = false;           // its chunks may go
  std::vector<size_t> to_write;    // positions in the change's files, in order
  size_t next = 0;
  std::vector<std::string> failures;  // what a refused write of file i logs, before "(code)"
  bool reading_back = false;
  std::map<std::string, std::optional<std::string>> read_back;
  std::function<void()> first;    // sent right before its first chunk (a save's active record)
  std::function<void()> refused;  // puts the page back when the change is not sent
  std::function<void(uint64_t id)> gate;  // sent once recorded; its chunks wait for its answer
  bool keep_local = false;  // an undo of this link: the editor keeps the refused save's record
};

class ChangeRuns {
 public:
  explicit ChangeRuns(std::filesystem::path journal) : journal_(std::move(journal)) {}

  WriteJournal& Journal() { return journal_; }

  ChangeRun* Find(uint64_t id);
  ChangeRun& Add(ChangeRun run);
  void End(uint64_t id) { runs_.erase(id); }
  bool Any() const { return !runs_.empty(); }
  std::vector<uint64_t> Ids() const;

  // Reads of files with a kept change, collected until each file of a change was read.
  void NoteRead(const std::string& file, SensorCopy copy) { reads_[file] = std::move(copy); }
  // The copies of the change's files, once all were read.
  std::optional<std::vector<SensorCopy>> ReadsFor(const PendingChange& change) const;
  void ForgetReads(const PendingChange& change);
  // Reads no change of `kept` and no run touches (their change left the journal meanwhile): taken.
  std::vector<std::pair<std::string, SensorCopy>> TakeUnclaimedReads(const std::vector<PendingChange>& kept);

  // Why a session kept for the linked sensor is not saved in this link.
  enum class SessionHold { kNoRoom, kNotRecorded };
  void HoldSession(uint64_t id, SessionHold why) { held_sessions_[id] = why; }
  bool IsSessionHeld(uint64_t id) const { return held_sessions_.count(id) != 0; }
  size_t CountHeldSessions(SessionHold why) const;
  void ReleaseSessions() { held_sessions_.clear(); }
  void ReleaseSessions(SessionHold why) {
    std::erase_if(held_sessions_, [&](const auto& entry) { return entry.second == why; });
  }

  // Changes put to wait for their record, until the writer told how that went (a record the disk
  // refused is tried again: it stays until the writer tells again). Kept across links: a change
  // whose run ended with its link is still reported when its record fails.
  void Await(const PendingChange& change) { awaited_[change.id] = change; }
  std::optional<PendingChange> TakeAwaited(uint64_t id);
  std::optional<PendingChange> FindAwaited(uint64_t id) const;

  // Runs of this link not sent because the disk refused their record, which the journal tries
  // again: once it is on disk the change goes on, with its `first` or `gate`.
  void KeepRefused(ChangeRun run);
  std::optional<ChangeRun> TakeRefused(uint64_t id);
  ChangeRun* FindRefused(uint64_t id);
  // Changes of this link that go on once their record is on disk: refused ones, and those its
  // connect found still waiting for their record.
  std::vector<uint64_t> WaitingForRecord() const;

  // A run settled on this link (SettleOnLink), until its files were read and it is decided.
  void KeepSettling(ChangeRun run);
  std::optional<ChangeRun> TakeSettling(uint64_t id);
  // Settles of a change on this link (DecideRunStep), counted until the link ends.
  int Settles(uint64_t id) const {
    const auto it = settles_.find(id);
    return it == settles_.end() ? 0 : it->second;
  }
  void CountSettle(uint64_t id) { ++settles_[id]; }

  // Changes this link has looked at (found at its connect, begun or finished in it): one the
  // journal shows only later (its file could not be read before) is not.
  void See(uint64_t id) { seen_.insert(id); }
  bool Seen(uint64_t id) const { return seen_.count(id) != 0; }

  // The link ended: runs, reads, held files and sessions, the changed and dropped lines are
  // forgotten (the journal keeps its).
  void EndLink();

  // Changes a connect found with their record still on its way (their files loaded as read):
  // read again once the record is on disk.
  std::unordered_set<uint64_t> unrecorded_at_connect;

  // How changes to each file ended, for the line its page shows.
  std::unordered_set<std::string> held_files;     // neither finished nor undone: unloaded
  std::unordered_set<std::string> changed_files;  // changed elsewhere: ours dropped
  std::unordered_set<std::string> failed_saves;   // refused by the sensor: undone
  struct NotRecorded {
    std::string what;      // the change, for the log ("deleting curve X")
    std::string why;       // the disk's reason
    bool retried = false;  // the journal tries the record again: the change goes on once it is kept
  };
  std::map<std::string, NotRecorded> not_recorded;  // not sent: no record could be kept
  std::map<std::string, std::string> dropped;       // a change of the user's dropped unsent (which, why)
  // A change whose answer or files could not be read: being checked on this link, or kept for
  // the next connect (the whole sentence).
  std::map<std::string, std::string> unsettled;
  // The sensor refused a log with several kept sessions for room: one at a time from then on, so
  // those that fit are saved.
  bool one_session_at_a_time = false;

 private:
  WriteJournal journal_;
  std::map<uint64_t, ChangeRun> runs_;
  std::map<std::string, SensorCopy> reads_;
  std::map<uint64_t, SessionHold> held_sessions_;
  std::map<uint64_t, PendingChange> awaited_;
  std::map<uint64_t, ChangeRun> refused_;
  std::unordered_set<uint64_t> seen_;
  std::map<uint64_t, ChangeRun> settling_;
  std::map<uint64_t, int> settles_;
};

}  // namespace vantrel::data_manager
