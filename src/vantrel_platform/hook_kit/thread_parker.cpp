// Thread parking through a real-time signal sent to each thread of /proc/self/task.
#include "thread_parker.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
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
// Who parked, in order of g_parked (0 until written).
constexpr int kTrackedThreads = 1024;
std::atomic<long> g_parked_tids[kTrackedThreads];
RipMove g_move;
bool g_has_move = false;

int g_signal = 0;
int g_last_generation = 0;

// A parked thread gives up only well after the longest the patcher waits for the others.
constexpr int kHandlerWaitSteps = 6000;  // x 10 ms
constexpr long long kBlockedGraceNs = 10'000'000;
// Past the park time-out a thread that can still run (a busy machine has not scheduled it yet)
// is waited for up to this long; one that cannot run (stopped, traced, exiting) is not.
constexpr long long kRunnableWaitNs = 20'000'000'000LL;
constexpr long long kLeaveWaitNs = 20'000'000'000LL;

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
    const int slot = g_parked.fetch_add(1, std::memory_order_acq_rel);
    if (slot < kTrackedThreads) g_parked_tids[slot].store(syscall(SYS_gettid), std::memory_order_release);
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

// Reads /proc/self/task/<tid>/<name> into `buffer` (NUL-terminated); false when the thread is
// gone. Plain system calls and the caller's buffer only: this also runs while other threads are
// parked (one of them may hold the allocator's lock).
bool ReadTaskFile(long tid, const char* name, char* buffer, size_t size) {
  char path[64] = "/proc/self/task/";
  size_t n = std::strlen(path);
  char digits[24];
  int count = 0;
  for (long v = tid; v > 0 && count < 20; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  while (count > 0) path[n++] = digits[--count];
  path[n++] = '/';
  std::memcpy(path + n, name, std::strlen(name) + 1);
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    const long got = syscall(SYS_read, fd, buffer + used, size - 1 - used);
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    if (used == size - 1) break;
  }
  syscall(SYS_close, fd);
  buffer[used] = '\0';
  return true;
}

// Whether the thread blocks `sig` right now.
bool BlocksSignal(long tid, int sig) {
  char buffer[4096];
  if (!ReadTaskFile(tid, "status", buffer, sizeof buffer)) return false;  // gone: nothing to wait for either
  const char* line = std::strstr(buffer, "SigBlk:");
  if (!line) return false;
  unsigned long long mask = 0;
  for (const char* c = line + 7; *c; ++c) {
    if (*c == ' ' || *c == '\t') continue;
    int digit = (*c >= '0' && *c <= '9') ? *c - '0' : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10 : -1;
    if (digit < 0) break;
    mask = (mask << 4) | static_cast<unsigned long long>(digit);
  }
  return (mask >> (sig - 1)) & 1ULL;
}

// Whether the thread will still run its signal handler: not stopped, traced or exiting.
bool CanRun(long tid) {
  char buffer[512];
  if (!ReadTaskFile(tid, "stat", buffer, sizeof buffer)) return false;
  const char* paren = std::strrchr(buffer, ')');  // the thread's name may hold ')'
  if (!paren || paren[1] != ' ') return false;
  return !std::strchr("TtZXx", paren[2]);
}

bool HasParked(long tid, int parked) {
  const int tracked = std::min(parked, kTrackedThreads);
  for (int i = 0; i < tracked; ++i) {
    if (g_parked_tids[i].load(std::memory_order_acquire) == tid) return true;
  }
  return parked > kTrackedThreads;  // beyond what is tracked: assume it did
}

// Whether a signalled thread that has not parked yet will still take the signal: it can run
// and does not block it (one that blocked it since it was signalled is left, as above).
bool AnyRunnableMissing(const std::vector<long>& signalled, int parked, int sig) {
  for (long tid : signalled) {
    if (!HasParked(tid, parked) && CanRun(tid) && !BlocksSignal(tid, sig)) return true;
  }
  return false;
}

std::vector<long> OtherThreads() {
  std::vector<long> tids;
  const long self = syscall(SYS_gettid);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long tid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || tid == self) continue;
    tids.push_back(tid);
  }
  closedir(dir);
  return tids;
}

bool Send(long tid, int sig, int generation) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = generation;
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, sig, &info) == 0;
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
  std::vector<long> deferred = OtherThreads();
  std::vector<long> signalled;
  signalled.reserve(deferred.size());  // no allocation once the first thread is parked
  g_last_generation = g_last_generation == INT_MAX ? 1 : g_last_generation + 1;
  generation_ = g_last_generation;
  g_has_move = move != nullptr;
  if (move) g_move = *move;
  g_parked.store(0);
  g_left.store(0);
  for (auto& tid : g_parked_tids) tid.store(0, std::memory_order_relaxed);
  g_generation.store(generation_, std::memory_order_release);

  // A thread that blocks the signal right now is either passing through code that blocks
  // everything for a moment (thread start-up, the end of this very handler) or blocks it for
  // good (helper threads of some libraries). It is signalled once it unblocks; one still
  // blocking after the grace period is left running: it is not in the code being patched.
  // A signalled thread not parked by the park time-out is waited for as long as it can run.
  const long long start = NowNs();
  const long long deadline = start + park_timeout_ms * 1'000'000LL;
  const long long grace_end = start + kBlockedGraceNs;
  const long long runnable_end = deadline + kRunnableWaitNs;
  int sent = 0;
  for (;;) {
    for (size_t i = 0; i < deferred.size();) {
      if (!BlocksSignal(deferred[i], sig)) {
        if (Send(deferred[i], sig, generation_)) {
          ++sent;
          signalled.push_back(deferred[i]);
        }
        deferred[i] = deferred.back();
        deferred.pop_back();
      } else {
        ++i;
      }
    }
    const long long now = NowNs();
    if (now >= grace_end) deferred.clear();
    const int parked = g_parked.load(std::memory_order_acquire);
    if (parked >= sent && deferred.empty()) break;
    if (now >= deadline && (now >= runnable_end || !AnyRunnableMissing(signalled, parked, sig))) break;
    FutexWait(&g_parked, parked, deferred.empty() ? 5'000'000 : 500'000);
  }
  parked_ = g_parked.load(std::memory_order_acquire);
}

ParkedThreads::~ParkedThreads() {
  if (!generation_) return;
  g_released.store(generation_, std::memory_order_release);
  FutexWake(&g_released);
  const long long deadline = NowNs() + kLeaveWaitNs;
  int left = g_left.load(std::memory_order_acquire);
  while (left < g_parked.load(std::memory_order_acquire) && NowNs() < deadline) {
    FutexWait(&g_left, left, 5'000'000);
    left = g_left.load(std::memory_order_acquire);
  }
  g_generation.store(0, std::memory_order_release);
}

}  // namespace vantrel::hook_kit::detail
