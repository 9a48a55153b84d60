// Thread parking through a real-time signal sent to each thread of /proc/self/task.
#include "thread_parker.h"

#include <dirent.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace vantrel::hook_kit::detail {
namespace {

// Session state shared with the signal handler; sessions never overlap (the kit's lock).
std::atomic<int> g_generation{0};  // the running session, 0 between sessions
std::atomic<int> g_parked{0};
std::atomic<int> g_released{0};    // generation whose threads may go
std::atomic<int> g_left{0};
RipMove g_move;
bool g_has_move = false;
int g_signal = 0;
int g_last_generation = 0;

constexpr int kHandlerWaitSteps = 500;  // x 10 ms: a parked thread gives up after 5 s

int* FutexWord(std::atomic<int>* a) { return reinterpret_cast<int*>(a); }

void FutexWait(std::atomic<int>* word, int expected, long timeout_ns) {
  timespec ts{0, timeout_ns};
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void FutexWake(std::atomic<int>* word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void MoveRip(greg_t* rip) {
  const uintptr_t at = static_cast<uintptr_t>(*rip);
  for (size_t i = 0; i < g_move.count; ++i) {
    if (g_move.from[i] != 0 && at == g_move.patch_at + g_move.from[i]) {
      *rip = static_cast<greg_t>(g_move.trampoline + g_move.to[i]);
      return;
    }
  }
}

// Async-signal-safe: atomics and futex calls only.
void ParkHandler(int, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int generation = g_generation.load(std::memory_order_acquire);
  if (generation != 0 && info->si_code == SI_QUEUE && info->si_value.sival_int == generation) {
    g_parked.fetch_add(1, std::memory_order_acq_rel);
    FutexWake(&g_parked);
    for (int step = 0; step < kHandlerWaitSteps; ++step) {
      const int released = g_released.load(std::memory_order_acquire);
      if (released == generation) break;
      FutexWait(&g_released, released, 10'000'000);
    }
    if (g_has_move) MoveRip(&static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    g_left.fetch_add(1, std::memory_order_acq_rel);
    FutexWake(&g_left);
  }
  errno = saved_errno;
}

// A real-time signal nobody handles, taken once and kept: a late delivery must never meet the
// default action (which ends the process).
int ParkSignal() {
  if (g_signal) return g_signal;
  for (int sig = SIGRTMAX; sig > SIGRTMIN; --sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_sigaction = ParkHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) == 0) {
      g_signal = sig;
      break;
    }
  }
  return g_signal;
}

bool BlocksSignal(long tid, int sig) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
  FILE* f = std::fopen(path, "re");
  if (!f) return true;  // gone already
  char line[256];
  bool blocked = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "SigBlk:", 7) == 0) {
      unsigned long long mask = std::strtoull(line + 7, nullptr, 16);
      blocked = (mask >> (sig - 1)) & 1ULL;
      break;
    }
  }
  std::fclose(f);
  return blocked;
}

std::vector<long> OtherThreads(int sig) {
  std::vector<long> tids;
  const long self = syscall(SYS_gettid);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long tid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || tid == self) continue;
    if (!BlocksSignal(tid, sig)) tids.push_back(tid);
  }
  closedir(dir);
  return tids;
}

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

ParkedThreads::ParkedThreads(const RipMove* move, int park_timeout_ms) {
  const int sig = ParkSignal();
  if (!sig) return;
  const std::vector<long> tids = OtherThreads(sig);
  g_last_generation = g_last_generation == INT_MAX ? 1 : g_last_generation + 1;
  generation_ = g_last_generation;
  g_has_move = move != nullptr;
  if (move) g_move = *move;
  g_parked.store(0);
  g_left.store(0);
  g_generation.store(generation_, std::memory_order_release);

  const pid_t pid = getpid();
  int expected = 0;
  for (long tid : tids) {
    siginfo_t info{};
    info.si_signo = sig;
    info.si_code = SI_QUEUE;
    info.si_pid = pid;
    info.si_uid = getuid();
    info.si_value.sival_int = generation_;
    if (syscall(SYS_rt_tgsigqueueinfo, pid, tid, sig, &info) == 0) ++expected;
  }
  const long long deadline = NowNs() + park_timeout_ms * 1'000'000LL;
  int parked = g_parked.load(std::memory_order_acquire);
  while (parked < expected && NowNs() < deadline) {
    FutexWait(&g_parked, parked, 5'000'000);
    parked = g_parked.load(std::memory_order_acquire);
  }
  parked_ = parked;
}

ParkedThreads::~ParkedThreads() {
  if (!generation_) return;
  g_released.store(generation_, std::memory_order_release);
  FutexWake(&g_released);
  const long long deadline = NowNs() + 1'000'000'000LL;
  int left = g_left.load(std::memory_order_acquire);
  while (left < g_parked.load(std::memory_order_acquire) && NowNs() < deadline) {
    FutexWait(&g_left, left, 5'000'000);
    left = g_left.load(std::memory_order_acquire);
  }
  g_generation.store(0, std::memory_order_release);
}

}  // namespace vantrel::hook_kit::detail
