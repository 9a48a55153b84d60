/*
 * Simulates a sensor's text protocol. HandleLine takes one request line and splits it into a
 * two-word command and a comma-separated argument string. HandleLocked then dispatches it to
 * getters, validated setters, a small in-memory file system keyed by name without extension, or a
 * firmware-update state machine. All state sits behind mutex_: public methods lock it, and the
 * ...Locked helpers assume it is held. Firmware data arrive outside the line protocol: while
 * InOtaData() is true the caller asks NextOtaChunkLength for the size of the next raw chunk and
 * passes that many bytes to HandleOtaChunk, and END OTA checks the assembled image.
 */
#include "vantrel/sensor_sim/sensor_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "vantrel/sensor_link/disk_file_codec.h"

namespace vantrel::sensor_sim {
namespace {

constexpr size_t kMaxReply = 999;  // three length digits on USB
constexpr int32_t kJoystickMax = 32767;

// Splits on every comma and keeps empty fields, so 'a,,b' gives three fields and an empty string
// gives one empty field.
std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return fields;
    start = comma + 1;
  }
}

// True only when the whole text is a base-10 integer within [lo, hi]; e.g. '25000' passes for
// 0..32767, while '25000x', ' 5' and '+5' fail.
bool IsInt(const std::string& text, long lo, long hi) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= lo && value <= hi;
}

// Accepts a finite, non-negative decimal consumed in full: '6.00' passes, while '-1', 'inf' and
// '6,0' fail.
bool IsNumber(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value >= 0;
}

bool IsBool(const std::string& text) { return text == "true" || text == "false"; }

// Length check only: any non-empty text up to max bytes passes, spaces included.
bool IsName(const std::string& text, size_t max) { return !text.empty() && text.size() <= max; }

// Exact string match, so '0064' or '64 ' are refused.
bool IsButtonCode(const std::string& text) {
  for (const char* code : {"64", "128", "8192", "16384", "1", "2", "8", "16"}) {
    if (text == code) return true;
  }
  return false;
}

// Names are 1 to 31 ASCII letters, digits or underscores; a dot is refused, so written names never
// carry an extension.
bool IsFileName(const std::string& name) {
  if (name.empty() || name.size() > 31) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Drops everything from the first dot, so 'Curves.txt' and 'Curves' name the same entry.
std::string CutName(const std::string& name) { return name.substr(0, name.find('.')); }

std::string Join(const std::vector<std::string>& fields) {
  std::string text;
  for (const auto& field : fields) text += (text.empty() ? "" : ",") + field;
  return text;
}

// Parse errors are ignored and give 0; it is only called on curve and profile fields, which hold
// either the defaults or values that passed validation.
double ToDouble(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

SensorEngine::SensorEngine(EngineOptions options) : options_(std::move(options)) {
  // Default curve and profile, in the field order that SetCurveLocked and SetProfileLocked
  // validate.
  curve_ = SplitFields("1,8192,false,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default");
  profile_ = SplitFields("0,Default,80.00,0.00,4.00,2,true");
  // SET bootmode changes only boot_mode_; Restart copies it into identity.mode, which GET device
  // reports.
  boot_mode_ = options_.identity.mode;
  // The seeded files are stored already passed through EncodeQVDiskfile; reads return the stored
  // bytes unchanged.
  if (options_.seed_files) {
    files_["Curves"] = QV_API::EncodeQVDiskfile(
        R"([{"curvename":"Default","deadzone":"10000","invertyaxis":"false","maxpulses":"6","reversemode":"0",)"
        R"("sprintbutton":"8192","sprintmode":"1","sprintthreshold":"25000","y1":"14500","y2":"17000",)"
        R"("y3":"18200","y4":"23000","y5":"26000"}])");
    files_["Profiles"] = QV_API::EncodeQVDiskfile(
        R"([{"incline":"0","metric":"true","nummagnets":"2","profilename":"Default","shaftdiameter":"4",)"
        R"("weight":"80"}])");
    files_["ActivityLog"] = QV_API::EncodeQVDiskfile("[[]]");
  }
}

std::optional<std::string> SensorEngine::HandleLine(std::string_view line, double now_s) {
  std::lock_guard lock(mutex_);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // The GET requests carry their own line end and the link adds one: blank lines are ignored.
  if (line.empty()) return std::nullopt;
  // Every non-blank line is logged, including ones that get no reply.
  requests_.emplace_back(line);
  // "<VERB> <object>[ <args>]"
  const size_t first = line.find(' ');
  // A line with no space has no object and is dropped without a reply.
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = line.find(' ', first + 1);
  // command is the first two words: 'SET curve 1,8192,...' gives command 'SET curve' and args
  // '1,8192,...', while 'GET curve' has empty args.
  const std::string_view command = line.substr(0, second);
  const std::string_view args = second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
  std::string reply = HandleLocked(command, args, now_s);
  if (reply.empty()) return std::nullopt;  // not a request this sensor knows
  // Longer replies are truncated, not refused.
  if (reply.size() > kMaxReply) reply.resize(kMaxReply);
  return reply;
}

std::string SensorEngine::HandleLocked(std::string_view command, std::string_view args, double now_s) {
  const SensorIdentity& id = options_.identity;
  if (command == "GET device") {
    // After the fixed 100 comes the whole seconds of now_s, e.g. 12.7 gives 12.
    return id.mac + ",Vantrel Sensor," + id.firmware_version + "," + id.firmware_sha + "," + id.hardware_version + "," +
           id.mode + ",100," + std::to_string(static_cast<long>(now_s)) + ",0,0,0";
  }
  if (command == "GET curve") return Join(curve_);
  if (command == "GET profiles") return Join(profile_);
  // Reply is mode and parameter, e.g. 'XINPUT,pad1'.
  if (command == "GET bootmode") return boot_mode_ + "," + boot_param_;
  if (command == "SET curve") return SetCurveLocked(args);
  if (command == "SET profiles") return SetProfileLocked(args);
  if (command == "SET bootmode") return SetBootModeLocked(args);
  if (command == "SET stream") {
    const auto fields = SplitFields(args);
    // Exactly three fields: a boolean, WIRED or GATT, and a boolean.
    if (fields.size() != 3 || !IsBool(fields[0]) || (fields[1] != "WIRED" && fields[1] != "GATT") ||
        !IsBool(fields[2])) {
      return "ERR_PARAM";
    }
    // Stream-off, and stream-on over GATT, answer OK.
    streaming_ = fields[0] == "true";
    // Over USB the stream is polled: a stream-on request is answered by the current data line.
    if (streaming_ && fields[1] == "WIRED") return DataLineLocked(now_s);
    return "OK";
  }
  if (command == "GET filesystem") {
    std::string listing;
    // Names are listed with a .txt suffix in map order; the stored keys have none.
    for (const auto& [name, content] : files_) listing += (listing.empty() ? "" : ",") + name + ".txt";
    return listing.empty() ? "#no files" : listing;
  }
  // READ restarts the file from offset 0; RNEXT continues where the previous piece ended.
  if (command == "READ filesystem" || command == "RNEXT filesystem") {
    return ReadPieceLocked(std::string(args), command == "READ filesystem");
  }
  if (command == "WRITE filesystem" || command == "WNEXT filesystem") return WriteLocked(args, command == "WRITE filesystem");
  if (command == "BEGIN OTA") {
    if (streaming_) return "ERR_API";  // the stream must be stopped before flashing
    // A new BEGIN discards any partial image; the header is parsed later from the first chunk.
    ota_begun_ = true;
    ota_header_.reset();
    ota_image_.clear();
    return "OK";
  }
  if (command == "END OTA") {
    // Complete only when the image size equals the header's total and the CRC over the bytes after
    // header_size matches, so the header bytes are excluded from the check.
    const bool complete = ota_begun_ && ota_header_ && ota_image_.size() == ota_header_->total &&
                          FirmwareCrc(std::string_view(ota_image_).substr(ota_header_->header_size)) == ota_header_->crc;
    const bool was_begun = ota_begun_;
    // The update ends whether or not it succeeded.
    ota_begun_ = false;
    if (!complete) {
      ota_header_.reset();
      ota_image_.clear();
      // A stray "END OTA" (the program resetting the sensor's state) is harmless.
      return was_begun ? "ERR_PARAM" : "OK";
    }
    // A successful flash changes the reported firmware version at once and counts in flash_count_.
    options_.identity.firmware_version = ota_header_->version;
    ++flash_count_;
    ota_header_.reset();
    ota_image_.clear();
    return "OK";
  }
  // The empty string means unknown command; HandleLine turns it into no reply.
  return std::string();
}

// Fourteen fields; DataLineLocked reads 0 as sprint on/off, 2 as inversion, 3 as dead-zone floor,
// 4 as sprint threshold, 5 as max pulses and 6..10 as y1..y5. A wrong count or any bad field
// leaves the curve unchanged.
std::string SensorEngine::SetCurveLocked(std::string_view args) {
  const auto f = SplitFields(args);
  if (f.size() != 14 || !IsInt(f[0], 0, 2) || !IsButtonCode(f[1]) || !IsBool(f[2]) || !IsInt(f[3], 0, kJoystickMax) ||
      !IsInt(f[4], 0, kJoystickMax) || !IsNumber(f[5]) || !IsInt(f[11], 0, 4) || !IsInt(f[12], 0, 1000) ||
      !IsName(f[13], 15)) {
    return "ERR_PARAM";
  }
  for (int i = 6; i <= 10; ++i) {
    if (!IsInt(f[i], 0, kJoystickMax)) return "ERR_PARAM";
  }
  // Stored as sent, so GET curve echoes the client's own text, e.g. '6.0' stays '6.0'.
  curve_ = f;
  return "OK";
}

// Seven fields; index 5 (1..64) is the magnet count that DataLineLocked divides the pulse count
// by. Any invalid field leaves the profile unchanged.
std::string SensorEngine::SetProfileLocked(std::string_view args) {
  const auto f = SplitFields(args);
  if (f.size() != 7 || !IsInt(f[0], 0, 1000) || !IsName(f[1], 15) || !IsNumber(f[2]) || !IsNumber(f[3]) ||
      !IsNumber(f[4]) || !IsInt(f[5], 1, 64) || !IsBool(f[6])) {
    return "ERR_PARAM";
  }
  profile_ = f;
  return "OK";
}

std::string SensorEngine::SetBootModeLocked(std::string_view args) {
  const auto f = SplitFields(args);
  // The mode must be GATT or XINPUT and the parameter 1 to 9 bytes; the new mode shows in GET
  // device only after Restart.
  if (f.size() != 2 || (f[0] != "GATT" && f[0] != "XINPUT") || !IsName(f[1], 9)) return "ERR_PARAM";
  boot_mode_ = f[0];
  boot_param_ = f[1];
  return "OK";
}

// Serves a file in pieces of read_piece_size, keeping one offset per file name; the piece that
// reaches the end gets '|EOF' appended.
std::string SensorEngine::ReadPieceLocked(const std::string& name, bool first) {
  const auto file = files_.find(name);
  // A missing file cannot be opened, as on the sensor's own file system.
  if (file == files_.end()) return first ? "ERR_FS_OPEN" : "ERR_FILE";
  size_t& offset = read_offsets_[name];
  if (first) offset = 0;
  // Clamping keeps substr in range if the file shrank since the last piece.
  offset = std::min(offset, file->second.size());
  const std::string piece = file->second.substr(offset, options_.read_piece_size);
  offset += piece.size();
  // E.g. a 10-byte file with piece size 4 gives 4 bytes, 4 bytes, then 2 bytes plus '|EOF'; an
  // empty file, or any RNEXT after the end, answers just '|EOF'.
  return offset >= file->second.size() ? piece + "|EOF" : piece;
}

// Args are '<name>,<data>'; only the first comma splits, so the data may contain commas.
std::string SensorEngine::WriteLocked(std::string_view args, bool first) {
  const size_t comma = args.find(',');
  if (comma == std::string_view::npos) return "ERR_PARAM";
  const std::string name(args.substr(0, comma));
  const std::string_view data = args.substr(comma + 1);
  if (!IsFileName(name)) return "ERR_FS_OPEN";
  // An injected write error answers every write with a valid name until SetWriteError clears it.
  if (!write_error_.empty()) return write_error_;
  // WNEXT appends only to a file that exists; WRITE creates or truncates it.
  if (!first && files_.find(name) == files_.end()) return "ERR_FILE";
  std::string& content = files_[name];
  if (first) content.clear();
  // Both limits count bytes already stored; storage 0 means no total limit. E.g. with
  // max_file_size 100 and 90 bytes in the file, a 20-byte WNEXT is refused and nothing is
  // appended.
  if (content.size() + data.size() > options_.max_file_size) return "ERR_SHORT_WRITE";
  if (options_.storage != 0 && StoredBytesLocked() + data.size() > options_.storage) return "ERR_SHORT_WRITE";
  content.append(data);
  return "OK";
}

bool SensorEngine::InOtaData() const {
  std::lock_guard lock(mutex_);
  // True from BEGIN OTA until the image reaches the header's total, including before the first
  // chunk, when there is no header yet.
  return ota_begun_ && (!ota_header_ || ota_image_.size() < ota_header_->total);
}

// Gives the byte count of the next raw chunk: the smaller of ota_chunk_size and what remains of
// the image, using a header parsed from the buffer when none is stored yet.
size_t SensorEngine::NextOtaChunkLength(std::string_view buffered) const {
  std::lock_guard lock(mutex_);
  std::optional<FirmwareHeader> header = ota_header_;
  if (!header) {
    header = ParseFirmwareHeader(buffered);
    // Without a readable header take one whole chunk and let HandleOtaChunk refuse it.
    if (!header) {
      // Returns 0, meaning wait for more bytes, until a newline or a full chunk's worth is
      // buffered.
      return (buffered.find('\n') != std::string_view::npos || buffered.size() >= options_.ota_chunk_size)
                 ? std::min(buffered.size(), options_.ota_chunk_size)
                 : 0;
    }
  }
  // The inner min keeps the unsigned subtraction from wrapping. E.g. total 10000, chunk size 4096
  // and 8192 bytes stored gives 1808; once total is reached it gives 0.
  return std::min(options_.ota_chunk_size, header->total - std::min(ota_image_.size(), header->total));
}

std::string SensorEngine::HandleOtaChunk(std::string_view chunk) {
  std::lock_guard lock(mutex_);
  // Logged with its size only, not the binary content.
  requests_.emplace_back("<firmware chunk " + std::to_string(chunk.size()) + ">");
  if (!ota_begun_) return "ERR_API";
  // The first chunk of an update must begin with a readable header; it is parsed once and kept.
  if (!ota_header_) ota_header_ = ParseFirmwareHeader(chunk);
  const size_t expected =
      ota_header_ ? std::min(options_.ota_chunk_size, ota_header_->total - std::min(ota_image_.size(), ota_header_->total))
                  : 0;
  // A missing header or a chunk of the wrong length aborts the whole update, so the client must
  // send BEGIN OTA again.
  if (!ota_header_ || chunk.size() != expected || expected == 0) {
    ota_begun_ = false;
    ota_header_.reset();
    ota_image_.clear();
    return "ERR_PARAM";
  }
  // The header bytes stay in the image; END OTA skips them when computing the CRC.
  ota_image_.append(chunk);
  return "OK";
}

std::string SensorEngine::DataLine(double now_s) {
  std::lock_guard lock(mutex_);
  return DataLineLocked(now_s);
}

std::string SensorEngine::DataLineLocked(double now_s) {
  // The curve's joystick value: 0 at rest; moving, the line through 0, y1..y5 at equal steps of
  // maxpulses / 6 and full at maxpulses, never below the dead zone. A curve that is not
  // inverted sends walking forward as negative values, an inverted one as positive values.
  const double pulses = options_.speed.PulsesAt(now_s);
  // The 0.001 floor keeps the division below from dividing by zero when maxpulses is 0.
  const double max = std::max(ToDouble(curve_[5]), 0.001);
  const double points[7] = {0,
                            ToDouble(curve_[6]),
                            ToDouble(curve_[7]),
                            ToDouble(curve_[8]),
                            ToDouble(curve_[9]),
                            ToDouble(curve_[10]),
                            static_cast<double>(kJoystickMax)};
  double magnitude = 0;
  if (pulses > 0) {
    magnitude = kJoystickMax;
    if (pulses < max) {
      // x runs 0..6 across the seven points. E.g. maxpulses 6 and 1.5 pulses give x = 1.5, halfway
      // between y1 and y2: 14500 + (17000 - 14500) * 0.5 = 15750.
      const double x = pulses / max * 6;
      // pulses < max keeps x below 6, so i + 1 is at most 6 and stays inside points.
      const int i = static_cast<int>(x);
      magnitude = points[i] + (points[i + 1] - points[i]) * (x - i);
    }
    magnitude = std::max(magnitude, ToDouble(curve_[3]));
  }
  // Sprint needs sprint mode other than 0 and a magnitude at the threshold; with the defaults,
  // 25000 lies between y4 and y5 and is reached at about 4.67 pulses.
  const bool sprint = curve_[0] != "0" && magnitude >= ToDouble(curve_[4]);
  // The magnitude is truncated before the sign is applied; with the default, non-inverted curve,
  // 15750 is sent as -15750.
  const int joystick = static_cast<int>(magnitude) * (curve_[2] == "true" ? 1 : -1);
  const double magnets = std::max(ToDouble(profile_[5]), 1.0);
  // Revolutions are the cumulative pulse count divided by the magnet count, which is floored at 1.
  const double revolutions = options_.speed.PulseCountAt(now_s) / magnets;
  char line[96];
  // Line format: joystick, sprint 0/1, then pulses and revolutions with two decimals, and a
  // trailing comma.
  std::snprintf(line, sizeof line, "%d,%d,%.2f,%.2f,", joystick, sprint ? 1 : 0, pulses, revolutions);
  return line;
}

// Models a power cycle: streaming and any update in progress are dropped and read positions reset,
// and the boot mode set earlier becomes the reported mode; curve, profile and files survive.
void SensorEngine::Restart() {
  std::lock_guard lock(mutex_);
  streaming_ = false;
  ota_begun_ = false;
  ota_header_.reset();
  ota_image_.clear();
  read_offsets_.clear();
  options_.identity.mode = boot_mode_;
}

void SensorEngine::SetSpeed(SpeedScript speed) {
  std::lock_guard lock(mutex_);
  options_.speed = std::move(speed);
}

bool SensorEngine::Streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}

SensorIdentity SensorEngine::Identity() const {
  std::lock_guard lock(mutex_);
  return options_.identity;
}

std::string SensorEngine::ActiveCurveText() const {
  std::lock_guard lock(mutex_);
  return Join(curve_);
}

std::string SensorEngine::ActiveProfileText() const {
  std::lock_guard lock(mutex_);
  return Join(profile_);
}

std::string SensorEngine::BootModeText() const {
  std::lock_guard lock(mutex_);
  return boot_mode_ + "," + boot_param_;
}

std::optional<std::string> SensorEngine::File(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Accepts names with or without an extension, as the listing shows them.
  const auto it = files_.find(CutName(name));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

void SensorEngine::PutFile(const std::string& name, const std::string& content) {
  std::lock_guard lock(mutex_);
  files_[CutName(name)] = content;
}

void SensorEngine::SetWriteError(std::string word) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(word);
}

std::vector<std::string> SensorEngine::Requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can inspect it while the engine keeps logging.
  return requests_;
}

size_t SensorEngine::StoredBytes() const {
  std::lock_guard lock(mutex_);
  return StoredBytesLocked();
}

void SensorEngine::SetStorage(size_t bytes) {
  std::lock_guard lock(mutex_);
  options_.storage = bytes;
}

size_t SensorEngine::StoredBytesLocked() const {
  size_t bytes = 0;
  // Counts content bytes only; names take no space.
  for (const auto& [name, content] : files_) bytes += content.size();
  return bytes;
}

int SensorEngine::FlashCount() const {
  std::lock_guard lock(mutex_);
  return flash_count_;
}

}  // namespace vantrel::sensor_sim
