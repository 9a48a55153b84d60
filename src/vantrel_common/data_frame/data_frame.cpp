// The frame line: writing a DataFrame and reading one back.
#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <string_view>

#include "text_fields.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/logger.h"

namespace vantrel::data_frame {
namespace {

constexpr std::string_view kFrameStart = "<FRAME://";

// A stream of bad frames logs its payload failures at most once a second.
LogRateLimiter& ParseFailureLogLimiter() {
  // One function-local limiter is shared by every parse in the process.
  static LogRateLimiter limiter;
  return limiter;
}
// stamp is kept in ticks and written in milliseconds; the division truncates, so 12345678 ticks
// are written as 1234 and read back as 12340000.
constexpr int64_t kTicksPerMillisecond = 10000;

// The prefix a header piece must start with, and the messages thrown when no "|" is left for it or
// the piece lacks that prefix.
struct HeaderField {
  const char* prefix;
  const char* missing;
  const char* no_indicator;
};

constexpr HeaderField kStamp{"STAMP:", "Timestamp entry missing", "Timestamp indicator missing"};
constexpr HeaderField kDevice{"DEVICE:", "Device entry missing", "Device indicator missing"};
constexpr HeaderField kMac{"MAC:", "MAC entry missing", "MAC indicator missing"};
constexpr HeaderField kData1{"DAT1:", "Data 1 entry missing", "Data 1 indicator missing"};
constexpr HeaderField kData2{"DAT2:", "Data 2 entry missing", "Data 2 indicator missing"};
constexpr HeaderField kValid{"VALID:", "Valid entry missing", "Valid indicator missing"};
constexpr HeaderField kReset{"RESET:", "Reset entry missing", "Reset indicator missing"};

// Cuts the next header field from `body` at `pos` (up to the next "|") and returns its value.
std::string NextHeader(std::string_view body, size_t& pos, const HeaderField& field) {
  // Once pos is past the end there is nothing to search, so the field is reported missing before
  // substr is reached.
  const size_t bar = pos < body.size() ? body.find('|', pos) : std::string_view::npos;
  if (bar == std::string_view::npos) throw std::invalid_argument(field.missing);
  const std::string_view text = body.substr(pos, bar - pos);
  pos = bar + 1;
  const std::string_view prefix(field.prefix);
  // E.g. "STAMP:15|DEVICE:..." at pos 0 returns "15" and leaves pos on the "D"; "DEVICE:|" returns
  // an empty value.
  if (text.substr(0, prefix.size()) != prefix) throw std::invalid_argument(field.no_indicator);
  return std::string(text.substr(prefix.size()));
}

std::shared_ptr<Data> ParsePayload(const std::string& data) {
  // The tag is the text before the first ";"; ParseEntry has already checked that one exists.
  const std::string tag = data.substr(0, data.find(';'));
  if (tag == "JOY") return JoystickFrame::FromString(data);
  if (tag == "TRIG") return TriggerFrame::FromString(data);
  if (tag == "BUT") return ButtonFrame::FromString(data);
  if (tag == "POSE") return PoseFrame::FromString(data);
  throw std::invalid_argument("Unknown data type: " + EscapeForLog(tag));
}

// Splits "name:payload" at the first ":"; a second entry with the same name replaces the first.
void ParseEntry(std::string_view piece, DataFrame& frame) {
  const size_t colon = piece.find(':');
  if (colon == std::string_view::npos) throw std::invalid_argument("Invalid entry: " + EscapeForLog(piece));
  const std::string name(piece.substr(0, colon));
  const std::string data(piece.substr(colon + 1));
  if (data.find(';') == std::string::npos) throw std::invalid_argument("Invalid data substring: " + EscapeForLog(data));
  try {
    frame.entries[name] = ParsePayload(data);
  } catch (const std::invalid_argument&) {
    // Only invalid_argument is logged here; out_of_range from a number passes up unlogged. Both
    // reach the caller.
    LogLimited(ParseFailureLogLimiter(), spdlog::level::err,
               "Data frame parsing failed on string: " + EscapeForLog(data), "parsing failed");
    throw;
  }
}

}  // namespace

// Headers go in fixed order, then each entry with a non-null payload as "name:payload|", and ">"
// ends the line; entries without a payload are dropped, so reading back loses them.
std::string DataFrame::ToString() const {
  std::string line = fmt::format("{}STAMP:{}|DEVICE:{}|MAC:{}|DAT1:{}|DAT2:{}|VALID:{}|RESET:{}|", kFrameStart,
                                 stamp / kTicksPerMillisecond, device, mac, data1, data2,
                                 detail::FormatBool(valid), detail::FormatBool(reset));
  for (const auto& [name, payload] : entries) {
    if (!payload) continue;
    line += name;
    line += ':';
    line += payload->ToString();
    line += '|';
  }
  line += '>';
  return line;
}

DataFrame DataFrame::FromString(const std::string& line) {
  // The line needs the start marker plus at least the closing ">"; body is what lies between them.
  if (line.size() < kFrameStart.size() + 1 || std::string_view(line).substr(0, kFrameStart.size()) != kFrameStart) {
    throw std::invalid_argument("Invalid frame start");
  }
  if (line.back() != '>') throw std::invalid_argument("Invalid frame end");
  const std::string_view body = std::string_view(line).substr(kFrameStart.size(), line.size() - kFrameStart.size() - 1);

  DataFrame frame;
  size_t pos = 0;
  // The seven headers must come in this order, each ended by its "|".
  const long long millis = detail::ParseLongLong(NextHeader(body, pos, kStamp));
  // kLimit keeps millis * 10000 inside int64_t; the error text matches ParseLongLong's own.
  constexpr long long kLimit = std::numeric_limits<int64_t>::max() / kTicksPerMillisecond;
  if (millis > kLimit || millis < -kLimit) throw std::out_of_range("stoll argument out of range");
  frame.stamp = millis * kTicksPerMillisecond;
  frame.device = NextHeader(body, pos, kDevice);
  frame.mac = NextHeader(body, pos, kMac);
  frame.data1 = NextHeader(body, pos, kData1);
  frame.data2 = NextHeader(body, pos, kData2);
  frame.valid = ParseTFBool(NextHeader(body, pos, kValid));
  frame.reset = ParseTFBool(NextHeader(body, pos, kReset));

  // Entry pieces: empty ones from "||" are skipped, and a last piece without a closing "|" is
  // still read.
  while (pos < body.size()) {
    size_t bar = body.find('|', pos);
    if (bar == std::string_view::npos) bar = body.size();
    if (bar > pos) ParseEntry(body.substr(pos, bar - pos), frame);
    pos = bar + 1;
  }
  return frame;
}

}  // namespace vantrel::data_frame
