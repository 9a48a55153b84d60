// Thread parking through a real-time signal sent to each thread of /proc/self/task. Only system
// calls, atomics and the fixed storage below run while threads are parked.
#include "thread_parker.h"

#include "task_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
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

// Session state shared with the signal handler; sessions never overlap (the kit's lock). A
// round's generation shares one word with the number of slots taken in it, so a handler takes a
// slot only while the round it was signalled for still runs: one held between reading the round
// and taking its slot until the next round began takes none and goes back at once.
std::atomic<uint64_t> g_round{0};    // generation << 32 | slots taken; generation 0 between rounds
std::atomic<uint64_t> g_leaving{0};  // generation << 32 | threads of that round that left
std::atomic<int> g_released{0};      // generation whose threads may go
// Who parked, in order of slot: thread id (0 until written), the park handler's stack pointer and
// the thread pointer (a thread of the C library has its stack right below it).
std::atomic<long> g_parked_tids[kMaxParkedThreads];
std::atomic<uintptr_t> g_stack_points[kMaxParkedThreads];
std::atomic<uintptr_t> g_thread_pointers[kMaxParkedThreads];
RipMove g_move;
std::atomic<uint32_t> g_move_round{0};  // the generation g_move was made for
std::atomic<void (*)(StopPoint)> g_stop_hook{nullptr};

int g_signal = 0;
uint32_t g_last_generation = 0;

constexpr uint64_t Pack(uint32_t generation, uint32_t count) { return uint64_t{generation} << 32 | count; }
constexpr uint32_t GenerationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
constexpr uint32_t CountOf(uint64_t word) { return static_cast<uint32_t>(word); }

// A parked thread gives up only well after the longest the patcher waits for the others.
constexpr int kHandlerWaitSteps = 6000;  // x 10 ms
constexpr long long kLeaveWaitNs = 20'000'000'000LL;
// A signalled thread not parked after this long is asked whether it sleeps where the signal
// cannot reach it yet (uninterruptible sleep, stopped, traced).
constexpr long long kSleepCheckNs = 2'000'000;
uintptr_t g_restorer = 0;  // the C library's signal return

// The x86-64 kernel signal frame: the handler's return address (the restorer), the kernel's
// ucontext (whose first part is laid out as ucontext_t), then siginfo; the saved FPU state lies
// right above it, 64-byte aligned, and the frame's fpregs points to it.
constexpr size_t kKernelUcontextSize = 304;
constexpr size_t kFrameBytes = 8 + kKernelUcontextSize + sizeof(siginfo_t);
constexpr size_t kFpStateAlign = 64;
constexpr size_t kFpSoftwareBytes = 464;  // where the FPU state's software-reserved bytes begin
constexpr uint32_t kFpStateMark = 0x46505853;
constexpr uint32_t kFpStateEndMark = 0x46505845;
constexpr uint32_t kMaxFpStateBytes = 64 * 1024;
constexpr size_t kUcRip = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RIP * sizeof(greg_t);
constexpr size_t kUcRsp = offsetof(ucontext_t, uc_mcontext.gregs) + REG_RSP * sizeof(greg_t);
constexpr size_t kUcFpregs = offsetof(ucontext_t, uc_mcontext.fpregs);
static_assert(kUcFpregs + sizeof(void*) <= kKernelUcontextSize);
// How far up a stack signal frames are looked for, and how many; a stack that goes on further
// cannot be judged.
constexpr size_t kStackScanBytes = 1 << 20;
constexpr size_t kScanChunk = 64 * 1024;
constexpr int kMaxNestedFrames = 8;
// The most a kernel signal frame lies below the stack pointer it saves: the frame, the FPU
// state (AVX-512 and AMX make it large) and the 128-byte red zone.
constexpr size_t kFrameBelowSpBytes = 32 * 1024;

// Mappings of the process a session can look up.
constexpr int kMaxMappings = 16384;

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
  char maps[4096];
  uintptr_t mappings[kMaxMappings][2];  // start, end
  int mapping_count;                    // -1 until read this session, -2 when too many
  alignas(8) uint8_t stack[kScanChunk + kFrameBytes];
};
Storage g_storage;

// The count half of a packed word: what futex calls wait on (x86-64 is little-endian).
int* CountWord(std::atomic<uint64_t>* a) { return reinterpret_cast<int*>(a); }
int* FutexWord(std::atomic<int>* a) { return reinterpret_cast<int*>(a); }

void FutexWait(int* word, int expected, long long timeout_ns) {
  timespec ts{0, static_cast<long>(timeout_ns)};
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void FutexWake(int* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

void Stop(StopPoint point) {
  if (void (*hook)(StopPoint) = g_stop_hook.load(std::memory_order_acquire)) hook(point);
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

uintptr_t StackPointer() {
  uintptr_t sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
}

uintptr_t ThreadPointer() {
  uintptr_t tp;
  asm volatile("mov %%fs:0, %0" : "=r"(tp));
  return tp;
}

// Async-signal-safe: atomics and futex calls only (and a test's stop hook).
void ParkHandler(int, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto generation = static_cast<uint32_t>(info->si_value.sival_int);
  if (info->si_code != SI_QUEUE || generation == 0) {
    errno = saved_errno;
    return;
  }
  uint64_t round = g_round.load(std::memory_order_acquire);
  Stop(StopPoint::kRoundRead);
  do {
    if (GenerationOf(round) != generation) {  // that round is over: a late delivery
      errno = saved_errno;
      return;
    }
  } while (!g_round.compare_exchange_weak(round, round + 1, std::memory_order_acq_rel, std::memory_order_acquire));
  const uint32_t slot = CountOf(round);
  if (slot < kMaxParkedThreads) {
    g_stack_points[slot].store(StackPointer(), std::memory_order_relaxed);
    g_thread_pointers[slot].store(ThreadPointer(), std::memory_order_relaxed);
    g_parked_tids[slot].store(syscall(SYS_gettid), std::memory_order_release);
  }
  FutexWake(CountWord(&g_round));
  Stop(StopPoint::kParked);
  for (int step = 0; step < kHandlerWaitSteps; ++step) {
    const int released = g_released.load(std::memory_order_acquire);
    if (static_cast<uint32_t>(released) == generation) break;
    FutexWait(FutexWord(&g_released), released, 10'000'000);
  }
  if (g_move_round.load(std::memory_order_acquire) == generation) {
    greg_t* rip = &static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP];
    if (const uintptr_t to = MovedRip(g_move, static_cast<uintptr_t>(*rip))) *rip = static_cast<greg_t>(to);
  }
  uint64_t leaving = g_leaving.load(std::memory_order_acquire);
  while (GenerationOf(leaving) == generation &&
         !g_leaving.compare_exchange_weak(leaving, leaving + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  FutexWake(CountWord(&g_leaving));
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

bool Send(long tid, int sig, uint32_t generation) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_QUEUE;
  info.si_pid = getpid();
  info.si_uid = getuid();
  info.si_value.sival_int = static_cast<int>(generation);
  return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, sig, &info) == 0;
}

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Copies up to `size` bytes of this process's memory at `at`: the count copied (fewer where the
// mapping ends, 0 when `at` itself is not mapped), or -1 when the memory cannot be read at all
// (the call is refused, e.g. by a seccomp filter).
long ReadMemory(uintptr_t at, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(at), size};
  const long got = syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL);
  if (got >= 0) return got;
  return errno == EFAULT ? 0 : -1;
}

uint64_t Word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the FPU state a kernel signal frame points to at `fpregs` carries the kernel's two
// marks: one in its software-reserved bytes, one right after it.
bool HasFpStateMarks(uintptr_t fpregs) {
  uint32_t words[5] = {};  // mark, extended size, features (two words), state size
  if (ReadMemory(fpregs + kFpSoftwareBytes, words, sizeof words) != sizeof words || words[0] != kFpStateMark) return false;
  const uint32_t size = words[4];
  uint32_t end_mark = 0;
  return size >= kFpSoftwareBytes && size <= kMaxFpStateBytes &&
         ReadMemory(fpregs + size, &end_mark, sizeof end_mark) == sizeof end_mark && end_mark == kFpStateEndMark;
}

// Whether the kFrameBytes at `p` (living at `at`) are a kernel signal frame, whatever handler or
// restorer it belongs to: fpregs points to the saved FPU state right above the frame, which
// carries the kernel's marks. A frame returning through the C library's restorer needs no marks
// (nor FPU state, which old kernels may not save).
bool IsSignalFrame(const uint8_t* p, uintptr_t at) {
  const uint8_t* uc = p + 8;
  const uint64_t restorer = Word(p);
  if (restorer == 0 || Word(uc) > 0xFF) return false;  // uc_flags
  if (Word(uc + kUcRip) == 0 || Word(uc + kUcRsp) == 0) return false;
  const bool library_return = g_restorer != 0 && restorer == g_restorer;
  const uint64_t fpregs = Word(uc + kUcFpregs);
  if (fpregs == 0) return library_return;
  const uintptr_t end = at + kFrameBytes;
  if (fpregs % kFpStateAlign != 0 || fpregs < end || fpregs >= end + kFpStateAlign) return false;
  return library_return || HasFpStateMarks(fpregs);
}

struct FoundFrame {
  uintptr_t at = 0;  // 0: none up to the end of the stack
  uintptr_t rip = 0;
  uintptr_t rsp = 0;
};

// Calls `visit(start, end)` for each mapping of /proc/self/maps, in order of address, until it
// returns false. False when the file cannot be read whole.
template <typename Visit>
bool ForEachMapping(Visit visit) {
  Storage& s = g_storage;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return false;
  // Lines are "start-end perms ...": only the two numbers are read.
  bool read_whole = false;
  size_t kept = 0;  // the start of a line cut by the last read, moved to the front
  for (bool going = true; going;) {
    const long got = syscall(SYS_read, fd, s.maps + kept, sizeof s.maps - kept);
    if (got <= 0) {
      read_whole = got == 0 && kept == 0;
      break;
    }
    const size_t filled = kept + static_cast<size_t>(got);
    size_t line = 0;
    for (size_t i = 0; i < filled && going; ++i) {
      if (s.maps[i] != '\n') continue;
      uint64_t values[2] = {};
      int field = 0;
      for (size_t c = line; c < i && field < 2; ++c) {
        const char ch = s.maps[c];
        const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        if (digit >= 0) {
          values[field] = values[field] << 4 | static_cast<uint64_t>(digit);
        } else {
          ++field;
        }
      }
      line = i + 1;
      going = visit(static_cast<uintptr_t>(values[0]), static_cast<uintptr_t>(values[1]));
      read_whole = !going;  // stopped on purpose
    }
    kept = filled - line;
    if (kept == sizeof s.maps) break;  // no line is that long
    std::memmove(s.maps, s.maps + line, kept);
  }
  syscall(SYS_close, fd);
  return read_whole;
}

// The end of the mapping holding `at`, or 0. The mappings are read once a session (while its
// threads are parked or asleep none of them changes any), or for each call when there are more
// than kMaxMappings.
uintptr_t MappingEnd(uintptr_t at) {
  Storage& s = g_storage;
  if (s.mapping_count == -1) {
    s.mapping_count = 0;
    const bool read = ForEachMapping([&s](uintptr_t start, uintptr_t end) {
      if (s.mapping_count == kMaxMappings) return false;
      s.mappings[s.mapping_count][0] = start;
      s.mappings[s.mapping_count][1] = end;
      ++s.mapping_count;
      return true;
    });
    if (!read || s.mapping_count == kMaxMappings) s.mapping_count = read ? -2 : 0;
  }
  if (s.mapping_count == -2) {
    uintptr_t found = 0;
    ForEachMapping([at, &found](uintptr_t start, uintptr_t end) {
      if (start <= at && at < end) found = end;
      return !found && start <= at;
    });
    return found;
  }
  const auto* ranges = s.mappings;
  const auto* found = std::upper_bound(ranges, ranges + s.mapping_count, at,
                                       [](uintptr_t a, const uintptr_t(&range)[2]) { return a < range[1]; });
  return found != ranges + s.mapping_count && (*found)[0] <= at ? (*found)[1] : 0;
}

// The first signal frame at or above `from` and below `end`. kRunning when the memory cannot be
// read up to `end` or goes on past kStackScanBytes.
Straggling FindFrameAbove(uintptr_t from, uintptr_t end, FoundFrame* found) {
  Storage& s = g_storage;
  *found = {};
  from = (from + 7) & ~uintptr_t{7};
  for (uintptr_t chunk = from; chunk < end; chunk += kScanChunk) {
    if (chunk - from >= kStackScanBytes) return Straggling::kRunning;
    const size_t want = std::min<uintptr_t>(sizeof s.stack, end - chunk);
    const long got = ReadMemory(chunk, s.stack, want);
    for (size_t off = 0; static_cast<long>(off + kFrameBytes) <= got && off < kScanChunk; off += 8) {
      const uint8_t* p = s.stack + off;
      if (!IsSignalFrame(p, chunk + off)) continue;
      *found = {chunk + off, static_cast<uintptr_t>(Word(p + 8 + kUcRip)), static_cast<uintptr_t>(Word(p + 8 + kUcRsp))};
      return Straggling::kClear;
    }
    if (got != static_cast<long>(want)) return Straggling::kRunning;  // it stops short of `end`
  }
  return Straggling::kClear;
}

// Walks the signal frames up a stack from `sp` and asks `visit(address of the saved RIP, saved
// RIP)` whether each point is fine. The walk goes on right above a frame whose saved stack
// pointer lies just above it (the kernel puts the frame, the FPU state and the red zone below
// it), else at that stack pointer (a handler on an alternate stack goes back to the thread's own
// stack). A stretch below `top` ends there (a thread's own stack ends below its thread pointer),
// any other at the end of its mapping. kInside when a point is not fine; kRunning when a stack
// cannot be read whole or holds more than kMaxNestedFrames frames.
template <typename Visit>
Straggling WalkSignalFrames(uintptr_t sp, uintptr_t top, Visit visit) {
  const auto end_for = [top](uintptr_t at) { return at < top ? top : MappingEnd(at); };
  uintptr_t from = sp;
  uintptr_t end = end_for(sp);
  for (int depth = 0;; ++depth) {
    if (end <= from) return Straggling::kRunning;
    FoundFrame frame;
    if (FindFrameAbove(from, end, &frame) != Straggling::kClear) return Straggling::kRunning;
    if (!frame.at) return Straggling::kClear;
    if (depth == kMaxNestedFrames) return Straggling::kRunning;
    if (!visit(frame.at + 8 + kUcRip, frame.rip)) return Straggling::kInside;
    const bool just_above = frame.rsp > frame.at && frame.rsp - frame.at <= kFrameBelowSpBytes;
    from = just_above ? frame.at + kFrameBytes : frame.rsp;
    end = end_for(frame.rsp);
  }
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

// Moves the points the parked thread in `slot` returns to: every signal frame up its stack from
// its park handler, the park signal's own first.
Straggling MoveParked(int slot, const RipMove& move) {
  const uintptr_t sp = g_stack_points[slot].load(std::memory_order_relaxed);
  const uintptr_t top = g_thread_pointers[slot].load(std::memory_order_relaxed);
  return WalkSignalFrames(sp, top, [&move](uintptr_t at, uintptr_t) { return MoveSavedRip(at, move); });
}

// A thread asleep creating a task that shares this memory without being a thread of the process
// (vfork, or clone with CLONE_VM but not CLONE_THREAD): the parent of a vfork child sleeps until
// the child execs or exits, and meanwhile the child runs on this memory where /proc/self/task
// does not list it, so nothing shows where it is. A new thread shows in the list.
bool CreatesMemorySharer(const SleepPoint& p) {
  const auto unlisted_sharer = [](uint64_t flags) { return (flags & CLONE_VM) && !(flags & CLONE_THREAD); };
  switch (p.call) {
    case SYS_vfork:
      return true;
    case SYS_clone:
      return unlisted_sharer(p.arg0);
    case SYS_clone3: {
      uint64_t flags = 0;  // the first member of struct clone_args
      return ReadMemory(p.arg0, &flags, sizeof flags) != sizeof flags || unlisted_sharer(flags);
    }
    default:
      return false;
  }
}

}  // namespace

void SetStopHook(void (*hook)(StopPoint)) { g_stop_hook.store(hook, std::memory_order_release); }

ParkedThreads::ParkedThreads(int bound_ms) {
  const int sig = ParkSignal();
  if (!sig) return;
  Storage& s = g_storage;
  s.count = 0;
  s.overflow = false;
  s.mapping_count = -1;
  g_last_generation = g_last_generation >= INT_MAX ? 1 : g_last_generation + 1;
  generation_ = g_last_generation;
  g_move_round.store(0);
  g_leaving.store(Pack(generation_, 0));
  for (auto& tid : g_parked_tids) tid.store(0, std::memory_order_relaxed);
  const long self = syscall(SYS_gettid);
  const long long start = NowNs();
  bool listed = ListNewThreads(s, self, start) >= 0;
  g_round.store(Pack(generation_, 0), std::memory_order_release);

  // A thread that blocks the signal right now is either passing through code that blocks
  // everything for a moment (thread start-up, the end of this very handler) or blocks it for
  // good (helper threads of some libraries). It is signalled once it unblocks; one that sleeps
  // while it blocks it is a straggler at once, as is a signalled one asleep where the signal
  // cannot reach it. At the bound every thread not parked is a straggler. Once nothing is
  // outstanding the list is read again: a thread still running may have started another.
  const long long deadline = start + bound_ms * 1'000'000LL;
  int recorded = 0;  // parked slots whose thread id has been read
  for (;;) {
    const int parked = static_cast<int>(CountOf(g_round.load(std::memory_order_acquire)));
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
    FutexWait(CountWord(&g_round), parked, std::min(blocked_pending ? 500'000LL : 2'000'000LL, deadline - now));
  }
  parked_ = static_cast<int>(CountOf(g_round.load(std::memory_order_acquire)));
  complete_ = listed && !s.overflow && parked_ <= kMaxParkedThreads;
  all_parked_ = complete_ && std::none_of(s.threads, s.threads + s.count,
                                          [](const Known& k) { return k.track == Track::kStraggler; });
}

int ParkedThreads::SlotOf(long tid) const {
  const int parked = std::min(static_cast<int>(CountOf(g_round.load(std::memory_order_acquire))), kMaxParkedThreads);
  for (int i = 0; i < parked; ++i) {
    if (g_parked_tids[i].load(std::memory_order_acquire) == tid) return i;
  }
  return -1;
}

Straggling ParkedThreads::StragglersStayOut(const RipMove& move) {
  if (!generation_ || !complete_) return Straggling::kRunning;
  Stop(StopPoint::kStragglersJudged);
  Storage& s = g_storage;
  const auto inside = [&move](uintptr_t pc) { return pc > move.patch_at && pc < move.patch_at + move.size; };
  for (int i = 0; i < s.count; ++i) {
    Known& k = s.threads[i];
    if (k.track != Track::kStraggler) continue;
    if (const int slot = SlotOf(k.tid); slot >= 0) {
      // Parked since MoveOutOf: moved like the others, up every frame of its stack.
      k.track = Track::kParked;
      if (const Straggling moved = MoveParked(slot, move); moved != Straggling::kClear) return moved;
      continue;
    }
    if (!ReadSleepPoint(k.tid, &k.point)) {
      if (TaskState(k.tid) == 0) {
        k.track = Track::kGone;
        continue;
      }
      return Straggling::kRunning;
    }
    // A system call it sleeps in that restarts goes back to its own instruction, 2 bytes back.
    if (inside(k.point.pc) || (k.point.call >= 0 && inside(k.point.pc - 2))) return Straggling::kInside;
    if (CreatesMemorySharer(k.point)) return Straggling::kRunning;
    // A signal handler it sleeps in goes back to the point its frame holds.
    const Straggling frames = WalkSignalFrames(k.point.sp, 0, [&inside](uintptr_t, uintptr_t rip) { return !inside(rip); });
    if (frames != Straggling::kClear) return frames;
  }
  return Straggling::kClear;
}

bool ParkedThreads::StragglersSlept() {
  if (!generation_) return true;
  Storage& s = g_storage;
  for (int i = 0; i < s.count; ++i) {
    const Known& k = s.threads[i];
    if (k.track != Track::kStraggler || SlotOf(k.tid) >= 0) continue;
    SleepPoint now;
    // Gone since counts too: it ran to get there.
    if (!ReadSleepPoint(k.tid, &now) || !now.SameAs(k.point)) return false;
  }
  // A thread started since the list was last read was started by one that ran.
  return ListNewThreads(s, syscall(SYS_gettid), NowNs()) == 0;
}

Straggling ParkedThreads::MoveOutOf(const RipMove& move) {
  if (!generation_) return Straggling::kClear;
  g_move = move;
  g_move_round.store(generation_, std::memory_order_release);
  Straggling result = Straggling::kClear;
  const int parked = std::min(static_cast<int>(CountOf(g_round.load(std::memory_order_acquire))), kMaxParkedThreads);
  for (int i = 0; i < parked && result != Straggling::kInside; ++i) {
    // A thread still writing its id is a straggler: StragglersStayOut moves it once it has.
    if (g_parked_tids[i].load(std::memory_order_acquire) == 0) continue;
    const Straggling moved = MoveParked(i, move);
    if (moved != Straggling::kClear) result = moved;
  }
  return result;
}

ParkedThreads::~ParkedThreads() {
  if (!generation_) return;
  g_released.store(static_cast<int>(generation_), std::memory_order_release);
  FutexWake(FutexWord(&g_released));
  // Closed once every thread that took a slot has left (or after kLeaveWaitNs): no slot can be
  // taken in it afterwards.
  const long long deadline = NowNs() + kLeaveWaitNs;
  for (;;) {
    uint64_t round = g_round.load(std::memory_order_acquire);
    const uint32_t left = CountOf(g_leaving.load(std::memory_order_acquire));
    if (left >= CountOf(round) || NowNs() >= deadline) {
      if (g_round.compare_exchange_strong(round, Pack(0, CountOf(round)), std::memory_order_acq_rel)) break;
      continue;
    }
    FutexWait(CountWord(&g_leaving), static_cast<int>(left), 5'000'000);
  }
}

}  // namespace vantrel::hook_kit::detail
