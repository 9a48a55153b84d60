// The program's folders and the boot-mode name lookup the pages share. They hold no state and
// may be called from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "vantrel/common/enums.h"

namespace vantrel::gui {

// Where the program looks for its fonts, images and version.txt when /proc/self/exe cannot be
// read (the installed program's folder).
extern const char* const kFallbackAppBaseDirectory;

// The folder of the running program: its file's path without the last component.
std::filesystem::path GetAppBaseDirectory();

// The application-data folder joined with "support" (the debug-log bundle). Creates nothing.
std::filesystem::path GetSupportFolder();

// The user's Downloads folder (XDG user-dirs, else ~/Downloads); empty when the user has no home
// folder. Creates nothing.
std::filesystem::path GetDownloadsFolder();

// "GATT" gives 0; any other text is looked up normalised in the boot-mode names, 0 when absent.
using vantrel::BootModeFromName;

}  // namespace vantrel::gui
