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
// the written bytes. A write with a `move` (a new jump) needs every other thread parked or
// provably asleep outside the bytes for the whole write (hook_kit.h); one without that cannot
// be made in one locked store needs every other thread parked. A few rounds are tried, then
// the call gives up: kThreadNotParked with a `move`, else kThreadsRunning; kThreadInPatch when
// a thread sits inside the bytes (nothing is left written on these three); kMemoryProtect when
// a page's protection cannot be changed. `rounds` (1 to kParkRounds) caps the rounds.
Status WriteCode(const CodeWrite& write, const RipMove* move, int rounds = kParkRounds);

}  // namespace vantrel::hook_kit::detail
