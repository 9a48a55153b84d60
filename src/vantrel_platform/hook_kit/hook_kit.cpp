// The kit's hook table and its public calls. One lock serialises every call.
#include "vantrel/platform/hook_kit.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "code_patch.h"
#include "near_memory.h"
#include "proc_maps.h"
#include "prologue.h"
#include "task_files.h"

namespace vantrel::hook_kit {
namespace {

using detail::CodeWrite;
using detail::kPatchSize;

// Slot layout: the relay (jmp [rip+0]; dq detour) in the first 16 bytes, the trampoline after.
constexpr size_t kRelaySize = 16;

struct Hook {
  uintptr_t target = 0;
  uintptr_t detour = 0;
  uintptr_t patch_at = 0;
  std::array<uint8_t, kPatchSize> original{};
  std::array<uint8_t, kPatchSize> jump{};
  uintptr_t trampoline = 0;
  detail::RipMove move;
  bool enabled = false;
  int refs = 1;
};

struct Kit {
  std::mutex mutex;  // guards everything below and serialises code writes
  int init_count = 0;
  std::vector<Hook> hooks;
};

Kit& GetKit() {
  static Kit* kit = new Kit;  // never destroyed: hooks may be called during exit
  return *kit;
}

Hook* Find(Kit& kit, uintptr_t target) {
  auto it = std::find_if(kit.hooks.begin(), kit.hooks.end(), [target](const Hook& h) { return h.target == target; });
  return it == kit.hooks.end() ? nullptr : &*it;
}

// Size of the function starting exactly at `address` per the dynamic symbol table, else 0.
size_t SymbolSize(uintptr_t address) {
  Dl_info info{};
  void* entry = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(address), &info, &entry, RTLD_DL_SYMENT) || !entry ||
      reinterpret_cast<uintptr_t>(info.dli_saddr) != address) {
    return 0;
  }
  return static_cast<const ElfW(Sym)*>(entry)->st_size;
}

CodeWrite WriteOf(uintptr_t at, const std::array<uint8_t, kPatchSize>& bytes) {
  CodeWrite w;
  w.at = at;
  std::copy(bytes.begin(), bytes.end(), w.bytes.begin());
  w.size = bytes.size();
  return w;
}

// Whether another thread of the process blocks every real-time signal the park signal may be
// and is running or runnable right now. False when the thread list cannot be read: the rounds
// then find out for themselves.
bool BlockingThreadRunsNow() {
  uint64_t all_realtime = 0;
  for (int sig = SIGRTMIN + 1; sig <= SIGRTMAX; ++sig) all_realtime |= uint64_t{1} << (sig - 1);
  const long self = syscall(SYS_gettid);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return false;
  bool runs = false;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (tid <= 0 || *end != '\0' || tid == self) continue;
    if ((detail::BlockedSignals(tid) & all_realtime) == all_realtime && detail::TaskState(tid) == 'R') {
      runs = true;
      break;
    }
  }
  closedir(dir);
  return runs;
}

// Whether such a thread keeps running for the park bound. Looked at again every half
// millisecond while nobody is parked: a thread that only works a moment (ZeroMQ's, woken by a
// message or by threads a round has just released) goes back to sleep well within it.
bool BlockingThreadRuns() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kParkBoundMs);
  while (BlockingThreadRunsNow()) {
    if (std::chrono::steady_clock::now() >= deadline) return true;
    const timespec pause{0, 500'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

Status Enable(Hook& hook, const EnableOptions& options = {}) {
  if (hook.enabled) return Status::kAlreadyEnabled;
  if (options.refuse_while_blocking_thread_runs && BlockingThreadRuns()) return Status::kThreadNotParked;
  Status status = detail::WriteCode(WriteOf(hook.patch_at, hook.jump), &hook.move, options.rounds);
  if (status == Status::kOk) hook.enabled = true;
  return status;
}

Status Disable(Hook& hook) {
  if (!hook.enabled) return Status::kAlreadyDisabled;
  Status status = detail::WriteCode(WriteOf(hook.patch_at, hook.original), nullptr);
  if (status == Status::kOk) hook.enabled = false;
  return status;
}

Status Prepare(uintptr_t target, uintptr_t detour, Hook* out) {
  const std::vector<detail::MapRange> maps = detail::ReadSelfMaps();
  for (uintptr_t address : {target, detour}) {
    const detail::MapRange* range = detail::FindRange(maps, address);
    if (!range || !(range->prot & PROT_EXEC)) return Status::kNotExecutable;
  }
  detail::CodeView code;
  code.bytes = reinterpret_cast<const uint8_t*>(target);
  code.address = target;
  code.readable = detail::ReadableFrom(maps, target);
  code.function_size = SymbolSize(target);

  detail::Prologue prologue;
  if (Status s = detail::AnalyzePrologue(code, &prologue); s != Status::kOk) return s;
  const uintptr_t patch_at = target + prologue.patch_offset;
  const uintptr_t slot = detail::AllocateSlot(patch_at);
  if (!slot) return Status::kNoNearMemory;

  detail::Trampoline trampoline;
  if (Status s = detail::BuildTrampoline(code, prologue, slot + kRelaySize, &trampoline); s != Status::kOk) return s;

  std::array<uint8_t, detail::kSlotSize> bytes{};
  bytes.fill(0xCC);
  bytes[0] = 0xFF;  // jmp [rip+0]
  bytes[1] = 0x25;
  std::memset(bytes.data() + 2, 0, 4);
  std::memcpy(bytes.data() + 6, &detour, sizeof detour);
  std::memcpy(bytes.data() + kRelaySize, trampoline.bytes.data(), trampoline.size);
  if (!detail::WriteSlot(slot, bytes.data(), kRelaySize + trampoline.size)) return Status::kMemoryProtect;

  Hook hook;
  hook.target = target;
  hook.detour = detour;
  hook.patch_at = patch_at;
  std::memcpy(hook.original.data(), code.bytes + prologue.patch_offset, kPatchSize);
  const int32_t rel = static_cast<int32_t>(static_cast<int64_t>(slot - (patch_at + kPatchSize)));
  hook.jump[0] = 0xE9;
  std::memcpy(hook.jump.data() + 1, &rel, sizeof rel);
  hook.trampoline = slot + kRelaySize;
  hook.move.patch_at = patch_at;
  hook.move.size = kPatchSize;
  hook.move.trampoline = hook.trampoline;
  hook.move.count = trampoline.map_count;
  for (size_t i = 0; i < trampoline.map_count; ++i) {
    hook.move.from[i] = trampoline.from[i].offset;
    hook.move.to[i] = trampoline.to[i];
  }
  *out = hook;
  return Status::kOk;
}

}  // namespace

Status Initialize() {
  Kit& kit = GetKit();
  std::lock_guard lock(kit.mutex);
  ++kit.init_count;
  return Status::kOk;
}

Status Uninitialize() {
  Kit& kit = GetKit();
  std::lock_guard lock(kit.mutex);
  if (kit.init_count == 0) return Status::kNotInitialized;
  if (--kit.init_count > 0) return Status::kOk;
  // Each entry on its own, so one that cannot be restored now keeps no other patched. One still
  // patched stays known, without owners: a later CreateHook of its target shares it (its
  // trampoline runs the real function) instead of building a trampoline out of its jump, which
  // would lead a detour calling the original back into itself.
  Status status = Status::kOk;
  std::vector<Hook> patched;
  for (Hook& hook : kit.hooks) {
    const Status restored = hook.enabled ? Disable(hook) : Status::kOk;
    if (restored == Status::kOk) continue;
    if (status == Status::kOk) status = restored;
    hook.refs = 0;
    patched.push_back(hook);
  }
  kit.hooks = std::move(patched);
  return status;
}

Status CreateHook(void* target, void* detour, void** original) {
  if (!target || !detour || !original) return Status::kInvalidArgument;
  Kit& kit = GetKit();
  std::lock_guard lock(kit.mutex);
  if (kit.init_count == 0) return Status::kNotInitialized;
  const auto t = reinterpret_cast<uintptr_t>(target);
  const auto d = reinterpret_cast<uintptr_t>(detour);
  if (Hook* existing = Find(kit, t)) {
    if (existing->detour != d) return Status::kAlreadyCreated;
    ++existing->refs;
    *original = reinterpret_cast<void*>(existing->trampoline);
    return Status::kOk;
  }
  Hook hook;
  if (Status s = Prepare(t, d, &hook); s != Status::kOk) return s;
  kit.hooks.push_back(hook);
  *original = reinterpret_cast<void*>(hook.trampoline);
  return Status::kOk;
}

Status RemoveHook(void* target) {
  Kit& kit = GetKit();
  std::lock_guard lock(kit.mutex);
  if (kit.init_count == 0) return Status::kNotInitialized;
  Hook* hook = Find(kit, reinterpret_cast<uintptr_t>(target));
  if (!hook) return Status::kNotCreated;
  if (--hook->refs > 0) return Status::kOk;
  if (hook->enabled) {
    if (Status s = Disable(*hook); s != Status::kOk) {
      ++hook->refs;
      return s;
    }
  }
  kit.hooks.erase(kit.hooks.begin() + (hook - kit.hooks.data()));
  return Status::kOk;
}

Status EnableHook(void* target) { return EnableHook(target, EnableOptions{}); }

Status EnableHook(void* target, const EnableOptions& options) {
  Kit& kit = GetKit();
  std::lock_guard lock(kit.mutex);
  if (kit.init_count == 0) return Status::kNotInitialized;
  Hook* hook = Find(kit, reinterpret_cast<uintptr_t>(target));
  return hook ? Enable(*hook, options) : Status::kNotCreated;
}

Status DisableHook(void* target) {
  Kit& kit = GetKit();
  std::lock_guard lock(kit.mutex);
  if (kit.init_count == 0) return Status::kNotInitialized;
  Hook* hook = Find(kit, reinterpret_cast<uintptr_t>(target));
  return hook ? Disable(*hook) : Status::kNotCreated;
}

const char* StatusToString(Status status) {
  switch (status) {
    case Status::kOk: return "OK";
    case Status::kNotInitialized: return "hook kit not initialized";
    case Status::kInvalidArgument: return "invalid argument";
    case Status::kAlreadyCreated: return "target already hooked by another detour";
    case Status::kNotCreated: return "no hook for this target";
    case Status::kAlreadyEnabled: return "hook already enabled";
    case Status::kAlreadyDisabled: return "hook already disabled";
    case Status::kNotExecutable: return "address is not executable code";
    case Status::kUndecodable: return "entry does not decode as x86-64 code";
    case Status::kTooShort: return "function too short to patch";
    case Status::kBranchIntoPatch: return "code branches into the patched bytes";
    case Status::kUnsupportedInstruction: return "entry instruction cannot be relocated";
    case Status::kOutOfRange: return "relocated operand out of range";
    case Status::kNoNearMemory: return "no free memory near the target";
    case Status::kMemoryProtect: return "page protection could not be changed";
    case Status::kThreadInPatch: return "a thread is stopped inside the patched bytes";
    case Status::kThreadsRunning: return "threads left running while the patch cannot be written at once";
    case Status::kThreadNotParked: return "a thread could not be parked while the entry is patched";
  }
  return "unknown status";
}

}  // namespace vantrel::hook_kit
