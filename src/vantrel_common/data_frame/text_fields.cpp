/*
 * Converts frame-line fields between text and values for the payload and frame readers: number
 * parsers that wrap strtof and strtoll but throw like std::stof and std::stoll, the strict "T"/"F"
 * reader, a splitter that keeps empty pieces, and fixed six-decimal float text.
 */
#include "text_fields.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "vantrel/common/data_frame.h"

namespace vantrel::data_frame {

// Case matters: "t" or "true" throws.
bool ParseTFBool(const std::string& text) {
  if (text == "T") return true;
  if (text == "F") return false;
  throw std::invalid_argument("Invalid bool string");
}

namespace detail {

float ParseFloat(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // errno is cleared so an ERANGE can only come from this call, then restored so the caller's
  // errno is unchanged.
  const int saved = errno;
  errno = 0;
  const float value = std::strtof(begin, &end);
  const int error = errno;
  errno = saved;
  // Trailing text is ignored: "1.5abc" reads as 1.5.
  if (end == begin) throw std::invalid_argument("invalid stof argument");
  if (error == ERANGE) throw std::out_of_range("stof argument out of range");
  return value;
}

long long ParseLongLong(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const int saved = errno;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  const int error = errno;
  errno = saved;
  if (end == begin) throw std::invalid_argument("invalid stoll argument");
  if (error == ERANGE) throw std::out_of_range("stoll argument out of range");
  return value;
}

// Empty pieces are kept: "a,,b" gives "a", "", "b", and "" gives one empty piece.
std::vector<std::string> SplitAll(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The text of "{:.6f}" on the widened value, through the shortest path: to_chars is correctly
// rounded, like fmt, so the digits are the same.
std::string FormatFloat(float value) {
  char buffer[64];  // the widest float, 3.4e38, needs 39 digits + 7 + sign
  // 0.1f widens to 0.100000001490116... and prints as "0.100000".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace detail
}  // namespace vantrel::data_frame
