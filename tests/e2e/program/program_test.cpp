// The real program end to end under Xvfb: it starts, connects to the stand-in sensor, streams
// to the driver's channel and draws its window; Ctrl-C and the window's close both shut it down
// in the documented order with exit code 0 (a SIGPIPE does not); without a display it fails to
// start. The rig's Xvfb leaves nothing behind and serves every connection; the rig's program
// launches no session bus.
#include <signal.h>

#include <fstream>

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

// The rig's program reaches no session bus and launches none: a bus autolaunched by libdbus is
// started from a forked child, which can hang a sanitizer build before its window. A stand-in
// dbus-launch first on the PATH tells whether it was started.
TEST_F(ProgramTest, StartsWithoutLaunchingASessionBus) {
  const std::filesystem::path bin = test_support::TempAppData::Root() / "bus-launch-probe";
  std::filesystem::create_directories(bin);
  const std::filesystem::path launched = bin / "launched";
  std::filesystem::remove(launched);
  {
    std::ofstream script(bin / "dbus-launch");
    script << "#!/bin/sh\n: > '" << launched.string() << "'\nexit 1\n";
  }
  std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::string savedPath = path != nullptr ? path : "";
  setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
  StartProgram();
  setenv("PATH", savedPath.c_str(), 1);
  x11_capture::X11Session x(xvfb_.Display());
  EXPECT_TRUE(x.FindWindow("Vantrel", 20s)) << "no window";
  program_->Signal(SIGINT);
  EXPECT_EQ(program_->Wait(20s), 0);
  EXPECT_FALSE(std::filesystem::exists(launched)) << "a session bus was autolaunched";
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
