// Code writes with page protection handling. While threads are parked only the stores below
// run: no library call, no allocation.
#include "code_patch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "proc_maps.h"

namespace vantrel::hook_kit::detail {
namespace {

struct PageProt {
  uintptr_t page;
  int prot;
};

constexpr uintptr_t kCacheLine = 64;

// A write gets up to kParkRounds parking rounds, with a pause between them that doubles from the
// first (10, 20, 40, 80 ms): a thread caught running where every signal is blocked for a moment
// (thread start-up, a signal handler), one a busy machine did not schedule within the bound, or
// one that ran while the bytes changed, may be asleep or parked by a later round.
constexpr long kFirstPauseNs = 10'000'000;

struct Bytes8 {
  uint8_t b[8];
};

bool CompareExchange8(uintptr_t at, uint64_t* expected, uint64_t desired) {
  bool swapped;
  asm volatile("lock cmpxchgq %3, %1"
               : "=@ccz"(swapped), "+m"(*reinterpret_cast<Bytes8*>(at)), "+a"(*expected)
               : "r"(desired)
               : "memory");
  return swapped;
}

// Start of an 8-byte window that holds [at, at + size) inside one cache line, so one locked
// write changes all of it at once; 0 when there is none (the bytes cross a cache line).
uintptr_t AtomicWindow(uintptr_t at, size_t size) {
  if (size == 0 || size > 8) return 0;
  const uintptr_t word = at & ~uintptr_t{7};
  if (at + size <= word + 8) return word;
  const uintptr_t line_end = (at | (kCacheLine - 1)) + 1;
  if (at + size > line_end) return 0;
  return std::min(at, line_end - 8);
}

bool IsAtomic(const CodeWrite& w) { return AtomicWindow(w.at, w.size) != 0; }

// Not instrumented by ThreadSanitizer: code pages have no shadow memory of its own.
__attribute__((no_sanitize("thread"))) void StoreCode(const CodeWrite& w) {
  const uintptr_t window = AtomicWindow(w.at, w.size);
  if (!window) {
    auto* dst = reinterpret_cast<volatile uint8_t*>(w.at);
    for (size_t i = 0; i < w.size; ++i) dst[i] = w.bytes[i];
    return;
  }
  // One locked write of the whole window (unaligned is fine inside a cache line): a thread
  // left running sees the old bytes or the new ones, never a mix.
  uint64_t expected;
  std::memcpy(&expected, reinterpret_cast<const void*>(window), sizeof expected);
  for (;;) {
    uint64_t desired = expected;
    std::memcpy(reinterpret_cast<uint8_t*>(&desired) + (w.at - window), w.bytes.data(), w.size);
    if (CompareExchange8(window, &expected, desired)) return;
  }
}

}  // namespace

Status WriteCode(const CodeWrite& write, const RipMove* move, int rounds) {
  rounds = std::clamp(rounds, 1, kParkRounds);
  const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::vector<MapRange> maps = ReadSelfMaps();
  std::vector<PageProt> pages;
  // Five bytes may straddle two pages.
  for (uintptr_t page = write.at & ~(page_size - 1); page < write.at + write.size; page += page_size) {
    const MapRange* range = FindRange(maps, page);
    if (!range) return Status::kNotExecutable;
    pages.push_back({page, range->prot});
  }
  // A new jump goes in only while every other thread is parked or provably asleep outside the
  // bytes for the whole write: a thread left running may be stopped between two of the
  // instructions it overwrites, or be started by one left running. Restoring the entry has no
  // such point inside the bytes (the jump is one instruction), so one locked write is enough
  // while others run; a restore that cannot be one write needs every thread parked.
  const bool needs_all = move != nullptr || !IsAtomic(write);
  size_t opened = 0;
  for (; opened < pages.size(); ++opened) {
    if (mprotect(reinterpret_cast<void*>(pages[opened].page), page_size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) break;
  }
  Status status = Status::kMemoryProtect;
  for (int round = 0; opened == pages.size() && round < rounds; ++round) {
    if (round > 0) {
      const timespec pause{0, kFirstPauseNs << (round - 1)};
      nanosleep(&pause, nullptr);
    }
    ParkedThreads parked(kParkBoundMs);
    const bool stragglers = !parked.all_parked();
    if (stragglers && !needs_all) {
      StoreCode(write);
      status = Status::kOk;
      break;
    }
    if (stragglers && (!move || !parked.complete())) {
      status = move ? Status::kThreadNotParked : Status::kThreadsRunning;
      continue;
    }
    if (move) {
      // A point that cannot be moved stays; a stack that cannot be read may be readable later.
      const Straggling moved = parked.MoveOutOf(*move);
      if (moved == Straggling::kInside) {
        status = Status::kThreadInPatch;
        break;
      }
      if (moved == Straggling::kRunning) {
        status = Status::kThreadNotParked;
        continue;
      }
    }
    if (stragglers) {
      const Straggling out = parked.StragglersStayOut(*move);
      if (out != Straggling::kClear) {
        status = out == Straggling::kInside ? Status::kThreadInPatch : Status::kThreadNotParked;
        continue;
      }
    }
    CodeWrite undo = write;
    std::memcpy(undo.bytes.data(), reinterpret_cast<const void*>(write.at), write.size);
    StoreCode(write);
    if (stragglers && !parked.StragglersSlept()) {
      // One ran while the bytes changed: it may have met them half written. They go back at
      // once, and a later round tries again.
      StoreCode(undo);
      status = Status::kThreadNotParked;
      continue;
    }
    status = Status::kOk;
    break;
  }
  for (size_t i = 0; i < opened; ++i) {
    if (mprotect(reinterpret_cast<void*>(pages[i].page), page_size, pages[i].prot) != 0 && status == Status::kOk) {
      status = Status::kMemoryProtect;
    }
  }
  return status;
}

}  // namespace vantrel::hook_kit::detail
