/*
 * Turns SIGINT, SIGTERM and SIGHUP into a close request for the user-interface loop, read on a
 * thread of its own rather than in a handler. Start opens a signalfd over the three blocked
 * signals and an eventfd, and Run polls both. Each signal read goes to OnSignal, while Stop's
 * eventfd write ends the loop before Stop joins and closes the descriptors. OnSignal uses the
 * shared running and closeRequest flags to pick between asking for a close, only logging, and
 * ending at once.
 */
#include "signal_watcher.h"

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

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* CaughtText(int signal) {
  switch (signal) {
    case SIGINT: return "\nCaught Ctrl-C (SIGINT). Shutting down...";
    case SIGTERM: return "Caught SIGTERM. Shutting down...";
    default: return "Caught SIGHUP. Shutting down...";
  }
}

// Ends the process as `signal` would have without the watcher.
[[noreturn]] void EndBySignal(int signal) {
  // Flushed first, since the default action of the raised signal ends the process without running
  // destructors.
  GetLogger()->flush();
  ::signal(signal, SIG_DFL);
  // The default disposition is restored and the signal unblocked only for this thread, so raise
  // delivers it here and the process ends with that signal's status.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // Reached only if the raised signal did not end the process; 128 plus the number is the usual
  // status for a signal death, e.g. 143 for SIGTERM.
  _exit(128 + signal);
}

}  // namespace

void BlockEndingSignals() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

SignalWatcher::~SignalWatcher() { Stop(); }

bool SignalWatcher::Start(std::atomic<bool>* running, std::atomic<bool>* closeRequest) {
  running_ = running;
  closeRequest_ = closeRequest;
  const sigset_t set = EndingSignals();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signalFd_ < 0 || stopFd_ < 0) {
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SignalWatcher::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
  signalFd_ = -1;
  stopFd_ = -1;
}

void SignalWatcher::Run() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      OnSignal(static_cast<int>(info.ssi_signo));
    }
  }
}

void SignalWatcher::OnSignal(int signal) {
  if (running_ == nullptr || closeRequest_ == nullptr) return;
  // Either flag shows shutdown: closeRequest set by an earlier signal, or running cleared once the
  // main thread's loop returned.
  const bool shuttingDown = closeRequest_->load() || !running_->load();
  if (!shuttingDown) {
    GetLogger()->info(CaughtText(signal));
    closeRequest_->store(true);
    return;
  }
  // A SIGHUP during shutdown is only logged and never cuts the shutdown short.
  if (signal == SIGHUP) {
    GetLogger()->info("Caught SIGHUP while shutting down.");
    return;
  }
  GetLogger()->warn("Caught {} while shutting down. Ending at once.", signal == SIGINT ? "Ctrl-C (SIGINT)" : "SIGTERM");
  EndBySignal(signal);
}

}  // namespace vantrel::app
