/*
 * Returns the folder of the running executable from /proc/self/exe, or the current directory when
 * that link can't be read.
 */
#include "app_base_directory.h"

#include <system_error>

namespace vantrel::gui {

std::filesystem::path AppBaseDirectory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : exe.parent_path();
}

}  // namespace vantrel::gui
