#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace vantrel::platform
