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

// Applies every write in one parking session; `move` (may be null) moves threads stopped
// inside the written bytes. kMemoryProtect when a page's protection cannot be changed
// (nothing is written then).
Status WriteCode(const CodeWrite* writes, size_t count, const RipMove* move);

}  // namespace vantrel::hook_kit::detail
