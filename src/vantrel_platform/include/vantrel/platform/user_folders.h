// The user's own folders: home, Downloads, and where Steam keeps SteamVR's drivers.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantrel::platform {

// $HOME when it is absolute, else the passwd entry's home. nullopt when neither is usable.
std::optional<std::filesystem::path> HomeFolder();

// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else
// ~/Downloads. nullopt without a home. Creates nothing.
std::optional<std::filesystem::path> DownloadsFolder();

// The XDG_DOWNLOAD_DIR entry of a user-dirs.dirs text: a double-quoted "$HOME/..." or absolute
// path with backslash escapes. nullopt when the entry is missing or malformed, or names the home
// folder itself (the desktop's way of saying "no such folder").
std::optional<std::filesystem::path> DownloadsFolderFromUserDirs(std::string_view text,
                                                                 const std::filesystem::path& home);

// Steam's SteamVR drivers folder: ~/.local/share/Steam/steamapps/common/SteamVR/drivers, or the
// same below ~/.steam/steam when only that one exists. nullopt without a home.
std::optional<std::filesystem::path> SteamVRDriversFolder();

// SteamVR's list of registered folders (drivers added with vrpathreg among them):
// $XDG_CONFIG_HOME/openvr/openvrpaths.vrpath, else ~/.config/openvr/openvrpaths.vrpath. nullopt
// without a home. The file may not exist.
std::optional<std::filesystem::path> OpenVRPathsFile();

}  // namespace vantrel::platform
