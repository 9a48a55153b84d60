// The stand-in sensor's firmware image: one header line, then the body.
//   "VTFW,<version>,<image length>,<crc32 of body, 8 hex digits>\n" <body>
// The sensor checks chunk order and length against it and reports <version> afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sensor_sim {

std::vector<uint8_t> MakeFirmwareImage(const std::string& version, size_t body_size);

struct FirmwareHeader {
  std::string version;
  size_t total;        // whole image, header included
  uint32_t crc;        // of the body
  size_t header_size;  // bytes up to and including the header's line end
};

// Reads the header from the start of an image; nullopt when it is malformed or incomplete.
std::optional<FirmwareHeader> ParseFirmwareHeader(std::string_view image_start);

uint32_t FirmwareCrc(std::string_view body);

}  // namespace vantrel::sensor_sim
