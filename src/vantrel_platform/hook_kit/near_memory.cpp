// Relay pages mapped into gaps of the address space near the hooked code.
#include "near_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "proc_maps.h"

namespace vantrel::hook_kit::detail {
namespace {

// Keep every slot byte well inside a rel32 jump's reach.
constexpr uintptr_t kReach = 0x7FF00000;
constexpr uintptr_t kLowest = 0x10000000;
constexpr uintptr_t kHighest = 0x7FFFFFFFF000;
constexpr int kMaxTries = 32;

struct Page {
  uintptr_t base;
  size_t used;
};

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::vector<Page>& Pages() {
  static std::vector<Page> pages;
  return pages;
}

bool Reaches(uintptr_t from, uintptr_t to, size_t size) {
  uintptr_t lo = from > kReach ? from - kReach : 0;
  return to >= lo && to + size <= from + kReach;
}

uintptr_t MapNear(uintptr_t near) {
  const size_t page = PageSize();
  std::vector<MapRange> maps = ReadSelfMaps();
  // Candidate page in each gap, the closest to `near`. The gap above [heap] is where brk grows,
  // the one below [stack] where the stack grows: both are left alone.
  std::vector<uintptr_t> candidates;
  uintptr_t gap_start = kLowest;
  std::string previous;
  for (size_t i = 0; i <= maps.size(); ++i) {
    uintptr_t gap_end = i < maps.size() ? maps[i].start : kHighest;
    const bool skip = previous == "[heap]" || (i < maps.size() && maps[i].name == "[stack]");
    if (!skip && gap_end > gap_start && gap_end - gap_start >= page) {
      uintptr_t lo = (gap_start + page - 1) & ~(page - 1);
      uintptr_t hi = (gap_end & ~(page - 1)) - page;
      if (lo <= hi) {
        uintptr_t pick = near < lo ? lo : (near > hi ? hi : (near & ~(page - 1)));
        if (Reaches(near, pick, page)) candidates.push_back(pick);
      }
    }
    if (i < maps.size()) {
      gap_start = std::max(gap_start, maps[i].end);
      previous = maps[i].name;
    }
  }
  std::sort(candidates.begin(), candidates.end(), [near](uintptr_t a, uintptr_t b) {
    return (a > near ? a - near : near - a) < (b > near ? b - near : near - b);
  });
  int tries = 0;
  for (uintptr_t want : candidates) {
    if (++tries > kMaxTries) break;
    void* got = mmap(reinterpret_cast<void*>(want), page, PROT_READ | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) continue;
    // Kernels before 4.17 take the flag as a hint and may map elsewhere.
    if (reinterpret_cast<uintptr_t>(got) != want) {
      munmap(got, page);
      continue;
    }
    return want;
  }
  return 0;
}

}  // namespace

uintptr_t AllocateSlot(uintptr_t near) {
  const size_t page = PageSize();
  for (Page& p : Pages()) {
    if (p.used + kSlotSize <= page && Reaches(near, p.base + p.used, kSlotSize)) {
      uintptr_t slot = p.base + p.used;
      p.used += kSlotSize;
      return slot;
    }
  }
  uintptr_t base = MapNear(near);
  if (!base) return 0;
  Pages().push_back({base, kSlotSize});
  return base;
}

bool WriteSlot(uintptr_t slot, const void* bytes, size_t size) {
  const size_t page = PageSize();
  void* base = reinterpret_cast<void*>(slot & ~(page - 1));
  // The page stays executable throughout: other slots on it may be running.
  if (mprotect(base, page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) return false;
  std::memcpy(reinterpret_cast<void*>(slot), bytes, size);
  return mprotect(base, page, PROT_READ | PROT_EXEC) == 0;
}

}  // namespace vantrel::hook_kit::detail
