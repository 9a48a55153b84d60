// A folder held open: what lies inside is reached by name from the folder itself, and the way
// down from a trusted root is walked one folder at a time without following a symbolic link, so
// a link planted on the way (or put there after the folder was opened) is never written through.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "vantrel/platform/file_handle.h"

namespace vantrel::platform {

class FolderHandle;

struct OpenedFolder {
  std::unique_ptr<FolderHandle> handle;  // null when the open failed
  int error = 0;  // the system's error code when it failed: ELOOP for a symbolic link, ENOTDIR for another kind
};

class FolderHandle {
 public:
  virtual ~FolderHandle() = default;

  // The folder `name` inside this one, never through a link: ELOOP when `name` is a symbolic
  // link, ENOTDIR when it is something else. When it is missing and `create` is set it is made
  // first (0755 before the umask). `name` is one plain component (EINVAL otherwise: empty, ".",
  // "..", or holding a '/').
  virtual OpenedFolder OpenFolder(const std::string& name, bool create) const = 0;
  // A new file `name` inside this one, open for writing (0644 before the umask). EEXIST when
  // anything lies there, a link included (never followed).
  virtual OpenedFile CreateNewFile(const std::string& name) const = 0;
  // Removes the entry `name`: a file, a link itself (never what it points at) or an empty folder.
  // 0, or the system's error code (ENOENT when there is none).
  virtual int Remove(const std::string& name) const = 0;

  // The path the folder was reached by, for messages (a link may lie there by now).
  virtual const std::filesystem::path& Shown() const = 0;
  // A path naming this very folder, for calls that take only a path (libraries): it leads to
  // the open folder, whatever lies on the way to it now. Valid while the handle lives.
  virtual std::filesystem::path Held() const = 0;
};

// Opens the folder `path` where a caller's own tree starts (links on the way followed: the
// caller trusts it); the tree below is walked with FolderHandle::OpenFolder.
OpenedFolder OpenRootFolder(const std::filesystem::path& path);

}  // namespace vantrel::platform
