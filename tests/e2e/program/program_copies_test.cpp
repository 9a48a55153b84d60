// Two copies of the real program with the same folders: whatever lies at the instance lock's path,
// the second copy waits on its screen, holding no port and not the sensor, writing nothing; once
// the first has gone it starts working by itself.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "program_rig.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;

enum class AtLockPath { kNothing, kFolder, kDanglingLink };

class ProgramCopiesTest : public ProgramRig, public testing::WithParamInterface<AtLockPath> {
 protected:
  static fs::path LockPath() { return config::GetConfigFilePath(false).replace_filename("app_instance.lock"); }

  static bool AutoStart() { return config::ClientConfigManager().GetConfig().auto_start; }
  static void SetAutoStart(bool on) {
    config::ClientConfigManager file;
    auto settings = file.GetConfig();
    settings.auto_start = on;
    file.SetConfig(settings, false);
  }

  // Whether process `pid` has `path` open.
  static bool HasOpen(pid_t pid, const fs::path& path) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      std::error_code ignored;
      if (fs::read_symlink(entry.path(), ignored) == path) return true;
    }
    return false;
  }

  // Starts a second copy while the first streams and waits for its other-copy screen, naming
  // the first by its process id.
  std::unique_ptr<test_support::ChildProcess> StartSecondCopy() {
    auto second = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{kProgram});
    const std::string told = "Another instance of the Vantrel application is running.";
    EXPECT_TRUE(test_support::WaitUntil([&] { return ProgramLog().find(told) != std::string::npos; }, 20s))
        << "no other-copy screen";
    EXPECT_NE(ProgramLog().find(told + " (process " + std::to_string(program_->Pid()) + ")"), std::string::npos)
        << "the other copy not named";
    return second;
  }
};

TEST_P(ProgramCopiesTest, ASecondCopyWaitsHoldingNothingAndWritingNothing) {
  const fs::path elsewhere = LockPath().parent_path() / "elsewhere";
  // What an earlier test in this folder left.
  for (const auto& entry : fs::directory_iterator(LockPath().parent_path())) {
    if (entry.path().filename().string().rfind("app_instance.lock", 0) == 0) fs::remove_all(entry.path());
  }
  if (GetParam() == AtLockPath::kFolder) fs::create_directories(LockPath() / "inside");
  if (GetParam() == AtLockPath::kDanglingLink) fs::create_symlink(elsewhere, LockPath());
  SetAutoStart(false);
  x11_capture::X11Session x(xvfb_.Display());
  ASSERT_TRUE(StartUntilStreaming(x));
  auto second = StartSecondCopy();
  ASSERT_FALSE(HasFailure());
  SetAutoStart(true);               // the first copy's change, or the user's, since the second started
  std::this_thread::sleep_for(2s);  // the second copy keeps drawing frames and trying the lock
  EXPECT_TRUE(HasOpen(program_->Pid(), sim_.PortPath())) << "the first copy lost the sensor";
  EXPECT_FALSE(HasOpen(second->Pid(), sim_.PortPath())) << "the second copy opened the sensor";
  EXPECT_EQ(ProgramLog().find(" is in use"), std::string::npos) << "the second copy waited for a port";
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(30s), 0);
  EXPECT_TRUE(AutoStart()) << "the second copy wrote its stale settings";
  EXPECT_FALSE(fs::exists(elsewhere)) << "made through the link";
  if (GetParam() != AtLockPath::kNothing) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(LockPath().string() + ".damaged.1"))) << "not set aside";
  }
  program_->Signal(SIGINT);
  EXPECT_EQ(program_->Wait(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(LockPaths, ProgramCopiesTest,
                         testing::Values(AtLockPath::kNothing, AtLockPath::kFolder, AtLockPath::kDanglingLink),
                         [](const testing::TestParamInfo<AtLockPath>& lockPath) {
                           switch (lockPath.param) {
                             case AtLockPath::kNothing: return "Nothing";
                             case AtLockPath::kFolder: return "Folder";
                             default: return "DanglingLink";
                           }
                         });

// The waiting copy starts as the first copy within about 2 s of its exit and links with the
// sensor and the driver's channel.
TEST_F(ProgramCopiesTest, TheWaitingCopyStartsOnceTheFirstHasGone) {
  SetAutoStart(false);
  x11_capture::X11Session x(xvfb_.Display());
  ASSERT_TRUE(StartUntilStreaming(x));
  auto second = StartSecondCopy();
  ASSERT_FALSE(HasFailure());
  std::atomic<int> frames{0};
  zmq_interface::ZMQSubscriber driverSide(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT), 100);
  driverSide.Connect([&](const std::string& line) {
    if (line.rfind("<FRAME://", 0) == 0) ++frames;
  });
  program_->Signal(SIGINT);
  ASSERT_EQ(program_->Wait(30s), 0);
  const auto gone = std::chrono::steady_clock::now();
  frames = 0;
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return ProgramLog().find("Took the instance lock; Vantrel starts.") != std::string::npos; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - gone, 2500ms);
  ASSERT_TRUE(test_support::WaitUntil([&] { return frames.load() >= 10; }, 20s)) << "the second copy never worked";
  EXPECT_TRUE(HasOpen(second->Pid(), sim_.PortPath())) << "the second copy has not the sensor";
  driverSide.Disconnect();
  second->Signal(SIGINT);
  EXPECT_EQ(second->Wait(30s), 0);
}

}  // namespace
}  // namespace vantrel::e2e
