// Shared pieces of the hook kit's tests: a detour that adds 1000 to what the trampoline returns,
// calls the compiler cannot fold, and thread states read with plain system calls (usable while
// the allocator must not be touched).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "fixtures/hook_targets/hook_targets.h"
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

// /proc/self/task/<tid>/<name> into `buffer`, NUL-terminated; empty when the thread is gone.
inline void ReadTaskFile(long tid, const char* name, char* buffer, size_t size) {
  char path[64] = "/proc/self/task/";
  size_t n = std::strlen(path);
  char digits[24];
  int count = 0;
  for (long v = tid; v > 0 && count < 20; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  while (count > 0) path[n++] = digits[--count];
  path[n++] = '/';
  std::memcpy(path + n, name, std::strlen(name) + 1);
  size_t used = 0;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd >= 0) {
    for (long got; used + 1 < size && (got = syscall(SYS_read, fd, buffer + used, size - 1 - used)) > 0;) {
      used += static_cast<size_t>(got);
    }
    syscall(SYS_close, fd);
  }
  buffer[used] = '\0';
}

// The thread's scheduler state letter ('R', 'S', ...), '?' when it is gone.
inline char ThreadState(long tid) {
  char stat[512];
  ReadTaskFile(tid, "stat", stat, sizeof stat);
  const char* paren = std::strrchr(stat, ')');
  return paren && paren[1] == ' ' && paren[2] ? paren[2] : '?';
}

// Whether the thread blocks every ordinary signal, as it does inside the kit's park handler.
inline bool BlocksEverything(long tid) {
  char status[4096];
  ReadTaskFile(tid, "status", status, sizeof status);
  const char* line = std::strstr(status, "SigBlk:");
  if (!line) return false;
  unsigned long long mask = 0;
  for (const char* c = line + 7; *c && *c != '\n'; ++c) {
    if (*c >= '0' && *c <= '9') mask = (mask << 4) | static_cast<unsigned>(*c - '0');
    if (*c >= 'a' && *c <= 'f') mask = (mask << 4) | static_cast<unsigned>(*c - 'a' + 10);
  }
  const unsigned long long ordinary = (1ULL << (SIGHUP - 1)) | (1ULL << (SIGUSR1 - 1)) | (1ULL << (SIGTERM - 1));
  return (mask & ordinary) == ordinary;
}

// Whether the thread waits in the kit's park handler: it blocks every signal and sleeps in a
// futex wait (a released thread on its way out of the handler still blocks them, but no longer
// sleeps there).
inline bool WaitsParked(long tid) {
  char syscall_line[256];
  ReadTaskFile(tid, "syscall", syscall_line, sizeof syscall_line);
  long number = -1;
  if (syscall_line[0] >= '0' && syscall_line[0] <= '9') {
    number = 0;
    for (const char* c = syscall_line; *c >= '0' && *c <= '9'; ++c) number = number * 10 + (*c - '0');
  }
  return number == SYS_futex && BlocksEverything(tid);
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
};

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
