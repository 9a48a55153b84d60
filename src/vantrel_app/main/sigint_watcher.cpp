/*
 * Turns Ctrl-C into a cleared run flag without a signal handler. BlockSigint keeps SIGINT pending,
 * and Start opens a signalfd for it plus an eventfd and runs Run on its own thread, polling both.
 * A SIGINT read is logged and stores false in the shared flag. Stop's eventfd write ends Run, and
 * Stop joins the thread before closing both descriptors.
 */
#include "sigint_watcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "vantrel/common/logger.h"

namespace vantrel::app {
namespace {

sigset_t SigintSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

// pthread_sigmask changes only the calling thread's mask; threads started afterwards inherit it.
void BlockSigint() {
  const sigset_t set = SigintSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SigintWatcher::~SigintWatcher() { Stop(); }

bool SigintWatcher::Start(std::atomic<bool>* running) {
  running_ = running;
  const sigset_t set = SigintSet();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd_ < 0 || stopFd_ < 0) {
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SigintWatcher::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Makes the eventfd counter nonzero, so poll in Run reports the stop descriptor readable.
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
  signalFd_ = -1;
  stopFd_ = -1;
}

void SigintWatcher::Run() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over a signal pending in the same wake-up.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && info.ssi_signo == SIGINT &&
        running_ != nullptr) {
      GetLogger()->info("\nCaught Ctrl-C (SIGINT). Shutting down...");
      running_->exchange(false);
    }
  }
}

}  // namespace vantrel::app
