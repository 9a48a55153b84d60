// Writing a few bytes into running code: pages made RWX (never RW: other code on them keeps
// running), other threads parked for the write, then the pages' own protection restored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "thread_parker.h"
#include "vantrel/platform/hook_kit.h"

namespace vantrel::hook_kit::detail {

struct CodeWrite {
  uintptr_t at = 0;
  std::array<uint8_t, 8> bytes{};
  size_t size = 0;
};

// Applies the write in one parking session; `move` (may be null) moves threads stopped inside
// the written bytes. A write with a `move` (a new jump), and one that cannot be made in one
// locked store, needs every other thread parked; the parking is tried a few rounds, then the
// call gives up: kThreadNotParked with a `move`, else kThreadsRunning. kThreadInPatch when a
// thread stopped inside the bytes cannot be moved (nothing is written on these three);
// kMemoryProtect when a page's protection cannot be changed.
Status WriteCode(const CodeWrite& write, const RipMove* move);

}  // namespace vantrel::hook_kit::detail
