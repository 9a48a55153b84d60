// The folder the program's assets sit in: the folder of the running executable.
#pragma once

#include <filesystem>

namespace vantrel::gui {

std::filesystem::path AppBaseDirectory();

}  // namespace vantrel::gui
