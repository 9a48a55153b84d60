// The journal file of unfinished sensor writes (records: journal_content.h), kept in the
// program's data folder so a write cut by a pulled sensor, a lost link or the program's end is
// finished (or undone) on the next connect to that sensor, in this run or a later one.
//
// Updates are queued and written by the journal's own thread, never under a lock the window
// takes: each pass takes the lock file beside the journal ("pending_writes.lock"), reads the
// journal as it is on disk, applies the queued updates to it and replaces it atomically. So two
// copies of the program sharing the folder never drop each other's records. What this program
// sees is the file as last read or written with the updates queued since; the file is first read
// by the writer too, so no caller waits for the lock at start.
//
// A file that cannot be read (another copy holds its lock, the disk fails) is read again at the
// next try, as a refused update is tried again.
//
// A journal that is damaged as a whole (or over kMaxJournalBytes) is set aside as
// "<name>.damaged.<n>", never overwritten; one with records that do not read keeps the others,
// and a copy of it as it was is set aside the same way. A folder, a link (dangling or not) or
// another non-file at the journal's or the lock's path is set aside the same way (never followed,
// never written through) and a new file made. The newest kKeptDamagedJournals such entries are
// kept. Temporary files of saves cut by the program's end are removed at start.
//
// Updates that fail to reach the disk stay queued (in memory only) and are tried again, at most
// kLastRetry apart, a change waiting for its record included; the end of the program tries them
// for kStopWait, then gives them up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/data_manager/journal_content.h"

namespace vantrel::data_manager {

inline constexpr size_t kKeptDamagedJournals = 5;

class WriteJournal {
 public:
  // The journal in the program's data folder ("<app data>/Vantrel/data/pending_writes.json").
  // Empty when there is no data folder: the journal then lives in memory only.
  static std::filesystem::path DefaultPath();

  // Starts the writer, which first reads `path` (a missing file is an empty journal); until then
  // the journal holds only what is put (Flush waits for the read).
  explicit WriteJournal(std::filesystem::path path = DefaultPath());
  // Close(kStopWait); what it gives up is logged.
  ~WriteJournal();
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  // How long a pass waits for another copy of the program to release the journal's lock.
  static constexpr std::chrono::seconds kLockWait{5};
  // How long the end tries to write what is queued: more than one lock wait, so a pass that
  // waited out another copy's lock is followed by at least one more.
  static constexpr std::chrono::seconds kStopWait{2 * kLockWait + std::chrono::seconds(2)};
  // The longest pause between two tries of a journal that cannot be written.
  static constexpr std::chrono::seconds kLastRetry{4};

  // Told on the writer's thread, holding no lock of the journal, once a change put with `await`
  // is on disk (`failure` empty) or cannot be (`failure` says why). `again`: the disk refused it
  // and it stays queued, tried again as any update; told once, and told once more when it is on
  // disk or refused for good. Refused for good (a bound): it is not in the journal.
  using OnRecorded = std::function<void(uint64_t id, const std::string& failure, bool again)>;
  void SetOnRecorded(OnRecorded on_recorded);
  // Told on the writer's thread, holding no lock of the journal, whenever the reason the journal
  // cannot be read or written changes: the new reason, or empty once it is read and written
  // again (what the file holds is then in Read).
  using OnFailure = std::function<void(const std::string& failure)>;
  void SetOnFailure(OnFailure on_failure);

  // The journal as this program sees it, read under the journal's lock (`read` must not call
  // back into the journal). It holds queued updates not yet on disk: only a change IsRecorded
  // may be acted on.
  void Read(const std::function<void(const JournalContent&)>& read) const;
  // A change of this id is in the file as this program last read or wrote it.
  bool IsRecorded(uint64_t id) const;
  // The file as this program last read or wrote it, without the queued updates.
  void ReadRecorded(const std::function<void(const JournalContent&)>& read) const;

  // Queued updates, seen at once. False, with the reason in `*why`, when refused now (a bound,
  // a record the reader would drop). A change put with `await` is reported to OnRecorded; other
  // updates that fail to reach the disk are tried again later, and at the end.
  bool PutChange(PendingChange change, bool await, std::string* why = nullptr);
  // Removes a change and the kept sessions that leave with it.
  void RemoveChange(uint64_t id, std::vector<uint64_t> sessions = {});
  bool PutSession(KeptSession session, std::string* why = nullptr);
  void RemoveSession(uint64_t id);
  // An id no record in the journal uses, unlikely to be taken by another copy of the program.
  uint64_t NewId();

  // Reads the file again on the calling thread (another copy may have changed it). When it cannot
  // be read now, the writer reads it at its next try (a failure until then).
  void Reload();
  // Waits at most `limit` until every queued update is on disk or refused; true when none waits.
  bool Flush(std::chrono::milliseconds limit) const;
  // Why the journal could not be read or written last; empty when it could.
  std::string LastFailure() const;
  // The kept sessions that are not on disk (queued or being written), of every sensor.
  std::vector<KeptSession> UnwrittenSessions() const;
  // Updates not yet on disk (queued, or in a pass under way).
  size_t UnwrittenCount() const;
  // Tries the queued updates again now and from then on at most `every` apart (the program is
  // closing and waits for them).
  void Hurry(std::chrono::milliseconds every);

  // Stops the writer: what is queued is tried again until `wait` has passed (one pass at least),
  // then given up. Returns the updates given up (empty: all are on disk). A writer stuck in the
  // disk beyond that is left to end alone: it neither logs nor calls back from then on. Later
  // updates are seen but never written.
  std::vector<JournalOp> Close(std::chrono::milliseconds wait);

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& state);
  // The first read; a file that cannot be read is read by the writer's next try.
  static void Load(State& s);
  // Applies `op` to what this program sees and queues it for the writer.
  bool Queue(JournalOp op, std::string* why);

  std::shared_ptr<State> state_;
  std::thread writer_;
};

}  // namespace vantrel::data_manager
