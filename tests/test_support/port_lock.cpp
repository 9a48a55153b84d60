/*
 * Takes an exclusive flock on a shared lock file, trying every 50 ms until the lock is held or a
 * time limit passes. It reads the holding process's pid from /proc/locks, so both the waiting note
 * and the give-up error can name that process. Take stores the descriptor in fd_ only on success,
 * and each failure path closes its own descriptor. The destructor closes fd_, which drops the
 * lock.
 */
#include "test_support/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantrel::test_support {

PortLock::~PortLock() {
  if (fd_ >= 0) close(fd_);
}

std::string PortLock::Take(const std::filesystem::path& path, std::chrono::milliseconds limit, std::ostream& notes) {
  // Calling Take again on an object that already holds the lock reports success without opening
  // the file again.
  if (fd_ >= 0) return {};
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open the port lock " + path.string() + ": " + std::strerror(errno);
  struct stat st {};
  // Only the file's owner may change its mode, so a file that another user created is left with
  // the mode it has.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, 0644);  // whatever the umask was
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool noted = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return {};
    }
    // LOCK_NB keeps each try from blocking, so the deadline can be checked between tries. EINTR
    // counts as busy and is tried again.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string error = "cannot lock " + path.string() + ": " + std::strerror(errno);
      close(fd);
      return error;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The holder is looked up before the close, because /proc/locks is matched against the inode
      // of this open file.
      const long holder = FlockHolder(fd);
      close(fd);
      std::ostringstream error;
      error << "gave up waiting for the port lock " << path.string() << " after " << limit.count() << " ms; held by "
            << (holder ? "pid " + std::to_string(holder) : std::string("an unknown process"));
      return error.str();
    }
    // Only the first busy try writes a note, however long the wait lasts.
    if (!noted) {
      const long holder = FlockHolder(fd);
      notes << "Waiting for the port lock " << path.string()
            << (holder ? " (held by pid " + std::to_string(holder) + ")" : std::string()) << std::endl;
      noted = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

long FlockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"; waiters are listed with "->".
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    // Lines that do not parse are skipped, and so are non-flock locks. Waiter lines are skipped
    // too, because their second field is "->" rather than FLOCK.
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
    const size_t colon = file.rfind(':');
    // Only the part after the last colon is compared with this file's inode: "00:2d:5678" gives
    // "5678".
    if (colon == std::string::npos || file.substr(colon + 1) != std::to_string(st.st_ino)) continue;
    return std::strtol(pid.c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace vantrel::test_support
