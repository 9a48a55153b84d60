// Threads that show what the hook kit's parking does to a process: one that measures how long it
// was held, one kept in uninterruptible sleep (the parent of a vfork-style child with a memory of
// its own), which no signal reaches until the child ends, and one that keeps a core busy.
#pragma once

#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace vantrel::test_support {

// Naps 1 ms at a time and notes its longest gap between two wake-ups: how long it was held
// parked, at most. It also keeps its last few wake-up times, so the gap around a given moment
// (the end of a parking) can be split into the part before it and the part after.
class HoldMeter {
 public:
  using Clock = std::chrono::steady_clock;

  HoldMeter() : thread_([this] {
    auto last = Clock::now();
    Note(last);
    while (!stop_.load()) {
      timespec nap{0, 1'000'000};
      nanosleep(&nap, nullptr);
      const auto now = Clock::now();
      const long long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
      if (gap > longest_us_.load()) longest_us_ = gap;
      last = now;
      Note(now);
    }
  }) {}
  ~HoldMeter() {
    stop_ = true;
    thread_.join();
  }
  HoldMeter(const HoldMeter&) = delete;
  HoldMeter& operator=(const HoldMeter&) = delete;

  void Reset() { longest_us_ = 0; }
  std::chrono::microseconds Longest() const { return std::chrono::microseconds(longest_us_.load()); }
  // How many gaps it has measured so far.
  long Wakeups() const { return wakeups_.load() - 1; }

  // The gap around `moment`, split: from the wake-up before it to `moment`, and from `moment` to
  // the next wake-up. False until the meter has woken after `moment` (or when that was too many
  // wake-ups ago).
  bool GapAround(Clock::time_point moment, std::chrono::microseconds* before, std::chrono::microseconds* after) const {
    const long count = wakeups_.load();
    const long long at = moment.time_since_epoch().count();
    for (long i = std::max(1L, count - kKept + 1); i < count; ++i) {
      const long long previous = wakes_[(i - 1) % kKept].load(), next = wakes_[i % kKept].load();
      if (previous <= at && at < next) {
        *before = std::chrono::duration_cast<std::chrono::microseconds>(Clock::duration(at - previous));
        *after = std::chrono::duration_cast<std::chrono::microseconds>(Clock::duration(next - at));
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr long kKept = 64;

  void Note(Clock::time_point now) {
    const long i = wakeups_.load();
    wakes_[i % kKept] = now.time_since_epoch().count();
    wakeups_ = i + 1;
  }

  std::atomic<bool> stop_{false};
  std::atomic<long long> longest_us_{0};
  std::atomic<long> wakeups_{0};
  std::atomic<long long> wakes_[kKept] = {};
  std::thread thread_;
};

// A thread whose child (clone with CLONE_VFORK, a copy of the memory) waits for Release or
// `limit_ms`: meanwhile the thread sleeps uninterruptibly. The child shares no memory with the
// process, so it never runs code the kit patches. The clone is a raw system call (the child goes
// on in its copy of the thread's stack, making only system calls), so a sanitizer's clone
// wrapper, which locks its own bookkeeping until the call returns, stays out of it.
class UninterruptibleSleeper {
 public:
  explicit UninterruptibleSleeper(int limit_ms) {
    if (pipe(fds_) != 0) return;
    thread_ = std::thread([this, limit_ms] {
      tid_ = static_cast<long>(syscall(SYS_gettid));
      pollfd wait{fds_[0], POLLIN, 0};
      const long pid = syscall(SYS_clone, CLONE_VFORK | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
      if (pid == 0) {
        syscall(SYS_poll, &wait, 1, limit_ms);
        syscall(SYS_exit, 0);
      }
      waiting_ = false;  // the child has ended
      if (pid > 0) waitpid(static_cast<pid_t>(pid), nullptr, 0);
    });
  }
  ~UninterruptibleSleeper() {
    Release();
    if (thread_.joinable()) thread_.join();
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  UninterruptibleSleeper(const UninterruptibleSleeper&) = delete;
  UninterruptibleSleeper& operator=(const UninterruptibleSleeper&) = delete;

  long Tid() const { return tid_.load(); }
  // The child has not ended yet: the thread still sleeps in the clone call.
  bool Waiting() const { return waiting_.load(); }
  void Release() {
    const char ch = 1;
    if (fds_[1] >= 0 && waiting_.load() && write(fds_[1], &ch, 1) != 1) {
      // The child ends at its limit all the same.
    }
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<long> tid_{0};
  std::atomic<bool> waiting_{true};
  std::thread thread_;
};

// Keeps a core busy with a thread the kit can park, so parking races the scheduler.
class BusyThread {
 public:
  BusyThread() : thread_([this] {
    while (!stop_.load(std::memory_order_relaxed)) {
    }
  }) {}
  ~BusyThread() {
    stop_ = true;
    thread_.join();
  }
  BusyThread(const BusyThread&) = delete;
  BusyThread& operator=(const BusyThread&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vantrel::test_support
