// A thread that blocks every signal until destroyed, as some libraries' helper threads do: the
// hook kit cannot park it. It either keeps running (the kit cannot know where it is), sleeps
// in a futex wait (the kit can show it stays out of the bytes it patches), or naps 1 ms at a
// time (the kit must judge it, asleep or not, in every round).
#pragma once

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace vantrel::test_support {

class SignalBlockingThread {
 public:
  enum class Mode { kRuns, kSleeps, kNaps };

  explicit SignalBlockingThread(Mode mode) : thread_([this, mode] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    blocked_ = true;
    if (mode == Mode::kRuns) {
      while (!stop_.load(std::memory_order_relaxed)) {
      }
      return;
    }
    if (mode == Mode::kNaps) {
      while (!stop_.load()) {
        timespec nap{0, 1'000'000};
        nanosleep(&nap, nullptr);
      }
      return;
    }
    while (!stop_.load()) syscall(SYS_futex, &stop_, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }) {
    while (!blocked_.load()) std::this_thread::yield();
  }
  ~SignalBlockingThread() { Stop(); }
  SignalBlockingThread(const SignalBlockingThread&) = delete;
  SignalBlockingThread& operator=(const SignalBlockingThread&) = delete;

  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = 1;
    syscall(SYS_futex, &stop_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    thread_.join();
  }

 private:
  std::atomic<bool> blocked_{false};
  std::atomic<int> stop_{0};
  std::thread thread_;
};

}  // namespace vantrel::test_support
