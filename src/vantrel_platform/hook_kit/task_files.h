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

}  // namespace vantrel::hook_kit::detail
