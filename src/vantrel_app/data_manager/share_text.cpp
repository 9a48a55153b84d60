// Curve share text and profile unit conversions.
#include "vantrel/data_manager/share_text.h"

#include <sstream>
#include <stdexcept>

#include "vantrel/data_manager/record_fields.h"

namespace vantrel::data_manager {

namespace {

// The page's bounds for an imported curve's max pulses.
constexpr float kMinMaxPulses = 0.1f;
constexpr float kMaxMaxPulses = 100.0f;

// Reads fields one after the other as reading a stream up to each ';' does.
class FieldReader {
 public:
  explicit FieldReader(const std::string& text) : text_(text) {}
  // False when the text has been read to its end.
  bool Next(std::string* field) {
    if (pos_ > text_.size() || (pos_ == text_.size() && !after_separator_)) return false;
    const size_t end = text_.find(';', pos_);
    if (end == std::string::npos) {
      *field = text_.substr(pos_);
      pos_ = text_.size() + 1;
      return true;
    }
    *field = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    after_separator_ = false;
    return true;
  }
  // The text ended after the last field read (with or without a closing ';').
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  const std::string& text_;
  size_t pos_ = 0;
  bool after_separator_ = true;
};

bool ReadInt(const std::string& field, int32_t* out) {
  try {
    *out = std::stoi(field);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadFloat(const std::string& field, float* out) {
  try {
    *out = std::stof(field);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool CurveToShareText(const QV_API::CurveData* curve, std::string* text, int magnet_count) {
  if (curve == nullptr || text == nullptr || magnet_count <= 0) return false;
  std::ostringstream out;
  out << curve->deadzone << ';' << (curve->invertyaxis ? "true" : "false") << ';'
      << curve->maxpulses / static_cast<float>(magnet_count) << ';' << curve->sprintbutton << ';' << curve->sprintmode
      << ';' << curve->sprintthreshold << ';' << curve->y1 << ';' << curve->y2 << ';' << curve->y3 << ';' << curve->y4
      << ';' << curve->y5 << ';' << curve->reversemode;
  *text = out.str();
  return true;
}

bool CurveFromShareText(const std::string& text, QV_API::CurveData* target, int magnet_count) {
  if (target == nullptr || magnet_count < 1) return false;
  FieldReader reader(text);
  std::string field;
  const auto next_int = [&](int32_t* out) { return reader.Next(&field) && ReadInt(field, out); };
  if (!next_int(&target->deadzone)) return false;
  if (!reader.Next(&field)) return false;
  target->invertyaxis = field == "true" || field == "1";
  float per_magnet = 0;
  if (!reader.Next(&field) || !ReadFloat(field, &per_magnet)) return false;
  target->maxpulses = static_cast<float>(magnet_count) * per_magnet;
  for (int32_t* out : {&target->sprintbutton, &target->sprintmode, &target->sprintthreshold, &target->y1, &target->y2,
                       &target->y3, &target->y4, &target->y5}) {
    if (!next_int(out)) return false;
  }
  if (reader.AtEnd()) {
    target->reversemode = 0;
  } else if (!next_int(&target->reversemode)) {
    return false;
  }
  // Outside text: nothing the curves page would not allow may reach the sensor.
  return IsCurveValid(*target, kMinMaxPulses, kMaxMaxPulses);
}

QV_API::ProfileData ProfileToMetric(const QV_API::ProfileData& profile) {
  QV_API::ProfileData out = profile;
  out.weight = profile.weight / kPoundsPerKilogram;
  out.shaftdiameter = profile.shaftdiameter / kInchesPerCentimetre;
  out.metric = true;
  return out;
}

QV_API::ProfileData ProfileToImperial(const QV_API::ProfileData& profile) {
  QV_API::ProfileData out = profile;
  out.weight = profile.weight * kPoundsPerKilogram;
  out.shaftdiameter = profile.shaftdiameter * kInchesPerCentimetre;
  out.metric = false;
  return out;
}

}  // namespace vantrel::data_manager
