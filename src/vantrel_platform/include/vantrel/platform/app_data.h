// Per-user application-data folder (the local known folder on the original platform).
#pragma once

#include <filesystem>
#include <optional>

namespace vantrel::platform {

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share, else the passwd entry's home
// joined with .local/share. nullopt when no home can be found. Creates nothing.
std::optional<std::filesystem::path> LocalAppDataFolder();

}  // namespace vantrel::platform
