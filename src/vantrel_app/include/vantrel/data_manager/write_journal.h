// The journal of changes to the sensor's files that a sensor has not yet taken whole, and of
// finished fitness sessions not yet saved on it. It lives in a small JSON file in the program's
// data folder, replaced atomically on every change, so a write cut by a pulled sensor, a lost
// link or the program's end is finished (or undone) on the next connect to that sensor, in this
// run or a later one.
//
// File: {"format":1,"changes":[...],"sessions":[...]}
//   change:  {"id":n,"sensor":"<address>","what":"<for the log>","undo":false,
//             "files":[{"file":"Profiles.txt","text":"<new text>","intact":"<text>"|null}, ...]}
//            one file, or a profile delete's two (profiles, then activity log) taken together;
//            "undo": the intact texts go back instead of the new ones (a refused write);
//            "intact": what the sensor held when the change began (null: nothing readable).
//   session: {"id":n,"sensor":"<address>","profile":"<name>","startedAt":ms,"duration":s,
//             "distance":m,"calories":kcal,"curve":"...","profileName":"...","notes":"..."}
// A journal that does not parse, breaks a bound or holds a field of the wrong type is logged,
// set aside as "<name>.damaged" and the program starts from an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/data_manager/activity_log.h"

namespace vantrel::data_manager {

// Bounds of the journal: far above real use (one change per file and sensor, a few sessions).
inline constexpr size_t kMaxJournalBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxJournalChanges = 64;
inline constexpr size_t kMaxJournalSessions = 1000;

struct FileChange {
  std::string file;
  std::string text;
  std::optional<std::string> intact;
};

struct PendingChange {
  uint64_t id = 0;
  std::string sensor;
  std::string what;
  bool undo = false;
  std::vector<FileChange> files;  // written in this order

  // What the sensor should hold once the change is taken, and what it held before.
  const std::optional<std::string> Target(const FileChange& f) const {
    return undo ? f.intact : std::optional<std::string>(f.text);
  }
  const std::optional<std::string> Other(const FileChange& f) const {
    return undo ? std::optional<std::string>(f.text) : f.intact;
  }
  bool Touches(const std::string& file) const;
};

struct KeptSession {
  uint64_t id = 0;
  std::string sensor;
  std::string profile;
  FitnessSessionData session;
};

class WriteJournal {
 public:
  // The journal in the program's data folder ("<app data>/Vantrel/data/pending_writes.json").
  // Empty when there is no data folder: the journal then lives in memory only.
  static std::filesystem::path DefaultPath();

  // Reads `path` (a missing file is an empty journal).
  explicit WriteJournal(std::filesystem::path path = DefaultPath());

  const std::vector<PendingChange>& Changes() const { return changes_; }
  const std::vector<KeptSession>& Sessions() const { return sessions_; }
  const PendingChange* FindChange(uint64_t id) const;

  // Each change below is written to the file before it returns; false when it could not be
  // (logged; the journal in memory holds it all the same). Adding over a bound refuses it.
  // A change replaces one of the same id, and any other of its sensor touching its files.
  bool PutChange(PendingChange change);
  bool RemoveChange(uint64_t id);
  bool PutSession(KeptSession session);
  bool RemoveSession(uint64_t id);
  uint64_t NextId() { return ++last_id_; }

  // The file's text for this journal, and a journal read from a text (nullopt: damaged).
  std::string ToText() const;
  static std::optional<WriteJournal> FromText(const std::string& text);

 private:
  WriteJournal(std::filesystem::path path, bool load);
  void Load();
  bool Save();

  std::filesystem::path path_;
  std::vector<PendingChange> changes_;
  std::vector<KeptSession> sessions_;
  uint64_t last_id_ = 0;
};

}  // namespace vantrel::data_manager
