/*
 * Runs a child process and waits for it up to a time limit or until a stop is requested, while one
 * background reaper thread collects exit statuses. Run starts the child under mutex_, records it
 * in children_ with a pidfd when the kernel grants one, starts the reaper on first use, wakes it
 * and waits on ended_. Each pass the reaper polls the eventfd and the pidfds, calls waitpid
 * without blocking on every unfinished child, stores exit codes and notifies. A child whose Run
 * stopped waiting is marked abandoned and dropped once reaped; the process shares a single spawner
 * through SystemProcessSpawner.
 */
#include "vantrel/platform/process_spawner.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace vantrel::platform {
namespace {

// A pass of the reaper also looks at children it has no pidfd for at this pace.
constexpr int kReaperPollMs = 100;

// Returns 0 or an errno value. The child gets an empty signal mask, every signal at its default
// action, its own session, and no descriptors from 3 up; the program is looked up on PATH and
// inherits the current environment.
int StartChild(const std::vector<std::string>& argv, pid_t* pid) {
  if (argv.empty() || argv[0].empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int error = posix_spawnattr_init(&attr); error != 0) return error;
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
    posix_spawnattr_destroy(&attr);
    return error;
  }
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigfillset(&defaults);
  int error = posix_spawnattr_setsigmask(&attr, &empty_mask);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (error == 0) {
    error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0) error = posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return error;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal death reads as 128 plus the signal number, so SIGKILL (9) gives 137; any other status
  // gives 128.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

class PosixProcessSpawner final : public ProcessSpawner {
 public:
  // Stops and joins the reaper before closing its eventfd; children still running are not
  // signalled, only their pidfds closed.
  ~PosixProcessSpawner() override {
    reaper_.request_stop();
    Wake();
    if (reaper_.joinable()) reaper_.join();
    if (wake_ >= 0) ::close(wake_);
    for (auto& [pid, child] : children_) {
      if (child.pidfd >= 0) ::close(child.pidfd);
    }
  }

  SpawnResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  std::stop_token stop) override {
    pid_t pid = 0;
    // The child is started and recorded with its pidfd under one lock, so the reaper never sees
    // the entry without its pidfd.
    std::unique_lock lock(mutex_);
    const int error = StartChild(argv, &pid);
    if (error != 0) return SpawnResult{error, std::nullopt};
    Child& child = children_[pid];
    // Where pidfd_open fails the child is still reaped, only found by the reaper's short polling
    // pace.
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1: looked at by polling
    StartReaperLocked();
    Wake();
    // Returns when the exit code is set, the stop token fires or the limit passes; an empty
    // exitCode with error 0 means the child is still running.
    ended_.wait_for(lock, stop, limit, [&] { return child.exitCode.has_value(); });
    SpawnResult result{0, child.exitCode};
    if (child.exitCode) {
      children_.erase(pid);
    } else {
      // The entry stays so the reaper still collects the child's status and does not leave a
      // zombie.
      child.abandoned = true;  // the reaper drops it once it ends
    }
    return result;
  }

 private:
  struct Child {
    int pidfd = -1;
    std::optional<int> exitCode;
    bool abandoned = false;
  };

  // Caller holds mutex_. If eventfd fails wake_ stays -1, Wake does nothing, and the reaper relies
  // on its poll timeouts alone.
  void StartReaperLocked() {
    if (reaper_.joinable()) return;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    reaper_ = std::jthread([this](std::stop_token stop) { ReaperLoop(stop); });
  }

  void Wake() {
    if (wake_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

  void ReaperLoop(const std::stop_token& stop) {
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
      // The poll list is rebuilt every pass under the lock, because Run can add children between
      // passes.
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      bool unwatched = false;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [pid, child] : children_) {
          if (child.exitCode) continue;
          if (child.pidfd >= 0) {
            fds.push_back(pollfd{child.pidfd, POLLIN, 0});
          } else {
            unwatched = true;
          }
        }
      }
      // Bounded in any case: a child without a pidfd is looked at every pass.
      ::poll(fds.data(), fds.size(), unwatched ? kReaperPollMs : 10 * kReaperPollMs);
      uint64_t drained = 0;
      // Resets the eventfd counter so the next pass blocks again; with nothing pending the
      // non-blocking read just fails.
      [[maybe_unused]] const ssize_t got = ::read(wake_, &drained, sizeof drained);
      ReapEnded();
    }
  }

  void ReapEnded() {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (auto it = children_.begin(); it != children_.end();) {
      Child& child = it->second;
      if (!child.exitCode) {
        int status = 0;
        const pid_t result = ::waitpid(it->first, &status, WNOHANG);
        if (result == it->first) {
          child.exitCode = ExitCodeOf(status);
        } else if (result < 0 && errno == ECHILD) {
          child.exitCode = 128;  // collected elsewhere: its status is gone
        }
        if (child.exitCode) {
          any = true;
          if (child.pidfd >= 0) ::close(child.pidfd);
          child.pidfd = -1;
        }
      }
      // A finished child not abandoned stays for its Run, which erases it after reading the code.
      if (child.exitCode && child.abandoned) {
        it = children_.erase(it);
      } else {
        ++it;
      }
    }
    // notify_all because several Run calls may wait at once, each checking its own child.
    if (any) ended_.notify_all();
  }

  std::mutex mutex_;  // guards children_ and the reaper's start
  std::condition_variable_any ended_;
  std::map<pid_t, Child> children_;
  int wake_ = -1;
  std::jthread reaper_;
};

}  // namespace

// One spawner for the whole process, built on first call.
ProcessSpawner& SystemProcessSpawner() {
  static PosixProcessSpawner spawner;
  return spawner;
}

}  // namespace vantrel::platform
