// Parking the other threads for a code write: nothing allocates while they are parked, a thread
// started while others were being parked is parked too, a thread inside a signal handler that
// had interrupted the patched bytes resumes in the trampoline, no jump is written while a thread
// runs, and a thread left running sees a restore as one change.
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ctime>
#include <thread>
#include <vector>

#include "fixtures/hook_targets/hook_targets.h"
#include "test_support/parking_probes.h"
#include "test_support/signal_blocking_thread.h"
#include "unit/hook_kit/kit_test_support.h"
#include "vantrel/platform/hook_kit.h"

namespace hk = vantrel::hook_kit;
using hk::Status;
using namespace hook_kit_test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HK_WATCH_ALLOCATIONS 0  // the sanitizer owns malloc
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HK_WATCH_ALLOCATIONS 0
#endif
#endif
#ifndef HK_WATCH_ALLOCATIONS
#define HK_WATCH_ALLOCATIONS 1
#endif

namespace {

// Allocation watch: counts malloc/free calls of the patching thread made while a watched thread
// waits parked.
std::atomic<long> g_watch_caller{0};
std::atomic<long> g_watch_parked{0};
std::atomic<int> g_allocations_while_parked{0};

[[maybe_unused]] void NoteAllocation() {
  const long caller = g_watch_caller.load(std::memory_order_relaxed);
  if (caller == 0 || Tid() != caller) return;
  if (WaitsParked(g_watch_parked.load())) g_allocations_while_parked.fetch_add(1);
}

}  // namespace

#if HK_WATCH_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
  NoteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  NoteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  NoteAllocation();
  return __libc_realloc(p, size);
}
void free(void* p) {
  if (p) NoteAllocation();
  __libc_free(p);
}
}
#endif

namespace {

// A thread napping in short sleeps until destroyed; the park signal cuts a nap short.
class IdleThread {
 public:
  IdleThread() : thread_([this] {
    tid_ = Tid();
    while (!stop_) {
      timespec nap{0, 1'000'000};
      nanosleep(&nap, nullptr);
    }
  }) {
    WaitFor([this] { return tid_.load() != 0; });
  }
  ~IdleThread() {
    stop_ = true;
    thread_.join();
  }
  long tid() const { return tid_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> tid_{0};
  std::thread thread_;
};

void BlockAllSignals(bool block) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &all, nullptr);
}

// Installs `handler` for `sig` without SA_RESTART, so the signal ends a waiting system call.
class ScopedHandler {
 public:
  ScopedHandler(int sig, void (*handler)(int), int flags = 0) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig_, &sa, &old_);
  }
  ~ScopedHandler() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

void Nothing(int) {}

using Parking = KitFixture;

TEST_F(Parking, NothingAllocatesOrFreesWhileThreadsAreParked) {
  if (!HK_WATCH_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns malloc";
  IdleThread idle;
  g_watch_parked = idle.tid();
  g_allocations_while_parked = 0;
  {
    // The watch itself: an allocation while the watched thread waits as a parked one counts.
    std::atomic<long> blocked{0};
    std::atomic<int> done{0};
    std::thread blocker([&] {
      BlockAllSignals(true);
      blocked = Tid();
      while (!done.load()) syscall(SYS_futex, &done, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    });
    WaitFor([&] { return blocked.load() != 0 && WaitsParked(blocked.load()); });
    g_watch_parked = blocked.load();
    g_watch_caller = Tid();
    delete new std::vector<int>(10);
    g_watch_caller = 0;
    done = 1;
    syscall(SYS_futex, &done, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    blocker.join();
    ASSERT_GT(g_allocations_while_parked.load(), 0) << "the watch does not see allocations";
    g_allocations_while_parked = 0;
    g_watch_parked = idle.tid();
  }

  Create(&hook_targets::O2::AddOne);
  g_watch_caller = Tid();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(hk::EnableHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
    ASSERT_EQ(hk::DisableHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
  }
  g_watch_caller = 0;
  EXPECT_EQ(g_allocations_while_parked.load(), 0);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hook_targets::O2::AddOne)), Status::kOk);
}

// Polls `done` without sleeping, for up to five seconds.
template <typename Done>
bool SpinFor(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Where a thread sleeping in a system call resumes: the last field of its syscall file, or 0
// when it is not in a system call.
uintptr_t SleepingPc(long tid) {
  char line[512];
  if (!ReadTaskFile(tid, "syscall", line, sizeof line)) return 0;
  if (line[0] < '0' || line[0] > '9') return 0;  // "running" or gone
  const char* last = std::strrchr(line, ' ');
  return last ? static_cast<uintptr_t>(std::strtoull(last + 1, nullptr, 16)) : 0;
}

TEST_F(Parking, AThreadStartedWhileOthersAreBeingParkedIsParkedToo) {
  // The starter blocks the park signal, so the kit waits for it a moment. Once the idle thread
  // is parked (the thread list has been read by then), the starter starts a thread that waits
  // inside the patched bytes (pause() at entry+1 resumes at entry+3), then lets itself be parked.
  ScopedHandler wake(SIGUSR1, &Nothing);
  IdleThread idle;
  Create(&hk_syscall_entry);
  const auto entry = reinterpret_cast<uintptr_t>(&hk_syscall_entry);
  std::atomic<bool> starter_ready{false};
  std::atomic<long> late_tid{0};
  std::atomic<int64_t> late_result{1};
  std::thread late;
  std::thread starter([&] {
    BlockAllSignals(true);
    starter_ready = true;
    if (!SpinFor([&] { return BlocksEverything(idle.tid()); })) return;
    late = std::thread([&] {
      BlockAllSignals(false);
      late_tid = Tid();
      late_result = Call(&hk_syscall_entry, SYS_pause);
    });
    SpinFor([&] { return late_tid.load() != 0 && ThreadState(late_tid.load()) == 'S'; });
    BlockAllSignals(false);
  });
  WaitFor([&] { return starter_ready.load(); });

  const std::vector<uint8_t> before(EntryBytes(&hk_syscall_entry));
  const Status status = hk::EnableHook(Ptr(&hk_syscall_entry));
  starter.join();
  ASSERT_TRUE(late.joinable()) << "the idle thread was never parked";
  // Parked inside pause(), the late thread has returned through the trampoline; parked before
  // the call, it waits in pause() inside the trampoline's copy. It never waits at entry+3 under
  // the new jump: while it could (a slow machine gave the starter up before the late thread
  // showed), nothing is written.
  uintptr_t pc = 0;
  WaitFor([&] {
    pc = SleepingPc(late_tid.load());
    return late_result.load() != 1 || (pc != 0 && ThreadState(late_tid.load()) == 'S');
  });
  if (status == Status::kThreadNotParked) {
    EXPECT_EQ(EntryBytes(&hk_syscall_entry), before);
  } else {
    EXPECT_EQ(status, Status::kOk);
  }
  EXPECT_FALSE(status == Status::kOk && late_result.load() == 1 && pc > entry && pc < entry + 5)
      << "left waiting under the jump";
  WaitFor([&] {
    if (late_result.load() == 1) pthread_kill(late.native_handle(), SIGUSR1);
    return late_result.load() != 1;
  });
  late.join();
  if (status != Status::kOk) GTEST_SKIP() << "the starter was never parked: nothing written";
  EXPECT_TRUE(late_result.load() == -EINTR || late_result.load() == -EINTR + 1000) << late_result.load();
  EXPECT_EQ(Call(&hk_syscall_entry, SYS_getpid), getpid() + 1000);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
}

// Whether a thread of this process waits in a system call at a point inside (from, from + 5).
bool AnyThreadWaitsInside(uintptr_t from) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const uintptr_t pc = SleepingPc(std::strtol(task.path().filename().c_str(), nullptr, 10));
    if (pc > from && pc < from + 5) return true;
  }
  return false;
}

// Starts a thread about every millisecond that waits inside hk_syscall_entry's first bytes
// (pause() at entry+1 resumes at entry+3), from a thread that blocks every signal for good or in
// stretches of up to 30 ms, longer than the kit waits for a thread that blocks its signal. The
// waiters are woken and joined when it stops.
class WaiterStarter {
 public:
  static constexpr int kMaxWaiters = 700;

  explicit WaiterStarter(bool blocks_for_good) : thread_([this, blocks_for_good] { Run(blocks_for_good); }) {
    WaitFor([this] { return started_.load() >= 3; });
  }
  ~WaiterStarter() { Stop(); }

  // Stops starting, then wakes every waiter; each has returned from pause() (through the
  // trampoline when it went in through the detour).
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    for (int i = 0; i < started_.load(); ++i) {
      EXPECT_TRUE(WaitFor([&] {
        if (results_[i].load() == 1) pthread_kill(waiters_[i], SIGUSR1);
        return results_[i].load() != 1;
      }));
      pthread_join(waiters_[i], nullptr);
      EXPECT_TRUE(results_[i].load() == -EINTR || results_[i].load() == -EINTR + 1000) << results_[i].load();
    }
  }

 private:
  static void* Wait(void* result) {
    BlockAllSignals(false);
    static_cast<std::atomic<int64_t>*>(result)->store(Call(&hk_syscall_entry, SYS_pause));
    return nullptr;
  }

  void Run(bool blocks_for_good) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    unsigned seed = 1;
    bool blocked = false;
    auto phase_end = std::chrono::steady_clock::now();
    while (!stop_.load() && started_.load() < kMaxWaiters) {
      if (blocks_for_good ? !blocked : std::chrono::steady_clock::now() >= phase_end) {
        blocked = !blocked;
        BlockAllSignals(blocked);
        phase_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(blocked ? rand_r(&seed) % 30 : 1);
      }
      const int slot = started_.load();
      results_[slot] = 1;
      if (pthread_create(&waiters_[slot], &attr, &Wait, &results_[slot]) != 0) break;
      started_ = slot + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pthread_attr_destroy(&attr);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> started_{0};
  pthread_t waiters_[kMaxWaiters] = {};
  std::atomic<int64_t> results_[kMaxWaiters];
  std::thread thread_;
};

TEST_F(Parking, ThreadsStartedByOneBlockingTheParkSignalNeverWaitUnderTheJump) {
  // The starter cannot be parked; the jump goes in only while it provably sleeps through the
  // write, and threads it started after the kit's last look at the thread list are found
  // before the jump stays. A waiter woken under a jump would run half of it. Repeated, with
  // busy threads beside it.
  ScopedHandler wake(SIGUSR1, &Nothing);
  Create(&hk_syscall_entry);
  const auto entry = reinterpret_cast<uintptr_t>(&hk_syscall_entry);
  const std::vector<uint8_t> before(EntryBytes(&hk_syscall_entry));
  vantrel::test_support::BusyThread busy[2];
  int written = 0, refused = 0;
  // On a loaded machine every try of a round can be refused: more rounds, until one writes.
  for (int repeat = 0; repeat < 8 || (written == 0 && repeat < 32); ++repeat) {
    for (const bool for_good : {true, false}) {
      SCOPED_TRACE(for_good ? "blocks for good" : "blocks in stretches");
      WaiterStarter starter(for_good);
      const Status status = hk::EnableHook(Ptr(&hk_syscall_entry));
      if (status == Status::kOk) {
        ++written;
        EXPECT_FALSE(AnyThreadWaitsInside(entry)) << "a waiter waits under the jump";
        // Restored first, so a waiter left inside the entry's own bytes would wake into them.
        EXPECT_EQ(hk::DisableHook(Ptr(&hk_syscall_entry)), Status::kOk);
      } else {
        ++refused;
        EXPECT_TRUE(status == Status::kThreadNotParked || status == Status::kThreadInPatch) << static_cast<int>(status);
        EXPECT_EQ(EntryBytes(&hk_syscall_entry), before);
      }
      starter.Stop();
    }
  }
  std::cout << "jump written " << written << " times, refused " << refused << " times\n";
  EXPECT_GT(written, 0) << "every enable was refused: no write was shown to leave the waiters out";
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
}

std::atomic<bool> g_in_handler{false};
std::atomic<int> g_leave_handler{0};

// Asleep until told to leave. Under ThreadSanitizer a handler runs with every signal blocked, so
// the kit cannot park the thread and judges it by what it reads before and after its write: a
// thread napping in short sleeps would keep waking in between.
void WaitingHandler(int) {
  g_in_handler = true;
  WaitUntilSet(g_leave_handler);
}

// Enables `target`, waiting out refusals as the driver does: a thread that blocks every signal
// (ThreadSanitizer's own) can keep every round of one enable from writing on a busy machine.
// Bounded: a few tries, the pause doubling from 20 ms.
Status EnableWaitingOutRefusals(HookTarget target) {
  Status status = hk::EnableHook(Ptr(target));
  auto pause = std::chrono::milliseconds(20);
  for (int i = 0; i < 6 && status == Status::kThreadNotParked; ++i) {
    std::this_thread::sleep_for(pause);
    pause *= 2;
    status = hk::EnableHook(Ptr(target));
  }
  return status;
}

TEST_F(Parking, AThreadInAHandlerThatInterruptedThePatchedBytesResumesInTheTrampoline) {
  // The thread waits in pause() at entry+1; a signal handler interrupts it there and is still
  // running when the kit parks the thread. The handler's frame holds entry+3 as the point to go
  // back to, inside the new jump. The handler runs on the thread's stack or on an alternate one.
  for (const bool alternate_stack : {false, true}) {
    SCOPED_TRACE(alternate_stack ? "alternate signal stack" : "thread stack");
    ScopedHandler handler(SIGUSR2, &WaitingHandler, alternate_stack ? SA_ONSTACK : 0);
    g_in_handler = false;
    g_leave_handler = 0;
    g_detour_calls = 0;
    std::atomic<long> tid{0};
    std::atomic<int64_t> result{1};
    std::thread waiter([&] {
      std::vector<char> alternate(alternate_stack ? 256 * 1024 : 0);
      if (alternate_stack) {
        stack_t ss{};
        ss.ss_sp = alternate.data();
        ss.ss_size = alternate.size();
        sigaltstack(&ss, nullptr);
      }
      tid = Tid();
      result = Call(&hk_syscall_entry, SYS_pause);
      if (alternate_stack) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
      }
    });
    ASSERT_TRUE(WaitFor([&] { return tid.load() != 0 && ThreadState(tid.load()) == 'S'; }));
    pthread_kill(waiter.native_handle(), SIGUSR2);
    ASSERT_TRUE(WaitFor([] { return g_in_handler.load(); }));

    Create(&hk_syscall_entry);
    EXPECT_EQ(EnableWaitingOutRefusals(&hk_syscall_entry), Status::kOk);
    Set(g_leave_handler);
    waiter.join();
    EXPECT_EQ(result.load(), -EINTR);
    EXPECT_EQ(g_detour_calls.load(), 0) << "the waiter went on in the trampoline, not the detour";
    EXPECT_EQ(Call(&hk_syscall_entry, SYS_getpid), getpid() + 1000);
    EXPECT_EQ(hk::RemoveHook(Ptr(&hk_syscall_entry)), Status::kOk);
  }
}

// One 8-byte load: atomic on x86-64 when it does not cross a cache line, as a fetch of the code.
uint64_t LoadOnce(const uint8_t* at) {
  uint64_t value;
  asm volatile("movq (%1), %0" : "=r"(value) : "r"(at) : "memory");
  return value;
}

// A thread that blocks every signal for good, so the kit leaves it running, and reads the five
// bytes at `watch` (when given) until destroyed, noting each distinct value.
class BlockingReader {
 public:
  explicit BlockingReader(const uint8_t* watch = nullptr) : thread_([this, watch] {
    BlockAllSignals(true);
    blocked_ = true;
    while (!stop_.load(std::memory_order_relaxed)) {
      if (!watch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const uint64_t bytes = LoadOnce(watch) & kFiveBytes;
      const int known = distinct_.load(std::memory_order_relaxed);
      if (known < 16 && std::none_of(seen_, seen_ + known, [bytes](const auto& v) { return v.load() == bytes; })) {
        seen_[known].store(bytes);
        distinct_.store(known + 1);
      }
      reads_.fetch_add(1, std::memory_order_relaxed);
    }
  }) {
    WaitFor([this, watch] { return blocked_.load() && (!watch || reads_.load() > 0); });
  }
  ~BlockingReader() {
    stop_ = true;
    thread_.join();
  }
  std::vector<uint64_t> Seen() const {
    std::vector<uint64_t> seen;
    for (int i = 0; i < distinct_.load(); ++i) seen.push_back(seen_[i].load());
    return seen;
  }

  static constexpr uint64_t kFiveBytes = 0xFF'FFFF'FFFFULL;

 private:
  std::atomic<bool> blocked_{false}, stop_{false};
  std::atomic<uint64_t> seen_[16] = {};
  std::atomic<int> distinct_{0};
  std::atomic<long> reads_{0};
  std::thread thread_;
};

TEST_F(Parking, NoJumpIsWrittenWhileAThreadRuns) {
  // It blocks the park signal and never sleeps: it might be stopped between two of the
  // instructions the jump overwrites, wherever the bytes lie; after a few rounds of parking the
  // hook is refused with nothing changed.
  Create(&hk_endbr);
  void* original = nullptr;
  ASSERT_EQ(hk::CreateHook(Ptr(&hk_straddle), Ptr(&Detour), &original), Status::kOk);
  {
    BlockingReader running(reinterpret_cast<const uint8_t*>(&Detour));
    for (HookTarget f : {&hk_endbr, &hk_straddle}) {
      const std::vector<uint8_t> before = EntryBytes(f);
      EXPECT_EQ(hk::EnableHook(Ptr(f)), Status::kThreadNotParked);
      EXPECT_EQ(EntryBytes(f), before);
    }
  }
  EXPECT_STREQ(hk::StatusToString(Status::kThreadNotParked), "a thread could not be parked while the entry is patched");
  for (HookTarget f : {&hk_endbr, &hk_straddle}) {
    EXPECT_EQ(hk::EnableHook(Ptr(f)), Status::kOk);
    EXPECT_EQ(EntryBytes(f)[f == &hk_endbr ? 4 : 0], 0xE9);
    EXPECT_EQ(hk::RemoveHook(Ptr(f)), Status::kOk);
  }
}

TEST_F(Parking, AnEnableThatRefusesWhileABlockingThreadRunsWaitsOutOneThatRunsOnlyAMoment) {
  // As a later try of the driver's: refused, nobody parked, while a thread that blocks every
  // signal keeps running; one that works a few milliseconds and then sleeps (a library's helper
  // thread woken by a message) is waited out.
  hk::EnableOptions options;
  options.refuse_while_blocking_thread_runs = true;
  Create(&hk_endbr);
  const std::vector<uint8_t> before = EntryBytes(&hk_endbr);
  {
    vantrel::test_support::SignalBlockingThread running(vantrel::test_support::SignalBlockingThread::Mode::kRuns);
    EXPECT_EQ(hk::EnableHook(Ptr(&hk_endbr), options), Status::kThreadNotParked);
    EXPECT_EQ(EntryBytes(&hk_endbr), before);
  }
  std::atomic<int> working{0}, leave{0};
  std::thread brief([&] {
    BlockAllSignals(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    Set(working);
    while (std::chrono::steady_clock::now() < until) {
    }
    WaitUntilSet(leave);
  });
  WaitUntilSet(working);
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_endbr), options), Status::kOk);
  Set(leave);
  brief.join();
  EXPECT_EQ(Call(&hk_endbr, 1), 1 + 5 + 1000);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_endbr)), Status::kOk);
}

TEST_F(Parking, AThreadLeftRunningSeesARestoreAsOneChange) {
  // After endbr64 the five bytes cross an 8-byte word: they must still change in one write.
  const auto* patch = reinterpret_cast<const uint8_t*>(&hk_endbr) + 4;
  const uint64_t unpatched = LoadOnce(patch) & BlockingReader::kFiveBytes;
  Create(&hk_endbr);
  uint64_t patched = 0;
  std::vector<uint64_t> seen;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(hk::EnableHook(Ptr(&hk_endbr)), Status::kOk);
    patched = LoadOnce(patch) & BlockingReader::kFiveBytes;
    BlockingReader reader(patch);
    ASSERT_EQ(hk::DisableHook(Ptr(&hk_endbr)), Status::kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<uint64_t> read = reader.Seen();
    seen.insert(seen.end(), read.begin(), read.end());
  }
  EXPECT_EQ(patched & 0xFF, 0xE9U);
  for (uint64_t bytes : seen) EXPECT_TRUE(bytes == unpatched || bytes == patched) << std::hex << bytes;

  // Bytes across a cache line (here a page) cannot change in one write: the restore waits
  // until every thread can be parked.
  void* original = nullptr;
  ASSERT_EQ(hk::CreateHook(Ptr(&hk_straddle), Ptr(&Detour), &original), Status::kOk);
  ASSERT_EQ(hk::EnableHook(Ptr(&hk_straddle)), Status::kOk);
  const std::vector<uint8_t> jump = EntryBytes(&hk_straddle);
  {
    BlockingReader running;
    EXPECT_EQ(hk::DisableHook(Ptr(&hk_straddle)), Status::kThreadsRunning);
    EXPECT_EQ(EntryBytes(&hk_straddle), jump);
  }
  EXPECT_EQ(hk::DisableHook(Ptr(&hk_straddle)), Status::kOk);
  EXPECT_NE(EntryBytes(&hk_straddle), jump);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_straddle)), Status::kOk);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_endbr)), Status::kOk);
}

int64_t OtherDetour(int64_t x) { return x; }

// The last Uninitialize cannot restore an entry across a cache line while a thread runs: the
// hook stays known, so hooking the target again shares it instead of hooking its own jump.
TEST_F(Parking, AnEntryTheLastUninitializeCannotRestoreIsSharedWhenHookedAgain) {
  Create(&hk_straddle);
  ASSERT_EQ(hk::EnableHook(Ptr(&hk_straddle)), Status::kOk);
  const std::vector<uint8_t> jump = EntryBytes(&hk_straddle);
  {
    BlockingReader running;
    EXPECT_EQ(hk::Uninitialize(), Status::kThreadsRunning);
    EXPECT_EQ(EntryBytes(&hk_straddle), jump);
  }
  ASSERT_EQ(hk::Initialize(), Status::kOk);
  void* again = nullptr;
  EXPECT_EQ(hk::CreateHook(Ptr(&hk_straddle), Ptr(&OtherDetour), &again), Status::kAlreadyCreated);
  ASSERT_EQ(hk::CreateHook(Ptr(&hk_straddle), Ptr(&Detour), &again), Status::kOk);
  EXPECT_EQ(again, reinterpret_cast<void*>(g_original.load()));
  EXPECT_EQ(hk::EnableHook(Ptr(&hk_straddle)), Status::kAlreadyEnabled);
  EXPECT_EQ(Call(reinterpret_cast<HookTarget>(again), 1), 10) << "the trampoline runs the real function";
  EXPECT_EQ(Call(&hk_straddle, 1), 1010);
  EXPECT_EQ(hk::RemoveHook(Ptr(&hk_straddle)), Status::kOk);
  EXPECT_NE(EntryBytes(&hk_straddle), jump);
  EXPECT_EQ(Call(&hk_straddle, 1), 10);
}

}  // namespace
