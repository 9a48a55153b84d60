// An exclusive lock shared by processes through a lock file: two holders never hold it at once,
// whether they are two programs or two opens in one program. Released when the holder goes, also
// when its process ends without releasing it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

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
// folder, EINVAL (or the open's error) for anything else there. A file this user may read but
// not write (another user's) is locked through a read-only open.
HeldLock LockFile(const std::filesystem::path& path, std::chrono::milliseconds wait);

// The process holding the lock of `path` as the system shows it (/proc/locks); 0 when none is
// shown or the path is no file.
pid_t LockHolder(const std::filesystem::path& path);

// What lies at `path` when it is there but is no regular file ("a folder", "a link" (dangling or
// not), "no regular file"); empty for a regular file or nothing.
std::string NonFileAt(const std::filesystem::path& path);

// "<name>.damaged.<n>" beside `path`, numbered after the highest there ("<name>.damaged", an
// earlier program's, counts as 0).
std::filesystem::path NextSetAsidePath(const std::filesystem::path& path);

// Removes all but the newest `keep` set-aside entries of `path`.
void PruneSetAside(const std::filesystem::path& path, size_t keep);

// Renames the entry at `path` (never what a link points at) to NextSetAsidePath and prunes to
// `keep`. The new name, or empty with `*error` set.
std::filesystem::path SetAsideEntry(const std::filesystem::path& path, size_t keep, std::error_code* error);

struct LockTaking {
  HeldLock held;
  std::string problem;  // neither taken nor held by another: what is wrong, naming the path
};

// LockFile, but a non-file at `path` is set aside (SetAsideEntry) and the lock taken on a new
// file; `set_aside` (when given) hears what was there and its new name.
LockTaking LockFileSettingAside(
    const std::filesystem::path& path, std::chrono::milliseconds wait, size_t keep,
    const std::function<void(const std::string& what, const std::filesystem::path& aside)>& set_aside = {});

}  // namespace vantrel::platform
