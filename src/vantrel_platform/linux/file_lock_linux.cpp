// File locks: flock(2) on a lock file, taken without blocking and tried again until the wait ends;
// its holder from /proc/locks; entries that are no file set aside.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/platform/file_lock.h"

namespace vantrel::platform {
namespace {

// Owns the only descriptor that holds the flock. It cannot be copied, so the descriptor is closed
// exactly once.
class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }  // closing the only descriptor releases the lock
  FlockLock(const FlockLock&) = delete;
  FlockLock& operator=(const FlockLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// Opens and checks the file, then retries a non-blocking exclusive flock every 5 ms until `wait`
// has passed. A zero wait means one attempt. When the lock stays busy, the result is ETIMEDOUT.
HeldLock LockFile(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  // Non-blocking: a pipe there must not hold the open up.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EACCES) {
    // Another user's file this user may only read: flock needs no write access.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) errno = EACCES;  // the folder refused the create
  }
  if (fd < 0) return {nullptr, errno};
  struct stat info {};
  const int stat_error = ::fstat(fd, &info) != 0 ? errno : 0;
  // fstat on the open descriptor checks the very file that will be locked. A FIFO, device or other
  // non-regular file gives EINVAL.
  if (stat_error != 0 || !S_ISREG(info.st_mode)) {
    const int error = stat_error != 0 ? stat_error : EINVAL;
    ::close(fd);
    return {nullptr, error};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {std::make_unique<FlockLock>(fd), 0};
    const int error = errno;
    if (error == EINTR) continue;
    // Errors other than EWOULDBLOCK end the wait at once. A lock still busy at the deadline
    // becomes ETIMEDOUT, which LockFileSettingAside treats as a lock held elsewhere rather than as
    // a damaged path.
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return {nullptr, error == EWOULDBLOCK ? ETIMEDOUT : error};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Matches the path's device and inode against the kernel's lock table. Returns 0 when the path is
// not a regular file or when no FLOCK entry matches.
pid_t LockHolder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  std::ifstream locks("/proc/locks");
  std::string line;
  // Lines as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's starts "1: ->"; at most
  // a few thousand lines are read.
  for (int count = 0; count < 100000 && std::getline(locks, line); ++count) {
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    long pid = 0;
    unsigned int major_number = 0;
    unsigned int minor_number = 0;
    uintmax_t inode = 0;
    // Device numbers appear in hex, so "08:01" gives major 8 and minor 1. The width of 15 leaves
    // room for the terminator in the 16-byte buffers. A waiter line puts "->" where the kind goes,
    // so it never compares equal to FLOCK.
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %ld %x:%x:%" SCNuMAX, kind, mode, access, &pid, &major_number,
                    &minor_number, &inode) != 7) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && inode == info.st_ino &&
        major_number == major(info.st_dev) && minor_number == minor(info.st_dev)) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// symlink_status reports a link as a link rather than as its target. An empty result means there
// is nothing to set aside: a regular file, nothing at all, or a status error.
std::string NonFileAt(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::symlink_status(path, error).type();
  if (error || type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found ||
      type == std::filesystem::file_type::none) {
    return {};
  }
  if (type == std::filesystem::file_type::directory) return "a folder";
  if (type == std::filesystem::file_type::symlink) return "a link";
  return "no regular file";
}

namespace {

// "<name>.damaged" (number 0) and "<name>.damaged.<n>" beside `path`, by number.
std::vector<std::pair<uint64_t, std::filesystem::path>> SetAsideEntries(const std::filesystem::path& path) {
  std::vector<std::pair<uint64_t, std::filesystem::path>> out;
  const std::string prefix = path.filename().string() + ".damaged";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name == prefix) {
      out.emplace_back(0, entry.path());
    } else if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size() + 1, prefix + ".") == 0) {
      const std::string number = name.substr(prefix.size() + 1);
      // Only digit strings shorter than 19 characters are accepted, which keeps stoull within
      // range. For example "state.damaged.7" gives 7, while "state.damaged.x" is skipped.
      if (number.find_first_not_of("0123456789") == std::string::npos && number.size() < 19) {
        out.emplace_back(std::stoull(number), entry.path());
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::filesystem::path NextSetAsidePath(const std::filesystem::path& path) {
  const auto entries = SetAsideEntries(path);
  // Picks one past the highest number. Entries 0 and 3 give ".damaged.4", and no entries give
  // ".damaged.1".
  const uint64_t next = entries.empty() ? 1 : entries.back().first + 1;
  return path.parent_path() / (path.filename().string() + ".damaged." + std::to_string(next));
}

void PruneSetAside(const std::filesystem::path& path, size_t keep) {
  const auto entries = SetAsideEntries(path);
  std::error_code ignored;
  // Entries are sorted ascending, so the lowest numbers go first. With 5 entries and keep 3, the
  // first 2 are removed; with keep 0, all are removed.
  for (size_t i = 0; i + keep < entries.size(); ++i) std::filesystem::remove(entries[i].second, ignored);
}

// Renames first and prunes only after the rename succeeds. The count that pruning keeps includes
// the new entry. On failure the result is an empty path.
std::filesystem::path SetAsideEntry(const std::filesystem::path& path, size_t keep, std::error_code* error) {
  const std::filesystem::path aside = NextSetAsidePath(path);
  std::filesystem::rename(path, aside, *error);
  if (*error) return {};
  PruneSetAside(path, keep);
  return aside;
}

LockTaking LockFileSettingAside(
    const std::filesystem::path& path, std::chrono::milliseconds wait, size_t keep,
    const std::function<void(const std::string& what, const std::filesystem::path& aside)>& set_aside) {
  LockTaking out;
  out.held = LockFile(path, wait);
  // A lock or ETIMEDOUT is returned as it is. Only other failures lead to checking whether
  // something other than a file blocks the path.
  if (out.held.lock || out.held.error == ETIMEDOUT) return out;
  if (const std::string what = NonFileAt(path); !what.empty()) {
    std::error_code error;
    const std::filesystem::path aside = SetAsideEntry(path, keep, &error);
    if (error && error != std::errc::no_such_file_or_directory) {  // gone meanwhile: the path is free
      out.problem = path.string() + " is " + what + " and could not be set aside (" + error.message() + ")";
      return out;
    }
    // The callback fires only when a rename really happened, not when the path had vanished
    // meanwhile.
    if (!error && set_aside) set_aside(what, aside);
  }
  // Once more on the path as it is now: a new file, or one another copy made meanwhile.
  out.held = LockFile(path, wait);
  if (out.held.lock || out.held.error == ETIMEDOUT) return out;
  // Reports the error from the second attempt.
  out.problem = path.string() + ": " + std::strerror(out.held.error);
  return out;
}

}  // namespace vantrel::platform
