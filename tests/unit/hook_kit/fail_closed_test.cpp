// Where the kit cannot see what a thread it did not park returns to, it writes no jump, and a
// later round tries: a signal handler with a restorer of its own, stack reads the system refuses,
// a vfork child running on the process's memory, a sleeping call that restarts inside the bytes.
// Each case runs in a process of its own: had the kit written, a thread would resume inside the
// jump and the process die.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/hook_targets/hook_targets.h"
#include "unit/hook_kit/kit_test_support.h"
#include "vantrel/platform/hook_kit.h"

namespace hk = vantrel::hook_kit;
using hk::Status;
using namespace hook_kit_test;

// The kernel's signal return, as a handler installed without the C library would bring it.
extern "C" void hk_test_sigreturn();
asm(R"(
  .pushsection .text
  .p2align 4
hk_test_sigreturn:
  mov $15, %eax
  syscall
  .popsection
)");

namespace {

constexpr unsigned long kSaRestorer = 0x04000000;

std::atomic<int> g_in_handler{0};
std::atomic<int> g_release_handler{0};

// Sleeps until released (ten seconds at most); the point it returns to is where it interrupted.
void HoldingHandler(int, siginfo_t*, void*) {
  g_in_handler = 1;
  for (int i = 0; i < 10 && !g_release_handler.load(); ++i) {
    timespec second{1, 0};
    syscall(SYS_futex, &g_release_handler, FUTEX_WAIT_PRIVATE, 0, &second, nullptr, 0);
  }
}

void Nothing(int) {}

// Installs HoldingHandler for SIGUSR2: with a restorer of its own through the raw system call, or
// through the C library. A handler that blocks every signal keeps the park signal out.
bool InstallHoldingHandler(bool own_restorer, bool blocks_everything) {
  if (own_restorer) {
    struct {
      void (*handler)(int, siginfo_t*, void*);
      unsigned long flags;
      void (*restorer)();
      uint64_t mask;
    } raw{&HoldingHandler, SA_SIGINFO | kSaRestorer, &hk_test_sigreturn, blocks_everything ? ~0ULL : 0};
    return syscall(SYS_rt_sigaction, SIGUSR2, &raw, nullptr, sizeof raw.mask) == 0;
  }
  struct sigaction sa {};
  sa.sa_sigaction = &HoldingHandler;
  sa.sa_flags = SA_SIGINFO;
  if (blocks_everything) sigfillset(&sa.sa_mask);
  return sigaction(SIGUSR2, &sa, nullptr) == 0;
}

void InstallWakeHandler(int flags) {
  struct sigaction sa {};
  sa.sa_handler = &Nothing;
  sa.sa_flags = flags;
  sigaction(SIGUSR1, &sa, nullptr);
}

// From here on the calling thread's process_vm_readv fails with EPERM, as under a seccomp filter
// that refuses it.
bool RefuseMemoryReads() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the task `path` names (/proc/<pid>/task/<tid>) resumes when it sleeps in system call
// `call`, else 0.
uintptr_t ResumesAt(const std::string& path, long call) {
  std::ifstream in(path + "/syscall");
  long number = -1;
  if (!(in >> number) || number != call) return 0;
  std::string field, last;
  while (in >> field) last = field;
  return last.empty() ? 0 : static_cast<uintptr_t>(std::stoull(last, nullptr, 16));
}

std::string TaskPath(long pid, long tid) { return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid); }

// Ends the case's process with `code`, saying why (the death test shows it).
[[noreturn]] void Fail(int code, const char* what, int status = -1) {
  std::fprintf(stderr, "%s (status %d)\n", what, status);
  std::fflush(stderr);
  _exit(code);
}

enum class Where {
  kInHandler,     // a signal handler interrupted the thread at entry+3 and still runs
  kVforkChild,    // a vfork child of a thread waits at entry+3
  kRestartingCall, // the thread sleeps in a call whose restart point is entry+3
};

struct Case {
  const char* name;
  Where where;
  bool own_restorer;
  bool handler_blocks_everything;  // the handler keeps the park signal out, so it is not parked
  bool refuse_memory_reads;
  Status expected;
};

std::atomic<long> g_vfork_child{0};
std::atomic<int64_t> g_vfork_result{1};

// The vfork child, on the process's memory and a stack of its own.
__attribute__((no_sanitize("address", "thread"))) int VforkChild(void*) {
  g_vfork_child.store(syscall(SYS_getpid));
  g_vfork_result.store(Call(&hk_syscall_entry, SYS_pause));
  return 0;
}

// Sets the case up, enables the hook, lets every thread go on, and ends the process: 0 when the
// kit answered as expected and every thread came back from its call as it would unhooked.
[[noreturn]] void RunCase(const Case& c) {
  const auto entry = reinterpret_cast<uintptr_t>(c.where == Where::kRestartingCall ? reinterpret_cast<void*>(&hk_syscall_at3)
                                                                                  : reinterpret_cast<void*>(&hk_syscall_entry));
  const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(entry), reinterpret_cast<const uint8_t*>(entry) + 8);
  std::atomic<long> tid{0};
  std::atomic<int64_t> result{1};
  int pipe_fds[2] = {-1, -1};
  std::thread thread;
  std::vector<char> child_stack(256 * 1024);
  std::atomic<int> child_status{-1};
  std::string waits_at;
  long waits_in = SYS_pause;
  uintptr_t resume = entry + 3;

  switch (c.where) {
    case Where::kInHandler:
      if (!InstallHoldingHandler(c.own_restorer, c.handler_blocks_everything)) Fail(10, "no handler");
      thread = std::thread([&] {
        tid = Tid();
        result = Call(&hk_syscall_entry, SYS_pause);
      });
      break;
    case Where::kVforkChild:
      InstallWakeHandler(0);
      thread = std::thread([&] {
        const int pid = clone(&VforkChild, child_stack.data() + child_stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
        int status = -1;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) child_status = status;
      });
      break;
    case Where::kRestartingCall:
      InstallWakeHandler(SA_RESTART);
      if (pipe(pipe_fds) != 0) Fail(10, "no pipe");
      waits_in = SYS_read;
      resume = entry + 5;
      thread = std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        tid = Tid();
        char byte = 0;
        result = hk_syscall_at3(pipe_fds[0], reinterpret_cast<int64_t>(&byte), 1, SYS_read);
      });
      break;
  }
  if (!WaitFor([&] {
        const long child = g_vfork_child.load();
        waits_at = c.where == Where::kVforkChild ? TaskPath(child, child) : TaskPath(getpid(), tid.load());
        return (c.where == Where::kVforkChild ? child : tid.load()) != 0 && ResumesAt(waits_at, waits_in) == resume;
      })) {
    Fail(11, "the thread never waited where the case needs it");
  }
  if (c.where == Where::kInHandler) {
    pthread_kill(thread.native_handle(), SIGUSR2);
    if (!WaitFor([] { return g_in_handler.load() != 0; })) Fail(12, "the handler never ran");
  }
  if (c.refuse_memory_reads && !RefuseMemoryReads()) Fail(10, "no seccomp filter");

  void* original = nullptr;
  if (hk::CreateHook(reinterpret_cast<void*>(entry), reinterpret_cast<void*>(&Detour), &original) != Status::kOk) {
    Fail(13, "the hook cannot be created");
  }
  const Status enabled = hk::EnableHook(reinterpret_cast<void*>(entry));
  const int status = static_cast<int>(enabled);
  const bool unchanged = std::equal(before.begin(), before.end(), reinterpret_cast<const uint8_t*>(entry));

  // Everyone goes on; a thread resuming inside a jump ends the process here.
  switch (c.where) {
    case Where::kInHandler:
      g_release_handler = 1;
      syscall(SYS_futex, &g_release_handler, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
      break;
    case Where::kVforkChild:
      kill(static_cast<pid_t>(g_vfork_child.load()), SIGUSR1);
      break;
    case Where::kRestartingCall:
      pthread_kill(thread.native_handle(), SIGUSR1);
      if (write(pipe_fds[1], "x", 1) != 1) Fail(14, "no write", status);
      break;
  }
  thread.join();
  if (c.where == Where::kVforkChild) {
    const int child = child_status.load();
    if (!WIFEXITED(child) || WEXITSTATUS(child) != 0) Fail(2, "the vfork child did not come back from its call", status);
    if (g_vfork_result.load() != -EINTR) Fail(3, "the vfork child's call returned something else", status);
  } else if (result.load() != (c.where == Where::kRestartingCall ? 1 : -EINTR)) {
    Fail(3, "the thread's call returned something else", status);
  }
  if (enabled != Status::kOk && !unchanged) Fail(4, "a refused hook left the entry changed", status);
  if (enabled != c.expected) Fail(5, "unexpected status", status);
  _exit(0);
}

using FailClosed = KitFixture;

TEST_F(FailClosed, WhatTheKitCannotSeeGetsNoJump) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case cases[] = {
      {"handler with a restorer of its own, asleep", Where::kInHandler, true, true, false, Status::kThreadInPatch},
      {"handler with a restorer of its own, parked", Where::kInHandler, true, false, false, Status::kOk},
      {"stack reads refused, asleep in a handler", Where::kInHandler, false, true, true, Status::kThreadNotParked},
      {"stack reads refused, parked in a handler", Where::kInHandler, false, false, true, Status::kThreadNotParked},
      {"a vfork child waits inside the bytes", Where::kVforkChild, false, false, false, Status::kThreadNotParked},
      {"a sleeping call restarts inside the bytes", Where::kRestartingCall, false, false, false, Status::kThreadInPatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(RunCase(c), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
