// The stand-in host program's command input: every line of one write is handed out at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vantrel/vr_host/command_lines.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class CommandLinesTest : public ::testing::Test {
 protected:
  // fds[0] is the read end handed to CommandLines, and fds[1] is the write end the test writes to.
  void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
  void TearDown() override {
    close(fds[0]);
    // CloseWriter may already have closed the write end and left -1 in its place.
    if (fds[1] >= 0) close(fds[1]);
  }
  void Write(const std::string& text) { ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
  void CloseWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST_F(CommandLinesTest, SeveralLinesInOneWriteAllArriveTogether) {
  vantrel::vr_host::CommandLines input(fds[0]);
  Write("set left /input/joystick/y 0.5\r\nshow\nquit\nsho");
  // "\r\n" ends a line just as "\n" does, and the unterminated "sho" is held back.
  EXPECT_EQ(input.Next(1s), (Lines{"set left /input/joystick/y 0.5", "show", "quit"}));
  // A zero wait returns at once with nothing.
  EXPECT_EQ(input.Next(0ms), Lines{}) << "nothing more has come";
  Write("w\n");
  EXPECT_EQ(input.Next(1s), Lines{"show"}) << "a line split across writes is joined";
  EXPECT_FALSE(input.Ended());
  Write("\n\nlast");
  CloseWriter();
  // Two bare line breaks give two empty lines; "last" comes on the next call after the writer
  // closed.
  EXPECT_EQ(input.Next(1s), (Lines{"", ""}));
  EXPECT_EQ(input.Next(1s), Lines{"last"}) << "the unterminated end of input";
  EXPECT_TRUE(input.Ended());
  EXPECT_EQ(input.Next(1s), Lines{});
}

TEST_F(CommandLinesTest, AnOverlongLineIsDroppedWholeAndTheNextOneKept) {
  vantrel::vr_host::CommandLines input(fds[0], 16);
  Write(std::string(40, 'x'));
  EXPECT_EQ(input.Next(1s), Lines{});
  // Traced with a limit of 16: the 40 x's and 40 y's form one 80-character line up to the break
  // and are dropped once, "show" is kept, and the 17 z's left at the end are dropped too, which
  // makes the count 2.
  Write(std::string(40, 'y') + "\nshow\n" + std::string(17, 'z'));
  EXPECT_EQ(input.Next(1s), Lines{"show"});
  CloseWriter();
  EXPECT_EQ(input.Next(1s), Lines{});
  EXPECT_TRUE(input.Ended());
  EXPECT_EQ(input.Dropped(), 2u);
}

}  // namespace
