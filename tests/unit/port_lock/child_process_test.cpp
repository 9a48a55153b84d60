// A program a test started (one that binds the fixed ports) never outlives a test program that was
// killed, as ctest kills one at its time-out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/child_process.h"
#include "test_support/wait_until.h"

namespace vantrel::test_support {
namespace {

using namespace std::chrono_literals;

// Gone, or a zombie left for whoever adopted it.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t end = line.rfind(')');
  return end == std::string::npos || line.compare(end + 2, 1, "Z") == 0;
}

TEST(ChildProcess, AChildEndsWithAKilledTestProgram) {
  const auto file = std::filesystem::temp_directory_path() / ("vantrel-child-" + std::to_string(getpid()));
  std::filesystem::remove(file);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {  // the test program
    ChildProcess child({"/bin/sh", "-c", "echo $$ > " + file.string() + "; exec sleep 60"});
    pause();
    _exit(0);
  }
  long child = 0;
  const bool started = WaitUntil([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> child) && child > 0;
  });
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  std::filesystem::remove(file);
  ASSERT_TRUE(started) << "the child never started";
  EXPECT_TRUE(WaitUntil([&] { return Ended(static_cast<pid_t>(child)); }, 10s)) << "pid " << child << " still runs";
  if (!Ended(static_cast<pid_t>(child))) kill(static_cast<pid_t>(child), SIGKILL);
}

TEST(ChildProcess, AProgramThatCannotStartIsNamed) {
  try {
    ChildProcess child({"/nonexistent/program"});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot start /nonexistent/program: No such file or directory");
  }
}

}  // namespace
}  // namespace vantrel::test_support
