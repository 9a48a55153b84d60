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
// inside the written bytes. A write that cannot be made in one locked store needs every other
// thread parked: kThreadsRunning when one is left running. kThreadInPatch when a thread stopped
// inside the bytes cannot be moved (nothing is written then); kMemoryProtect when a page's
// protection cannot be changed.
Status WriteCode(const CodeWrite* writes, size_t count, const RipMove* move);

}  // namespace vantrel::hook_kit::detail
