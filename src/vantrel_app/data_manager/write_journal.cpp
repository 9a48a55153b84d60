// The journal file of changes the sensor has not yet taken whole, and of kept sessions.
#include "vantrel/data_manager/write_journal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "vantrel/common/logger.h"
#include "vantrel/platform/app_data.h"
#include "vantrel/platform/file_handle.h"

namespace vantrel::data_manager {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// Field readers that refuse a wrong type (the caller then drops the whole journal).
const std::string& Text(const json& object, const char* key) { return object.at(key).get_ref<const std::string&>(); }

uint64_t Unsigned(const json& object, const char* key) {
  const json& v = object.at(key);
  if (!v.is_number_unsigned()) throw std::invalid_argument(std::string(key) + " is not an unsigned number");
  return v.get<uint64_t>();
}

float Number(const json& object, const char* key) {
  const json& v = object.at(key);
  if (!v.is_number() || !std::isfinite(v.get<float>())) {
    throw std::invalid_argument(std::string(key) + " is not a finite number");
  }
  return v.get<float>();
}

}  // namespace

bool PendingChange::Touches(const std::string& file) const {
  return std::any_of(files.begin(), files.end(), [&](const FileChange& f) { return f.file == file; });
}

std::filesystem::path WriteJournal::DefaultPath() {
  const auto base = platform::LocalAppDataFolder();
  if (!base) return {};
  return *base / "Vantrel" / "data" / "pending_writes.json";
}

WriteJournal::WriteJournal(std::filesystem::path path) : WriteJournal(std::move(path), true) {}

WriteJournal::WriteJournal(std::filesystem::path path, bool load) : path_(std::move(path)) {
  if (load) Load();
}

const PendingChange* WriteJournal::FindChange(uint64_t id) const {
  for (const PendingChange& c : changes_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

void WriteJournal::Load() {
  if (path_.empty()) return;
  int error = 0;
  const std::optional<std::string> text = platform::ReadSmallFile(path_, kMaxJournalBytes, &error);
  if (!text) {
    if (error != ENOENT) {
      GetLogger()->error("The journal of unfinished sensor writes {} could not be read ({}); starting without it",
                         path_.string(), std::strerror(error));
    }
    return;
  }
  std::optional<WriteJournal> read = FromText(*text);
  if (!read) {
    std::filesystem::path aside = path_;
    aside += ".damaged";
    std::error_code ignored;
    std::filesystem::rename(path_, aside, ignored);
    GetLogger()->error("The journal of unfinished sensor writes {} is damaged; it is set aside as {} and not used",
                       path_.string(), aside.string());
    return;
  }
  changes_ = std::move(read->changes_);
  sessions_ = std::move(read->sessions_);
  last_id_ = read->last_id_;
  if (!changes_.empty() || !sessions_.empty()) {
    GetLogger()->info("Journal: {} unfinished sensor write(s) and {} kept session(s) to finish", changes_.size(),
                      sessions_.size());
  }
}

std::string WriteJournal::ToText() const {
  json changes = json::array();
  for (const PendingChange& c : changes_) {
    json files = json::array();
    for (const FileChange& f : c.files) {
      files.push_back({{"file", f.file}, {"text", f.text}, {"intact", f.intact ? json(*f.intact) : json(nullptr)}});
    }
    changes.push_back({{"id", c.id}, {"sensor", c.sensor}, {"what", c.what}, {"undo", c.undo}, {"files", files}});
  }
  json sessions = json::array();
  for (const KeptSession& k : sessions_) {
    const FitnessSessionData& s = k.session;
    sessions.push_back({{"id", k.id},
                        {"sensor", k.sensor},
                        {"profile", k.profile},
                        {"startedAt", s.start_time},
                        {"duration", s.duration},
                        {"distance", s.distance},
                        {"calories", s.calories},
                        {"curve", s.curve_name},
                        {"profileName", s.profile_name},
                        {"notes", s.note}});
  }
  // Invalid UTF-8 in a text (a name from the sensor) is replaced, never a reason to lose all.
  return json({{"format", kFormat}, {"changes", changes}, {"sessions", sessions}})
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<WriteJournal> WriteJournal::FromText(const std::string& text) {
  if (text.size() > kMaxJournalBytes) return std::nullopt;
  WriteJournal out({}, false);
  try {
    const json root = json::parse(text);
    if (!root.is_object() || root.at("format") != kFormat) return std::nullopt;
    const json& changes = root.at("changes");
    const json& sessions = root.at("sessions");
    if (!changes.is_array() || !sessions.is_array() || changes.size() > kMaxJournalChanges ||
        sessions.size() > kMaxJournalSessions) {
      return std::nullopt;
    }
    for (const json& c : changes) {
      PendingChange change;
      change.id = Unsigned(c, "id");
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
      out.last_id_ = std::max(out.last_id_, change.id);
      out.changes_.push_back(std::move(change));
    }
    for (const json& k : sessions) {
      KeptSession kept;
      kept.id = Unsigned(k, "id");
      kept.sensor = Text(k, "sensor");
      kept.profile = Text(k, "profile");
      kept.session.start_time = Unsigned(k, "startedAt");
      kept.session.duration = Unsigned(k, "duration");
      kept.session.distance = Number(k, "distance");
      kept.session.calories = Number(k, "calories");
      kept.session.curve_name = Text(k, "curve");
      kept.session.profile_name = Text(k, "profileName");
      kept.session.note = Text(k, "notes");
      out.last_id_ = std::max(out.last_id_, kept.id);
      out.sessions_.push_back(std::move(kept));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

bool WriteJournal::Save() {
  if (path_.empty()) return true;
  const std::string text = ToText();
  std::error_code folder_error;
  std::filesystem::create_directories(path_.parent_path(), folder_error);
  int unsynced = 0;
  const int error = text.size() > kMaxJournalBytes ? EFBIG : platform::ReplaceFileAtomically(path_, text, &unsynced);
  if (error != 0) {
    GetLogger()->error("The journal of unfinished sensor writes {} could not be written ({}); a write cut now is "
                       "finished only while the program runs",
                       path_.string(), std::strerror(error));
    return false;
  }
  if (unsynced != 0) {
    GetLogger()->warn("The journal of unfinished sensor writes {} is written, but its folder could not be synced "
                      "({}); a power loss may still bring its earlier state back",
                      path_.string(), std::strerror(unsynced));
  }
  return true;
}

bool WriteJournal::PutChange(PendingChange change) {
  std::erase_if(changes_, [&](const PendingChange& c) {
    if (c.id == change.id) return true;
    if (c.sensor != change.sensor) return false;
    return std::any_of(change.files.begin(), change.files.end(), [&](const FileChange& f) { return c.Touches(f.file); });
  });
  if (changes_.size() >= kMaxJournalChanges) {
    GetLogger()->error("The journal of unfinished sensor writes is full ({} changes); {} is not kept", changes_.size(),
                       change.what);
    return false;
  }
  changes_.push_back(std::move(change));
  return Save();
}

bool WriteJournal::RemoveChange(uint64_t id) {
  if (std::erase_if(changes_, [&](const PendingChange& c) { return c.id == id; }) == 0) return true;
  return Save();
}

bool WriteJournal::PutSession(KeptSession session) {
  std::erase_if(sessions_, [&](const KeptSession& k) { return k.id == session.id; });
  if (sessions_.size() >= kMaxJournalSessions) {
    GetLogger()->error("The journal of unfinished sensor writes is full ({} sessions); the session is not kept",
                       sessions_.size());
    return false;
  }
  sessions_.push_back(std::move(session));
  return Save();
}

bool WriteJournal::RemoveSession(uint64_t id) {
  if (std::erase_if(sessions_, [&](const KeptSession& k) { return k.id == id; }) == 0) return true;
  return Save();
}

}  // namespace vantrel::data_manager
