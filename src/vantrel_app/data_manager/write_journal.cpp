// The journal file: read under its lock file, updated by the journal's own thread, damaged
// journals set aside, left-over temporaries removed.
#include "vantrel/data_manager/write_journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/common/logger.h"
#include "vantrel/platform/app_data.h"
#include "vantrel/platform/file_handle.h"
#include "vantrel/platform/file_lock.h"

namespace vantrel::data_manager {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstRetry{500};
// Between the tries of the program's end.
constexpr std::chrono::milliseconds kStopRetry{250};

// The writer's log gate: once its owner has left the writer to end alone, it logs nothing (the
// logger may be gone by then).
struct LogGate {
  std::mutex mutex;
  bool closed = false;
};
thread_local LogGate* t_gate = nullptr;  // set on the writer's thread

// One log call, holding the writer's gate for its duration; dropped once the gate is closed.
class GatedLog {
 public:
  GatedLog() {
    if (t_gate != nullptr) lock_ = std::unique_lock(t_gate->mutex);
    if (t_gate == nullptr || !t_gate->closed) logger_ = vantrel::GetLogger();
  }
  spdlog::logger* operator->() const { return logger_ ? logger_.get() : Silent(); }

 private:
  // Never destroyed, so it is safe to reach at any time; it has no sink.
  static spdlog::logger* Silent() {
    static spdlog::logger* const silent = new spdlog::logger("journal_silent");
    return silent;
  }
  std::unique_lock<std::mutex> lock_;
  std::shared_ptr<spdlog::logger> logger_;
};

// Every log call in this file goes through the writer's gate: this hides the common GetLogger.
GatedLog GetLogger() { return {}; }

fs::path LockPath(const fs::path& journal) { return journal.parent_path() / (journal.stem().string() + ".lock"); }

// The journal file moved out of the way, never overwritten.
void SetAside(const fs::path& journal, const std::string& why) {
  std::error_code error;
  const fs::path aside = platform::SetAsideEntry(journal, kKeptDamagedJournals, &error);
  if (error) {
    GetLogger()->error("The journal of unfinished sensor writes {} is damaged ({}) and could not be set aside ({}); "
                       "it is not used",
                       journal.string(), why, error.message());
    return;
  }
  GetLogger()->error("The journal of unfinished sensor writes {} is damaged ({}); it is set aside as {} and not used",
                     journal.string(), why, aside.string());
}

void LogNonFileSetAside(const fs::path& path, const std::string& what, const fs::path& aside) {
  GetLogger()->error("{} is {}, not a file of the journal of unfinished sensor writes; it is set aside as {} and a "
                     "new file is made",
                     path.string(), what, aside.string());
}

// A non-file where the journal should be, moved out of the way like a damaged journal (the entry
// itself, never what a link points at). Empty when the path is free now, else why not, naming
// the path.
std::string SetAsideNonFile(const fs::path& path, const std::string& what) {
  std::error_code error;
  const fs::path aside = platform::SetAsideEntry(path, kKeptDamagedJournals, &error);
  if (error == std::errc::no_such_file_or_directory) return {};  // gone meanwhile
  if (error) return fmt::format("{} is {} and could not be set aside ({})", path.string(), what, error.message());
  LogNonFileSetAside(path, what, aside);
  return {};
}

void CopyAside(const fs::path& journal, const std::string& text, size_t dropped) {
  const fs::path aside = platform::NextSetAsidePath(journal);
  const int error = platform::ReplaceFileAtomically(aside, text);
  GetLogger()->error("The journal of unfinished sensor writes {} holds {} record(s) that do not read; they are dropped "
                     "and the others kept ({})",
                     journal.string(), dropped,
                     error == 0 ? "the journal as it was is kept as " + aside.string()
                                : std::string("no copy of it could be kept: ") + std::strerror(error));
  platform::PruneSetAside(journal, kKeptDamagedJournals);
}

// Temporaries of ReplaceFileAtomically (".<name>.XXXXXX") that a save cut by the program's end
// left. Called holding the journal's lock, so no copy of the program is writing one now.
void RemoveTemporaries(const fs::path& journal) {
  const std::string prefix = "." + journal.filename().string() + ".";
  std::error_code error;
  size_t removed = 0;
  for (const auto& entry : fs::directory_iterator(journal.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (name.compare(0, prefix.size(), prefix) == 0 && entry.is_regular_file(ignored) && !entry.is_symlink(ignored) &&
        fs::remove(entry.path(), ignored)) {
      ++removed;
    }
  }
  if (removed > 0) {
    GetLogger()->info("Removed {} temporary file(s) of journal saves cut by the program's end", removed);
  }
}

struct FileRead {
  bool ok = false;
  std::string failure;
  JournalContent content;
  bool rewrite = false;  // records were dropped: the file is written again without them
};

// The journal as the file holds it (the lock held). `tidy`: a damaged journal is set aside, and a
// copy of one with unreadable records; otherwise such a file is a failure and left as it is.
FileRead ReadJournalFile(const fs::path& path, bool tidy) {
  FileRead out;
  int error = 0;
  const std::optional<std::string> text = platform::ReadSmallFile(path, kMaxJournalBytes, &error);
  if (!text && error == ENOENT) {
    out.ok = true;
    return out;
  }
  if (!text && error != EFBIG) {
    if (const std::string what = platform::NonFileAt(path); !what.empty()) {
      out.failure = tidy ? SetAsideNonFile(path, what) : path.string() + " is " + what;
      out.ok = out.failure.empty();
      return out;
    }
    out.failure = std::strerror(error);
    return out;
  }
  size_t dropped = 0;
  std::optional<JournalContent> content = text ? JournalContent::FromText(*text, &dropped) : std::nullopt;
  if (!tidy && (!content || dropped > 0)) {
    out.failure = "damaged";
    return out;
  }
  if (!content) {
    SetAside(path, text ? "it does not read" : fmt::format("over {} bytes", kMaxJournalBytes));
    out.ok = true;
    return out;
  }
  if (dropped > 0) {
    CopyAside(path, *text, dropped);
    out.rewrite = true;
  }
  out.ok = true;
  out.content = std::move(*content);
  return out;
}

// The journal's lock. A non-file at the lock's path is set aside and the lock taken on a new
// file. `*failure` (when given and the lock is not taken) says why.
platform::HeldLock LockJournal(const fs::path& journal, std::string* failure) {
  platform::LockTaking taking = platform::LockFileSettingAside(
      LockPath(journal), WriteJournal::kLockWait, kKeptDamagedJournals,
      [&](const std::string& what, const fs::path& aside) { LogNonFileSetAside(LockPath(journal), what, aside); });
  if (failure != nullptr) {
    *failure = taking.held.lock                      ? std::string()
               : taking.held.error == ETIMEDOUT ? "another copy of the program holds the journal"
                                                : taking.problem;
  }
  return std::move(taking.held);
}

}  // namespace

struct WriteJournal::State {
  explicit State(fs::path p) : path(std::move(p)), random(std::random_device{}()) {}

  const fs::path path;
  // Counts the passes over the file, each taken holding the file's lock: a later number saw a
  // later file.
  std::atomic<uint64_t> file_passes{0};

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;     // the writer: updates queued, stop
  std::condition_variable settled;  // a pass ended
  JournalContent base;              // the file as last read or written
  uint64_t base_pass = 0;           // the pass that read or wrote it
  JournalContent view;              // base with `writing` and `queued` applied
  std::vector<JournalOp> writing;   // taken by the pass under way
  bool passing = false;             // a pass is under way
  std::deque<JournalOp> queued;
  bool tidy = false;                // a read found damage: the next pass sets the file right
  bool loading = false;             // the writer has not read the file yet
  bool unread = false;              // the file could not be read: the next try reads it
  bool stop = false;
  Clock::time_point stop_at{};      // stopping: the queued updates are given up after this
  std::vector<JournalOp> lost;      // given up at the end
  bool finished = false;
  Clock::time_point retry_at{};
  std::chrono::milliseconds backoff{0};
  std::chrono::milliseconds hurry{0};  // closing: the longest pause between tries (0: kLastRetry)
  std::string failure;
  OnRecorded on_recorded;
  OnFailure on_failure;
  std::mt19937_64 random;
  LogGate gate;

  // `written`: the updates of the pass under way are in `base` already.
  void RebuildViewLocked(bool written = false) {
    view = base;
    if (!written) {
      for (const JournalOp& op : writing) ApplyOp(view, op, nullptr);
    }
    for (const JournalOp& op : queued) ApplyOp(view, op, nullptr);
  }

  // Takes a read or written file as the base unless a later pass gave it already.
  void AdoptLocked(JournalContent content, uint64_t pass) {
    if (pass < base_pass) return;
    base = std::move(content);
    base_pass = pass;
  }
};

namespace {

void LogFound(const JournalContent& content) {
  if (!content.changes.empty() || !content.sessions.empty()) {
    GetLogger()->info("Journal: {} unfinished sensor write(s) and {} kept session(s) to finish", content.changes.size(),
                      content.sessions.size());
  }
}

struct Pass {
  bool wrote = false;  // the file holds the updates (all but the refused ones)
  std::string failure;
  JournalContent content;
  uint64_t number = 0;
  std::vector<std::string> refused;  // per update: why it was refused, empty when applied
};

// One pass: the updates applied to the file as it is on disk, under the file's lock. In memory
// only (no path): applied to `base`. `first_read`: the start could not read the file, so what a
// cut save left is removed now.
Pass WritePass(const fs::path& path, std::atomic<uint64_t>& passes, const JournalContent& base,
               const std::vector<JournalOp>& ops, bool first_read) {
  Pass out;
  out.refused.resize(ops.size());
  const auto apply = [&](JournalContent content) {
    bool changed = false;
    for (size_t i = 0; i < ops.size(); ++i) changed |= ApplyOp(content, ops[i], &out.refused[i]);
    out.content = std::move(content);
    return changed;
  };
  if (path.empty()) {
    apply(base);
    out.wrote = true;
    return out;
  }
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) {
    out.failure = error.message();
    return out;
  }
  const platform::HeldLock lock = LockJournal(path, &out.failure);
  if (!lock.lock) return out;
  out.number = ++passes;
  if (first_read) RemoveTemporaries(path);
  FileRead read = ReadJournalFile(path, true);
  if (!read.ok) {
    out.failure = read.failure;
    return out;
  }
  const bool changed = apply(std::move(read.content));
  if (changed || read.rewrite) {
    int unsynced = 0;
    if (const int written = platform::ReplaceFileAtomically(path, out.content.ToText(), &unsynced); written != 0) {
      out.failure = std::strerror(written);
      return out;
    }
    if (unsynced != 0) {
      GetLogger()->warn("The journal of unfinished sensor writes {} is written, but its folder could not be synced "
                        "({}); a power loss may still bring its earlier state back",
                        path.string(), std::strerror(unsynced));
    }
  }
  out.wrote = true;
  return out;
}

}  // namespace

std::filesystem::path WriteJournal::DefaultPath() {
  const auto base = platform::LocalAppDataFolder();
  if (!base) return {};
  return *base / "Vantrel" / "data" / "pending_writes.json";
}

WriteJournal::WriteJournal(std::filesystem::path path) : state_(std::make_shared<State>(std::move(path))) {
  // Read by the writer, never on the caller's thread: the lock may be held by another copy.
  state_->loading = !state_->path.empty();
  writer_ = std::thread([state = state_] {
    t_gate = &state->gate;
    Run(state);
  });
}

WriteJournal::~WriteJournal() {
  const std::vector<JournalOp> lost = Close(kStopWait);
  if (lost.empty()) return;
  const auto sessions = std::count_if(lost.begin(), lost.end(),
                                      [](const JournalOp& op) { return op.kind == JournalOp::Kind::kPutSession; });
  GetLogger()->error("{} update(s) of the journal of unfinished sensor writes {} could not be written within {} s and "
                     "are lost at the program's end ({} of them finished session(s); last failure: {})",
                     lost.size(), state_->path.string(), kStopWait.count(), sessions, LastFailure());
}

std::vector<JournalOp> WriteJournal::Close(std::chrono::milliseconds wait) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (!writer_.joinable()) return {};
  s.stop = true;
  s.stop_at = Clock::now() + wait;
  s.retry_at = Clock::time_point{};
  s.wake.notify_all();
  // A pass begun just before the last try was due may still wait out one lock wait.
  if (s.settled.wait_for(lock, wait + kLockWait + std::chrono::seconds(1), [&] { return s.finished; })) {
    std::vector<JournalOp> lost = std::move(s.lost);
    lock.unlock();
    writer_.join();
    return lost;
  }
  // Stuck in the disk: the thread holds the state and ends alone, silent, calling no one back.
  std::vector<JournalOp> lost(s.writing.begin(), s.writing.end());
  lost.insert(lost.end(), s.queued.begin(), s.queued.end());
  s.on_recorded = nullptr;
  s.on_failure = nullptr;
  lock.unlock();
  {
    std::lock_guard gate(s.gate.mutex);
    s.gate.closed = true;
  }
  writer_.detach();
  return lost;
}

// The file as the program starts: temporaries of cut saves removed, records that do not read
// dropped (a copy set aside), a damaged journal set aside. One that cannot be read now is read by
// the writer's next try.
void WriteJournal::Load(State& s) {
  JournalContent content;
  uint64_t pass = 0;
  std::string failure;
  std::error_code missing;
  if (fs::is_directory(s.path.parent_path(), missing)) {
    const platform::HeldLock lock = LockJournal(s.path, &failure);
    if (!lock.lock) {
      GetLogger()->error("The journal of unfinished sensor writes {} could not be locked ({}); starting without it "
                         "until it can be read",
                         s.path.string(), failure);
    } else {
      RemoveTemporaries(s.path);
      FileRead read = ReadJournalFile(s.path, true);
      if (!read.ok) {
        failure = read.failure;
        GetLogger()->error("The journal of unfinished sensor writes {} could not be read ({}); starting without it "
                           "until it can be read",
                           s.path.string(), read.failure);
      }
      if (read.rewrite) {
        // Without the records that do not read (a copy as it was is set aside).
        if (const int error = platform::ReplaceFileAtomically(s.path, read.content.ToText()); error != 0) {
          GetLogger()->error("The journal of unfinished sensor writes {} could not be written ({})", s.path.string(),
                             std::strerror(error));
        }
      }
      content = std::move(read.content);
      if (read.ok) pass = ++s.file_passes;
    }
  }
  LogFound(content);
  std::lock_guard lock(s.mutex);
  if (pass != 0) s.AdoptLocked(std::move(content), pass);
  if (!failure.empty()) {
    // Told to on_failure (set by then or not) once a later try reads it.
    s.failure = failure;
    s.unread = true;
    s.backoff = kFirstRetry;
    s.retry_at = Clock::now() + s.backoff;
  }
  s.loading = false;
  s.RebuildViewLocked();
  s.settled.notify_all();
}

void WriteJournal::Run(const std::shared_ptr<State>& state) {
  State& s = *state;
  if (s.loading) Load(s);
  std::unique_lock lock(s.mutex);
  // While stopping, queued updates are tried again at their time until they are given up. A file
  // not read yet is tried like a queued update.
  const auto waits = [&] { return !s.queued.empty() || s.unread; };
  const auto due = [&] { return s.tidy || (waits() ? Clock::now() >= s.retry_at : s.stop); };
  for (;;) {
    while (!due()) {
      if (!waits()) {
        s.wake.wait(lock);
      } else {
        s.wake.wait_until(lock, s.retry_at);
      }
    }
    if (s.stop && s.queued.empty() && !s.tidy) break;
    s.writing.assign(std::make_move_iterator(s.queued.begin()), std::make_move_iterator(s.queued.end()));
    s.queued.clear();
    s.tidy = false;  // every pass reads the file and sets it right
    s.passing = true;
    const JournalContent base = s.path.empty() ? s.base : JournalContent{};
    const std::vector<JournalOp> ops = s.writing;
    const bool first_read = s.unread && s.base_pass == 0;
    lock.unlock();
    Pass pass = WritePass(s.path, s.file_passes, base, ops, first_read);
    lock.lock();

    struct Recorded {
      uint64_t id;
      std::string failure;
      bool again;
    };
    std::vector<Recorded> recorded;
    std::optional<std::string> failure_now;  // the failure changed: told to on_failure
    if (pass.wrote) {
      if (!s.failure.empty()) {
        GetLogger()->info("The journal of unfinished sensor writes is written again");
        failure_now = std::string();
      }
      s.failure.clear();
      s.backoff = std::chrono::milliseconds(0);
      if (s.unread && s.base_pass == 0) LogFound(pass.content);
      s.unread = false;
      s.AdoptLocked(std::move(pass.content), pass.number);
      // The callbacks see what the file holds now.
      s.RebuildViewLocked(true);
      for (size_t i = 0; i < ops.size(); ++i) {
        const JournalOp& op = ops[i];
        if (op.kind == JournalOp::Kind::kPutChange && op.await) {
          recorded.push_back({op.change.id, pass.refused[i], false});
        } else if (!pass.refused[i].empty()) {
          GetLogger()->error("An update of the journal of unfinished sensor writes was refused: {}", pass.refused[i]);
        }
      }
    } else {
      if (s.failure != pass.failure) {
        GetLogger()->error("The journal of unfinished sensor writes {} could not be written ({})", s.path.string(),
                           pass.failure);
        failure_now = pass.failure;
      }
      s.failure = pass.failure;
      // Every update is tried again; a change waiting for its record is told the first time, and
      // is not sent until it is on disk.
      for (JournalOp& op : s.writing) {
        if (op.kind == JournalOp::Kind::kPutChange && op.await && !op.told) {
          recorded.push_back({op.change.id, pass.failure, true});
          op.told = true;
        }
      }
      s.queued.insert(s.queued.begin(), std::make_move_iterator(s.writing.begin()),
                      std::make_move_iterator(s.writing.end()));
      // Queued again, so not counted twice while on_failure runs unlocked.
      s.writing.clear();
      std::chrono::milliseconds longest = s.stop ? kStopRetry : std::chrono::milliseconds(kLastRetry);
      if (s.hurry.count() > 0) longest = std::min(longest, s.hurry);
      s.backoff = std::min(std::max(s.backoff * 2, kFirstRetry), longest);
      const Clock::time_point now = Clock::now();
      s.retry_at = now + s.backoff;
      if (s.stop && now >= s.stop_at) {
        // The end's last try failed: handed back to Close.
        s.lost.insert(s.lost.end(), std::make_move_iterator(s.queued.begin()), std::make_move_iterator(s.queued.end()));
        s.queued.clear();
      } else if (s.stop) {
        s.retry_at = std::min(s.retry_at, s.stop_at);
      }
    }
    // Told while the pass is still under way: what waited for the disk is queued, and what went
    // on is taken up by the data manager, before UnwrittenCount or Flush can say that nothing is
    // left.
    if (const OnFailure on_failure = s.on_failure; on_failure && failure_now) {
      lock.unlock();
      on_failure(*failure_now);
      lock.lock();
    }
    if (const OnRecorded on_recorded = s.on_recorded; on_recorded && !recorded.empty()) {
      lock.unlock();
      for (const Recorded& r : recorded) on_recorded(r.id, r.failure, r.again);
      lock.lock();
    }
    s.writing.clear();
    s.passing = false;
    s.RebuildViewLocked();
    s.settled.notify_all();
    if (s.stop && s.queued.empty()) break;
  }
  s.finished = true;
  s.settled.notify_all();
}

void WriteJournal::SetOnRecorded(OnRecorded on_recorded) {
  std::lock_guard lock(state_->mutex);
  state_->on_recorded = std::move(on_recorded);
}

void WriteJournal::SetOnFailure(OnFailure on_failure) {
  std::lock_guard lock(state_->mutex);
  state_->on_failure = std::move(on_failure);
}

void WriteJournal::Read(const std::function<void(const JournalContent&)>& read) const {
  std::lock_guard lock(state_->mutex);
  read(state_->view);
}

bool WriteJournal::Queue(JournalOp op, std::string* why) {
  std::lock_guard lock(state_->mutex);
  if (!ApplyOp(state_->view, op, why)) return false;
  // A change waiting for its record is tried at once, also while a failing disk is retried later.
  if (op.await) state_->retry_at = Clock::time_point{};
  state_->queued.push_back(std::move(op));
  state_->wake.notify_all();
  return true;
}

bool WriteJournal::PutChange(PendingChange change, bool await, std::string* why) {
  JournalOp op;
  op.kind = JournalOp::Kind::kPutChange;
  op.change = std::move(change);
  op.await = await;
  return Queue(std::move(op), why);
}

void WriteJournal::RemoveChange(uint64_t id, std::vector<uint64_t> sessions) {
  JournalOp op;
  op.kind = JournalOp::Kind::kRemoveChange;
  op.id = id;
  op.sessions = std::move(sessions);
  Queue(std::move(op), nullptr);
}

bool WriteJournal::PutSession(KeptSession session, std::string* why) {
  JournalOp op;
  op.kind = JournalOp::Kind::kPutSession;
  op.session = std::move(session);
  return Queue(std::move(op), why);
}

void WriteJournal::RemoveSession(uint64_t id) {
  JournalOp op;
  op.kind = JournalOp::Kind::kRemoveSession;
  op.id = id;
  Queue(std::move(op), nullptr);
}

uint64_t WriteJournal::NewId() {
  // Random below 2^53 (exact in any JSON reader): two copies of the program never coordinate.
  std::lock_guard lock(state_->mutex);
  std::uniform_int_distribution<uint64_t> pick(1, (uint64_t{1} << 53) - 1);
  for (;;) {
    const uint64_t id = pick(state_->random);
    if (!state_->view.UsesId(id)) return id;
  }
}

void WriteJournal::Reload() {
  State& s = *state_;
  std::error_code missing;
  if (s.path.empty() || !fs::is_directory(s.path.parent_path(), missing)) return;
  std::string why;
  const platform::HeldLock lock = LockJournal(s.path, &why);
  if (!lock.lock) {
    // The journal as last seen until the writer reads it: a failure until then, so what the
    // file holds is told (on_failure) once it is read.
    std::lock_guard held(s.mutex);
    if (s.failure.empty()) {
      GetLogger()->error("The journal of unfinished sensor writes {} could not be read again ({}); it is read at "
                         "the next try",
                         s.path.string(), why);
      s.failure = why;
    }
    if (!s.unread) {
      s.unread = true;
      s.retry_at = Clock::time_point{};
      s.wake.notify_all();
    }
    return;
  }
  const uint64_t pass = ++s.file_passes;
  FileRead read = ReadJournalFile(s.path, false);
  std::lock_guard held(s.mutex);
  if (!read.ok) {
    // Damaged: left to the writer, which sets it aside.
    s.tidy = true;
    s.wake.notify_all();
    return;
  }
  s.AdoptLocked(std::move(read.content), pass);
  s.RebuildViewLocked();
}

bool WriteJournal::Flush(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->settled.wait_for(lock, limit, [&] {
    return (state_->queued.empty() && !state_->passing && !state_->tidy && !state_->loading) || state_->finished;
  });
}

void WriteJournal::ReadRecorded(const std::function<void(const JournalContent&)>& read) const {
  std::lock_guard lock(state_->mutex);
  read(state_->base);
}

bool WriteJournal::IsRecorded(uint64_t id) const {
  std::lock_guard lock(state_->mutex);
  const std::vector<PendingChange>& on_disk = state_->base.changes;
  return std::any_of(on_disk.begin(), on_disk.end(), [&](const PendingChange& c) { return c.id == id; });
}

std::string WriteJournal::LastFailure() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

std::vector<KeptSession> WriteJournal::UnwrittenSessions() const {
  std::lock_guard lock(state_->mutex);
  const State& s = *state_;
  std::vector<KeptSession> out;
  const auto note = [&](const JournalOp& op) {
    if (op.kind != JournalOp::Kind::kPutSession) return;
    const uint64_t id = op.session.id;
    const auto same = [&](const KeptSession& k) { return k.id == id; };
    const bool kept = std::any_of(s.view.sessions.begin(), s.view.sessions.end(), same);
    if (kept && std::none_of(out.begin(), out.end(), same)) out.push_back(op.session);
  };
  for (const JournalOp& op : s.writing) note(op);
  for (const JournalOp& op : s.queued) note(op);
  return out;
}

size_t WriteJournal::UnwrittenCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->writing.size() + state_->queued.size();
}

void WriteJournal::Hurry(std::chrono::milliseconds every) {
  std::lock_guard lock(state_->mutex);
  state_->hurry = every;
  state_->backoff = std::min(state_->backoff, every);
  state_->retry_at = Clock::time_point{};
  state_->wake.notify_all();
}

}  // namespace vantrel::data_manager
