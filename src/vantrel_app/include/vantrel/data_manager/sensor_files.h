// The three files kept on the sensor ("Curves.txt", "Profiles.txt", "ActivityLog.txt"): their
// compact JSON writers and tolerant readers. Readers throw on invalid JSON, a value that does
// not convert, a name that is not a string, a root of the wrong type or more entries than the
// bounds below; a reader that throws leaves its target unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantrel/data_manager/activity_log.h"
#include "vantrel/data_manager/named_collection.h"

namespace vantrel::data_manager {

// The most entries a reader takes from a file, far above any real use; a file with more counts
// as damaged (std::length_error), so a hostile sensor cannot make the program build millions.
// Activities are counted over all lists of the file.
inline constexpr size_t kMaxFileCurves = 1000;
inline constexpr size_t kMaxFileProfiles = 1000;
inline constexpr size_t kMaxFileActivityLists = 1000;
inline constexpr size_t kMaxFileActivities = 20000;

std::string SerializeCurveSet(CurveSet& curves);  // applies the set's reverse-mode rule in place
std::string SerializeProfileSet(const ProfileSet& profiles);
std::string SerializeActivityLogSet(const ActivityLogSet& set);

void ParseCurveSet(CurveSet& curves, const std::string& text);
void ParseProfileSet(ProfileSet& profiles, const std::string& text);
void ParseActivityLog(ActivityLog& log, const nlohmann::json& value);
void ParseActivityLogSet(ActivityLogSet& set, const std::string& text);

// Field readers: absent key -> the default; a string converts like std::stoi / stof / stoull
// (throwing std::invalid_argument or std::out_of_range); numbers as their type allows; any
// other type -> the default.
int32_t JsonToInt(const nlohmann::json& object, const std::string& key, int32_t fallback);
float JsonToFloat(const nlohmann::json& object, const std::string& key, float fallback);
uint64_t JsonToUInt64(const nlohmann::json& object, const std::string& key, uint64_t fallback);
// Absent -> false; a string -> exactly "true" or "1"; a boolean -> its value; else false.
bool JsonToFlag(const nlohmann::json& object, const std::string& key);

// A name as the files hold it: at most 14 characters, invalid UTF-8 replaced as the writers do.
std::string WrittenName(std::string_view name);

// A name that is not in `set` but that the file would hold as another entry's: the two would
// merge when the file is read again.
template <class Record>
bool IsWrittenNameTaken(const NamedCollection<Record>& set, const std::string& name) {
  if (set.FindIndex(name) != set.GetCount()) return false;
  const std::string written = WrittenName(name);
  for (const auto& record : set.Snapshot()) {
    if (WrittenName(NameOf(record)) == written) return true;
  }
  return false;
}

// A float as a default-formatted output stream writes it (six significant digits).
std::string FormatStreamFloat(float value);

}  // namespace vantrel::data_manager
