// Field conversions of the frame line with the messages the line's readers expect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::data_frame::detail {

// Like std::stof: leading blanks skipped, stops at the first character that cannot continue
// the number. Throws std::invalid_argument "invalid stof argument" when there is no number,
// std::out_of_range "stof argument out of range" when it does not fit a float.
float ParseFloat(const std::string& text);

// Like std::stoll, with "invalid stoll argument" / "stoll argument out of range".
long long ParseLongLong(const std::string& text);

// n commas give n+1 pieces.
std::vector<std::string> SplitAll(std::string_view text, char separator);

// "T"/"F" with fixed six decimals for floats.
std::string FormatFloat(float value);
inline const char* FormatBool(bool value) { return value ? "T" : "F"; }

}  // namespace vantrel::data_frame::detail
