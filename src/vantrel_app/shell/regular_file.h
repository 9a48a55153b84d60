// Reading the bundle's files without following a symbolic link: only a regular file itself is
// ever opened, so a link planted among them cannot pull another file into the bundle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::gui {

// A descriptor open for reading on `path`, which must be a regular file and not a link (nor a
// pipe, which could block the open). Throws std::system_error ("a symbolic link", "not a regular
// file", or the system's error) otherwise.
int OpenRegularFile(const std::filesystem::path& path);

// Copies the regular file `source` (see OpenRegularFile) to `target`: whatever lies at `target`,
// a link included, is removed first and a new file is written in its place. Throws
// std::system_error or std::filesystem::filesystem_error.
void CopyRegularFile(const std::filesystem::path& source, const std::filesystem::path& target);

// The first `limit` bytes of the regular file `path`; nullopt when it is missing, not a regular
// file or unreadable.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit);

}  // namespace vantrel::gui
