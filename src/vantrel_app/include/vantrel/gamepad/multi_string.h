// The blacklist's wire form: UTF-16 texts each ended by a NUL unit, then one more NUL unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::hid_monitor {

inline constexpr size_t kMultiStringWriteUnits = 0x4000;
inline constexpr size_t kMultiStringReadBytes = 0x8000;

// Packs entries in order while each entry with its NUL still leaves one unit for the final NUL
// within `max_units`; the first entry that does not fit ends the packing. Returns the units.
std::u16string PackMultiString(const std::vector<std::u16string>& entries, size_t max_units);
// Whether every entry fits when packed within `max_units`.
bool FitsMultiString(const std::vector<std::u16string>& entries, size_t max_units);

// Entries of `size` bytes of host-order UTF-16 units, each up to its NUL,
// stopping at the first empty entry or the end of the data (an odd last byte is ignored).
std::vector<std::u16string> UnpackMultiString(const uint8_t* data, size_t size);

// UTF-16 to UTF-8 for log messages (an unpaired surrogate becomes U+FFFD).
std::string WideToUtf8(const std::u16string& text);
// UTF-8 (ASCII in practice: device instance ids) to UTF-16; invalid bytes become U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
// Lower-cases unit by unit.
std::u16string LowerWide(const std::u16string& text);

}  // namespace vantrel::hid_monitor
