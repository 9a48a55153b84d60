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

// Threads one session keeps track of; any beyond count as left running.
inline constexpr int kMaxParkedThreads = 4096;

// While alive, every other thread waits in the park signal's handler. The thread list is read
// again after each round of parking until no new thread shows up, so a thread started by one
// that was still running is parked too. A thread that blocks the signal is signalled as soon as
// it unblocks (thread start-up and signal handlers block it for a moment); one that still
// blocks it after a short grace period blocks it for good and is left running, as is one that
// has not parked within `park_timeout_ms` and cannot run (stopped, traced, exiting); one that
// can run is waited for longer (a busy machine). A thread that one left running starts after
// the last reading of the list is not seen: it runs on, as the one that started it does, and
// all_parked() is false.
//
// Everything a session needs lives in storage sized once for the process: from the first
// signal until destruction nothing allocates, frees or takes a lock (a parked thread may hold
// the allocator's). The destructor releases the threads.
class ParkedThreads {
 public:
  explicit ParkedThreads(int park_timeout_ms = 500);
  ~ParkedThreads();
  ParkedThreads(const ParkedThreads&) = delete;
  ParkedThreads& operator=(const ParkedThreads&) = delete;

  int parked() const { return parked_; }
  // No other thread is left running.
  bool all_parked() const { return all_parked_; }

  // Moves every parked thread that would resume inside the patched bytes into the trampoline:
  // the point the park signal interrupted, and the points that signal handlers the thread was
  // running had interrupted (their frames lie further up its stack). A thread parking late
  // applies the move itself when released. False when such a point cannot be moved.
  bool MoveOutOf(const RipMove& move);

 private:
  int generation_ = 0;
  int parked_ = 0;
  bool all_parked_ = false;
};

}  // namespace vantrel::hook_kit::detail
