// Shared by the fuzz targets: a silent logger in a throw-away data folder, and a stop that
// names the broken property.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vantrel/common/logger.h"

namespace vantrel::fuzz {

// Points the application-data folder at a fresh temporary folder (removed at exit) and turns
// the logger off, so parsers that log their failures neither touch the user's files nor spend
// the run writing.
inline void QuietLogger() {
  static std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    return pattern;
  }();
  GetLogger()->set_level(spdlog::level::off);
}

// A property that must hold for every input.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace vantrel::fuzz
