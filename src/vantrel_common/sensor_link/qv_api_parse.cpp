// Parsers of the sensor's replies and data lines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/qv_api/commands.h"

namespace QV_API {
namespace {

// Scratch space for one unbounded text field: as long as the whole reply, so a "%[^,]"
// conversion can never overrun it; the field is then checked against its record field.
class Field {
 public:
  explicit Field(const char* reply) : text_(std::strlen(reply) + 1, '\0') {}
  char* data() { return text_.data(); }
  // Copies the field, without trailing line ends, into `dest` when it fits with its NUL. A field
  // of line ends only is empty, and "%[^,]" never accepts an empty field: sent back, it would
  // shift the fields after it.
  bool CopyTo(char* dest, size_t capacity) const {
    const size_t length = Length();
    if (length == 0 || length + 1 > capacity) return false;
    std::memcpy(dest, text_.data(), length);
    dest[length] = '\0';
    return true;
  }
  bool Equals(const char* word) const {
    const size_t length = Length();
    return std::strlen(word) == length && std::memcmp(text_.data(), word, length) == 0;
  }

 private:
  // The last field of a reply would otherwise keep the reply's CR LF.
  size_t Length() const {
    size_t length = std::strlen(text_.data());
    while (length > 0 && (text_[length - 1] == '\r' || text_[length - 1] == '\n')) --length;
    return length;
  }

  std::vector<char> text_;
};

}  // namespace

int UnpackBootMode(const char* reply, BootMode* out) {
  if (reply == nullptr || out == nullptr) return 1;
  Field mode(reply), param(reply);
  if (std::sscanf(reply, "%[^,],%[^,]", mode.data(), param.data()) != 2) return 1;
  if (!mode.CopyTo(out->mode, sizeof out->mode) || !param.CopyTo(out->param, sizeof out->param)) return 1;
  return 0;
}

int UnpackCurve(const char* reply, CurveData* out) {
  if (reply == nullptr || out == nullptr) return 1;
  Field invert(reply), name(reply);
  CurveData& c = *out;
  const int read = std::sscanf(reply, "%d,%d,%[^,],%d,%d,%f,%d,%d,%d,%d,%d,%d,%d,%[^,]", &c.sprintmode,
                               &c.sprintbutton, invert.data(), &c.deadzone, &c.sprintthreshold, &c.maxpulses, &c.y1,
                               &c.y2, &c.y3, &c.y4, &c.y5, &c.reversemode, &c.position, name.data());
  if (read != 14) return 1;
  c.invertyaxis = invert.Equals("true");
  return name.CopyTo(c.curvename, sizeof c.curvename) ? 0 : 1;
}

int UnpackProfile(const char* reply, ProfileData* out) {
  if (reply == nullptr || out == nullptr) return 1;
  Field name(reply), metric(reply);
  ProfileData& p = *out;
  const int read = std::sscanf(reply, "%d,%[^,],%f,%f,%f,%d,%[^,]", &p.id, name.data(), &p.weight, &p.incline,
                               &p.shaftdiameter, &p.nummagnets, metric.data());
  if (read != 7) return 1;
  if (!name.CopyTo(p.name, sizeof p.name)) return 1;
  p.metric = metric.Equals("true");
  // "%f" takes "inf" and "nan": such a value is no measure; it reads as 0, as a missing one would.
  for (float* value : {&p.weight, &p.incline, &p.shaftdiameter}) {
    if (!std::isfinite(*value)) *value = 0.0f;
  }
  return 0;
}

int UnpackDeviceData(const char* reply, DeviceData* out) {
  if (reply == nullptr || out == nullptr) return 1;
  // Fields 2 and 7..11 are skipped; %n is reached only when all eleven fields were read.
  int end = -1;
  std::sscanf(reply, "%17[^,],%*[^,],%15[^,],%7[^,],%3[^,],%7[^,],%*[^,],%*[^,],%*[^,],%*[^,],%*[^,]%n", out->mac,
              out->firmwareVersion, out->firmwareSha, out->hardwareVersion, out->mode, &end);
  if (end < 0) return 1;
  out->valid = true;
  return 0;
}

int UnpackStreamSample(const char* reply, StreamSample* out) {
  if (reply == nullptr || out == nullptr) return 1;
  int sprint = 0;
  if (std::sscanf(reply, "%d,%d,%f,%f,", &out->joystick, &sprint, &out->pulses, &out->rotations) != 4) return 1;
  out->sprint = sprint != 0;
  return 0;
}

namespace {

constexpr const char* kWords[] = {"OK",       "ERR_PARAM",   "ERR_API",         "ERR_COMM",
                                  "ERR_FILE", "ERR_FS_OPEN", "ERR_SHORT_WRITE", "ERR_RENAME"};

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsListedFileName(std::string_view name) {
  constexpr size_t kMaxListedName = 31;
  const size_t dot = name.find('.');
  if (name.size() > kMaxListedName || dot == 0 || dot == std::string_view::npos || dot + 1 == name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != dot && !IsNameChar(name[i])) return false;
  }
  return true;
}

}  // namespace

bool ParseFileListing(std::string_view reply, std::vector<std::string>* names) {
  std::vector<std::string> found;
  if (names != nullptr) names->clear();
  const std::string_view text = TrimBlanks(reply);
  if (text.empty()) return false;
  if (text.front() != '#') {
    size_t start = 0;
    for (;;) {
      const size_t comma = text.find(',', start);
      const std::string_view piece =
          TrimBlanks(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (!IsListedFileName(piece)) return false;
      found.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  if (names != nullptr) *names = std::move(found);
  return true;
}

bool IsErrorWord(std::string_view reply) {
  const std::string_view text = TrimBlanks(reply);
  for (size_t code = ERR_PARAM; code < std::size(kWords); ++code) {
    if (text == kWords[code]) return true;
  }
  return false;
}

DeviceReplyCode ParseReplyCode(const char* reply) {
  if (reply == nullptr) return ERR_COMM;
  for (int code = 0; code < static_cast<int>(std::size(kWords)); ++code) {
    if (std::strstr(reply, kWords[code]) != nullptr) return static_cast<DeviceReplyCode>(code);
  }
  return ERR_COMM;
}

int IsStreamDataLine(const char* text) {
  if (text == nullptr || *text == '\0') return 1;
  int commas = 0;
  bool digit_seen = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const char ch = *p;
    if (ch >= '0' && ch <= '9') {
      digit_seen = true;
    } else if (ch == '.') {
      if (!digit_seen) return 1;
    } else if (ch == ',') {
      if (!digit_seen) return 1;
      ++commas;
      digit_seen = false;
    } else if (ch != ' ' && ch != '\r' && ch != '\n') {
      return 1;
    }
  }
  return (commas == 4 && !digit_seen) ? 0 : 1;
}

}  // namespace QV_API
