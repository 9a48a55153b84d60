// Executable slots within +-2 GiB of a target, for relays and trampolines.
// Slots are never freed: a detour may still be about to run a trampoline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::hook_kit::detail {

inline constexpr size_t kSlotSize = 128;

// A free slot whose every byte a rel32 jump from `near` reaches, or 0 when none can be mapped.
// The caller holds the kit's lock.
uintptr_t AllocateSlot(uintptr_t near);

// Writes into a slot (the page is made writable for the copy, then executable again).
bool WriteSlot(uintptr_t slot, const void* bytes, size_t size);

}  // namespace vantrel::hook_kit::detail
