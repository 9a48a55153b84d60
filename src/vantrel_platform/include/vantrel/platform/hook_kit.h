// Inline hooks on x86-64: the entry of an ordinary compiled function is patched with a jump to a
// detour, and a trampoline runs the unpatched function. Process-wide; every call is thread-safe.
//
// Typical use: Initialize(); CreateHook(target, detour, &original); EnableHook(target); ...
// Uninitialize() restores every patched entry. Trampolines are never freed: a detour may be
// about to call one when its hook goes away.
#pragma once

namespace vantrel::hook_kit {

enum class Status : int {
  kOk = 0,
  kNotInitialized = 1,          // Initialize has not been called (or was undone)
  kInvalidArgument = 2,         // null target, detour or out-pointer
  kAlreadyCreated = 3,          // the target is hooked with another detour
  kNotCreated = 4,              // no hook for this target
  kAlreadyEnabled = 5,
  kAlreadyDisabled = 6,
  kNotExecutable = 7,           // target or detour is not in executable memory
  kUndecodable = 8,             // the entry does not decode as x86-64 instructions
  kTooShort = 9,                // the function ends before 5 bytes and real code follows
  kBranchIntoPatch = 10,        // code jumps into the bytes the patch would overwrite
  kUnsupportedInstruction = 11, // an entry instruction that cannot be moved
  kOutOfRange = 12,             // a moved RIP-relative operand cannot reach its data
  kNoNearMemory = 13,           // no free memory within +-2 GiB of the target
  kMemoryProtect = 14,          // the system refused to change a page's protection
  kThreadInPatch = 15,          // a stopped thread would resume inside the patched bytes
  kThreadsRunning = 16,         // a restore crosses a cache line and a thread could not be parked
  kThreadNotParked = 17,        // a thread that could not be parked ran, so no jump was left written
};

// A parking round gives up this long after its first signal: every thread it parked is
// released a moment later (after the write, or at once when it cannot be made), so no thread is
// held parked much longer than this, whatever the others do. An enable tries up to
// kParkRounds rounds, 10 to 80 ms apart (about 0.4 s in all when every one fails).
inline constexpr int kParkBoundMs = 50;
inline constexpr int kParkRounds = 5;

// How hard one EnableHook tries; the defaults are the behaviour described there. For a caller
// that tries again later anyway and would rather hold the process's threads as little as it can.
struct EnableOptions {
  // Parking rounds at most (1 to kParkRounds): each refused round holds every other thread for
  // up to the bound.
  int rounds = kParkRounds;
  // Refuse (kThreadNotParked, nobody parked, nothing written) while another thread blocks every
  // real-time signal (the park signal among them) and stays running or runnable for
  // kParkBoundMs, looked at while nobody is parked: a round could park it only if it went to
  // sleep within the bound, and would otherwise hold every other thread for the whole bound and
  // then be refused. One that works only a moment (a library's helper thread woken by a
  // message) is waited out.
  bool refuse_while_blocking_thread_runs = false;
};

// Nests: each Initialize pairs with one Uninitialize. Always kOk.
Status Initialize();

// Undoes one Initialize. The last one disables every hook and forgets it; a hook whose entry
// cannot be restored now (see DisableHook) is kept, enabled and without owners, and the first
// such status is returned. A later CreateHook of its target with the same detour shares it.
// kNotInitialized when there was nothing to undo.
Status Uninitialize();

// Prepares a hook (disabled) and writes the trampoline to *original. A second CreateHook of the
// same target with the same detour shares the hook (and its trampoline); each of them pairs
// with one RemoveHook.
Status CreateHook(void* target, void* detour, void** original);

// Drops one reference made by CreateHook; the last one restores the entry.
Status RemoveHook(void* target);

// Patch or restore the entry. Other threads of the process are parked while the bytes change;
// a thread stopped inside the patched bytes (also where a signal handler it is running had
// interrupted it: every kernel signal frame up its stack, whatever restorer it returns through)
// resumes in the trampoline. A stack that cannot be read whole up to its end makes the round
// fail, as below.
//
// A thread that cannot be parked within kParkBoundMs (it blocks the park signal, as ZeroMQ's
// threads do; it sleeps uninterruptibly; a debugger stopped it) does not stop EnableHook when
// it provably stays out of the patched bytes while they change:
// - right before the write it sleeps (not running, not runnable) in the kernel, and the point it
//   resumes at (/proc/self/task/<tid>/syscall) lies outside the bytes, as does the system call
//   instruction it sleeps in (where the call restarts);
// - nothing it will return to lies inside them: the bytes are the first 5 of an entry (after
//   endbr64 or a sanitizer signature), every call whose return address would fall inside them
//   is refused (kBranchIntoPatch), and no kernel signal frame up its stack holds such a point
//   (frames are known by their layout; the stack is read from the point it sleeps at to the end
//   of its mapping, at most 1 MiB and 8 frames);
// - it is not waiting for a task it created that shares the memory without being a thread of
//   the process (vfork, clone with CLONE_VM but not CLONE_THREAD): that child runs unseen;
// - right after the write it still sleeps at the same point with unchanged voluntary and
//   nonvoluntary context-switch counts (or it has parked meanwhile), and no new thread exists.
// Whatever cannot be read (a stack the system will not let the kit read, a thread file) counts
// as not shown. The write itself is one locked store (byte stores when the bytes cross a cache
// line), made right after those readings. When such a thread ran in between, the old bytes are
// put back at once; a round that shows nothing writes nothing; a later round tries again, and
// after the last EnableHook returns kThreadNotParked (or kThreadInPatch when one sleeps inside
// the bytes) with nothing left written.
// Guaranteed: no thread that was parked or asleep as above, and no vfork child of one, resumes
// inside a half-written or foreign jump. Left: a thread that wakes in the short span between its
// reading and the store (a stack scan and a few file reads), reaches the target and is between
// two of its first instructions exactly when the store lands, may meet the jump before it is
// taken back; code reaching the bytes by a computed jump or a hand-built return address is not
// seen; nor is a task sharing the memory whose creator did not wait for it (clone with CLONE_VM
// alone) or that shares it from outside the process; a stale copy of a signal frame left on a
// stack is taken as a frame (a refusal, or a dead word moved).
//
// A restore changes the bytes in one locked write, which threads left running may see; one
// that crosses a cache line is refused (kThreadsRunning) unless every other thread is parked.
Status EnableHook(void* target);
Status EnableHook(void* target, const EnableOptions& options);
Status DisableHook(void* target);

// A short English text for the status, e.g. "function too short to patch".
const char* StatusToString(Status status);

}  // namespace vantrel::hook_kit
