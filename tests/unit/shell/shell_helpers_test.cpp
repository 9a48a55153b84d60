/*
 * Tests the shell helpers that hand web addresses, files and folders to xdg-open through a
 * ProcessSpawner, and the worker that does this off the caller's thread. FakeProcessSpawner
 * records each argument list and returns a set start error (result) or exit code (exitCode).
 * HeldSpawner blocks each run until it is released or stopped, and the real SystemProcessSpawner
 * is run on sh and sleep. Every failure is logged as "Failed to open URL" or "Failed to open path"
 * with a ShellExecute-style code and its text, and the tests count these lines in the TempAppData
 * log through CountInLog.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "fakes/fake_process_spawner.h"
#include "test_support/file_text.h"
#include "test_support/log_count.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/gui/shell_helpers.h"

namespace vantrel::gui {
namespace {

using test_fakes::FakeProcessSpawner;
using test_support::CountInLog;
using test_support::TempAppData;

TEST(ShellExecuteErrorText, GivesTheTextOfEachCode) {
  // Codes with no entry of their own, such as 11, 33 and -1, all fall back to the generic text.
  const std::pair<int, const char*> cases[] = {
      {0, "Out of memory or resources"}, {2, "File not found"}, {3, "Path not found"},
      {5, "Access denied"}, {8, "Out of memory"}, {26, "Sharing violation"},
      {27, "Association incomplete"}, {28, "DDE timeout"}, {29, "DDE failure"}, {30, "DDE busy"},
      {31, "No application associated with the file type"}, {32, "DLL not found"},
      {11, "Unknown ShellExecute error"}, {33, "Unknown ShellExecute error"}, {-1, "Unknown ShellExecute error"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(ShellExecuteErrorText(code), text) << code;
}

TEST(OpenUrl, HandsWebAddressesToTheOpenerAsOneArgument) {
  FakeProcessSpawner spawner;
  // The address goes to the opener as the second argument, so the quotes, backquotes and $( ) in
  // it reach xdg-open as plain text with no shell in between.
  const std::string url = "https://example.invalid/report?a=1&b='x';`id`$(id)";
  EXPECT_TRUE(OpenUrl(url, spawner));
  // An upper-case scheme is still accepted.
  EXPECT_TRUE(OpenUrl("HTTP://example.invalid", spawner));
  ASSERT_EQ(spawner.calls.size(), 2u);
  EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", url}));
}

TEST(OpenUrl, RefusesEverythingButWebAddresses) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  // Refused here are empty text, schemes other than the web ones, text that would read as an
  // option, a scheme with no host, a line break, a space, an address over 9000 characters and a
  // bare path.
  const std::string refused[] = {"",
                                 "file:///etc/passwd",
                                 "-h",
                                 "javascript:alert(1)",
                                 "https://",
                                 "https://example.invalid/\nsecond line",
                                 "https://example.invalid/a b",
                                 "https://example.invalid/" + std::string(9000, 'a'),
                                 "/tmp"};
  for (const std::string& url : refused) EXPECT_FALSE(OpenUrl(url, spawner)) << url;
  EXPECT_TRUE(spawner.calls.empty());
  // A refused address is logged with code 31, as when no program handles the file type; the
  // expected text of the next check shows a line break written as a question mark.
  EXPECT_EQ(CountInLog("Failed to open URL: file:///etc/passwd, Error 31: No application associated with the file type"), 1);
  // A line break in the address does not start a line of its own in the log.
  EXPECT_EQ(CountInLog("Failed to open URL: https://example.invalid/?second line, Error 31"), 1);
}

TEST(OpenUrl, ReportsAnOpenerThatCannotStart) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  // A start error from the spawner, here a missing opener, is also logged with code 31.
  spawner.result = ENOENT;
  EXPECT_FALSE(OpenUrl("https://example.invalid/missing-opener", spawner));
  EXPECT_EQ(CountInLog("Failed to open URL: https://example.invalid/missing-opener, Error 31: "
                       "No application associated with the file type"),
            1);
}

TEST(OpenPath, OpensExistingPathsByTheirAbsolutePath) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  const std::filesystem::path folder = TempAppData::Root() / "open-me";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(OpenPath(folder, spawner));
  ASSERT_EQ(spawner.calls.size(), 1u);
  // The opener gets the folder's text as a single argument.
  EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", folder.string()}));
}

TEST(OpenPath, RefusesMissingPathsAndLogsFailedStarts) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  const std::filesystem::path missing = TempAppData::Root() / "not-there";
  EXPECT_FALSE(OpenPath(missing, spawner));
  // An empty path is also refused before anything starts.
  EXPECT_FALSE(OpenPath("", spawner));
  EXPECT_TRUE(spawner.calls.empty());
  EXPECT_EQ(CountInLog("Failed to open path: " + missing.string() + ", Error 2: File not found"), 1);

  // EACCES as the start error maps to code 5, Access denied.
  spawner.result = EACCES;
  EXPECT_FALSE(OpenPath(TempAppData::Root(), spawner));
  EXPECT_EQ(CountInLog("Failed to open path: " + TempAppData::Root().string() + ", Error 5: Access denied"), 1);
}

TEST(RevealInExplorer, OpensTheFolderHoldingThePath) {
  FakeProcessSpawner spawner;
  const std::filesystem::path file = TempAppData::Root() / "reveal.zip";
  std::ofstream(file) << "x";
  // An empty path opens nothing.
  RevealInExplorer("", spawner);
  EXPECT_TRUE(spawner.calls.empty());
  RevealInExplorer(file.string(), spawner);
  ASSERT_EQ(spawner.calls.size(), 1u);
  // The folder holding the file is opened, not the file itself.
  EXPECT_EQ(spawner.calls[0], (std::vector<std::string>{"xdg-open", TempAppData::Root().string()}));
}

TEST(OpenUrl, AnOpenerThatFailsIsAFailureWithItsShellCode) {
  TempAppData app_data;
  FakeProcessSpawner spawner;
  struct Case {
    std::optional<int> exit;
    bool opened;
    const char* logged;
  };
  // Exit 0, or a run still going when the spawner stopped waiting, counts as opened. Exit 2 maps
  // to code 2, exits 3 and 4 to code 31, and any other exit to code 1, including 137 for a child
  // killed by signal 9.
  const Case cases[] = {
      {0, true, nullptr},
      {std::nullopt, true, nullptr},  // still running when the wait ended: a browser in front
      {2, false, "Error 2: File not found"},
      {3, false, "Error 31: No application associated with the file type"},
      {4, false, "Error 31: No application associated with the file type"},
      {1, false, "Error 1: Unknown ShellExecute error"},
      {128 + 9, false, "Error 1: Unknown ShellExecute error"},
  };
  for (const Case& c : cases) {
    spawner.exitCode = c.exit;
    // The exit code is put in the address so each case logs under its own address; the
    // still-running case uses -1.
    const std::string url = "https://example.invalid/" + std::to_string(c.exit.value_or(-1));
    EXPECT_EQ(OpenUrl(url, spawner), c.opened) << url;
    // Counting the bare prefix checks that a failing case logs exactly one line and a success logs
    // none.
    EXPECT_EQ(CountInLog("Failed to open URL: " + url + ", "), c.logged ? 1 : 0) << url;
    if (c.logged) {
      EXPECT_EQ(CountInLog("Failed to open URL: " + url + ", " + c.logged), 1) << url;
    }
  }
  spawner.exitCode = 3;
  // OpenPath maps the same exit code in the same way.
  EXPECT_FALSE(OpenPath(TempAppData::Root(), spawner));
  EXPECT_EQ(CountInLog("Failed to open path: " + TempAppData::Root().string() +
                       ", Error 31: No application associated with the file type"),
            1);
}

// Whether this process has a child that ended and was not collected, or any child at all.
bool HasChildren() {
  siginfo_t info{};
  // WNOWAIT leaves any ended child uncollected and WNOHANG returns at once, so the call succeeds
  // while any child exists, running or ended, and fails with ECHILD only when there is none.
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(SystemProcessSpawner, ReportsExitStatusesAndReapsEveryChild) {
  platform::ProcessSpawner& spawner = platform::SystemProcessSpawner();
  using std::chrono::milliseconds;
  EXPECT_EQ(spawner.Run({"true"}, milliseconds(20'000)).exitCode, 0);
  EXPECT_EQ(spawner.Run({"sh", "-c", "exit 3"}, milliseconds(20'000)).exitCode, 3);
  // A child killed by a signal is reported as 128 plus the signal number, here 137.
  EXPECT_EQ(spawner.Run({"sh", "-c", "kill -9 $$"}, milliseconds(20'000)).exitCode, 128 + 9);
  EXPECT_FALSE(HasChildren()) << "a finished child was left a zombie";
  // A program that cannot be found gives ENOENT as the start error, and an empty argument list
  // gives EINVAL.
  EXPECT_EQ(spawner.Run({"vantrel-no-such-program"}, milliseconds(20'000)).error, ENOENT);
  EXPECT_EQ(spawner.Run({}, milliseconds(20'000)).error, EINVAL);

  // Still running when the wait ends: collected by the reaper once it ends, without another run.
  const platform::SpawnResult running = spawner.Run({"sleep", "0.3"}, milliseconds(1));
  EXPECT_EQ(running.error, 0);
  // The 1 ms limit ends the wait long before the 0.3 s sleep ends, so no exit code is known.
  EXPECT_FALSE(running.exitCode);
  EXPECT_TRUE(test_support::WaitUntil([] { return !HasChildren(); }, std::chrono::seconds(20)));

  // A stop request ends the wait at once. The child runs on (it says its pid) and is ended here:
  // nothing the test started outlives it, holding its output open.
  TempAppData app_data;
  const std::filesystem::path pid_file = TempAppData::Root() / "sleeper.pid";
  std::stop_source stop;
  // The stop is requested before Run starts, so Run must return without waiting out its 60 s
  // limit.
  stop.request_stop();
  const auto start = std::chrono::steady_clock::now();
  // The script writes its pid under a second name and then renames it, so a reader never sees a
  // half-written number; exec keeps that pid for sleep, and $0 is the pid file path passed after
  // the script.
  EXPECT_FALSE(spawner
                   .Run({"sh", "-c", R"(echo $$ >"$0.new" && mv "$0.new" "$0" && exec sleep 30)", pid_file.string()},
                        milliseconds(60'000), stop.get_token())
                   .exitCode);
  // A time well under the 60 s limit shows that the stop, not the timeout, ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  pid_t sleeper = 0;
  // atol gives 0 while the file is missing or empty, so the wait goes on until a real pid is read.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return (sleeper = static_cast<pid_t>(std::atol(test_support::ReadFileText(pid_file).c_str()))) > 0; },
      std::chrono::seconds(20)));
  ASSERT_EQ(kill(sleeper, SIGKILL), 0);
  // Once killed, the sleeper is collected with no further Run call.
  EXPECT_TRUE(test_support::WaitUntil([] { return !HasChildren(); }, std::chrono::seconds(20)));
}

// A spawner whose programs run until released or until the caller stops waiting.
class HeldSpawner : public platform::ProcessSpawner {
 public:
  // Records the call, then waits for Release, the limit or a stop request. A released run reports
  // exit 3, which the helpers log as code 31; any other end reports no exit code, which counts as
  // still running.
  platform::SpawnResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    calls.push_back(argv);
    // This wait_for overload also wakes when the stop token is triggered, and it returns the
    // predicate's value at that moment.
    const bool released = changed_.wait_for(lock, stop, limit, [this] { return released_; });
    return platform::SpawnResult{0, released ? std::optional<int>(3) : std::nullopt};
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Locked because the worker thread adds calls while the test reads the count.
  size_t Calls() {
    std::lock_guard lock(mutex_);
    return calls.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool released_ = false;
  std::vector<std::vector<std::string>> calls;
};

TEST(ShellWorker, OpensOffTheCallersThreadAndLogsTheOutcome) {
  TempAppData app_data;
  HeldSpawner spawner;
  {
    ShellWorker worker(spawner);
    // true here means the address was queued; the opening itself happens on the worker's thread.
    EXPECT_TRUE(worker.OpenUrl("https://example.invalid/held"));  // returns while the opener runs
    EXPECT_TRUE(test_support::WaitUntil([&] { return spawner.Calls() == 1; }));
    // The run is still held, so the worker does not become idle within 50 ms.
    EXPECT_FALSE(worker.WaitIdle(std::chrono::milliseconds(50)));
    spawner.Release();
    EXPECT_TRUE(worker.WaitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(CountInLog("Failed to open URL: https://example.invalid/held, Error 31: "), 1);
  }
  // Destroying the worker ends a wait under way and drops what is queued.
  HeldSpawner forever;
  {
    ShellWorker worker(forever);
    // Traced: kMaxPending addresses are queued and the worker takes one into the held run, leaving
    // kMaxPending - 1 queued; one more fills the queue again, and the next is refused.
    for (size_t i = 0; i < ShellWorker::kMaxPending; ++i) EXPECT_TRUE(worker.OpenUrl("https://example.invalid/q"));
    EXPECT_TRUE(test_support::WaitUntil([&] { return forever.Calls() == 1; }));
    EXPECT_TRUE(worker.OpenUrl("https://example.invalid/q"));  // the queue has room for one more
    EXPECT_FALSE(worker.OpenUrl("https://example.invalid/q"));
  }
  // Only the run already under way reached the spawner; the queued addresses were dropped.
  EXPECT_EQ(forever.Calls(), 1u);
}

}  // namespace
}  // namespace vantrel::gui
