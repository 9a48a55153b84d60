#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "vantrel/platform/file_handle.h"

namespace vantrel::platform {
namespace {

class PosixFileHandle final : public FileHandle {
 public:
  explicit PosixFileHandle(int fd) : fd_(fd) {}
  ~PosixFileHandle() override { ::close(fd_); }
  PosixFileHandle(const PosixFileHandle&) = delete;
  PosixFileHandle& operator=(const PosixFileHandle&) = delete;

  bool SeekToStart() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }

  std::optional<uint64_t> Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
  }

  bool TruncateHere() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(fd_, at) == 0;
  }

  std::optional<size_t> Read(char* buffer, size_t count) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    return static_cast<size_t>(n);
  }

  std::optional<size_t> Write(const char* data, size_t count) override {
    ssize_t n;
    do {
      n = ::write(fd_, data, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    return static_cast<size_t>(n);
  }

 private:
  int fd_;
};

}  // namespace

bool WriteAll(FileHandle& file, const char* data, size_t count) {
  while (count > 0) {
    const std::optional<size_t> put = file.Write(data, count);
    if (!put || *put == 0) return false;
    data += *put;
    count -= *put;
  }
  return true;
}

OpenedFile OpenReadWriteFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<PosixFileHandle>(fd), 0};
}

OpenedFile CreateNewFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<PosixFileHandle>(fd), 0};
}

int ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::string temp_name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  {
    PosixFileHandle temp(fd);  // closed at the end of this block
    errno = 0;
    if (::fchmod(fd, 0600) != 0 || !WriteAll(temp, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
      error = errno != 0 ? errno : EIO;
    }
  }
  if (error == 0 && ::rename(temp_name.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp_name.c_str());
    return error;
  }
  // The rename itself lasts only once the folder is synced.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  if (::fsync(dir) != 0) error = errno;
  ::close(dir);
  return error;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit, int* error) {
  int unused = 0;
  int& err = error != nullptr ? *error : unused;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    err = S_ISREG(info.st_mode) ? errno : EINVAL;
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > limit) {
      err = EFBIG;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  err = 0;
  return text;
}

}  // namespace vantrel::platform
