/*
 * Opens paths and web addresses with xdg-open through a ProcessSpawner and turns the outcome into
 * ShellExecute-style codes, where above 32 means success and 32 or below names a failure. OpenPath
 * and OpenUrl check their input, call RunOpener and log failures with control characters masked.
 * RevealInExplorer opens the folder that holds a path. ShellWorker runs these calls off the
 * caller's thread: Post queues a job under mutex_ and starts one jthread on first use. Loop runs
 * jobs one at a time and sets busy_ meanwhile, so WaitIdle can tell when all work is done.
 */
#include "vantrel/gui/shell_helpers.h"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "vantrel/common/logger.h"

namespace vantrel::gui {
namespace {

constexpr const char* kOpener = "xdg-open";
// Longer addresses are not links the program shows.
constexpr size_t kUrlMaxLength = 8192;

// The cast keeps bytes of 0x80 and up, such as UTF-8 sequences, above the range, so only ASCII
// controls and DEL match.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The text as logged: control characters would forge log lines.
std::string Loggable(std::string_view text) {
  // Each control character becomes '?', so "a\nb" is logged as "a?b" on one line.
  std::string out(text);
  for (char& c : out) {
    if (IsControl(c)) c = '?';
  }
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsWebAddress(std::string_view url) {
  if (url.size() > kUrlMaxLength) return false;
  for (char c : url) {
    // Any space or control character anywhere rejects the address outright.
    if (IsControl(c) || c == ' ') return false;
  }
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsWithNoCase(url, scheme) && url.size() > scheme.size()) return true;
  }
  return false;
}

void LogOpenFailure(std::string_view what, std::string_view target, int code) {
  GetLogger()->error("Failed to open {}: {}, Error {}: {}", what, Loggable(target), code, ShellExecuteErrorText(code));
}

// Shell result code of the opener on `target`: above 32 when it opened it (or still runs when
// the wait ends), else the failed start's or its exit status's code.
int RunOpener(const std::string& target, platform::ProcessSpawner& spawner, std::stop_token stop) {
  // The target is passed as its own argument, not through a shell. The wait is bounded by
  // kOpenerWait and cut short by stop.
  const platform::SpawnResult result = spawner.Run({kOpener, target}, kOpenerWait, std::move(stop));
  if (result.error != 0) return ShellResultFromErrno(result.error);
  // An exit code is present only when the opener finished. A missing one means it still ran when
  // the wait ended, which counts as success, as does exit 0.
  if (result.exitCode && *result.exitCode != 0) return ShellResultFromOpenerExit(*result.exitCode);
  // 33 is the smallest value counted as success.
  return 33;
}

}  // namespace

// Codes not listed, including those the mappings below never produce, fall to the default text.
std::string ShellExecuteErrorText(int code) {
  switch (code) {
    case 0: return "Out of memory or resources";
    case 2: return "File not found";
    case 3: return "Path not found";
    case 5: return "Access denied";
    case 8: return "Out of memory";
    case 26: return "Sharing violation";
    case 27: return "Association incomplete";
    case 28: return "DDE timeout";
    case 29: return "DDE failure";
    case 30: return "DDE busy";
    case 31: return "No application associated with the file type";
    case 32: return "DLL not found";
    default: return "Unknown ShellExecute error";
  }
}

// Exit codes 3 and 4 both give kShellNoAssociation. Exit 1 and any other unlisted code give
// kShellUnknownFailure.
int ShellResultFromOpenerExit(int exitCode) {
  switch (exitCode) {
    case 2: return kShellFileNotFound;  // the file does not exist
    case 3:                             // a required tool is missing
    case 4: return kShellNoAssociation;  // the action failed: nothing could open it
    default: return kShellUnknownFailure;
  }
}

// Unlisted errors give 0, which ShellExecuteErrorText shows as out of memory or resources.
int ShellResultFromErrno(int error) {
  switch (error) {
    case ENOENT: return kShellNoAssociation;  // no opener installed
    case EACCES:
    case EPERM: return 5;
    case ENOMEM: return 8;
    default: return 0;
  }
}

bool OpenPath(const std::filesystem::path& path, platform::ProcessSpawner& spawner, std::stop_token stop) {
  std::error_code error;
  // An absolute path never starts with '-', so the opener cannot take it for an option.
  const std::filesystem::path absolute = path.empty() ? path : std::filesystem::absolute(path, error);
  // This default covers an empty path, a failed absolute() and a path that does not exist. None of
  // these starts the opener.
  int code = kShellFileNotFound;
  if (!absolute.empty() && !error && std::filesystem::exists(absolute, error)) {
    code = RunOpener(absolute.string(), spawner, std::move(stop));
  }
  // The path is logged as given, not in its absolute form.
  if (code <= 32) {
    LogOpenFailure("path", path.string(), code);
    return false;
  }
  return true;
}

bool OpenUrl(const std::string& url, platform::ProcessSpawner& spawner, std::stop_token stop) {
  // A rejected address is logged as having no association, and nothing is started.
  const int code = IsWebAddress(url) ? RunOpener(url, spawner, std::move(stop)) : kShellNoAssociation;
  if (code <= 32) {
    LogOpenFailure("URL", url, code);
    return false;
  }
  return true;
}

void RevealInExplorer(const std::string& path, platform::ProcessSpawner& spawner, std::stop_token stop) {
  // An empty path is ignored without logging.
  if (path.empty()) return;
  OpenPath(RevealedFolder(path), spawner, std::move(stop));
}

std::filesystem::path RevealedFolder(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // On failure the path goes to the opener unchanged rather than its folder. Otherwise "/a/b.txt"
  // gives "/a".
  return error ? std::filesystem::path(path) : absolute.parent_path();
}

ShellWorker::ShellWorker(platform::ProcessSpawner& spawner) : spawner_(spawner) {}

ShellWorker::~ShellWorker() {
  // Stop is requested first, so a Loop waiting on changed_ wakes and a running job sees its token.
  // Only then is the thread joined.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool ShellWorker::OpenPath(std::filesystem::path path) {
  // The path is moved into the job. The free function logs failures itself, and its boolean result
  // is dropped.
  return Post([path = std::move(path)](platform::ProcessSpawner& spawner, std::stop_token stop) {
    gui::OpenPath(path, spawner, std::move(stop));
  });
}

bool ShellWorker::OpenUrl(std::string url) {
  return Post([url = std::move(url)](platform::ProcessSpawner& spawner, std::stop_token stop) {
    gui::OpenUrl(url, spawner, std::move(stop));
  });
}

bool ShellWorker::RevealInExplorer(std::string path) {
  return Post([path = std::move(path)](platform::ProcessSpawner& spawner, std::stop_token stop) {
    gui::RevealInExplorer(path, spawner, std::move(stop));
  });
}

bool ShellWorker::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // True once the queue is empty and no job runs; false if limit passes first.
  return changed_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

bool ShellWorker::Post(Job job) {
  std::lock_guard lock(mutex_);
  // At kMaxPending queued jobs the new one is refused and logged, and the caller gets false.
  if (jobs_.size() >= kMaxPending) {
    GetLogger()->error("Too many open requests waiting, one dropped");
    return false;
  }
  jobs_.push_back(std::move(job));
  // The thread starts on the first Post, under the lock, so two posts cannot start two threads.
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
  // notify_all wakes both Loop and any WaitIdle caller.
  changed_.notify_all();
  return true;
}

void ShellWorker::Loop(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  // Once stop is requested the loop ends even with jobs still queued, so jobs pending at
  // destruction never run.
  while (changed_.wait(lock, stop, [this] { return !jobs_.empty(); }) && !stop.stop_requested()) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // The lock is released while the job runs, so Post and WaitIdle are not held up by a slow
    // opener.
    lock.unlock();
    try {
      job(spawner_, stop);
    } catch (const std::exception& error) {
      GetLogger()->error("Open request failed: {}", error.what());
    }
    lock.lock();
    // Cleared and announced under the lock, so WaitIdle sees the queue and busy_ change together.
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace vantrel::gui
