// Field helpers of the data manager's records.
#include "vantrel/data_manager/record_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vantrel/qv_api/commands.h"

namespace vantrel::data_manager {

namespace {

// Inclusive upper bound that IsCurveValid puts on the dead zone, the sprint threshold and y1 to
// y5.
constexpr int32_t kJoystickMax = 32767;

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

// The arguments of a packed "SET <object> <fields>\n" command.
template <class Record, class Pack>
std::string FieldsOf(const Record& record, Pack pack, std::string_view verb) {
  // Empty when packing fails or the text does not start with `verb`; otherwise the rest of the
  // text, with trailing CR and LF removed.
  char buffer[256];
  if (pack(buffer, sizeof buffer, record) != 0) return {};
  std::string_view text(buffer);
  if (text.substr(0, verb.size()) != verb) return {};
  text.remove_prefix(verb.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Largest n <= max that does not end inside a UTF-8 character. Bytes 61 C3 A9 with max 2 find the
// continuation byte A9 at n = 2, so n becomes 1.
size_t CutLength(std::string_view text, size_t max) {
  size_t n = std::min(text.size(), max);
  // Back to the first byte of a character cut in two (continuation bytes are 10xxxxxx).
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Stops at the first NUL, or takes all `size` bytes when there is none; a null field gives an
// empty name.
std::string NameOf(const char* field, size_t size) {
  if (field == nullptr) return {};
  const auto* end = static_cast<const char*>(std::memchr(field, '\0', size));
  const std::string_view text(field, end ? static_cast<size_t>(end - field) : size);
  return std::string(text.substr(0, CutLength(text, kMaxNameLength)));
}

// Zeroes the field and copies at most size - 1 bytes, so a NUL always ends it. Size 0 returns
// early because size - 1 would wrap.
void SetName(char* field, size_t size, std::string_view name) {
  if (field == nullptr || size == 0) return;
  std::memset(field, 0, size);
  const size_t n = CutLength(name, std::min(kMaxNameLength, size - 1));
  std::memcpy(field, name.data(), n);
}

// With support, only the unsupported marker is changed, to 1; every other mode is kept.
void ApplyReverseModeRule(QV_API::CurveData& curve, bool supported) {
  if (!supported) {
    curve.reversemode = kReverseModeUnsupported;
  } else if (curve.reversemode == kReverseModeUnsupported) {
    curve.reversemode = 1;
  }
}

// With count 5, deleting 4 (the last) gives {3, 3} and deleting 2 gives {3, 2}. Deleting 0 of 1
// gives {1, 0}.
DeleteNeighbour FindDeleteNeighbour(size_t deleted, size_t count) {
  if (deleted != 0 && deleted + 1 == count) return {deleted - 1, deleted - 1};
  return {deleted + 1, deleted};
}

// Deleted 7 with count 5 gives 4; a negative or zero index, or a zero count, gives 0.
size_t FindDeleteNeighbourAfter(int32_t deleted, size_t count) {
  if (deleted <= 0 || count == 0) return 0;
  return std::min(static_cast<size_t>(deleted), count - 1);
}

bool IsCommandSafeText(std::string_view text) { return text.find_first_of(",\r\n") == std::string_view::npos; }

bool IsCurveValid(const QV_API::CurveData& curve, float min_max_pulses, float max_max_pulses) {
  if (!std::isfinite(curve.maxpulses) || curve.maxpulses < min_max_pulses || curve.maxpulses > max_max_pulses) {
    return false;
  }
  for (const int32_t v : {curve.deadzone, curve.sprintthreshold, curve.y1, curve.y2, curve.y3, curve.y4, curve.y5}) {
    if (!InRange(v, 0, kJoystickMax)) return false;
  }
  return InRange(curve.sprintmode, 0, 2) && QV_API::SprintButtonIndex(curve.sprintbutton) >= 0 &&
         InRange(curve.reversemode, 0, 4) && IsCommandSafeText(NameOf(curve));
}

// Unlike IsCurveValid, no ranges are checked here: only a finite max pulses and a name without
// comma, CR or LF.
bool IsCurveSendable(const QV_API::CurveData& curve) {
  return std::isfinite(curve.maxpulses) && IsCommandSafeText(NameOf(curve));
}

bool IsProfileSendable(const QV_API::ProfileData& profile) {
  return std::isfinite(profile.weight) && std::isfinite(profile.incline) && std::isfinite(profile.shaftdiameter) &&
         IsCommandSafeText(NameOf(profile));
}

std::string RecordFields(const QV_API::CurveData& curve) {
  return IsCurveSendable(curve) ? FieldsOf(curve, QV_API::PackSetCurve, "SET curve ") : std::string();
}

std::string RecordFields(const QV_API::ProfileData& profile) {
  return IsProfileSendable(profile) ? FieldsOf(profile, QV_API::PackSetProfiles, "SET profiles ") : std::string();
}

// The record is cleared first. Text of 256 bytes or more, the size of FieldsOf's packing buffer,
// is refused.
bool ReadRecordFields(const std::string& fields, QV_API::CurveData* curve) {
  *curve = {};
  return fields.size() < 256 && QV_API::UnpackCurve(fields.c_str(), curve) == 0;
}

bool ReadRecordFields(const std::string& fields, QV_API::ProfileData* profile) {
  *profile = {};
  return fields.size() < 256 && QV_API::UnpackProfile(fields.c_str(), profile) == 0;
}

}  // namespace vantrel::data_manager
