// Threads that reach the park handler late, held there by the kit's stop hook at the point that
// matters, as a debugger would hold them: one held between reading a round and taking its slot
// until the next round began takes no slot in it, and one that parks after the parked threads
// were moved is moved up its whole stack.
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "fixtures/hook_targets/hook_targets.h"
#include "thread_parker.h"
#include "unit/hook_kit/kit_test_support.h"
#include "vantrel/platform/hook_kit.h"

namespace hk = vantrel::hook_kit;
using hk::Status;
using vantrel::hook_kit::detail::SetStopHook;
using vantrel::hook_kit::detail::StopPoint;
using namespace hook_kit_test;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Async-signal-safe pieces for the stop hook: futex waits on a flag (WaitUntilSet, Set) and raw
// reads of thread files.

// Whether thread `tid` sleeps in pause() resuming at `pc`.
bool PausesAt(long tid, uintptr_t pc) {
  char line[256];
  if (!ReadTaskFile(tid, "syscall", line, sizeof line)) return false;
  char* end = nullptr;
  if (std::strtol(line, &end, 10) != SYS_pause || end == line) return false;
  const char* last = std::strrchr(line, ' ');
  return last && std::strtoull(last + 1, nullptr, 16) == pc;
}

void BlockAllBut(int sig) {
  sigset_t set;
  sigfillset(&set);
  sigdelset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Nothing(int) {}

class LateParking : public KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    struct sigaction sa {};
    sa.sa_handler = &Nothing;
    sigaction(SIGUSR1, &sa, &old_usr1_);
  }
  void TearDown() override {
    SetStopHook(nullptr);
    sigaction(SIGUSR1, &old_usr1_, nullptr);
    KitFixture::TearDown();
  }

 private:
  struct sigaction old_usr1_ {};
};

// A thread held between reading round A and taking its slot, released by a thread of round B.
struct HeldAcrossRounds {
  std::atomic<long> held{0};      // its thread id
  std::atomic<int> holding{0};
  std::atomic<int> release{0};
  std::atomic<long> releaser{0};  // a thread whose next stop at kRoundRead releases it...
  uintptr_t then_waits_at = 0;    // ...and waits until it pauses here
} g_across;

void HoldAcrossRounds(StopPoint point) {
  if (point != StopPoint::kRoundRead) return;
  const long self = Tid();
  if (self == g_across.held.load() && !g_across.holding.load()) {
    Set(g_across.holding);
    WaitUntilSet(g_across.release);
  } else if (self == g_across.releaser.load()) {
    g_across.releaser = 0;
    Set(g_across.release);
    for (int i = 0; i < 10000 && !PausesAt(g_across.held.load(), g_across.then_waits_at); ++i) {
      timespec step{0, 1'000'000};
      nanosleep(&step, nullptr);
    }
  }
}

TEST_F(LateParking, AThreadHeldPastItsRoundTakesNoSlotInTheNext) {
  // Round A: the thread is held in the park handler right after reading the round, and A goes on
  // without it. Round B: another thread's handler lets it go; it must not count as parked in B.
  // It goes back, then waits in pause() at entry+3 blocking the park signal: B must see it there.
  const auto entry = reinterpret_cast<uintptr_t>(&hk_syscall_entry);
  std::atomic<int> pause_now{0};
  std::atomic<int64_t> result{1};
  std::thread held([&] {
    g_across.held = Tid();
    while (!pause_now.load()) {
      timespec nap{0, 1'000'000};
      nanosleep(&nap, nullptr);
    }
    BlockAllBut(SIGUSR1);
    result = Call(&hk_syscall_entry, SYS_pause);
  });
  std::atomic<long> releaser_tid{0};
  std::atomic<bool> stop{false};
  std::thread releaser([&] {
    releaser_tid = Tid();
    while (!stop.load()) {
      timespec nap{0, 1'000'000};
      nanosleep(&nap, nullptr);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return g_across.held.load() != 0 && releaser_tid.load() != 0; }));
  SetStopHook(&HoldAcrossRounds);

  Create(&hook_targets::O2::AddOne);
  EXPECT_EQ(hk::EnableHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
  ASSERT_TRUE(g_across.holding.load()) << "the thread was never held in round A";

  void* original = nullptr;
  ASSERT_EQ(hk::CreateHook(Ptr(&hk_syscall_entry), Ptr(&Detour), &original), Status::kOk);
  const std::vector<uint8_t> before = EntryBytes(&hk_syscall_entry);
  g_across.then_waits_at = entry + 3;
  g_across.releaser = releaser_tid.load();
  pause_now = 1;
  const Status status = hk::EnableHook(Ptr(&hk_syscall_entry));
  SetStopHook(nullptr);
  EXPECT_EQ(g_across.releaser.load(), 0) << "round B never stopped the releasing thread";
  EXPECT_EQ(status, Status::kThreadInPatch);
  EXPECT_EQ(EntryBytes(&hk_syscall_entry), before);
  if (status == Status::kOk) {
    EXPECT_EQ(hk::DisableHook(Ptr(&hk_syscall_entry)), Status::kOk);  // before it wakes
  }

  WaitFor([&] {
    if (result.load() == 1) pthread_kill(held.native_handle(), SIGUSR1);
    return result.load() != 1;
  });
  held.join();
  stop = true;
  releaser.join();
  EXPECT_EQ(result.load(), -EINTR);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
}

// A thread held before parking until the kit has moved the parked threads and turns to the
// stragglers; then it parks.
struct ParksLate {
  std::atomic<long> thread{0};
  std::atomic<int> holding{0};
  std::atomic<int> release{0};
  std::atomic<int> parked{0};
} g_late;

void ParkLate(StopPoint point) {
  const long self = Tid();
  if (point == StopPoint::kRoundRead && self == g_late.thread.load() && !g_late.holding.load()) {
    Set(g_late.holding);
    WaitUntilSet(g_late.release);
  } else if (point == StopPoint::kParked && self == g_late.thread.load()) {
    Set(g_late.parked);
  } else if (point == StopPoint::kStragglersJudged && g_late.holding.load() && !g_late.release.load()) {
    Set(g_late.release);
    WaitUntilSet(g_late.parked);
  }
}

std::atomic<int> g_in_handler{0};
std::atomic<int> g_leave_handler{0};
std::atomic<ucontext_t*> g_handler_context{nullptr};

void WaitingHandler(int, siginfo_t*, void* context) {
  g_handler_context = static_cast<ucontext_t*>(context);
  Set(g_in_handler);
  WaitUntilSet(g_leave_handler);
}

TEST_F(LateParking, AThreadParkingLateIsMovedUpItsWholeStack) {
  // The thread waits in pause() at entry+1; a handler interrupts it there (its frame holds
  // entry+3, inside the jump) and sleeps, letting the park signal in. The thread parks only once
  // the kit turns to the stragglers: the handler's frame must be moved too.
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer runs a handler later, away from the point it interrupted";
  struct sigaction sa {};
  sa.sa_sigaction = &WaitingHandler;
  sa.sa_flags = SA_SIGINFO;
  struct sigaction old {};
  sigaction(SIGUSR2, &sa, &old);
  const auto entry = reinterpret_cast<uintptr_t>(&hk_syscall_entry);
  std::atomic<int64_t> result{1};
  std::thread late([&] {
    g_late.thread = Tid();
    result = Call(&hk_syscall_entry, SYS_pause);
  });
  ASSERT_TRUE(WaitFor([&] { return g_late.thread.load() != 0 && PausesAt(g_late.thread.load(), entry + 3); }));
  pthread_kill(late.native_handle(), SIGUSR2);
  ASSERT_TRUE(WaitFor([] { return g_in_handler.load() != 0; }));
  SetStopHook(&ParkLate);

  Create(&hk_syscall_entry);
  const Status status = hk::EnableHook(Ptr(&hk_syscall_entry));
  SetStopHook(nullptr);
  EXPECT_TRUE(g_late.parked.load()) << "the thread never parked";
  EXPECT_EQ(status, Status::kOk);
  const auto returns_to = static_cast<uintptr_t>(g_handler_context.load()->uc_mcontext.gregs[REG_RIP]);
  EXPECT_FALSE(returns_to > entry && returns_to < entry + 5) << "the handler would return inside the jump";
  if (status == Status::kOk && returns_to > entry && returns_to < entry + 5) {
    EXPECT_EQ(hk::DisableHook(Ptr(&hk_syscall_entry)), Status::kOk);  // before it returns
  }

  Set(g_leave_handler);
  late.join();
  EXPECT_EQ(result.load(), -EINTR);
  EXPECT_EQ(g_detour_calls.load(), 0) << "it went on in the trampoline, not through the detour";
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
  sigaction(SIGUSR2, &old, nullptr);
}

}  // namespace
