// File locks: flock(2) on a lock file, taken without blocking and tried again until the wait ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "vantrel/platform/file_lock.h"

namespace vantrel::platform {
namespace {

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

HeldLock LockFile(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  // Non-blocking: a pipe there must not hold the open up.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return {nullptr, errno};
  struct stat info {};
  const int stat_error = ::fstat(fd, &info) != 0 ? errno : 0;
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
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return {nullptr, error == EWOULDBLOCK ? ETIMEDOUT : error};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vantrel::platform
