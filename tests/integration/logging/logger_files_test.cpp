// The log files as two processes see them: which file each deliverable writes, rotation and
// appending to an existing log.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/file_text.h"
#include "test_support/temp_app_data.h"

// Handed to posix_spawn so the probes run with this process's environment.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFileText;

// Runs a probe and returns its exit code, or -1 when the spawn fails, the wait fails or the child
// did not exit normally, for example after a signal. args is taken by value and kept alive,
// because argv points into its strings. posix_spawn does no PATH search, so args[0] must be a
// path.
int RunProbe(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class LoggerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the logs folder, so each test sees only the files its own probes write. app_data_ is
    // already constructed by then.
    fs::remove_all(logs_);
  }
  test_support::TempAppData app_data_;
  fs::path logs_ = test_support::TempAppData::VantrelFolder() / "logs";
};

TEST_F(LoggerFilesTest, ProgramAndDriverWriteTheirOwnFilesInOneFolder) {
  // One message of four bytes: the log line reads "0 xxxx", index then text.
  ASSERT_EQ(RunProbe({VANTREL_LOG_PROBE_APP, "1", "4"}), 0);
  ASSERT_EQ(RunProbe({VANTREL_LOG_PROBE_HOST, VANTREL_LOG_PROBE_MODULE, "hello from the driver {}"}), 0);

  const std::string app = ReadFileText(logs_ / "vantrel_app.log");
  const std::string driver = ReadFileText(logs_ / "steamvr_driver.log");
  EXPECT_NE(app.find("[vantrel_logger] [info] 0 xxxx"), std::string::npos) << app;
  // The program's file must not contain the driver's line: each module writes only its own file.
  EXPECT_EQ(app.find("hello from the driver"), std::string::npos);
  EXPECT_NE(driver.find("[vantrel_logger] [info] hello from the driver {}"), std::string::npos) << driver;
}

TEST_F(LoggerFilesTest, AppendsOnStartAndKeepsThreeRotatedFilesOfAtMostFiveMiB) {
  fs::create_directories(logs_);
  // Content from an earlier run has to stay at the start of the file, which shows that the logger
  // appends.
  std::ofstream(logs_ / "vantrel_app.log") << "from the previous run\n";
  ASSERT_EQ(RunProbe({VANTREL_LOG_PROBE_APP, "2", "10"}), 0);
  EXPECT_EQ(ReadFileText(logs_ / "vantrel_app.log").rfind("from the previous run\n", 0), 0u);
  EXPECT_FALSE(fs::exists(logs_ / "vantrel_app.1.log"));

  // About 22 MiB in 8 KiB messages: the current file and three rotated ones remain.
  ASSERT_EQ(RunProbe({VANTREL_LOG_PROBE_APP, "2800", "8192"}), 0);
  // 5 MiB is 5,242,880 bytes. The run writes 2800 × 8192 = 22,937,600 bytes plus line prefixes,
  // more than four such files can hold, so the oldest text must be gone.
  constexpr uintmax_t kMax = 5 * 1024 * 1024;
  for (const char* name : {"vantrel_app.log", "vantrel_app.1.log", "vantrel_app.2.log", "vantrel_app.3.log"}) {
    ASSERT_TRUE(fs::exists(logs_ / name)) << name;
    EXPECT_LE(fs::file_size(logs_ / name), kMax) << name;
  }
  // A rotated file must be filled to within about one 8 KiB message of the cap before it rotates.
  EXPECT_GT(fs::file_size(logs_ / "vantrel_app.3.log"), kMax - 9000);
  EXPECT_FALSE(fs::exists(logs_ / "vantrel_app.4.log"));
  EXPECT_EQ(ReadFileText(logs_ / "vantrel_app.3.log").find("from the previous run"), std::string::npos);
  // The last message, index 2799, must land in the current file.
  EXPECT_NE(ReadFileText(logs_ / "vantrel_app.log").find("2799 xxx"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
