// The firmware changelog as the update popup shows it: every entry split at line feeds and at
// the two characters backslash and "n".
#pragma once

#include <string>
#include <vector>

namespace vantrel::gui {

// At most kMaxChangelogLines lines, each cut to kMaxChangelogLineLength bytes: the entries
// come from outside.
inline constexpr size_t kMaxChangelogLines = 500;
inline constexpr size_t kMaxChangelogLineLength = 1000;

std::vector<std::string> ChangelogLines(const std::vector<std::string>& entries);

}  // namespace vantrel::gui
