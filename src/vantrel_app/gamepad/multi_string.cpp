/*
 * Converts between lists of UTF-16 strings and the multi-string form, where each entry ends in a
 * NUL and an empty entry (a second NUL) ends the list. It also converts between UTF-16 and UTF-8
 * and lowercases UTF-16 text. PackMultiString and FitsMultiString count units the same way, so a
 * true result from FitsMultiString means packing drops nothing. Malformed UTF-16 or UTF-8 becomes
 * U+FFFD rather than failing.
 */
#include "vantrel/gamepad/multi_string.h"

#include <cstring>
#include <cwctype>

namespace vantrel::hid_monitor {

std::u16string PackMultiString(const std::vector<std::u16string>& entries, size_t max_units) {
  std::u16string units;
  for (const auto& entry : entries) {
    // The two extra units reserve this entry's NUL and the final NUL. The first entry that doesn't
    // fit ends the packing, so later entries are dropped even if they are shorter. With max_units
    // 8, "abc" brings the size to 4 and "de" brings it to 7, and the final NUL makes 8.
    if (units.size() + entry.size() + 1 + 1 > max_units) break;
    units += entry;
    units.push_back(u'\0');
  }
  // An empty list packs as this single NUL, which is 2 bytes.
  units.push_back(u'\0');
  return units;
}

bool FitsMultiString(const std::vector<std::u16string>& entries, size_t max_units) {
  size_t units = 1;  // the final NUL
  // If the total fits, every prefix of the list also passes PackMultiString's check for each
  // entry.
  for (const auto& entry : entries) units += entry.size() + 1;
  return units <= max_units;
}

std::vector<std::u16string> UnpackMultiString(const uint8_t* data, size_t size) {
  std::vector<std::u16string> entries;
  const size_t count = size / 2;
  std::u16string entry;
  for (size_t i = 0; i < count; ++i) {
    char16_t unit;
    // memcpy reads each unit in native byte order without needing 2-byte alignment. An odd
    // trailing byte is ignored.
    std::memcpy(&unit, data + 2 * i, 2);
    if (unit != u'\0') {
      entry.push_back(unit);
      continue;
    }
    // A NUL right after another NUL (or at the start) marks the end of the list, so any bytes
    // after it are ignored.
    if (entry.empty()) return entries;
    entries.push_back(std::move(entry));
    entry.clear();
  }
  // A final entry with no terminating NUL is still kept.
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

std::string WideToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by a low one is combined into one code point. For example, D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600. A lone surrogate becomes
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte sets the sequence length. A continuation byte, or a byte of 0xF8 or above,
    // gives length 0, which is invalid.
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    uint32_t cp = length == 1 ? byte : length == 2 ? (byte & 0x1Fu) : length == 3 ? (byte & 0x0Fu) : (byte & 0x07u);
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // On a bad sequence, one U+FFFD is written and only one byte is consumed, so the following
    // byte is examined again as a possible lead byte.
    if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

std::u16string LowerWide(const std::u16string& text) {
  std::u16string out(text);
  // Each unit goes through towlower on its own, so the result follows the current C locale.
  // Surrogate halves are lowered separately.
  for (auto& unit : out) unit = static_cast<char16_t>(std::towlower(static_cast<wint_t>(unit)));
  return out;
}

}  // namespace vantrel::hid_monitor
