// Parses /proc/self/maps.
#include "proc_maps.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vantrel::hook_kit::detail {

// Builds one MapRange per parsable line, sorted by start address so FindRange can binary search
// it; lines without an address range and permissions are skipped.
std::vector<MapRange> ReadSelfMaps() {
  std::vector<MapRange> maps;
  std::ifstream in("/proc/self/maps");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long start = 0;
    unsigned long long end = 0;
    char perms[8] = {};
    int name_at = -1;
    // %n records where the path starts, after the three skipped fields and following spaces, and
    // is not counted in the return value; when nothing follows the inode, the name stays empty.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &start, &end, perms, &name_at) < 3) {
      continue;
    }
    MapRange range;
    range.start = static_cast<uintptr_t>(start);
    range.end = static_cast<uintptr_t>(end);
    range.prot = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                 (perms[2] == 'x' ? PROT_EXEC : 0);
    if (name_at > 0 && static_cast<size_t>(name_at) < line.size()) range.name = line.substr(name_at);
    maps.push_back(std::move(range));
  }
  std::sort(maps.begin(), maps.end(),
            [](const MapRange& a, const MapRange& b) { return a.start < b.start; });
  return maps;
}

const MapRange* FindRange(const std::vector<MapRange>& maps, uintptr_t address) {
  auto it = std::upper_bound(maps.begin(), maps.end(), address,
                             [](uintptr_t a, const MapRange& r) { return a < r.start; });
  // The range just before the first one starting above `address` is the only one that can hold it,
  // e.g. 0x2800 after [0x1000,0x2000) fails the end check and gives null.
  if (it == maps.begin()) return nullptr;
  --it;
  return address < it->end ? &*it : nullptr;
}

size_t ReadableFrom(const std::vector<MapRange>& maps, uintptr_t address) {
  uintptr_t at = address;
  // Walks contiguous readable ranges, so the count stops at a gap or an unreadable range; 0 when
  // `address` is unmapped or unreadable.
  while (const MapRange* range = FindRange(maps, at)) {
    if (!(range->prot & PROT_READ)) break;
    at = range->end;
  }
  return at - address;
}

}  // namespace vantrel::hook_kit::detail
