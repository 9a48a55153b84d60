/*
 * Finds the user's local data folder: an absolute $XDG_DATA_HOME, else ~/.local/share below
 * HomeFolder, else nullopt.
 */
#include "vantrel/platform/app_data.h"

#include <cstdlib>

#include "vantrel/platform/user_folders.h"

namespace vantrel::platform {

std::optional<std::filesystem::path> LocalAppDataFolder() {
  // An unset, empty or relative value falls through to the home-based default.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (auto home = HomeFolder()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace vantrel::platform
