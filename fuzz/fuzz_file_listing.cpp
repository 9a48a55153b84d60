// Hostile file listing replies from the sensor: every name taken is a non-empty piece of the
// reply between commas, and an error word gives no names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "vantrel/data_manager/sensor_files.h"

using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string listing(reinterpret_cast<const char*>(data), size);
  const auto names = vantrel::data_manager::ParseFileListing(listing);
  if (!listing.empty() && listing.front() == '#') Require(names.empty(), "an error word names no file");
  size_t commas = 0;
  for (const char c : listing) commas += c == ',' ? 1 : 0;
  Require(names.size() <= commas + 1, "no more names than pieces");
  for (const auto& name : names) {
    Require(!name.empty() && name.find(',') == std::string::npos, "a name is a non-empty piece");
    Require(listing.find(name) != std::string::npos, "a name comes from the reply");
  }
  return 0;
}
