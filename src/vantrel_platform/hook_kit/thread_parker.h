// Parking the other threads of the process while code bytes change: the Linux counterpart of
// suspending threads. Each thread is signalled and waits in the signal handler until released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::hook_kit::detail {

// Where a thread stopped inside freshly patched bytes continues: an instruction at
// `patch_at + from[i]` continues at `trampoline + to[i]`.
struct RipMove {
  uintptr_t patch_at = 0;
  std::array<uint8_t, 8> from{};
  std::array<uint8_t, 8> to{};
  size_t count = 0;
  uintptr_t trampoline = 0;
};

// While alive, every other thread waits in the park signal's handler. A thread that blocks the
// signal is signalled as soon as it unblocks (thread start-up and signal handlers block it for a
// moment); one that still blocks it after a short grace period blocks it for good and is left
// running, as is one that has not parked within `park_timeout_ms` and cannot run (stopped,
// traced, exiting); one that can run is waited for longer (a busy machine). The
// constructor lists the threads (allocating) before the first signal; from then until
// destruction nothing may allocate or take a lock. The destructor applies `move` (if any) to
// each parked thread's saved RIP and releases them.
class ParkedThreads {
 public:
  explicit ParkedThreads(const RipMove* move, int park_timeout_ms = 500);
  ~ParkedThreads();
  ParkedThreads(const ParkedThreads&) = delete;
  ParkedThreads& operator=(const ParkedThreads&) = delete;

  int parked() const { return parked_; }

 private:
  int generation_ = 0;
  int parked_ = 0;
};

}  // namespace vantrel::hook_kit::detail
