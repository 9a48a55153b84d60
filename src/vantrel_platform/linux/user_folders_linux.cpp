/*
 * Finds the current user's home, Downloads, SteamVR drivers and OpenVR paths file on Linux.
 * HomeFolder takes $HOME when it is absolute, else the home folder from the password database.
 * Every other lookup starts from HomeFolder and gives nullopt when it fails. DownloadsFolder reads
 * at most 64 KiB of user-dirs.dirs from the config folder, where DownloadsFolderFromUserDirs takes
 * the last valid download line and expands a leading $HOME; otherwise it uses ~/Downloads.
 */
#include "vantrel/platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel::platform {
namespace {

constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomeVariable = "$HOME";
// user-dirs.dirs holds a dozen short lines; anything beyond this is not that file.
constexpr std::streamsize kUserDirsMaxBytes = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of one `XDG_DOWNLOAD_DIR="..."` line, unescaped; nullopt for any other line.
std::optional<std::string> DownloadValue(std::string_view line) {
  size_t at = 0;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (line.substr(at, kDownloadKey.size()) != kDownloadKey) return std::nullopt;
  at += kDownloadKey.size();
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at >= line.size() || line[at] != '=') return std::nullopt;
  ++at;
  while (at < line.size() && IsBlank(line[at])) ++at;
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  ++at;
  // Blanks may surround the key and the '='. A backslash keeps the next character as it is, so
  // "a\"b" gives a"b.
  std::string value;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') return value;
    if (c == '\\') {
      // A backslash at the very end of the line rejects the whole line.
      if (++at >= line.size()) return std::nullopt;
      value.push_back(line[at]);
    } else {
      value.push_back(c);
    }
  }
  return std::nullopt;  // no closing quote
}

std::filesystem::path WithoutTrailingSeparator(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // lexically_normal keeps a trailing slash as an empty filename. Dropping it lets "/home/u/"
  // compare equal to "/home/u", while "/" stays as it is.
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::optional<std::filesystem::path> HomeFolder() {
  // An empty or relative $HOME falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> DownloadsFolderFromUserDirs(std::string_view text,
                                                                 const std::filesystem::path& home) {
  std::optional<std::string> value;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The file is sourced by shells: a later line wins.
    if (auto found = DownloadValue(line)) value = std::move(found);
    // The last line may lack a newline; npos empties the text and ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  if (!value) return std::nullopt;
  std::filesystem::path folder;
  if (value->starts_with(kHomeVariable) &&
      (value->size() == kHomeVariable.size() || (*value)[kHomeVariable.size()] == '/')) {
    const std::string rest = value->substr(kHomeVariable.size());
    // relative_path drops the leading slash, since operator/ with an absolute right side would
    // discard home.
    folder = home / std::filesystem::path(rest).relative_path();
  } else if (value->starts_with('/')) {
    folder = *value;
  } else {
    return std::nullopt;
  }
  folder = WithoutTrailingSeparator(folder);
  // A download folder equal to home is refused, so the caller falls back to ~/Downloads.
  if (folder == WithoutTrailingSeparator(home)) return std::nullopt;
  return folder;
}

namespace {

// $XDG_CONFIG_HOME when absolute, else ~/.config.
std::filesystem::path ConfigFolder(const std::filesystem::path& home) {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return home / ".config";
}

}  // namespace

std::optional<std::filesystem::path> DownloadsFolder() {
  const auto home = HomeFolder();
  if (!home) return std::nullopt;
  std::ifstream in(ConfigFolder(*home) / "user-dirs.dirs", std::ios::binary);
  if (in) {
    std::string text(static_cast<size_t>(kUserDirsMaxBytes), '\0');
    in.read(text.data(), kUserDirsMaxBytes);
    // gcount trims the buffer to the bytes actually read, so a short file keeps no trailing zeros.
    text.resize(static_cast<size_t>(in.gcount()));
    if (auto folder = DownloadsFolderFromUserDirs(text, *home)) return folder;
  }
  return *home / "Downloads";
}

std::optional<std::filesystem::path> SteamVRDriversFolder() {
  const auto home = HomeFolder();
  if (!home) return std::nullopt;
  const std::filesystem::path below = std::filesystem::path("steamapps") / "common" / "SteamVR" / "drivers";
  const std::filesystem::path local = *home / ".local" / "share" / "Steam" / below;
  const std::filesystem::path linked = *home / ".steam" / "steam" / below;
  std::error_code ignored;
  // ~/.steam/steam is chosen only when the ~/.local/share path is missing and it exists. An error
  // in either check counts as missing.
  if (!std::filesystem::exists(local, ignored) && std::filesystem::exists(linked, ignored)) return linked;
  return local;
}

std::optional<std::filesystem::path> OpenVRPathsFile() {
  const auto home = HomeFolder();
  if (!home) return std::nullopt;
  return ConfigFolder(*home) / "openvr" / "openvrpaths.vrpath";
}

}  // namespace vantrel::platform
