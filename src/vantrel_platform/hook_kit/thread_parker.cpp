// Thread parking through a real-time signal sent to each thread of /proc/self/task. Only system
// calls, atomics and the fixed storage below run while threads are parked.
#include "thread_parker.h"

#include "task_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>

namespace vantrel::hook_kit::detail {
namespace {

// Session state shared with the signal handler; sessions never overlap (the kit's lock).
std::atomic<int> g_generation{0};  // the running session, 0 between sessions
std::atomic<int> g_parked{0};
std::atomic<int> g_released{0};    // generation whose threads may go
std::atomic<int> g_left{0};
// Who parked, in order of g_parked: thread id (0 until written) and the park frame's context.
std::atomic<long> g_parked_tids[kMaxParkedThreads];
std::atomic<void*> g_contexts[kMaxParkedThreads];
RipMove g_move;
std::atomic<bool> g_has_move{false};

int g_signal = 0;
int g_last_generation = 0;

// A parked thread gives up only well after the longest the patcher waits for the others.
constexpr int kHandlerWaitSteps = 6000;  // x 10 ms
constexpr long long kLeaveWaitNs = 20'000'000'000LL;
// A signalled thread not parked after this long is asked whether it sleeps where the signal
// cannot reach it yet (uninterruptible sleep, stopped, traced).
constexpr long long kSleepCheckNs = 2'000'000;
uintptr_t g_restorer = 0;  // the C library's signal return, found up a stack to spot signal frames

// The x86-64 kernel signal frame: the handler's return address (the restorer), the kernel's
// ucontext (whose first part is laid out as ucontext_t), then siginfo; saved FPU state lies
// above it. Handlers installed through the C library share one restorer.
constexpr size_t kKernelUcontextSize = 304;
constexpr size_t kFrameBytes = 8 + kKernelUcontextSize + sizeof(siginfo_t);
constexpr size_t kMaxFpStateBytes = 16384;
constexpr size_t kUcRip = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RIP * sizeof(greg_t);
constexpr size_t kUcRsp = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RSP * sizeof(greg_t);
constexpr size_t kUcFpregs = offsetof(ucontext_t, uc_mcontext.fpregs);
static_assert(kUcFpregs + sizeof(void*) <= kKernelUcontextSize);
// How far up a stack outer signal frames are looked for, and how many.
constexpr size_t kStackScanBytes = 1 << 20;
constexpr size_t kScanChunk = 64 * 1024;
constexpr int kMaxNestedFrames = 8;

enum class Track : uint8_t { kPending, kSignalled, kParked, kStraggler, kGone };

struct Known {
  long tid;
  long long seen_ns;  // when listed, then when signalled
  Track track;
  SleepPoint point;   // a straggler's, read by StragglersStayOut
};

// One session's working storage, sized once for the process.
struct Storage {
  Known threads[kMaxParkedThreads];
  int count;
  bool overflow;
  alignas(8) char dirents[8192];
  alignas(8) uint8_t stack[kScanChunk + kFrameBytes];
};
Storage g_storage;

int* FutexWord(std::atomic<int>* a) { return reinterpret_cast<int*>(a); }

void FutexWait(std::atomic<int>* word, int expected, long timeout_ns) {
  timespec ts{0, timeout_ns};
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void FutexWake(std::atomic<int>* word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The trampoline address for a thread that would resume at `rip`; `rip` itself when it is not
// inside the patched bytes (their first byte holds the whole new jump); 0 when it cannot move.
uintptr_t MovedRip(const RipMove& move, uintptr_t rip) {
  if (rip <= move.patch_at || rip >= move.patch_at + move.size) return rip;
  for (size_t i = 0; i < move.count; ++i) {
    if (rip == move.patch_at + move.from[i]) return move.trampoline + move.to[i];
  }
  return 0;
}

// Async-signal-safe: atomics and futex calls only.
void ParkHandler(int, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int generation = g_generation.load(std::memory_order_acquire);
  if (generation != 0 && info->si_code == SI_QUEUE && info->si_value.sival_int == generation) {
    const int slot = g_parked.fetch_add(1, std::memory_order_acq_rel);
    if (slot < kMaxParkedThreads) {
      g_contexts[slot].store(context, std::memory_order_relaxed);
      g_parked_tids[slot].store(syscall(SYS_gettid), std::memory_order_release);
    }
    FutexWake(&g_parked);
    for (int step = 0; step < kHandlerWaitSteps; ++step) {
      const int released = g_released.load(std::memory_order_acquire);
      if (released == generation) break;
      FutexWait(&g_released, released, 10'000'000);
    }
    if (g_has_move.load(std::memory_order_acquire)) {
      greg_t* rip = &static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP];
      if (const uintptr_t to = MovedRip(g_move, static_cast<uintptr_t>(*rip))) *rip = static_cast<greg_t>(to);
    }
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
      struct sigaction installed {};
      if (sigaction(sig, nullptr, &installed) == 0) g_restorer = reinterpret_cast<uintptr_t>(installed.sa_restorer);
      break;
    }
  }
  return g_signal;
}

Known* FindKnown(Storage& s, long tid) {
  for (int i = 0; i < s.count; ++i) {
    if (s.threads[i].tid == tid) return &s.threads[i];
  }
  return nullptr;
}

// Adds the threads of /proc/self/task not known yet as pending. The number added, or -1 when
// the list cannot be read.
int ListNewThreads(Storage& s, long self, long long now) {
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd < 0) return -1;
  int added = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, s.dirents, sizeof s.dirents);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(s.dirents + offset);
      if (entry->d_reclen == 0) break;
      offset += entry->d_reclen;
      long tid = 0;
      const char* c = entry->d_name;
      for (; *c >= '0' && *c <= '9' && tid < (LONG_MAX / 10 - 9); ++c) tid = tid * 10 + (*c - '0');
      if (*c != '\0' || tid <= 0 || tid == self || FindKnown(s, tid)) continue;
      if (s.count == kMaxParkedThreads) {
        s.overflow = true;
        continue;
      }
      s.threads[s.count++] = Known{tid, now, Track::kPending, {}};
      ++added;
    }
  }
  syscall(SYS_close, fd);
  return added;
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

// Copies up to `size` bytes of this process's memory at `at`; stops early at unmapped memory.
size_t ReadMemory(uintptr_t at, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(at), size};
  const long got = syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

uint64_t Word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the kFrameBytes at `p` (living at `at`) are a kernel signal frame returning through
// `restorer`.
bool IsSignalFrame(const uint8_t* p, uintptr_t at, uintptr_t restorer) {
  if (Word(p) != restorer) return false;
  const uint8_t* uc = p + 8;
  if (Word(uc) > 0xFF) return false;  // uc_flags
  const uint64_t fpregs = Word(uc + kUcFpregs);
  if (fpregs != 0 && (fpregs < at + kFrameBytes || fpregs > at + kFrameBytes + kMaxFpStateBytes)) return false;
  return Word(uc + kUcRip) != 0 && Word(uc + kUcRsp) != 0;  // siginfo is filled for SA_SIGINFO only
}

// The next signal frame at or above `from`, or 0.
uintptr_t FindFrameAbove(uintptr_t from, uintptr_t restorer) {
  Storage& s = g_storage;
  from = (from + 7) & ~uintptr_t{7};
  for (uintptr_t chunk = from; chunk < from + kStackScanBytes; chunk += kScanChunk) {
    const size_t got = ReadMemory(chunk, s.stack, sizeof s.stack);
    for (size_t off = 0; off + 8 <= got && off < kScanChunk; off += 8) {
      if (off + kFrameBytes <= got && IsSignalFrame(s.stack + off, chunk + off, restorer)) return chunk + off;
    }
    if (got < sizeof s.stack) break;  // the end of the stack's mapping
  }
  return 0;
}

// Moves the saved RIP at `slot` (in a live frame of a parked thread); false when it cannot.
// The slot lies in a signal frame the kernel wrote onto another thread's stack, where the
// address sanitizer's shadow may still hold the poison of an earlier frame: not instrumented.
__attribute__((no_sanitize("address", "thread"))) bool MoveSavedRip(uintptr_t slot, const RipMove& move) {
  auto* rip = reinterpret_cast<greg_t*>(slot);
  const uintptr_t from = static_cast<uintptr_t>(*rip);
  const uintptr_t to = MovedRip(move, from);
  if (!to) return false;
  if (to != from) *rip = static_cast<greg_t>(to);
  return true;
}

}  // namespace

ParkedThreads::ParkedThreads(int bound_ms) {
  const int sig = ParkSignal();
  if (!sig) return;
  Storage& s = g_storage;
  s.count = 0;
  s.overflow = false;
  g_last_generation = g_last_generation == INT_MAX ? 1 : g_last_generation + 1;
  generation_ = g_last_generation;
  g_has_move.store(false);
  g_parked.store(0);
  g_left.store(0);
  for (auto& tid : g_parked_tids) tid.store(0, std::memory_order_relaxed);
  for (auto& context : g_contexts) context.store(nullptr, std::memory_order_relaxed);
  const long self = syscall(SYS_gettid);
  const long long start = NowNs();
  bool listed = ListNewThreads(s, self, start) >= 0;
  g_generation.store(generation_, std::memory_order_release);

  // A thread that blocks the signal right now is either passing through code that blocks
  // everything for a moment (thread start-up, the end of this very handler) or blocks it for
  // good (helper threads of some libraries). It is signalled once it unblocks; one that sleeps
  // while it blocks it is a straggler at once, as is a signalled one asleep where the signal
  // cannot reach it. At the bound every thread not parked is a straggler. Once nothing is
  // outstanding the list is read again: a thread still running may have started another.
  const long long deadline = start + bound_ms * 1'000'000LL;
  int recorded = 0;  // parked slots whose thread id has been read
  for (;;) {
    const int parked = g_parked.load(std::memory_order_acquire);
    for (; recorded < std::min(parked, kMaxParkedThreads); ++recorded) {
      const long tid = g_parked_tids[recorded].load(std::memory_order_acquire);
      if (tid == 0) break;  // its handler is writing it
      if (Known* k = FindKnown(s, tid)) k->track = Track::kParked;
    }
    const long long now = NowNs();
    const bool late = now >= deadline;
    int outstanding = 0;
    bool blocked_pending = false;
    for (int i = 0; i < s.count; ++i) {
      Known& k = s.threads[i];
      if (k.track == Track::kPending) {
        if (BlocksSignal(k.tid, sig)) {
          const char state = late ? 'S' : TaskState(k.tid);
          if (state == 0) {
            k.track = Track::kGone;
          } else if (state != 'R') {
            k.track = Track::kStraggler;
          } else {
            ++outstanding;
            blocked_pending = true;
          }
        } else if (Send(k.tid, sig, generation_)) {
          k.track = Track::kSignalled;
          k.seen_ns = now;
          ++outstanding;
        } else {
          k.track = Track::kGone;
        }
      } else if (k.track == Track::kSignalled) {
        if (late || now - k.seen_ns >= kSleepCheckNs) {
          const char state = TaskState(k.tid);
          if (state == 0 || std::strchr("ZXx", state)) {
            k.track = Track::kGone;  // exiting: runs no user code any more
            continue;
          }
          if (late || std::strchr("DTt", state)) {
            k.track = Track::kStraggler;
            continue;
          }
        }
        ++outstanding;
      }
    }
    // A handler that has taken its slot but not written it yet wakes this wait when it has.
    if (outstanding == 0 && (late || recorded == std::min(parked, kMaxParkedThreads))) {
      const int known = s.count;
      const int added = ListNewThreads(s, self, now);
      if (added <= 0) {
        listed = listed && added == 0;
        break;
      }
      if (!late) continue;
      // Threads still appearing at the bound (one left running keeps starting them) are
      // stragglers rather than waited for.
      for (int i = known; i < s.count; ++i) s.threads[i].track = Track::kStraggler;
      break;
    }
    FutexWait(&g_parked, parked, blocked_pending ? 500'000 : 2'000'000);
  }
  parked_ = g_parked.load(std::memory_order_acquire);
  complete_ = listed && !s.overflow && parked_ <= kMaxParkedThreads;
  all_parked_ = complete_ && std::none_of(s.threads, s.threads + s.count,
                                          [](const Known& k) { return k.track == Track::kStraggler; });
}

bool ParkedThreads::HasParked(long tid) const {
  const int parked = std::min(g_parked.load(std::memory_order_acquire), kMaxParkedThreads);
  for (int i = 0; i < parked; ++i) {
    if (g_parked_tids[i].load(std::memory_order_acquire) == tid) return true;
  }
  return false;
}

Straggling ParkedThreads::StragglersStayOut(const RipMove& move) {
  if (!generation_ || !complete_) return Straggling::kRunning;
  Storage& s = g_storage;
  const auto inside = [&move](uintptr_t pc) { return pc > move.patch_at && pc < move.patch_at + move.size; };
  for (int i = 0; i < s.count; ++i) {
    Known& k = s.threads[i];
    if (k.track != Track::kStraggler) continue;
    if (HasParked(k.tid)) {
      k.track = Track::kParked;
      continue;
    }
    if (!ReadSleepPoint(k.tid, &k.point)) {
      if (TaskState(k.tid) == 0) {
        k.track = Track::kGone;
        continue;
      }
      return Straggling::kRunning;
    }
    if (inside(k.point.pc)) return Straggling::kInside;
    // A signal handler it sleeps in goes back to the point its frame holds.
    uintptr_t rsp = k.point.sp;
    for (int depth = 0; g_restorer && depth < kMaxNestedFrames; ++depth) {
      const uintptr_t frame = FindFrameAbove(rsp, g_restorer);
      if (!frame) break;
      uint64_t saved[2] = {};  // rip, then rsp
      if (ReadMemory(frame + 8 + kUcRip, &saved[0], 8) != 8 || ReadMemory(frame + 8 + kUcRsp, &saved[1], 8) != 8) break;
      if (inside(static_cast<uintptr_t>(saved[0]))) return Straggling::kInside;
      rsp = static_cast<uintptr_t>(saved[1]);
    }
  }
  return Straggling::kClear;
}

bool ParkedThreads::StragglersSlept() {
  if (!generation_) return true;
  Storage& s = g_storage;
  for (int i = 0; i < s.count; ++i) {
    const Known& k = s.threads[i];
    if (k.track != Track::kStraggler || HasParked(k.tid)) continue;
    SleepPoint now;
    // Gone since counts too: it ran to get there.
    if (!ReadSleepPoint(k.tid, &now) || !now.SameAs(k.point)) return false;
  }
  // A thread started since the list was last read was started by one that ran.
  return ListNewThreads(s, syscall(SYS_gettid), NowNs()) == 0;
}

bool ParkedThreads::MoveOutOf(const RipMove& move) {
  if (!generation_) return true;
  g_move = move;
  g_has_move.store(true, std::memory_order_release);
  bool moved_all = true;
  const int parked = std::min(g_parked.load(std::memory_order_acquire), kMaxParkedThreads);
  for (int i = 0; i < parked; ++i) {
    if (g_parked_tids[i].load(std::memory_order_acquire) == 0) continue;  // parking late: moves itself
    auto* park = static_cast<uint8_t*>(g_contexts[i].load(std::memory_order_relaxed));
    if (!park) continue;
    moved_all &= MoveSavedRip(reinterpret_cast<uintptr_t>(park + kUcRip), move);
    // Outer frames are only trusted when the park frame itself reads as the layout expects.
    const uintptr_t park_frame = reinterpret_cast<uintptr_t>(park) - 8;
    uint8_t copy[kFrameBytes];
    if (ReadMemory(park_frame, copy, sizeof copy) != sizeof copy) continue;
    const uintptr_t restorer = Word(copy);
    int signo;
    std::memcpy(&signo, copy + 8 + kKernelUcontextSize, sizeof signo);
    if (signo != g_signal || !IsSignalFrame(copy, park_frame, restorer)) continue;
    uintptr_t rsp = static_cast<uintptr_t>(Word(copy + 8 + kUcRsp));
    for (int depth = 0; depth < kMaxNestedFrames; ++depth) {
      const uintptr_t frame = FindFrameAbove(rsp, restorer);
      if (!frame) break;
      moved_all &= MoveSavedRip(frame + 8 + kUcRip, move);
      uint64_t next = 0;
      if (ReadMemory(frame + 8 + kUcRsp, &next, sizeof next) != sizeof next) break;
      rsp = static_cast<uintptr_t>(next);
    }
  }
  return moved_all;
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
