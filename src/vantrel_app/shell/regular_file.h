// The bundle's files without following a symbolic link: only a regular file itself is ever
// read, so a link planted among them cannot pull another file into the bundle, and every file
// written is a new one, so a link planted where it goes is never written through.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "vantrel/platform/file_handle.h"

namespace vantrel::gui {

// A descriptor open for reading on `path`, which must be a regular file and not a link (nor a
// pipe, which could block the open). Throws std::system_error ("a symbolic link", "not a regular
// file", or the system's error) otherwise.
int OpenRegularFile(const std::filesystem::path& path);

// A new file at `path`, open for writing: whatever lies there, a link included, is removed first
// (a link goes itself, its target stays untouched) and the file is created without following a
// link. Throws std::system_error or std::filesystem::filesystem_error.
std::unique_ptr<platform::FileHandle> ReplaceWithNewFile(const std::filesystem::path& path);

// Copies the regular file `source` (see OpenRegularFile) to a new file `target` (see
// ReplaceWithNewFile). Throws std::system_error or std::filesystem::filesystem_error.
void CopyRegularFile(const std::filesystem::path& source, const std::filesystem::path& target);

// A text stream into a new file `path` (see ReplaceWithNewFile; the constructor throws as it
// does). Buffered; written out by flush and when it goes. A failed write sets badbit.
class NewTextFile final : public std::ostream {
 public:
  explicit NewTextFile(const std::filesystem::path& path);
  ~NewTextFile() override;
  NewTextFile(const NewTextFile&) = delete;
  NewTextFile& operator=(const NewTextFile&) = delete;

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(std::unique_ptr<platform::FileHandle> file);

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    std::unique_ptr<platform::FileHandle> file_;
    char data_[4096];
  };
  Buffer buffer_;
};

// The first `limit` bytes of the regular file `path`; nullopt when it is missing, not a regular
// file or unreadable.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit);

}  // namespace vantrel::gui
