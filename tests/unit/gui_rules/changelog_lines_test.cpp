// Changelog entries split into the popup's lines.
#include <gtest/gtest.h>

#include "vantrel/gui/changelog_lines.h"

namespace vantrel::gui {
namespace {

using Lines = std::vector<std::string>;

// Both a real line feed and the two characters backslash-n break a line; \r\n leaves an extra
// empty line, a lone trailing backslash is kept, and no entries give no lines.
TEST(ChangelogLines, SplitsAtLineFeedsAndEscapedN) {
  EXPECT_EQ(ChangelogLines({"Faster\\nsteps"}), (Lines{"Faster", "steps"}));
  EXPECT_EQ(ChangelogLines({"one\ntwo\r\n", "three"}), (Lines{"one", "two", "", "three"}));
  EXPECT_EQ(ChangelogLines({"trailing backslash\\"}), (Lines{"trailing backslash\\"}));
  EXPECT_EQ(ChangelogLines({}), Lines{});
}

TEST(ChangelogLines, BoundsHostileEntries) {
  // A 5000-character entry is cut to kMaxChangelogLineLength, and 100000 line feeds stop at
  // kMaxChangelogLines in total.
  const Lines lines = ChangelogLines({std::string(5000, 'x'), std::string(100000, '\n')});
  ASSERT_EQ(lines.size(), kMaxChangelogLines);
  EXPECT_EQ(lines[0].size(), kMaxChangelogLineLength);
}

}  // namespace
}  // namespace vantrel::gui
