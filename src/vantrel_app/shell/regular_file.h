// The bundle's files and folders without following a symbolic link: only a regular file itself
// is ever read, so a link planted among them cannot pull another file into the bundle; folders
// are walked from the bundle's root one at a time, never through a link, and every file written
// is a new one inside a folder held open, so a link planted anywhere on its way is never written
// through.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "vantrel/platform/file_handle.h"
#include "vantrel/platform/folder_handle.h"

namespace vantrel::gui {

// A descriptor open for reading on `path`, which must be a regular file and not a link (nor a
// pipe, which could block the open). Throws std::system_error ("a symbolic link", "not a regular
// file", or the system's error) otherwise.
int OpenRegularFile(const std::filesystem::path& path);

// The folder `below` (a relative path) under `root`, each missing folder on the way created,
// none followed when it is a symbolic link (platform::FolderHandle). Throws std::system_error
// naming the folder that is a link (" is a symbolic link, not followed") or cannot be had.
std::unique_ptr<platform::FolderHandle> OpenBundleFolder(const std::filesystem::path& root,
                                                         const std::filesystem::path& below);
// The folder `name` inside `parent`, likewise.
std::unique_ptr<platform::FolderHandle> OpenBundleFolder(const platform::FolderHandle& parent,
                                                         const std::string& name);

// A new file `name` in `folder`, open for writing: whatever lies there, a link included, is
// removed first (a link goes itself, its target stays untouched) and the file is created
// without following a link. Throws std::system_error.
std::unique_ptr<platform::FileHandle> ReplaceWithNewFile(const platform::FolderHandle& folder, const std::string& name);

// Copies the regular file `source` (see OpenRegularFile) to a new file `name` in `folder` (see
// ReplaceWithNewFile). Throws std::system_error.
void CopyRegularFile(const std::filesystem::path& source, const platform::FolderHandle& folder,
                     const std::string& name);

// A text stream into a new file `name` in `folder` (see ReplaceWithNewFile; the constructor
// throws as it does). Buffered; written out by flush and when it goes. A failed write sets badbit.
class NewTextFile final : public std::ostream {
 public:
  NewTextFile(const platform::FolderHandle& folder, const std::string& name);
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
