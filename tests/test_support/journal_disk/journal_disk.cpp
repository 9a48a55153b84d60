// fsync wrapped: a journal file's sync fails or waits as the test says.
#include "test_support/journal_disk/journal_disk.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Holds an errno value for journal syncs to fail with; 0 lets them through.
std::atomic<int> g_error{0};
std::atomic<bool> g_hold{false};

bool IsJournalFile(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // readlink does not NUL-terminate, so only the n bytes it returns are used. A failure counts as
  // not a journal file.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  return std::string(target, static_cast<size_t>(n)).find("/.pending_writes.json.") != std::string::npos;
}

}  // namespace

extern "C" int __real_fsync(int fd);

extern "C" int __wrap_fsync(int fd) {
  if (IsJournalFile(fd)) {
    while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (const int error = g_error.load(); error != 0) {
      errno = error;
      return -1;
    }
  }
  return __real_fsync(fd);
}

namespace vantrel::test_support {

void SetJournalSyncError(int error) { g_error.store(error); }
void HoldJournalSync(bool hold) { g_hold.store(hold); }

}  // namespace vantrel::test_support
