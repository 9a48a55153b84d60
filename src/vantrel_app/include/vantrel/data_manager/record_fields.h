// Field helpers shared by the data manager's record handling: names cut to 14 characters,
// the index field of each record type, the reverse-mode rule, and the check that keeps a text
// from splitting or ending a sensor command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vantrel/qv_api/records.h"

namespace vantrel::data_manager {

// Names are handled as at most 14 characters.
inline constexpr size_t kMaxNameLength = 14;
// The marker of a sensor without reverse mode.
inline constexpr int32_t kReverseModeUnsupported = 3;

// The length of `text` cut to at most `max` bytes, not inside a UTF-8 character.
size_t CutLength(std::string_view text, size_t max);

// A record name field up to its first NUL and at most 14 characters.
std::string NameOf(const char* field, size_t size);
inline std::string NameOf(const QV_API::CurveData& curve) { return NameOf(curve.curvename, sizeof curve.curvename); }
inline std::string NameOf(const QV_API::ProfileData& profile) { return NameOf(profile.name, sizeof profile.name); }
// Copies at most 14 characters of `name` into the field and zero-fills the rest.
void SetName(char* field, size_t size, std::string_view name);
inline void SetName(QV_API::CurveData& curve, std::string_view name) { SetName(curve.curvename, sizeof curve.curvename, name); }
inline void SetName(QV_API::ProfileData& profile, std::string_view name) { SetName(profile.name, sizeof profile.name, name); }

// The index field that equals a record's position in its collection.
inline void SetIndex(QV_API::CurveData& curve, size_t index) { curve.position = static_cast<int32_t>(index); }
inline void SetIndex(QV_API::ProfileData& profile, size_t index) { profile.id = static_cast<int32_t>(index); }
inline int32_t IndexOf(const QV_API::CurveData& curve) { return curve.position; }
inline int32_t IndexOf(const QV_API::ProfileData& profile) { return profile.id; }

// Unsupported: 3; supported and 3: 1; otherwise unchanged.
void ApplyReverseModeRule(QV_API::CurveData& curve, bool supported);

// The entry that becomes the sensor's active one when entry `deleted` of `count` goes: the one
// before it when it is the last (and not the first), else the one after it. `future` is the
// position the neighbour has once the entry is removed.
struct DeleteNeighbour {
  size_t index;
  size_t future;
};
DeleteNeighbour FindDeleteNeighbour(size_t deleted, size_t count);
// The same entry found after the removal, from the deleted entry's position and the `count`
// left (at least one): the entry now at that position, or the last. A position outside the
// list counts as its nearest end.
size_t FindDeleteNeighbourAfter(int32_t deleted, size_t count);

// A text that may travel inside a comma-separated sensor command or a stored record: no ','
// and no line break.
bool IsCommandSafeText(std::string_view text);

// The curve's fields lie in the ranges the curves page allows (joystick values 0..32767, sprint
// mode 0..2, a known button code, reverse mode 0..4), max pulses is finite and within
// [min_max_pulses, max_max_pulses], and its name is command-safe.
bool IsCurveValid(const QV_API::CurveData& curve, float min_max_pulses, float max_max_pulses);
// What may be sent to the sensor as its active curve or profile: a command-safe name and finite
// numbers (a non-finite value would be written as a word the sensor cannot read).
bool IsCurveSendable(const QV_API::CurveData& curve);
bool IsProfileSendable(const QV_API::ProfileData& profile);

// A record as the fields the sensor takes and answers with (the arguments of "SET curve" /
// "SET profiles", a "GET" reply); empty when it cannot be sent.
std::string RecordFields(const QV_API::CurveData& curve);
std::string RecordFields(const QV_API::ProfileData& profile);
// False when `fields` does not read as such a record.
bool ReadRecordFields(const std::string& fields, QV_API::CurveData* curve);
bool ReadRecordFields(const std::string& fields, QV_API::ProfileData* profile);

}  // namespace vantrel::data_manager
