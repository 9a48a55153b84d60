// Shared pieces of the hook kit's tests: a detour that adds 1000 to what the trampoline returns,
// calls the compiler cannot fold, and thread states read with plain system calls (usable while
// the allocator must not be touched).
#pragma once

#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>
#include <vector>

#include "fixtures/hook_targets/hook_targets.h"
#include "task_files.h"
#include "vantrel/platform/hook_kit.h"

namespace hook_kit_test {

inline std::atomic<HookTarget> g_original{nullptr};
inline std::atomic<int> g_detour_calls{0};

inline int64_t Detour(int64_t x) {
  g_detour_calls.fetch_add(1);
  return g_original.load()(x) + 1000;
}

inline void* Ptr(HookTarget f) { return reinterpret_cast<void*>(f); }

// Calls through a volatile pointer so the compiler cannot fold or inline the call.
inline int64_t Call(HookTarget f, int64_t x) {
  HookTarget volatile p = f;
  return p(x);
}

inline long Tid() { return syscall(SYS_gettid); }

using vantrel::hook_kit::detail::ReadTaskFile;

// The thread's scheduler state letter ('R', 'S', ...), '?' when it is gone.
inline char ThreadState(long tid) {
  const char state = vantrel::hook_kit::detail::TaskState(tid);
  return state ? state : '?';
}

// Whether the thread blocks every ordinary signal, as it does inside the kit's park handler.
inline bool BlocksEverything(long tid) {
  const uint64_t ordinary = (1ULL << (SIGHUP - 1)) | (1ULL << (SIGUSR1 - 1)) | (1ULL << (SIGTERM - 1));
  return (vantrel::hook_kit::detail::BlockedSignals(tid) & ordinary) == ordinary;
}

// Whether the thread waits in the kit's park handler: it blocks every signal and sleeps in a
// futex wait (a released thread on its way out of the handler still blocks them, but no longer
// sleeps there).
inline bool WaitsParked(long tid) {
  char syscall_line[256];
  if (!ReadTaskFile(tid, "syscall", syscall_line, sizeof syscall_line)) return false;
  long number = -1;
  if (syscall_line[0] >= '0' && syscall_line[0] <= '9') {
    number = 0;
    for (const char* c = syscall_line; *c >= '0' && *c <= '9'; ++c) number = number * 10 + (*c - '0');
  }
  return number == SYS_futex && BlocksEverything(tid);
}

// A held thread sleeps until Set wakes it (ten seconds at most), so it looks asleep to the kit
// all along, also where it cannot be parked. Both are async-signal-safe.
inline void WaitUntilSet(std::atomic<int>& flag) {
  for (int i = 0; i < 10 && !flag.load(); ++i) {
    timespec second{1, 0};
    syscall(SYS_futex, &flag, FUTEX_WAIT_PRIVATE, 0, &second, nullptr, 0);
  }
}

inline void Set(std::atomic<int>& flag) {
  flag = 1;
  syscall(SYS_futex, &flag, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// Each test runs between Initialize and Uninitialize, with the detour's state reset.
class KitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vantrel::hook_kit::Initialize(), vantrel::hook_kit::Status::kOk);
    g_detour_calls = 0;
    g_original = nullptr;
  }
  void TearDown() override { EXPECT_EQ(vantrel::hook_kit::Uninitialize(), vantrel::hook_kit::Status::kOk); }
  // Hooks `target` with Detour, whose original becomes the trampoline.
  void Create(HookTarget target) {
    void* original = nullptr;
    ASSERT_EQ(vantrel::hook_kit::CreateHook(Ptr(target), Ptr(&Detour), &original), vantrel::hook_kit::Status::kOk);
    g_original = reinterpret_cast<HookTarget>(original);
  }
};

// The first eight bytes at `f`'s entry.
inline std::vector<uint8_t> EntryBytes(HookTarget f) {
  const auto* entry = reinterpret_cast<const uint8_t*>(f);
  return {entry, entry + 8};
}

// Polls `done` every millisecond for up to five seconds.
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace hook_kit_test
