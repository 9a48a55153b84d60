// The stored form of the text files kept on the sensor: the text as a gzip stream, written as
// Base64. Free functions without state; every failure is logged at error level and comes back
// as an empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QV_API {

// Largest text Gunzip produces and largest stored form DecodeQVDiskfile accepts. The files are
// a few kilobytes; anything near this bound is garbage or a decompression bomb.
inline constexpr size_t kMaxDiskfileSize = 8 * 1024 * 1024;

std::string Gzip(const std::string& text);
// Inflates a gzip or zlib stream; empty for a corrupt, truncated or oversized stream.
std::string Gunzip(const std::string& bytes);
std::string EncodeBase64(const std::string& bytes);
std::string DecodeBase64(const std::string& text);

std::string EncodeQVDiskfile(const std::string& text);
std::string DecodeQVDiskfile(const std::string& stored);

// *output = DecodeQVDiskfile(bytes as text); empty for a null pointer or no bytes.
void DecodeFileBytes(const std::vector<uint8_t>* bytes, std::string* output);

}  // namespace QV_API
