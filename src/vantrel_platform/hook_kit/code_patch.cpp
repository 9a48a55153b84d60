// Code writes with page protection handling; the write itself is a plain store loop so that no
// library call runs while threads are parked.
#include "code_patch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "proc_maps.h"

namespace vantrel::hook_kit::detail {
namespace {

struct PageProt {
  uintptr_t page;
  int prot;
};

void Store(const CodeWrite& w) {
  const uintptr_t word = w.at & ~uintptr_t{7};
  if (w.at + w.size <= word + 8) {
    // One aligned 8-byte store: a thread left running never sees half a jump.
    auto* p = reinterpret_cast<uint64_t*>(word);
    uint64_t value = __atomic_load_n(p, __ATOMIC_RELAXED);
    auto* bytes = reinterpret_cast<uint8_t*>(&value);
    for (size_t i = 0; i < w.size; ++i) bytes[w.at - word + i] = w.bytes[i];
    __atomic_store_n(p, value, __ATOMIC_SEQ_CST);
    return;
  }
  auto* dst = reinterpret_cast<volatile uint8_t*>(w.at);
  for (size_t i = 0; i < w.size; ++i) dst[i] = w.bytes[i];
}

}  // namespace

Status WriteCode(const CodeWrite* writes, size_t count, const RipMove* move) {
  const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::vector<MapRange> maps = ReadSelfMaps();
  std::vector<PageProt> pages;
  for (size_t i = 0; i < count; ++i) {
    // Five bytes may straddle two pages.
    for (uintptr_t page = writes[i].at & ~(page_size - 1); page < writes[i].at + writes[i].size;
         page += page_size) {
      if (std::any_of(pages.begin(), pages.end(), [page](const PageProt& p) { return p.page == page; })) continue;
      const MapRange* range = FindRange(maps, page);
      if (!range) return Status::kNotExecutable;
      pages.push_back({page, range->prot});
    }
  }
  size_t opened = 0;
  for (; opened < pages.size(); ++opened) {
    if (mprotect(reinterpret_cast<void*>(pages[opened].page), page_size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) break;
  }
  Status status = Status::kOk;
  if (opened == pages.size()) {
    ParkedThreads parked(move);
    for (size_t i = 0; i < count; ++i) Store(writes[i]);
  } else {
    status = Status::kMemoryProtect;
  }
  for (size_t i = 0; i < opened; ++i) {
    if (mprotect(reinterpret_cast<void*>(pages[i].page), page_size, pages[i].prot) != 0) status = Status::kMemoryProtect;
  }
  return status;
}

}  // namespace vantrel::hook_kit::detail
