// What the journal of unfinished sensor writes holds: changes to the sensor's files that a sensor
// has not yet taken whole, and finished fitness sessions not yet saved on it; its text, and the
// operations that change it. Pure: no file, no lock (the file and its writer: write_journal.h).
//
// Text: {"format":1,"changes":[...],"sessions":[...]}
//   change:  {"id":n,"sensor":"<address>","what":"<for the log>","undo":false,
//             "files":[{"file":"Profiles.txt","text":"<new text>","intact":"<text>"|null}, ...],
//             "sessions":[n, ...],"switched":{"from":"<fields>","to":"<fields>"}}
//            one file, or a profile delete's two (profiles, then activity log) taken together;
//            "undo": the intact texts go back instead of the new ones (a refused write);
//            "intact": what the sensor held when the change began (null: nothing readable);
//            "sessions" (may be absent): the kept sessions this change saves into the log;
//            "switched" (may be absent): a save's switch of the sensor's active curve or profile
//            (the kind of its first file), the records as the sensor's fields; an undo switches
//            back to "from".
//   session: {"id":n,"sensor":"<address>","profile":"<name>","startedAt":ms,"duration":s,
//             "distance":m,"calories":kcal,"curve":"...","profileName":"...","notes":"..."}
// Reading: a text that is no such object or is over kMaxJournalBytes is damaged as a whole. A
// record that does not parse alone, has a field missing or of the wrong type (a number that is
// not finite, a negative amount, a time past the year 9999 included) or lies past the bounds is
// dropped alone. Records sharing an id are all kept, the later ones
// renumbered. Writing refuses a record the reader would drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The sensor's active record before a save made its own record active, and that record, each as
// the fields the sensor takes ("SET curve" / "SET profiles" arguments).
struct ActiveSwitch {
  std::string from;
  std::string to;
};

struct PendingChange {
  uint64_t id = 0;
  std::string sensor;
  std::string what;
  bool undo = false;
  std::vector<FileChange> files;   // written in this order
  std::vector<uint64_t> sessions;  // kept sessions saved by it (taken: they leave the journal with it)
  std::optional<ActiveSwitch> switched;  // a save's switch of the active record; an undo switches back

  // What the sensor should hold once the change is taken, and what it held before.
  std::optional<std::string> Target(const FileChange& f) const {
    return undo ? f.intact : std::optional<std::string>(f.text);
  }
  std::optional<std::string> Other(const FileChange& f) const {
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

struct JournalContent {
  std::vector<PendingChange> changes;
  std::vector<KeptSession> sessions;

  // A change in the journal saves this kept session into its log.
  bool Carries(uint64_t session) const;
  bool UsesId(uint64_t id) const;

  std::string ToText() const;
  // nullopt: damaged as a whole. `dropped` (when given) counts the records that did not read.
  static std::optional<JournalContent> FromText(std::string_view text, size_t* dropped = nullptr);
};

// Bytes of `text` as the journal writes it (quoted, escaped), counted without writing it: each
// maximal ill-formed part of its UTF-8 counts as the U+FFFD that replaces it.
size_t WrittenTextSize(std::string_view text);

// Bytes of `content`'s text as written (ToText().size()) or more: counted from the texts with an
// allowance for the rest, and measured on the built text once the count passes `exact_above`.
size_t WrittenSize(const JournalContent& content, size_t exact_above = kMaxJournalBytes);

// One update of the journal. Each applies to whatever the file holds when it is written (a change
// of the same id replaces the earlier one, a removal of what is not there changes nothing, a
// session put twice is kept once), so the writer applies it to the file as another copy of the
// program may have left it.
struct JournalOp {
  enum class Kind { kPutChange, kRemoveChange, kPutSession, kRemoveSession };
  Kind kind = Kind::kPutChange;
  PendingChange change;           // kPutChange; it replaces any other of its sensor touching its files
  KeptSession session;            // kPutSession
  uint64_t id = 0;                // removals
  std::vector<uint64_t> sessions; // kRemoveChange: the kept sessions that leave with it
  bool await = false;             // kPutChange: its change goes out only once this is on disk
  bool told = false;              // await: the disk refused it, it was told so and is tried again
};

// Applies `op` to `content`. False, with `content` unchanged and the reason in `*why`, when it would
// break a bound or write a record the reader drops.
bool ApplyOp(JournalContent& content, const JournalOp& op, std::string* why);

}  // namespace vantrel::data_manager
