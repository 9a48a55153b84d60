// Hostile user-dirs.dirs texts: the Downloads folder found is an absolute, normal path other than
// the home folder, or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "vantrel/platform/user_folders.h"

using vantrel::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path home = "/home/user";
  const auto folder =
      vantrel::platform::DownloadsFolderFromUserDirs(std::string_view(reinterpret_cast<const char*>(data), size), home);
  if (!folder) return 0;
  Require(folder->is_absolute(), "the folder is absolute");
  Require(*folder == folder->lexically_normal() || *folder == folder->lexically_normal().parent_path(),
          "the folder is normal");
  Require(*folder != home, "the folder is not the home folder");
  return 0;
}
