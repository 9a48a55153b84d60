// The real program end to end under Xvfb: it starts, connects to the stand-in sensor, streams
// to the driver's channel and draws its window; Ctrl-C and the window's close both shut it down
// in the documented order with exit code 0 (a SIGPIPE does not); without a display it fails to
// start. The rig's
// Xvfb leaves nothing behind and serves every connection.
#include <signal.h>

#include "program_rig.h"

namespace vantrel::e2e {
namespace {

using ProgramTest = ProgramRig;

TEST_F(ProgramTest, ConnectsStreamsAndDrawsThenCtrlCShutsDownInOrder) {
  x11_capture::X11Session x(xvfb_.Display());
  const auto window = StartUntilStreaming(x);
  ASSERT_TRUE(window);

  const auto shot = DrawnWindow(x, *window);
  ASSERT_TRUE(shot);
  const auto file = ArtifactFolder() / "program_connected.png";
  EXPECT_TRUE(x11_capture::SavePng(*shot, file)) << file;
  EXPECT_EQ(shot->width, 970);
  EXPECT_EQ(shot->height, 725);

  program_->Signal(SIGINT);
  EXPECT_EQ(program_->Wait(20s), 0);
  EXPECT_TRUE(InOrder(ProgramLog(), {"Vantrel Companion Application Launched", "Caught Ctrl-C (SIGINT). Shutting down...",
                                     "Shutting down.", "Shutdown complete."}));
}

TEST_F(ProgramTest, ClosingTheWindowShutsDownInOrderWithExitCodeZero) {
  StartProgram();
  x11_capture::X11Session x(xvfb_.Display());
  const auto window = x.FindWindow("Vantrel", 20s);
  ASSERT_TRUE(window) << "no window";
  program_->Signal(SIGPIPE);  // ignored from the start: a broken pipe never ends the program
  ASSERT_TRUE(x.RequestClose(*window));
  EXPECT_EQ(program_->Wait(20s), 0);
  const std::string log = ProgramLog();
  EXPECT_TRUE(InOrder(log, {"Vantrel Companion Application Launched", "Shutting down.", "Shutdown complete."}));
  EXPECT_EQ(log.find("Caught Ctrl-C"), std::string::npos);
}

TEST_F(ProgramTest, WithoutADisplayTheStartFailsBeforeAnyThreadOrPort) {
  unsetenv("DISPLAY");
  StartProgram();
  EXPECT_NE(program_->Wait(20s), 0);
  const std::string log = ProgramLog();
  EXPECT_TRUE(InOrder(log, {"Vantrel Companion Application Launched", "Failed to initialize GUI."}));
  EXPECT_EQ(log.find("Shutting down."), std::string::npos);
  EXPECT_EQ(log.find("Serial connected"), std::string::npos) << "the client thread ran";
}

TEST(XvfbRig, AStoppedServerLeavesNoLockFileOrSocketBehind) {
  std::string number;
  {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.Running()) << "Xvfb did not start";
    number = xvfb.Display().substr(1);
    ASSERT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + number));
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + number + "-lock"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X" + number));
}

// Every client that leaves is the last one (the rig's probe, then each session here): the next
// connection, made at once, is served.
TEST(XvfbRig, ASessionOpensAtOnceAfterTheLastClientLeft) {
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.Running()) << "Xvfb did not start";
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(x11_capture::X11Session(xvfb.Display()).Valid()) << "refused in round " << round;
  }
}

}  // namespace
}  // namespace vantrel::e2e
