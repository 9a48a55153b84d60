// Threads the kit cannot park: one that blocks every signal (ZeroMQ's own threads do) or sleeps
// uninterruptibly does not stop a hook while it provably stays out of the patched bytes, and
// holds no parked thread past the parking bound; one that runs, or sleeps inside the bytes,
// gets no jump.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "fixtures/hook_targets/hook_targets.h"
#include "test_support/parking_probes.h"
#include "test_support/signal_blocking_thread.h"
#include "unit/hook_kit/kit_test_support.h"
#include "vantrel/platform/hook_kit.h"

namespace hk = vantrel::hook_kit;
using hk::Status;
using namespace hook_kit_test;
using vantrel::test_support::HoldMeter;
using vantrel::test_support::SignalBlockingThread;
using vantrel::test_support::UninterruptibleSleeper;

namespace {

using Clock = std::chrono::steady_clock;

void BlockSignals(bool block, bool all) {
  sigset_t set;
  sigfillset(&set);
  if (!all) sigdelset(&set, SIGUSR1);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// A ZeroMQ context with a socket: its I/O and reaper threads block every signal.
class ZmqThreads {
 public:
  ZmqThreads() : socket_(context_, zmq::socket_type::pub) { socket_.bind("inproc://hook-kit-test"); }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
};

// Whether a thread of this process blocks every ordinary signal.
bool SomeThreadBlocksEverything() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const long tid = std::strtol(task.path().filename().c_str(), nullptr, 10);
    if (tid != Tid() && BlocksEverything(tid)) return true;
  }
  return false;
}

using Stragglers = KitFixture;

TEST_F(Stragglers, AThreadBlockingEverySignalDoesNotStopAHook) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>()> start;
  };
  const Case cases[] = {
      {"a ZeroMQ context", [] { return std::make_shared<ZmqThreads>(); }},
      {"a thread blocking every signal, asleep",
       [] { return std::make_shared<SignalBlockingThread>(SignalBlockingThread::Mode::kSleeps); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<void> threads = c.start();
    ASSERT_TRUE(WaitFor(SomeThreadBlocksEverything)) << "no thread blocks the park signal";
    Create(&hook_targets::O2::AddOne);
    ASSERT_EQ(hk::EnableHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
    EXPECT_EQ(Call(&hook_targets::O2::AddOne, 1), 1002);
    EXPECT_EQ(hk::DisableHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
    EXPECT_EQ(Call(&hook_targets::O2::AddOne, 1), 2);
    EXPECT_EQ(hk::RemoveHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
  }
}

void Nothing(int) {}

TEST_F(Stragglers, AnUnparkableThreadAsleepInsideTheBytesGetsNoJump) {
  // It blocks the park signal and waits in pause() at entry+1, so it would resume at entry+3,
  // inside the jump. SIGUSR1 (not blocked) wakes it.
  struct sigaction sa {};
  sa.sa_handler = &Nothing;
  struct sigaction old {};
  sigaction(SIGUSR1, &sa, &old);
  Create(&hk_syscall_entry);
  std::atomic<long> tid{0};
  std::atomic<int64_t> result{1};
  std::thread waiter([&] {
    BlockSignals(true, false);
    tid = Tid();
    result = Call(&hk_syscall_entry, SYS_pause);
  });
  ASSERT_TRUE(WaitFor([&] { return tid.load() != 0 && ThreadState(tid.load()) == 'S'; }));
  const std::vector<uint8_t> before = EntryBytes(&hk_syscall_entry);
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_syscall_entry)), Status::kThreadInPatch);
  EXPECT_EQ(EntryBytes(&hk_syscall_entry), before);
  WaitFor([&] {
    if (result.load() == 1) pthread_kill(waiter.native_handle(), SIGUSR1);
    return result.load() != 1;
  });
  waiter.join();
  EXPECT_EQ(result.load(), -EINTR);
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_syscall_entry)), Status::kOk) << "once it has gone";
  EXPECT_EQ(Call(&hk_syscall_entry, SYS_getpid), getpid() + 1000);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
  sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(Stragglers, AThreadInUninterruptibleSleepHoldsNobodyPastTheBound) {
  // Its child waits at most five seconds: a kit waiting for the sleeper would hold every parked
  // thread that long.
  UninterruptibleSleeper sleeper(5000);
  ASSERT_TRUE(WaitFor([&] { return sleeper.Tid() != 0 && ThreadState(sleeper.Tid()) == 'D'; }));
  HoldMeter meter;
  ASSERT_TRUE(WaitFor([&] { return meter.Wakeups() > 0; }));
  Create(&hook_targets::O2::AddOne);
  meter.Reset();
  const Status status = hk::EnableHook(Ptr(&hook_targets::O2::AddOne));
  // The gap that holds the parking ends at the meter's first wake-up after its release.
  const long wakeups_after = meter.Wakeups();
  const bool woke = WaitFor([&] { return meter.Wakeups() > wakeups_after; });
  const auto held = meter.Longest();
  const bool sleeper_still_waited = sleeper.Waiting();
  sleeper.Release();

  EXPECT_EQ(status, Status::kOk);
  EXPECT_TRUE(sleeper_still_waited) << "the kit waited for the sleeping thread";
  ASSERT_TRUE(woke) << "the meter never ran after the enable";
  // The bound is kParkBoundMs; the margin is for a busy machine, far below a wait for the sleeper.
  EXPECT_LT(held, std::chrono::seconds(2)) << "a thread was held parked for " << held.count() << " us";
  std::cout << "longest hold with a thread in uninterruptible sleep: " << held.count() << " us (bound "
            << hk::kParkBoundMs << " ms)\n";
  EXPECT_EQ(Call(&hook_targets::O2::AddOne, 1), 1002);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
}

}  // namespace
