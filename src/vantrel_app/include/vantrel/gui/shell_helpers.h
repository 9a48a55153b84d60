// Opening folders, files and web pages in the user's own applications through the desktop's
// opener (xdg-open), started with an argument vector: never through a shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "vantrel/platform/process_spawner.h"

namespace vantrel::gui {

// Result codes of the shell's open call: 32 and below are failures.
inline constexpr int kShellNoAssociation = 31;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellUnknownFailure = 1;  // not in the table: "Unknown ShellExecute error"

// How long an open waits for the opener's verdict. An opener still running then (a browser it
// started in the foreground) counts as a success.
inline constexpr std::chrono::milliseconds kOpenerWait{10'000};

// The open calls below wait for the opener (up to kOpenerWait, or until `stop`): call them off
// the drawing thread (ShellWorker).

// Opens an existing file or folder. A missing path, an opener that cannot be started or that
// fails logs "Failed to open path: {}, Error {}: {}" at error level and returns false.
bool OpenPath(const std::filesystem::path& path,
              platform::ProcessSpawner& spawner = platform::SystemProcessSpawner(), std::stop_token stop = {});

// Opens an http:// or https:// address in the user's browser. Any other scheme, a control
// character or an over-long text is refused like a failed start: "Failed to open URL: {}, Error
// {}: {}" at error level, false; so is an opener that fails.
bool OpenUrl(const std::string& url, platform::ProcessSpawner& spawner = platform::SystemProcessSpawner(),
             std::stop_token stop = {});

// Shows the folder holding `path` (the desktop's opener cannot select an item in it). Nothing for
// an empty path; a failure is logged as by OpenPath.
void RevealInExplorer(const std::string& path,
                      platform::ProcessSpawner& spawner = platform::SystemProcessSpawner(), std::stop_token stop = {});
// The folder RevealInExplorer opens for `path`.
std::filesystem::path RevealedFolder(const std::string& path);

// The text of a shell result code; "Unknown ShellExecute error" for codes not in the table.
std::string ShellExecuteErrorText(int code);

// The shell result code standing for a failed start of the opener with this errno.
int ShellResultFromErrno(int error);
// The shell result code standing for the opener's (xdg-open's) non-zero exit status: 2 (file
// not found) for 2, 31 (no application) for 3 and 4, else 1.
int ShellResultFromOpenerExit(int exitCode);

// Runs the open calls one at a time on a thread of its own (started with the first request), so
// the caller, the drawing thread, never waits for the opener. At most kMaxPending requests wait;
// more are refused and logged. Destruction ends the running wait and drops what is queued.
class ShellWorker {
 public:
  static constexpr size_t kMaxPending = 8;

  explicit ShellWorker(platform::ProcessSpawner& spawner = platform::SystemProcessSpawner());
  ~ShellWorker();
  ShellWorker(const ShellWorker&) = delete;
  ShellWorker& operator=(const ShellWorker&) = delete;

  // Queue OpenPath, OpenUrl and RevealInExplorer: true when queued (the outcome is logged).
  bool OpenPath(std::filesystem::path path);
  bool OpenUrl(std::string url);
  bool RevealInExplorer(std::string path);
  // Waits up to `limit` until nothing is queued or running; true when so.
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  using Job = std::function<void(platform::ProcessSpawner&, std::stop_token)>;
  bool Post(Job job);
  void Loop(const std::stop_token& stop);

  platform::ProcessSpawner& spawner_;
  std::mutex mutex_;  // guards jobs_, busy_ and the thread's start
  std::condition_variable_any changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vantrel::gui
