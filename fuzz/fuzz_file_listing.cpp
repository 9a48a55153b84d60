// Hostile file listing replies from the sensor: a reply is a listing only when every piece is a
// file name; a name taken is a trimmed piece of the reply, and an error word names no file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vantrel/qv_api/commands.h"

using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names{"left over"};
  const bool listing = QV_API::ParseFileListing(reply, &names);
  if (!listing) Require(names.empty(), "a refused reply names no file");
  if (QV_API::IsErrorWord(reply)) Require(!listing, "an error word is no listing");
  size_t commas = 0;
  for (const char c : reply) commas += c == ',' ? 1 : 0;
  Require(names.size() <= commas + 1, "no more names than pieces");
  for (const auto& name : names) {
    Require(!name.empty() && name.find_first_of(",\r\n ") == std::string::npos, "a name is a trimmed piece");
    Require(name.find('.') != std::string::npos, "a name has an extension");
    Require(reply.find(name) != std::string::npos, "a name comes from the reply");
  }
  return 0;
}
