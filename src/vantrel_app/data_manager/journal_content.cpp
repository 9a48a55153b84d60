// The journal's records, their text and the updates applied to them.
#include "vantrel/data_manager/journal_content.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantrel::data_manager {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// Field readers that refuse a wrong type (the caller then drops the record).
const std::string& Text(const json& object, const char* key) { return object.at(key).get_ref<const std::string&>(); }

uint64_t Unsigned(const json& value) {
  if (!value.is_number_unsigned()) throw std::invalid_argument("not an unsigned number");
  return value.get<uint64_t>();
}

float Number(const json& object, const char* key) {
  const json& v = object.at(key);
  if (!v.is_number() || !std::isfinite(v.get<float>())) {
    throw std::invalid_argument(std::string(key) + " is not a finite number");
  }
  return v.get<float>();
}

json ChangeJson(const PendingChange& c) {
  json files = json::array();
  for (const FileChange& f : c.files) {
    files.push_back({{"file", f.file}, {"text", f.text}, {"intact", f.intact ? json(*f.intact) : json(nullptr)}});
  }
  json out = {{"id", c.id}, {"sensor", c.sensor}, {"what", c.what}, {"undo", c.undo}, {"files", files}};
  if (!c.sessions.empty()) out["sessions"] = c.sessions;
  return out;
}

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

std::optional<PendingChange> ReadChange(const json& c) {
  try {
    PendingChange change;
    change.id = Unsigned(c.at("id"));
    change.sensor = Text(c, "sensor");
    change.what = Text(c, "what");
    change.undo = c.at("undo").get<bool>();
    const json& files = c.at("files");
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
    return change;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<KeptSession> ReadSession(const json& k) {
  try {
    KeptSession kept;
    kept.id = Unsigned(k.at("id"));
    kept.sensor = Text(k, "sensor");
    kept.profile = Text(k, "profile");
    kept.session.start_time = Unsigned(k.at("startedAt"));
    kept.session.duration = Unsigned(k.at("duration"));
    kept.session.distance = Number(k, "distance");
    kept.session.calories = Number(k, "calories");
    kept.session.curve_name = Text(k, "curve");
    kept.session.profile_name = Text(k, "profileName");
    kept.session.note = Text(k, "notes");
    return kept;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SameSession(const KeptSession& a, const KeptSession& b) {
  const FitnessSessionData& x = a.session;
  const FitnessSessionData& y = b.session;
  return a.id == b.id && a.sensor == b.sensor && a.profile == b.profile && x.start_time == y.start_time &&
         x.duration == y.duration && x.distance == y.distance && x.calories == y.calories &&
         x.curve_name == y.curve_name && x.profile_name == y.profile_name && x.note == y.note;
}

// Over the size bound once written. Counted only near it: a text escapes each byte into at
// most six ("\u00XX"), and no field name, number or mark takes more than the allowance here.
bool IsOverSize(const JournalContent& content) {
  size_t most = 64;
  for (const PendingChange& c : content.changes) {
    most += 256 + 6 * (c.sensor.size() + c.what.size()) + 24 * c.sessions.size();
    for (const FileChange& f : c.files) {
      most += 64 + 6 * (f.file.size() + f.text.size() + (f.intact ? f.intact->size() : 0));
    }
  }
  for (const KeptSession& k : content.sessions) {
    const FitnessSessionData& s = k.session;
    most += 320 + 6 * (k.sensor.size() + k.profile.size() + s.curve_name.size() + s.profile_name.size() + s.note.size());
  }
  return most > kMaxJournalBytes && content.ToText().size() > kMaxJournalBytes;
}

uint64_t HighestId(const JournalContent& content) {
  uint64_t highest = 0;
  for (const PendingChange& c : content.changes) highest = std::max(highest, c.id);
  for (const KeptSession& k : content.sessions) highest = std::max(highest, k.id);
  return highest;
}

// Gives every record whose id an earlier record of its kind holds the next free id.
void RenumberRepeatedIds(JournalContent& content) {
  uint64_t next = HighestId(content);
  std::set<uint64_t> changes;
  for (PendingChange& c : content.changes) {
    if (!changes.insert(c.id).second) changes.insert(c.id = ++next);
  }
  std::set<uint64_t> sessions;
  for (KeptSession& k : content.sessions) {
    if (!sessions.insert(k.id).second) sessions.insert(k.id = ++next);
  }
}

bool PutChange(JournalContent& content, const PendingChange& change, std::string* why) {
  if (!ReadChange(ChangeJson(change))) {
    *why = "the change's record would not read back";
    return false;
  }
  std::vector<PendingChange> before = content.changes;
  std::erase_if(content.changes, [&](const PendingChange& c) {
    if (c.id == change.id) return true;
    if (c.sensor != change.sensor) return false;
    return std::any_of(change.files.begin(), change.files.end(), [&](const FileChange& f) { return c.Touches(f.file); });
  });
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

bool PutSession(JournalContent& content, KeptSession session, std::string* why) {
  if (!ReadSession(SessionJson(session))) {
    *why = "the session holds a number that is not finite";
    return false;
  }
  const auto same_id = std::find_if(content.sessions.begin(), content.sessions.end(),
                                    [&](const KeptSession& k) { return k.id == session.id; });
  if (same_id != content.sessions.end()) {
    if (SameSession(*same_id, session)) return true;  // put before
    session.id = HighestId(content) + 1;              // another's: both are kept
  }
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

bool PendingChange::Touches(const std::string& file) const {
  return std::any_of(files.begin(), files.end(), [&](const FileChange& f) { return f.file == file; });
}

bool JournalContent::Carries(uint64_t session) const {
  return std::any_of(changes.begin(), changes.end(), [&](const PendingChange& c) {
    return std::find(c.sessions.begin(), c.sessions.end(), session) != c.sessions.end();
  });
}

bool JournalContent::UsesId(uint64_t id) const {
  return std::any_of(changes.begin(), changes.end(), [&](const PendingChange& c) { return c.id == id; }) ||
         std::any_of(sessions.begin(), sessions.end(), [&](const KeptSession& k) { return k.id == id; });
}

std::string JournalContent::ToText() const {
  json change_list = json::array();
  for (const PendingChange& c : changes) change_list.push_back(ChangeJson(c));
  json session_list = json::array();
  for (const KeptSession& k : sessions) session_list.push_back(SessionJson(k));
  // Invalid UTF-8 in a text (a name from the sensor) is replaced, never a reason to lose all.
  return json({{"format", kFormat}, {"changes", change_list}, {"sessions", session_list}})
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<JournalContent> JournalContent::FromText(std::string_view text, size_t* dropped) {
  if (text.size() > kMaxJournalBytes) return std::nullopt;
  size_t unread = 0;
  JournalContent out;
  try {
    const json root = json::parse(text);
    if (!root.is_object() || root.at("format") != kFormat) return std::nullopt;
    const json& change_list = root.at("changes");
    const json& session_list = root.at("sessions");
    if (!change_list.is_array() || !session_list.is_array() || change_list.size() > kMaxJournalChanges ||
        session_list.size() > kMaxJournalSessions) {
      return std::nullopt;
    }
    for (const json& c : change_list) {
      if (auto change = ReadChange(c)) {
        out.changes.push_back(std::move(*change));
      } else {
        ++unread;
      }
    }
    for (const json& k : session_list) {
      if (auto kept = ReadSession(k)) {
        out.sessions.push_back(std::move(*kept));
      } else {
        ++unread;
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  RenumberRepeatedIds(out);
  if (dropped != nullptr) *dropped = unread;
  return out;
}

bool ApplyOp(JournalContent& content, const JournalOp& op, std::string* why) {
  std::string unused;
  std::string& reason = why != nullptr ? *why : unused;
  switch (op.kind) {
    case JournalOp::Kind::kPutChange:
      return PutChange(content, op.change, &reason);
    case JournalOp::Kind::kRemoveChange:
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
  return false;
}

}  // namespace vantrel::data_manager
