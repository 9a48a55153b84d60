// The machine-wide lock that orders test programs binding the fixed channel ports, whichever
// build folder, checkout or user they run from.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

namespace vantrel::test_support {

class PortLock {
 public:
  PortLock() = default;
  ~PortLock();  // releases the lock
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Takes the lock on `path`. The file is created readable by every user and opened read-only
  // (flock needs no more), so any user can take a lock file another one created. While another
  // process holds it, says so once on `notes`, naming the file, and waits at most `limit`.
  // Empty once held; else an error naming the file and, after a wait, the holder's pid.
  std::string Take(const std::filesystem::path& path, std::chrono::milliseconds limit, std::ostream& notes);

 private:
  int fd_ = -1;
};

// The pid of the process holding a flock on the file open as `fd`, per /proc/locks; 0 when none
// is listed.
long FlockHolder(int fd);

}  // namespace vantrel::test_support
