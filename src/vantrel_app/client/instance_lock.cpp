/*
 * Takes the single-instance lock file through a replaceable taker and reports whether this process
 * holds it, another process holds it, or it is unusable. The default taker makes one attempt with
 * no wait, sets a damaged lock file aside and logs where it went. Once the lock is held, Try
 * returns the taken state at once on every later call. An unusable lock's problem text is logged
 * only when it differs from the last one logged, so repeated retries do not flood the log.
 */
#include "vantrel/app/instance_lock.h"

#include <cerrno>
#include <chrono>
#include <utility>

#include "vantrel/common/logger.h"

namespace vantrel::client_thread {

InstanceLock::InstanceLock(std::filesystem::path path, Taker take) : path_(std::move(path)), take_(std::move(take)) {
  if (!take_) {
    take_ = [](const std::filesystem::path& at) {
      return platform::LockFileSettingAside(
          at, std::chrono::milliseconds(0), kKeptDamagedLocks,
          [&at](const std::string& what, const std::filesystem::path& aside) {
            GetLogger()->error("{} is {}, not the lock file that keeps a second copy of Vantrel from running; it is "
                               "set aside as {} and a new lock file is made",
                               at.string(), what, aside.string());
          });
    };
  }
}

InstanceLockState InstanceLock::Try() {
  InstanceLockState state;
  if (lock_) return state;
  platform::LockTaking taking = take_(path_);
  if (taking.held.lock) {
    lock_ = std::move(taking.held.lock);
    logged_problem_.clear();
    return state;
  }
  // A timed-out attempt is read as the lock being held elsewhere, and the holding process is
  // looked up for the message.
  if (taking.held.error == ETIMEDOUT) {
    state.kind = InstanceLockState::kHeldByAnother;
    state.holder = platform::LockHolder(path_);
    return state;
  }
  state.kind = InstanceLockState::kUnusable;
  // Permission errors add a hint that the file may belong to another user.
  const bool denied = taking.held.error == EACCES || taking.held.error == EPERM;
  state.problem = taking.problem + ". " +
                  (denied ? "It may belong to another user. " : std::string()) +
                  "Once no copy of Vantrel runs, remove it (rm \"" + path_.string() + "\") or move it away.";
  if (state.problem != logged_problem_) {
    logged_problem_ = state.problem;
    GetLogger()->error("Cannot take the instance lock, so Vantrel does not start yet: {}", state.problem);
  }
  return state;
}

}  // namespace vantrel::client_thread
