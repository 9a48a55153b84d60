// Splitting the firmware changelog into the lines the update popup wraps.
#include "vantrel/gui/changelog_lines.h"

namespace vantrel::gui {

// Each entry is split at real newlines and at the two-character text \n. A trailing CR is stripped
// from each line, lines are cut to kMaxChangelogLineLength, and splitting stops after
// kMaxChangelogLines. For example, "a\nb\r" gives the lines "a" and "b".
std::vector<std::string> ChangelogLines(const std::vector<std::string>& entries) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxChangelogLineLength) line.resize(kMaxChangelogLineLength);
    if (lines.size() < kMaxChangelogLines) lines.push_back(std::move(line));
  };
  for (const std::string& entry : entries) {
    std::string current;
    for (size_t i = 0; i < entry.size() && lines.size() < kMaxChangelogLines; ++i) {
      if (entry[i] == '\n') {
        add(std::move(current));
        current.clear();
      } else if (entry[i] == '\\' && i + 1 < entry.size() && entry[i + 1] == 'n') {
        add(std::move(current));
        current.clear();
        ++i;
      } else {
        current.push_back(entry[i]);
      }
    }
    // The last piece of each entry is always added, so an empty entry, or one ending in a newline,
    // adds an empty line.
    add(std::move(current));
  }
  return lines;
}

}  // namespace vantrel::gui
