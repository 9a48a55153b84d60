// The Linux FileHandle: a descriptor the handle owns and closes. Shared by the file and folder
// code in this folder; nothing outside it sees a descriptor.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vantrel/platform/file_handle.h"

namespace vantrel::platform {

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

}  // namespace vantrel::platform
