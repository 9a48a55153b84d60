// Parking the other threads of the process while code bytes change: the Linux counterpart of
// suspending threads. Each thread is signalled and waits in the signal handler until released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::hook_kit::detail {

// Where a thread stopped inside freshly patched bytes continues: an instruction at
// `patch_at + from[i]` continues at `trampoline + to[i]`. `size` bytes are overwritten.
struct RipMove {
  uintptr_t patch_at = 0;
  size_t size = 0;
  std::array<uint8_t, 8> from{};
  std::array<uint8_t, 8> to{};
  size_t count = 0;
  uintptr_t trampoline = 0;
};

// Threads one session keeps track of; any beyond make the session incomplete.
inline constexpr int kMaxParkedThreads = 4096;

// What the threads that could not be parked, or the points parked threads return to, mean for
// a write.
enum class Straggling {
  kClear,    // every such thread provably stays out of the bytes (or there is none)
  kInside,   // one waits inside the bytes, or a signal frame of it returns into them
  kRunning,  // one runs, or where it waits or what it returns to cannot be read
};

// Points of parking where a test can hold a thread, as a debugger would, to show an interleaving
// that is otherwise a matter of timing. kRoundRead and kParked run in the park handler (the hook
// must be async-signal-safe there); kStragglersJudged on the patching thread, right before the
// stragglers are judged. Null outside such tests.
enum class StopPoint { kRoundRead, kParked, kStragglersJudged };
void SetStopHook(void (*hook)(StopPoint));

// While alive, every other thread that can be parked waits in the park signal's handler. The
// thread list is read again after each round of parking until no new thread shows up, so a
// thread started by one that was still running is parked too. A thread that blocks the signal
// is signalled as soon as it unblocks (thread start-up and signal handlers block it for a
// moment); one that blocks it while asleep, or that was signalled but sleeps where the signal
// cannot reach it yet (uninterruptible sleep, stopped, traced), is a straggler at once. Whatever
// has not parked `bound_ms` after the first signal is a straggler too: the session never holds
// the parked threads longer waiting for it. Stragglers are judged by StragglersStayOut and
// StragglersSlept.
//
// Everything a session needs lives in storage sized once for the process: from the first
// signal until destruction nothing allocates, frees or takes a lock (a parked thread may hold
// the allocator's). The destructor releases the threads.
class ParkedThreads {
 public:
  explicit ParkedThreads(int bound_ms);
  ~ParkedThreads();
  ParkedThreads(const ParkedThreads&) = delete;
  ParkedThreads& operator=(const ParkedThreads&) = delete;

  int parked() const { return parked_; }
  // Every thread of the process is known: the list was read whole and fits the storage.
  bool complete() const { return complete_; }
  // Every other thread is parked (or gone).
  bool all_parked() const { return all_parked_; }

  // Right before a write into [move.patch_at, move.patch_at + move.size), after MoveOutOf: reads
  // where each straggler sleeps. kClear when each is asleep (not running, not runnable) at a
  // point outside the bytes (their first byte holds a whole new jump), a system call it sleeps
  // in would not restart inside them, no kernel signal frame up its stack returns into them (the
  // kit refuses entries holding a call whose return address would lie inside them, so no
  // ordinary frame can), and it is not the parent of a task sharing the memory (vfork, or clone
  // with CLONE_VM: the child runs unseen). A straggler that has parked since is moved as
  // MoveOutOf moves parked threads. A stack that cannot be read whole is kRunning.
  Straggling StragglersStayOut(const RipMove& move);
  // Right after the write: true when no straggler ran since StragglersStayOut (each is parked
  // now, or still asleep at the same point with unchanged context-switch counters) and no new
  // thread has appeared.
  bool StragglersSlept();

  // Moves every parked thread that would resume inside the patched bytes into the trampoline:
  // the points that the park signal and the signal handlers the thread was running had
  // interrupted (their kernel frames lie up its stack from the park handler, whatever restorer
  // they return through). A thread parking later moves its own interrupted point when released.
  // kInside when such a point cannot be moved, kRunning when a stack cannot be read whole.
  Straggling MoveOutOf(const RipMove& move);

 private:
  // The slot `tid` parked in during this session, or -1.
  int SlotOf(long tid) const;

  uint32_t generation_ = 0;
  int parked_ = 0;
  bool complete_ = false;
  bool all_parked_ = false;
};

}  // namespace vantrel::hook_kit::detail
