// The process's memory map as /proc/self/maps lists it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::hook_kit::detail {

struct MapRange {
  uintptr_t start = 0;
  uintptr_t end = 0;  // one past the last byte
  int prot = 0;       // PROT_READ | PROT_WRITE | PROT_EXEC as listed
  std::string name;   // path or "[heap]", "[stack]", ...; empty for anonymous memory
};

// Sorted by address. Allocates; never call while other threads are parked.
std::vector<MapRange> ReadSelfMaps();

// The range holding `address`, or null.
const MapRange* FindRange(const std::vector<MapRange>& maps, uintptr_t address);

// Bytes readable from `address` on through contiguous readable ranges.
size_t ReadableFrom(const std::vector<MapRange>& maps, uintptr_t address);

}  // namespace vantrel::hook_kit::detail
