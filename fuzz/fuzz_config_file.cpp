// Hostile configuration files through the file reader. A file that is not JSON is reported as
// corrupted, never thrown; a record read from any file writes a file that reads back as the same
// record, and writing that record again gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>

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
  bool corrupted = false;
  const ConfigData first = vantrel::config::ParseConfig(text, false, &corrupted);
  if (corrupted) return 0;
  const std::string written = vantrel::config::ToFileText(first);
  bool again_corrupted = false;
  const ConfigData second = vantrel::config::ParseConfig(written, false, &again_corrupted);
  Require(!again_corrupted, "a written file is JSON");
  Require(second == first && second.theme == first.theme && second.color_theme == first.color_theme,
          "a written file reads back as the same record");
  Require(vantrel::config::ToFileText(second) == written, "writing a read file again gives the same text");
  return 0;
}
