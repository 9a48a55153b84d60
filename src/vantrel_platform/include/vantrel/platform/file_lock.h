// An exclusive lock shared by processes through a lock file: two holders never hold it at once,
// whether they are two programs or two opens in one program. Released when the holder goes, also
// when its process ends without releasing it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace vantrel::platform {

class FileLock {
 public:
  virtual ~FileLock() = default;  // releases the lock
};

struct HeldLock {
  std::unique_ptr<FileLock> lock;  // null when not taken
  int error = 0;                   // the system's error code, ETIMEDOUT when another held it throughout
};

// Takes the lock of `path` (created when missing, a link there never followed), waiting at most
// `wait` while another holder has it. Only a regular file serves: ELOOP for a link, EISDIR for a
// folder, EINVAL (or the open's error) for anything else there.
HeldLock LockFile(const std::filesystem::path& path, std::chrono::milliseconds wait);

}  // namespace vantrel::platform
