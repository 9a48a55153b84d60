// The /proc/self/task files of one thread, read with plain system calls into the caller's
// storage: usable while other threads are parked and may hold the allocator's lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::hook_kit::detail {

// /proc/self/task/<tid>/<name> into `buffer` (NUL-terminated, at most `size` - 1 bytes); false
// when the thread is gone.
bool ReadTaskFile(long tid, const char* name, char* buffer, size_t size);

// The thread's blocked-signal mask (bit sig - 1 for signal sig); 0 when it is gone.
uint64_t BlockedSignals(long tid);

// Whether the thread blocks `sig` right now.
inline bool BlocksSignal(long tid, int sig) { return (BlockedSignals(tid) >> (sig - 1)) & 1ULL; }

// The thread's scheduler state letter ('R', 'S', 'T', ...), or 0 when it is gone.
char TaskState(long tid);

// Where a thread that is not running waits, and how often it has been switched out so far. Two
// equal readings with no switch between them mean the thread did not run in between.
struct SleepPoint {
  long call = 0;        // system call number; -1 when stopped outside a system call
  uint64_t arg0 = 0;    // the call's first argument
  uintptr_t sp = 0;     // its user stack pointer
  uintptr_t pc = 0;     // where it resumes in user code
  uint64_t switches = 0;  // voluntary + nonvoluntary context switches
  char state = 0;       // scheduler state letter

  bool SameAs(const SleepPoint& o) const {
    return call == o.call && sp == o.sp && pc == o.pc && switches == o.switches;
  }
};

// False when the thread runs, is runnable or is gone (then nothing is known of where it is).
bool ReadSleepPoint(long tid, SleepPoint* out);

}  // namespace vantrel::hook_kit::detail
