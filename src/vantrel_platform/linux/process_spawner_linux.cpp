#include "vantrel/platform/process_spawner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace vantrel::platform {
namespace {

class PosixProcessSpawner final : public ProcessSpawner {
 public:
  int Spawn(const std::vector<std::string>& argv) override {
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

    pid_t pid = 0;
    if (error == 0) error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    std::lock_guard lock(mutex_);
    ReapEndedLocked();
    if (error == 0) children_.push_back(pid);
    return error;
  }

 private:
  // Collects the exit status of children that have ended, so none stays a zombie for long.
  void ReapEndedLocked() {
    std::erase_if(children_, [](pid_t child) {
      int status = 0;
      const pid_t result = waitpid(child, &status, WNOHANG);
      return result == child || (result < 0 && errno == ECHILD);
    });
  }

  std::mutex mutex_;  // guards children_
  std::vector<pid_t> children_;
};

}  // namespace

ProcessSpawner& SystemProcessSpawner() {
  static PosixProcessSpawner spawner;
  return spawner;
}

}  // namespace vantrel::platform
