/*
 * Opens, reads and writes the bundle's files through descriptors and folder handles so that no
 * symbolic link is followed. Reading always starts in OpenRegularFile. CopyRegularFile and
 * ReadRegularFile both use it, and the local Descriptor closes what it returns. Writing goes
 * through ReplaceWithNewFile, which removes the old entry and creates a fresh file inside a
 * FolderHandle held open. CopyRegularFile streams into that file, and NewTextFile wraps it in a
 * buffered std::ostream. OpenBundleFolder walks a relative path one component at a time from a
 * root handle, opening each step through the previous folder's handle.
 */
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
  // The owned descriptor. A negative value means there is nothing to close, so a Descriptor
  // holding -1 is harmless.
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The type is checked on the open descriptor itself, so the file checked is the very one that
// stays open.
int OpenRegularFile(const std::filesystem::path& path) {
  // O_NOFOLLOW makes open fail with ELOOP when the last component is a link. O_NONBLOCK keeps a
  // FIFO from blocking a read-only open. O_CLOEXEC keeps the descriptor out of programs started by
  // exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, since building the message and throwing may change it.
    const int error = errno;
    // ELOOP here is the O_NOFOLLOW refusal, reported as a link rather than by path.
    if (error == ELOOP) throw std::system_error(error, std::generic_category(), "a symbolic link");
    throw std::system_error(error, std::generic_category(), path.string());
  }
  struct stat info {};
  // No Descriptor owns fd yet, so each failure path below closes it by hand before throwing.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), path.string());
  }
  // Folders, FIFOs, devices and sockets are all refused with EINVAL.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::system_error(EINVAL, std::generic_category(), "not a regular file");
  }
  // From here the caller owns the descriptor.
  return fd;
}

// The child is opened through the parent's handle, not by resolving a path string again.
std::unique_ptr<platform::FolderHandle> OpenBundleFolder(const platform::FolderHandle& parent,
                                                         const std::string& name) {
  platform::OpenedFolder folder = parent.OpenFolder(name, true);
  // The error field is read only when no handle came back.
  if (folder.handle) return std::move(folder.handle);
  // The message joins the parent's shown path and the name, e.g. shown "/b/x" with name "y" gives
  // "/b/x/y".
  const std::string shown = (parent.Shown() / name).string();
  if (folder.error == ELOOP) {
    throw std::system_error(folder.error, std::generic_category(), shown + " is a symbolic link, not followed");
  }
  throw std::system_error(folder.error, std::generic_category(), shown);
}

std::unique_ptr<platform::FolderHandle> OpenBundleFolder(const std::filesystem::path& root,
                                                         const std::filesystem::path& below) {
  // Only the root is opened by path. Every later step goes through the previous handle, so a link
  // at any component below the root stops the walk.
  platform::OpenedFolder start = platform::OpenRootFolder(root);
  if (!start.handle) throw std::system_error(start.error, std::generic_category(), root.string());
  std::unique_ptr<platform::FolderHandle> folder = std::move(start.handle);
  // Iterating a path yields its components: "a/b/" gives "a", "b" and an empty last element, which
  // the check below skips.
  for (const std::filesystem::path& part : below) {
    // The child is opened through the old handle before the assignment releases that handle.
    if (!part.empty()) folder = OpenBundleFolder(*folder, part.string());
  }
  return folder;
}

std::unique_ptr<platform::FileHandle> ReplaceWithNewFile(const platform::FolderHandle& folder, const std::string& name) {
  // Built before the removal so that either failure below can name the target.
  const std::string shown = (folder.Shown() / name).string();
  // A link goes itself, its target stays untouched.
  if (const int error = folder.Remove(name); error != 0 && error != ENOENT) {
    // Any removal failure other than a missing entry stops here. ENOENT lets a first write simply
    // create the file.
    throw std::system_error(error, std::generic_category(), shown);
  }
  // Created after the removal, so the file is always new even where something stood before.
  platform::OpenedFile out = folder.CreateNewFile(name);
  if (!out.handle) throw std::system_error(out.error, std::generic_category(), shown);
  return std::move(out.handle);
}

void CopyRegularFile(const std::filesystem::path& source, const platform::FolderHandle& folder,
                     const std::string& name) {
  // The source is opened and checked before the target is removed. A source that is a link or not
  // regular throws while the old target still stands.
  const Descriptor in{OpenRegularFile(source)};
  const std::unique_ptr<platform::FileHandle> out = ReplaceWithNewFile(folder, name);
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::generic_category(), source.string());
    // End of file ends the copy. Both the descriptor and the output handle are released on return.
    if (got == 0) return;
    // WriteAll reports only success or failure, so a failed write is raised as EIO naming the
    // target.
    if (!platform::WriteAll(*out, buffer, static_cast<size_t>(got))) {
      throw std::system_error(EIO, std::generic_category(), (folder.Shown() / name).string());
    }
  }
}

NewTextFile::Buffer::Buffer(std::unique_ptr<platform::FileHandle> file) : file_(std::move(file)) {
  // The put area spans all of data_. Characters gather there until it fills or sync runs.
  setp(data_, data_ + sizeof data_);
}

// Called when the put area is full. The buffer is written out first, then c goes into the emptied
// area.
NewTextFile::Buffer::int_type NewTextFile::Buffer::overflow(int_type c) {
  // Returning eof on a failed write is what makes the ostream set badbit.
  if (sync() != 0) return traits_type::eof();
  // An eof argument only asks for a flush, and not_eof reports success without storing anything.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

// Writes pbase to pptr and resets the area whatever the outcome, so bytes from a failed write are
// not written again.
int NewTextFile::Buffer::sync() {
  const bool written = platform::WriteAll(*file_, pbase(), static_cast<size_t>(pptr() - pbase()));
  setp(data_, data_ + sizeof data_);
  return written ? 0 : -1;
}

// The ostream base is built with no buffer because buffer_, a member, is constructed after it.
// rdbuf attaches buffer_ once it exists.
NewTextFile::NewTextFile(const platform::FolderHandle& folder, const std::string& name)
    : std::ostream(nullptr), buffer_(ReplaceWithNewFile(folder, name)) {
  rdbuf(&buffer_);
}

// Writes out the last partial buffer when the stream goes. The result is not checked.
NewTextFile::~NewTextFile() { buffer_.pubsync(); }

// Every open failure, whatever its cause, becomes nullopt, and so does a read error.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, size_t limit) {
  int fd = -1;
  try {
    fd = OpenRegularFile(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Ownership is taken only after the open succeeded.
  const Descriptor in{fd};
  std::string text;
  char buffer[4096];
  // Reads stop at limit even when the file is longer. With limit 10000 the reads ask for 4096,
  // 4096, then 1808. A limit of 0 gives an empty string.
  while (text.size() < limit) {
    const ssize_t got = ::read(in.fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    // A file shorter than limit ends here with what was read.
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace vantrel::gui
