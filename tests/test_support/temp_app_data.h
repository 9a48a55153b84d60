// A private application-data folder for one test process: XDG_DATA_HOME points into a fresh
// temporary folder before the first logger or configuration call, and is removed at exit.
#pragma once

#include <filesystem>
#include <string>

namespace vantrel::test_support {

class TempAppData {
 public:
  TempAppData();
  // The process-wide folder standing in for the user's data folder.
  static const std::filesystem::path& Root();
  // Root()/"Vantrel".
  static std::filesystem::path VantrelFolder();
  // The whole program log as written so far (after a flush).
  static std::string ReadAppLog();
  // The driver library's log as written so far (its logger flushes each line).
  static std::string ReadDriverLog();
};

}  // namespace vantrel::test_support
