// The journal's records, their text and the updates applied to them.
#include "vantrel/data_manager/journal_content.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantrel::data_manager {
namespace {

using nlohmann::json;

// Written as the root's "format" member; FromText refuses any journal whose member differs, so a
// change to the record layout must change this value too.
constexpr int kFormat = 1;

// Field readers that refuse a wrong type (the caller then drops the record).
const std::string& Text(const json& object, const char* key) { return object.at(key).get_ref<const std::string&>(); }

// Accepts only a JSON unsigned integer: -1 and 3.0 both throw, so an id or a time stored as a
// float or a negative number drops its record.
uint64_t Unsigned(const json& value) {
  if (!value.is_number_unsigned()) throw std::invalid_argument("not an unsigned number");
  return value.get<uint64_t>();
}

// The float conversion is checked as well as the JSON type, so 1e300 is a JSON number but becomes
// infinity as a float and throws.
float Number(const json& object, const char* key) {
  const json& v = object.at(key);
  if (!v.is_number() || !std::isfinite(v.get<float>())) {
    throw std::invalid_argument(std::string(key) + " is not a finite number");
  }
  return v.get<float>();
}

// What a session puts in the sensor's log: no negative amount, no time past the year 9999.
constexpr uint64_t kLastStartTime = 253402300799999;     // 9999-12-31 23:59:59.999 UTC, in ms
constexpr uint64_t kLongestDuration = kLastStartTime / 1000;  // seconds

float Amount(const json& object, const char* key) {
  const float value = Number(object, key);
  if (value < 0) throw std::invalid_argument(std::string(key) + " is negative");
  return value;
}

// Same as Unsigned but also throws above `most`; ReadSession uses it with the two bounds above.
uint64_t AtMost(const json& value, uint64_t most) {
  const uint64_t out = Unsigned(value);
  if (out > most) throw std::invalid_argument("out of range");
  return out;
}

// The optional parts are written only when set ("intact" becomes null, "sessions" and "switched"
// are left out), which matches ReadChange's null test and find-based reads.
json ChangeJson(const PendingChange& c) {
  json files = json::array();
  for (const FileChange& f : c.files) {
    files.push_back({{"file", f.file}, {"text", f.text}, {"intact", f.intact ? json(*f.intact) : json(nullptr)}});
  }
  json out = {{"id", c.id}, {"sensor", c.sensor}, {"what", c.what}, {"undo", c.undo}, {"files", files}};
  if (!c.sessions.empty()) out["sessions"] = c.sessions;
  if (c.switched) out["switched"] = {{"from", c.switched->from}, {"to", c.switched->to}};
  return out;
}

// The keys here must match the ones ReadSession reads; PutSession writes a record through this and
// reads it back to test it.
json SessionJson(const KeptSession& k) {
  const FitnessSessionData& s = k.session;
  return {{"id", k.id},
          {"sensor", k.sensor},
          {"profile", k.profile},
          {"startedAt", s.start_time},
          {"duration", s.duration},
          {"distance", s.distance},
          {"calories", s.calories},
          {"curve", s.curve_name},
          {"profileName", s.profile_name},
          {"notes", s.note}};
}

// Any missing key, wrong type or bad number throws inside the try (at() or get_ref), and every
// such throw becomes nullopt, so one bad record never fails the whole journal.
std::optional<PendingChange> ReadChange(const json& c) {
  try {
    PendingChange change;
    change.id = Unsigned(c.at("id"));
    change.sensor = Text(c, "sensor");
    change.what = Text(c, "what");
    change.undo = c.at("undo").get<bool>();
    const json& files = c.at("files");
    // A change carries one or two files; an empty list or a third file makes the record
    // unreadable.
    if (!files.is_array() || files.empty() || files.size() > 2) return std::nullopt;
    for (const json& f : files) {
      FileChange file{Text(f, "file"), Text(f, "text"), std::nullopt};
      const json& intact = f.at("intact");
      if (!intact.is_null()) file.intact = intact.get<std::string>();
      change.files.push_back(std::move(file));
    }
    if (const auto it = c.find("sessions"); it != c.end()) {
      if (!it->is_array() || it->size() > kMaxJournalSessions) return std::nullopt;
      for (const json& id : *it) change.sessions.push_back(Unsigned(id));
    }
    if (const auto it = c.find("switched"); it != c.end()) {
      change.switched = ActiveSwitch{Text(*it, "from"), Text(*it, "to")};
    }
    return change;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Refuses a start past the last millisecond of 9999, a longer duration, or a distance or calorie
// figure that is negative or not a finite float.
std::optional<KeptSession> ReadSession(const json& k) {
  try {
    KeptSession kept;
    kept.id = Unsigned(k.at("id"));
    kept.sensor = Text(k, "sensor");
    kept.profile = Text(k, "profile");
    kept.session.start_time = AtMost(k.at("startedAt"), kLastStartTime);
    kept.session.duration = AtMost(k.at("duration"), kLongestDuration);
    kept.session.distance = Amount(k, "distance");
    kept.session.calories = Amount(k, "calories");
    kept.session.curve_name = Text(k, "curve");
    kept.session.profile_name = Text(k, "profileName");
    kept.session.note = Text(k, "notes");
    return kept;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Every field is compared, the floats with ==, so a session put again with any field changed is
// not taken for the same one.
bool SameSession(const KeptSession& a, const KeptSession& b) {
  const FitnessSessionData& x = a.session;
  const FitnessSessionData& y = b.session;
  return a.id == b.id && a.sensor == b.sensor && a.profile == b.profile && x.start_time == y.start_time &&
         x.duration == y.duration && x.distance == y.distance && x.calories == y.calories &&
         x.curve_name == y.curve_name && x.profile_name == y.profile_name && x.note == y.note;
}

// Over the size bound once written, byte for byte.
bool IsOverSize(const JournalContent& content) { return WrittenSize(content) > kMaxJournalBytes; }

// 0 on an empty journal; ids of both kinds share one number space, so the result bounds changes
// and sessions together.
uint64_t HighestId(const JournalContent& content) {
  uint64_t highest = 0;
  for (const PendingChange& c : content.changes) highest = std::max(highest, c.id);
  for (const KeptSession& k : content.sessions) highest = std::max(highest, k.id);
  return highest;
}

// Gives every record whose id an earlier record of its kind holds the next free id.
void RenumberRepeatedIds(JournalContent& content) {
  // Duplicates get ids above every id already present, so a new id can never clash with a later
  // record of either kind.
  uint64_t next = HighestId(content);
  std::set<uint64_t> changes;
  for (PendingChange& c : content.changes) {
    // Example: change ids 3, 3 and session id 5 give next = 5, so the second change becomes 6 and
    // the first keeps 3.
    if (!changes.insert(c.id).second) changes.insert(c.id = ++next);
  }
  std::set<uint64_t> sessions;
  for (KeptSession& k : content.sessions) {
    if (!sessions.insert(k.id).second) sessions.insert(k.id = ++next);
  }
}

// Replaces any change with the same id and any change of the same sensor that touches one of this
// change's files; on a full or oversized journal the list is restored and false returned with the
// reason in `why`.
bool PutChange(JournalContent& content, const PendingChange& change, std::string* why) {
  // Round-trips the change through its JSON form, so a change FromText would drop (zero or three
  // files, too many session ids) is never written.
  if (!ReadChange(ChangeJson(change))) {
    *why = "the change's record would not read back";
    return false;
  }
  std::vector<PendingChange> before = content.changes;
  // The copy in `before` lets every failure below restore the list exactly, including the records
  // this erase removed.
  std::erase_if(content.changes, [&](const PendingChange& c) {
    if (c.id == change.id) return true;
    if (c.sensor != change.sensor) return false;
    return std::any_of(change.files.begin(), change.files.end(), [&](const FileChange& f) { return c.Touches(f.file); });
  });
  // Checked after the erase, so a change that replaces one can still be put into a full journal.
  if (content.changes.size() >= kMaxJournalChanges) {
    *why = fmt::format("the journal is full ({} changes)", content.changes.size());
    content.changes = std::move(before);
    return false;
  }
  content.changes.push_back(change);
  if (IsOverSize(content)) {
    *why = fmt::format("the journal would grow over {} bytes", kMaxJournalBytes);
    content.changes = std::move(before);
    return false;
  }
  return true;
}

// A session with an id already taken by an identical session succeeds with nothing added; one
// taken by a different session gets a fresh id and both are kept.
bool PutSession(JournalContent& content, KeptSession session, std::string* why) {
  if (!ReadSession(SessionJson(session))) {
    *why = "the session holds a number that is not finite, negative or out of range";
    return false;
  }
  const auto same_id = std::find_if(content.sessions.begin(), content.sessions.end(),
                                    [&](const KeptSession& k) { return k.id == session.id; });
  if (same_id != content.sessions.end()) {
    if (SameSession(*same_id, session)) return true;  // put before
    // The fresh id is above every change and session id, so it cannot collide with either kind.
    session.id = HighestId(content) + 1;              // another's: both are kept
  }
  // Unlike PutChange nothing was removed yet, so a failure here leaves the content as it was.
  if (content.sessions.size() >= kMaxJournalSessions) {
    *why = fmt::format("the journal is full ({} sessions)", content.sessions.size());
    return false;
  }
  content.sessions.push_back(std::move(session));
  if (IsOverSize(content)) {
    *why = fmt::format("the journal would grow over {} bytes", kMaxJournalBytes);
    content.sessions.pop_back();
    return false;
  }
  return true;
}

}  // namespace

// Counts the bytes this text takes in ToText's compact dump: two quotes, escapes, and invalid
// UTF-8 replaced. Example: a"b gives 2 + 1 + 2 + 1 = 6.
size_t WrittenTextSize(std::string_view text) {
  // The two enclosing quotes.
  size_t out = 2;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Eight plain bytes (none escaped, none above ASCII) at a time: a near-full journal is counted
  // on every update.
  const auto has_below = [](uint64_t w, uint64_t b) { return (w - b * 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL; };
  // has_below is nonzero when some byte of w is below b; has_byte XORs b into every byte so a
  // matching byte becomes 0 and is found by has_below(…, 1).
  const auto has_byte = [&](uint64_t w, uint64_t b) { return has_below(w ^ (b * 0x0101010101010101ULL), 1); };
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      // The word is taken whole only if no byte has the top bit set, none is a control byte, a
      // quote or a backslash; otherwise the loop falls through to counting one byte.
      if ((w & 0x8080808080808080ULL) == 0 && !has_below(w, 0x20) && !has_byte(w, '"') && !has_byte(w, '\\')) {
        out += 8;
        i += 8;
        continue;
      }
    }
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      out += c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t' ? 2
             : c < 0x20                                                                          ? 6
                                                                                                 : 1;
      ++i;
      continue;
    }
    // A well-formed sequence is copied; each maximal part of an ill-formed one (a lead byte with
    // the continuation bytes that still fit it, or a byte that starts nothing) becomes one
    // U+FFFD, as the writer's replacing decoder does.
    size_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;  // no overlong form
      if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;  // no overlong form
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    // Example: E2 82 41 is a three-byte lead with one fitting continuation; the loop stops at 41
    // with taken = 2, adds 3 for the replacement, and 41 is then counted as 1.
    size_t taken = 1;
    while (length > 1 && taken < length && i + taken < n) {
      const unsigned char next = bytes[i + taken];
      if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
      ++taken;
    }
    // Three is the UTF-8 length of the replacement character U+FFFD.
    out += length > 1 && taken == length ? length : 3;
    i += taken;
  }
  return out;
}

// Sums each text's exact size plus a fixed per-record allowance for names, numbers and marks; only
// when that sum passes exact_above is the journal really written to get the exact size, so a
// result at or below exact_above is an upper bound, not an exact count.
size_t WrittenSize(const JournalContent& content, size_t exact_above) {
  // No field name, number or mark takes more than the allowance here, so the text is built only
  // when the count comes near.
  size_t texts = 64;
  // Per change 256 bytes plus 24 per session id and 64 per file; per session 320.
  size_t allowance = 0;
  for (const PendingChange& c : content.changes) {
    texts += WrittenTextSize(c.sensor) + WrittenTextSize(c.what);
    allowance += 256 + 24 * c.sessions.size();
    if (c.switched) texts += WrittenTextSize(c.switched->from) + WrittenTextSize(c.switched->to);
    for (const FileChange& f : c.files) {
      texts += WrittenTextSize(f.file) + WrittenTextSize(f.text) + (f.intact ? WrittenTextSize(*f.intact) : 0);
      allowance += 64;
    }
  }
  for (const KeptSession& k : content.sessions) {
    const FitnessSessionData& s = k.session;
    texts += WrittenTextSize(k.sensor) + WrittenTextSize(k.profile) + WrittenTextSize(s.curve_name) +
             WrittenTextSize(s.profile_name) + WrittenTextSize(s.note);
    allowance += 320;
  }
  // Because the estimate is never below the true size, a caller comparing with a bound no lower
  // than exact_above cannot miss an oversized journal.
  return texts + allowance > exact_above ? content.ToText().size() : texts + allowance;
}

// Matches by exact file string only.
bool PendingChange::Touches(const std::string& file) const {
  return std::any_of(files.begin(), files.end(), [&](const FileChange& f) { return f.file == file; });
}

// True when any pending change lists this session id.
bool JournalContent::Carries(uint64_t session) const {
  return std::any_of(changes.begin(), changes.end(), [&](const PendingChange& c) {
    return std::find(c.sessions.begin(), c.sessions.end(), session) != c.sessions.end();
  });
}

// Looks in both lists, since ids of changes and sessions share one number space.
bool JournalContent::UsesId(uint64_t id) const {
  return std::any_of(changes.begin(), changes.end(), [&](const PendingChange& c) { return c.id == id; }) ||
         std::any_of(sessions.begin(), sessions.end(), [&](const KeptSession& k) { return k.id == id; });
}

// Compact output (indent -1) with non-ASCII bytes kept as they are, which is the form
// WrittenTextSize counts.
std::string JournalContent::ToText() const {
  json change_list = json::array();
  for (const PendingChange& c : changes) change_list.push_back(ChangeJson(c));
  json session_list = json::array();
  for (const KeptSession& k : sessions) session_list.push_back(SessionJson(k));
  // Invalid UTF-8 in a text (a name from the sensor) is replaced, never a reason to lose all.
  return json({{"format", kFormat}, {"changes", change_list}, {"sessions", session_list}})
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// Skips only JSON's four whitespace characters.
size_t SkipSpace(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// The end of the JSON value at `at`, found by its quotes and brackets alone (what is inside a
// string is not looked at); npos when it does not end.
size_t ValueEnd(std::string_view text, size_t at) {
  // Depth counts open brackets; a comma, space or closer at depth 0 ends a bare scalar such as 12
  // in 12}.
  size_t depth = 0;
  bool quoted = false;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not close the string.
        ++i;
      } else if (c == '"') {
        quoted = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // A delimiter at the start means no value is there, hence npos; otherwise the scalar ends
      // just before it.
      if (depth == 0) return i == at ? std::string_view::npos : i;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
  }
  // A scalar running to the end of the text, such as a trailing 12, ends at text.size(); an open
  // bracket or string does not end.
  return depth == 0 && !quoted && at < text.size() ? text.size() : std::string_view::npos;
}

// A journal whose text does not parse as a whole, read record by record: the root and its lists
// must be whole, a record that does not parse alone (a lone surrogate escape, a byte that is no
// UTF-8) is left out and counted in `unread`. nullopt when the frame itself does not read.
std::optional<json> ParseByRecord(std::string_view text, size_t* unread) {
  // Any other member of the root is parsed whole and a failure there throws, so only the records
  // of the two lists may be lost.
  json root = json::object();
  size_t at = SkipSpace(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = SkipSpace(text, at + 1);
  // "{}" is returned as an empty root, which FromText then refuses for lacking "format".
  if (at < text.size() && text[at] == '}') return SkipSpace(text, at + 1) == text.size() ? std::optional(root) : std::nullopt;
  for (;;) {
    const size_t key_end = ValueEnd(text, at);
    if (key_end == std::string_view::npos || text[at] != '"') return std::nullopt;
    // A parse error here propagates to FromText's outer catch, making the whole read nullopt.
    const json key = json::parse(text.substr(at, key_end - at));  // throws when it does not read
    at = SkipSpace(text, key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = SkipSpace(text, at + 1);
    // Only an array under "changes" or "sessions" is split into records; the same keys holding
    // anything else are parsed whole.
    const bool records = at < text.size() && text[at] == '[' && (key == "changes" || key == "sessions");
    if (records) {
      json list = json::array();
      at = SkipSpace(text, at + 1);
      if (at < text.size() && text[at] == ']') {
        ++at;
      } else {
        for (;;) {
          const size_t end = ValueEnd(text, at);
          if (end == std::string_view::npos) return std::nullopt;
          try {
            list.push_back(json::parse(text.substr(at, end - at)));
          } catch (const json::exception&) {
            ++*unread;
          }
          at = SkipSpace(text, end);
          if (at >= text.size()) return std::nullopt;
          if (text[at] == ']') {
            ++at;
            break;
          }
          if (text[at] != ',') return std::nullopt;
          at = SkipSpace(text, at + 1);
        }
      }
      // A repeated key replaces the earlier value.
      root[key.get<std::string>()] = std::move(list);
    } else {
      const size_t end = ValueEnd(text, at);
      if (end == std::string_view::npos) return std::nullopt;
      root[key.get<std::string>()] = json::parse(text.substr(at, end - at));
      at = end;
    }
    at = SkipSpace(text, at);
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '}') break;
    if (text[at] != ',') return std::nullopt;
    at = SkipSpace(text, at + 1);
  }
  // `at` is on the root's closing brace; only whitespace may follow it.
  if (SkipSpace(text, at + 1) != text.size()) return std::nullopt;
  return root;
}

}  // namespace

// Reads the whole text, falling back to a per-record read when it does not parse; records that do
// not parse, do not validate or lie past a count bound are dropped and counted in `dropped`, and
// repeated ids are renumbered.
std::optional<JournalContent> JournalContent::FromText(std::string_view text, size_t* dropped) {
  // Too long a text is refused before any parsing.
  if (text.size() > kMaxJournalBytes) return std::nullopt;
  size_t unread = 0;
  JournalContent out;
  try {
    json root;
    try {
      root = json::parse(text);
    } catch (const json::parse_error&) {
      // Any throw from this fallback reaches the outer catch, not this handler.
      std::optional<json> records = ParseByRecord(text, &unread);
      if (!records) return std::nullopt;
      root = std::move(*records);
    }
    // A missing "format", "changes" or "sessions" key throws from at() and gives nullopt through
    // the outer catch.
    if (!root.is_object() || root.at("format") != kFormat) return std::nullopt;
    const json& change_list = root.at("changes");
    const json& session_list = root.at("sessions");
    if (!change_list.is_array() || !session_list.is_array()) return std::nullopt;
    // Records past a bound are dropped, the first ones kept.
    for (size_t i = 0; i < change_list.size(); ++i) {
      // Index bound, not valid-count bound: a bad record among the first kMaxJournalChanges still
      // uses a slot, and records past the bound count as dropped.
      auto change = i < kMaxJournalChanges ? ReadChange(change_list[i]) : std::nullopt;
      if (change) {
        out.changes.push_back(std::move(*change));
      } else {
        ++unread;
      }
    }
    for (size_t i = 0; i < session_list.size(); ++i) {
      auto kept = i < kMaxJournalSessions ? ReadSession(session_list[i]) : std::nullopt;
      if (kept) {
        out.sessions.push_back(std::move(*kept));
      } else {
        ++unread;
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Ids are made unique only after both lists are read, so ids taken by dropped records are free
  // again.
  RenumberRepeatedIds(out);
  if (dropped != nullptr) *dropped = unread;
  return out;
}

// Applies one operation; `why` may be null, and on false it receives the reason when given.
bool ApplyOp(JournalContent& content, const JournalOp& op, std::string* why) {
  std::string unused;
  // With a null `why` the reason is written into a local and discarded.
  std::string& reason = why != nullptr ? *why : unused;
  switch (op.kind) {
    case JournalOp::Kind::kPutChange:
      return PutChange(content, op.change, &reason);
    case JournalOp::Kind::kRemoveChange:
      // Removes the change by id and the sessions named in op.sessions, not those the removed
      // change listed; an id not present is still success.
      std::erase_if(content.changes, [&](const PendingChange& c) { return c.id == op.id; });
      std::erase_if(content.sessions, [&](const KeptSession& k) {
        return std::find(op.sessions.begin(), op.sessions.end(), k.id) != op.sessions.end();
      });
      return true;
    case JournalOp::Kind::kPutSession:
      return PutSession(content, op.session, &reason);
    case JournalOp::Kind::kRemoveSession:
      std::erase_if(content.sessions, [&](const KeptSession& k) { return k.id == op.id; });
      return true;
  }
  // Reached only for a kind value outside the listed cases.
  return false;
}

}  // namespace vantrel::data_manager
