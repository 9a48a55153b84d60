// The instance lock beside the settings ("app_instance.lock"): the one working copy of the program
// holds it from the moment it starts working until its process ends, past its last write of the
// settings and to the sensor. A copy that finds it held waits and tries again; one that cannot use
// the path (another user's file it may not open, say) does not work either, and says why. A
// folder, a link or another non-file there is set aside as "<name>.damaged.<n>" (never followed)
// and a new lock file made.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vantrel/platform/file_lock.h"

namespace vantrel::client_thread {

// How many set-aside entries of the lock's path are kept.
inline constexpr size_t kKeptDamagedLocks = 5;

struct InstanceLockState {
  enum Kind { kTaken, kHeldByAnother, kUnusable };
  Kind kind = kTaken;
  pid_t holder = 0;     // kHeldByAnother: the other copy's process, 0 when the system does not show it
  std::string problem;  // kUnusable: what is wrong with the path and how to mend it
};

class InstanceLock {
 public:
  // `take`: test seam for LockFileSettingAside (no wait, the set-aside entries logged).
  using Taker = std::function<platform::LockTaking(const std::filesystem::path&)>;
  explicit InstanceLock(std::filesystem::path path, Taker take = {});
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock when it can; once taken it stays taken until this object goes. One thread at
  // a time.
  InstanceLockState Try();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  Taker take_;
  std::unique_ptr<platform::FileLock> lock_;
  std::string logged_problem_;  // the last problem logged, so a lasting one is logged once
};

}  // namespace vantrel::client_thread
