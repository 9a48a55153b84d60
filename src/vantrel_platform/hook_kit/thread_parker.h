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

// While alive, every other thread that can take the park signal waits in its handler. The
// constructor allocates and reads /proc; between construction and destruction nothing may
// allocate or take a lock. Threads that do not park within `park_timeout_ms` (signals blocked
// for a moment, a stopped thread) are left running. The destructor applies `move` (if any) to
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
