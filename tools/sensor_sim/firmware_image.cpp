#include "vantrel/sensor_sim/firmware_image.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>

namespace vantrel::sensor_sim {

uint32_t FirmwareCrc(std::string_view body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return static_cast<uint32_t>(crc);
}

std::vector<uint8_t> MakeFirmwareImage(const std::string& version, size_t body_size) {
  std::string body(body_size, '\0');
  // Byte i is (i * 131 + 7) & 0xff, so the body reads 7, 138, 13, ... and is the same for a given
  // size.
  for (size_t i = 0; i < body_size; ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xff);
  // The length field counts the header itself, so settle its digits first.
  std::string header;
  size_t total = body_size;
  // Each pass puts the last total into the header and recomputes the total. For version "2.0.0"
  // and a 1000-byte body, pass 0 gives a 25-byte header and a total of 1025. That total still has
  // four digits, so the next pass builds the same header.
  for (int pass = 0; pass < 3; ++pass) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", FirmwareCrc(body));
    header = "VTFW," + version + "," + std::to_string(total) + "," + crc + "\n";
    total = header.size() + body_size;
  }
  std::vector<uint8_t> image(header.begin(), header.end());
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

std::optional<FirmwareHeader> ParseFirmwareHeader(std::string_view start) {
  const auto end = start.find('\n');
  // A header line must end within the first 97 bytes. Without a line end there, the result is
  // nullopt, so a short buffer reads as not yet complete.
  if (end == std::string_view::npos || end > 96 || start.substr(0, 5) != "VTFW,") return std::nullopt;
  const std::string_view line = start.substr(5, end - 5);
  const auto c1 = line.find(',');
  const auto c2 = c1 == std::string_view::npos ? c1 : line.find(',', c1 + 1);
  // Both commas are needed, and the version must be 1 to 15 characters.
  if (c2 == std::string_view::npos || c1 == 0 || c1 > 15) return std::nullopt;
  FirmwareHeader header;
  header.version = std::string(line.substr(0, c1));
  const std::string_view total = line.substr(c1 + 1, c2 - c1 - 1);
  const std::string_view crc = line.substr(c2 + 1);
  // Each field must be consumed to its end. The CRC must be exactly eight hex digits.
  if (std::from_chars(total.data(), total.data() + total.size(), header.total).ptr != total.data() + total.size() ||
      crc.size() != 8 ||
      std::from_chars(crc.data(), crc.data() + crc.size(), header.crc, 16).ptr != crc.data() + crc.size()) {
    return std::nullopt;
  }
  header.header_size = end + 1;
  // A length smaller than the header itself cannot describe an image.
  if (header.total < header.header_size) return std::nullopt;
  return header;
}

}  // namespace vantrel::sensor_sim
