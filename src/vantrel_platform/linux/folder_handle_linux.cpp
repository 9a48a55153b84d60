// Folders held by descriptor: openat with O_NOFOLLOW | O_DIRECTORY one component at a time,
// mkdirat, new files with O_CREAT | O_EXCL | O_NOFOLLOW, unlinkat, all relative to the folder.
#include "vantrel/platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix_file_handle.h"

namespace vantrel::platform {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The folder `name` inside the folder `parent`: its descriptor, or minus the error code.
int OpenInside(int parent, const std::string& name, bool create) {
  if (!IsPlainName(name)) return -EINVAL;
  if (create && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
  const int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd >= 0) return fd;
  const int error = errno;
  // With O_DIRECTORY a link is reported as ENOTDIR, like a file: tell the two apart.
  struct stat info {};
  if (error == ENOTDIR && ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return -ELOOP;
  }
  return -error;
}

class PosixFolderHandle final : public FolderHandle {
 public:
  PosixFolderHandle(int fd, std::filesystem::path shown) : fd_(fd), shown_(std::move(shown)) {}
  ~PosixFolderHandle() override { ::close(fd_); }
  PosixFolderHandle(const PosixFolderHandle&) = delete;
  PosixFolderHandle& operator=(const PosixFolderHandle&) = delete;

  OpenedFolder OpenFolder(const std::string& name, bool create) const override {
    const int fd = OpenInside(fd_, name, create);
    if (fd < 0) return {nullptr, -fd};
    return {std::make_unique<PosixFolderHandle>(fd, shown_ / name), 0};
  }

  OpenedFile CreateNewFile(const std::string& name) const override {
    if (!IsPlainName(name)) return {nullptr, EINVAL};
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return {nullptr, errno};
    return {std::make_unique<PosixFileHandle>(fd), 0};
  }

  int Remove(const std::string& name) const override {
    if (!IsPlainName(name)) return EINVAL;
    if (::unlinkat(fd_, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR) return errno;
    return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }

  const std::filesystem::path& Shown() const override { return shown_; }

  // The kernel's link for the descriptor leads to the open folder itself.
  std::filesystem::path Held() const override { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
  std::filesystem::path shown_;
};

}  // namespace

OpenedFolder OpenRootFolder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<PosixFolderHandle>(fd, path), 0};
}

}  // namespace vantrel::platform
