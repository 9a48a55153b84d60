/*
 * Makes one process-wide temporary folder on first use, points XDG_DATA_HOME at it, and removes it
 * with all its contents when the static holder is destroyed at exit. Every TempAppData method
 * reaches the same holder, so they all see one folder.
 */
#include "test_support/temp_app_data.h"

#include "test_support/file_text.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vantrel/common/logger.h"

namespace vantrel::test_support {
namespace {

struct Holder {
  std::filesystem::path root;
  Holder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so afterwards the pattern holds the path of the folder
    // it made.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
  }
  ~Holder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Holder& GetHolder() {
  // A function-local static is built only once, on the first call.
  static Holder holder;
  return holder;
}

// Set the folder before any test body runs.
[[maybe_unused]] const bool kInstalled = (GetHolder(), true);

}  // namespace

TempAppData::TempAppData() { GetHolder(); }

const std::filesystem::path& TempAppData::Root() { return GetHolder().root; }

std::filesystem::path TempAppData::VantrelFolder() { return Root() / "Vantrel"; }

std::string TempAppData::ReadAppLog() {
  // Flushed first, so that lines the logger still buffers reach the file before it is read.
  GetLogger()->flush();
  return ReadFileText(VantrelFolder() / "logs" / kAppLogFile);
}

std::string TempAppData::ReadDriverLog() { return ReadFileText(VantrelFolder() / "logs" / kDriverLogFile); }

}  // namespace vantrel::test_support
