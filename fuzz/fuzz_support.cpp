// Set-up every fuzz target shares: the application-data folder moves to a fresh temporary folder
// (removed at exit) and the logger is turned off, so parsers that log their failures neither
// touch the user's files nor spend the run writing.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vantrel/common/logger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return new std::string(pattern);
  }();
  vantrel::GetLogger()->set_level(spdlog::level::off);
  return 0;
}
