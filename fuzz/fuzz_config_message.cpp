// Hostile configuration sync messages through the message reader, as the subscriber hands them
// over. A message that is not JSON throws the JSON library's parse error and nothing else; a
// record read from any message sends a message that reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "vantrel/common/config_data.h"

using vantrel::config::ConfigData;
using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantrel::fuzz::QuietLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ConfigData first;
  try {
    first = vantrel::config::ParseConfig(text, true, nullptr);
  } catch (const nlohmann::json::parse_error&) {
    return 0;
  }
  const ConfigData second = vantrel::config::ParseConfig(vantrel::config::ToMessageText(first), true, nullptr);
  Require(second == first && second.version == first.version && second.theme == first.theme &&
              second.color_theme == first.color_theme,
          "a sent message reads back as the same record");
  return 0;
}
