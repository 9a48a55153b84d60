#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "vantrel/platform/file_handle.h"

namespace vantrel::gui {
namespace {

// Closes the descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int OpenRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) throw std::system_error(error, std::generic_category(), "a symbolic link");
    throw std::system_error(error, std::generic_category(), path.string());
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
  }
  return fd;
}

void CopyRegularFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  const Descriptor in{OpenRegularFile(source)};
  std::filesystem::remove(target);  // a link goes itself, its target stays untouched
  platform::OpenedFile out = platform::CreateNewFile(target);
  if (!out.handle) throw std::system_error(out.error, std::generic_category(), target.string());
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), source.string());
    if (got == 0) return;
    size_t written = 0;
    while (written < static_cast<size_t>(got)) {
      const auto put = out.handle->Write(buffer + written, static_cast<size_t>(got) - written);
      if (!put || *put == 0) throw std::system_error(EIO, std::generic_category(), target.string());
      written += *put;
    }
  }
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit) {
  int fd = -1;
  try {
    fd = OpenRegularFile(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  const Descriptor in{fd};
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t got = ::read(in.fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace vantrel::gui
