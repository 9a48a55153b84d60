/*
 * Wraps POSIX file calls behind the FileHandle types: opening files for reading and writing or for
 * exclusive creation, writing whole buffers, replacing a file by writing a temporary copy and
 * renaming it, and reading a size-bounded regular file. Errors come back as errno values rather
 * than exceptions. ReplaceFileAtomically builds on WriteAll and PosixFileHandle, and it closes the
 * temporary file before renaming it over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "vantrel/platform/file_handle.h"

#include "posix_file_handle.h"

namespace vantrel::platform {

// Loops because Write may take fewer bytes than asked, so 10 bytes may go as 6 then 4. A failed
// Write, or one that takes zero bytes, returns false, so a stuck handle cannot spin here forever.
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
  // Without O_EXCL or O_TRUNC, an existing file is opened as it is and keeps its contents.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<PosixFileHandle>(fd), 0};
}

OpenedFile CreateNewFile(const std::filesystem::path& path) {
  // O_EXCL together with O_NOFOLLOW fails with EEXIST when anything, a link included, already sits
  // at the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return {nullptr, errno};
  return {std::make_unique<PosixFileHandle>(fd), 0};
}

int ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, int* unsynced) {
  int ignored = 0;
  // folder_error refers either to the caller's int or to a local, so the code below can always
  // assign it.
  int& folder_error = unsynced != nullptr ? *unsynced : ignored;
  folder_error = 0;
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  // The temporary file sits beside the target, so the rename stays within one filesystem. For
  // example "cfg.json" becomes ".cfg.json.XXXXXX", and mkostemp overwrites the X's inside
  // temp_name.
  std::string temp_name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  {
    PosixFileHandle temp(fd);  // closed at the end of this block
    // errno is cleared so that a WriteAll failure that sets no errno, such as a zero-byte write,
    // is reported as EIO.
    errno = 0;
    if (::fchmod(fd, 0600) != 0 || !WriteAll(temp, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
      error = errno != 0 ? errno : EIO;
    }
  }
  // The rename happens only after the data is synced and the handle closed, so the path shows
  // either the old contents or all of the new.
  if (error == 0 && ::rename(temp_name.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp_name.c_str());
    return error;
  }
  // The file is replaced from here on; the rename itself lasts only once the folder is synced.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Still returns 0, because the file was already replaced; only the out-parameter reports that
  // the folder could not be synced.
  if (dir < 0) {
    folder_error = errno;
    return 0;
  }
  if (::fsync(dir) != 0) folder_error = errno;
  ::close(dir);
  return 0;
}

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit, int* error) {
  int unused = 0;
  int& err = error != nullptr ? *error : unused;
  // O_NONBLOCK keeps the open of a FIFO from blocking, and the S_ISREG check below then rejects it
  // with EINVAL. O_NOFOLLOW makes the open fail when the last component is a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  struct stat info {};
  const int stat_error = ::fstat(fd, &info) != 0 ? errno : 0;
  if (stat_error != 0 || !S_ISREG(info.st_mode)) {
    err = stat_error != 0 ? stat_error : EINVAL;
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
    // The limit is checked before appending, so text never exceeds it. A file of exactly limit
    // bytes is accepted, and one byte more gives EFBIG.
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
