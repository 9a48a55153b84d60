// The debug-log bundle's archive step: the support folder's folders and regular files into one
// zip, written in-process with libzip into the held support folder. The archive never holds
// itself, nor anything through a symbolic link.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "regular_file.h"
#include "vantrel/gui/debug_log_generator.h"

namespace vantrel::gui {
namespace {

namespace fs = std::filesystem;

// libzip's error code of a failed call on `archive`; never 0.
int ArchiveError(zip_t* archive) {
  const int code = zip_error_code_zip(zip_get_error(archive));
  return code != ZIP_ER_OK ? code : ZIP_ER_INTERNAL;
}

// Ordinary Unix modes for the entries: rwxr-xr-x folders, rw-r--r-- files.
constexpr zip_uint32_t kFolderAttributes = (S_IFDIR | 0755u) << 16;
constexpr zip_uint32_t kFileAttributes = (S_IFREG | 0644u) << 16;

// Adds one regular file, read through a descriptor opened without following a link. Returns 0,
// or libzip's error code; a file that is no regular file throws.
int AddFile(zip_t* archive, const fs::path& path, const std::string& name) {
  const int fd = OpenRegularFile(path);
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return ZIP_ER_OPEN;
  }
  zip_source_t* source = zip_source_filep(archive, file, 0, -1);  // owns the file from here
  if (source == nullptr) {
    std::fclose(file);
    return ArchiveError(archive);
  }
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return ArchiveError(archive);
  }
  if (zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       kFileAttributes) < 0) {
    return ArchiveError(archive);
  }
  return 0;
}

// Adds the support folder's folders and regular files below their paths relative to it; links
// (to files or folders) and other kinds are left out. Returns 0, or libzip's error code; a
// folder that cannot be walked throws.
int AddSupportFolder(zip_t* archive, const fs::path& support, const fs::path& zip_path) {
  for (auto it = fs::recursive_directory_iterator(support); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(support);
    if (it.depth() == 0 && it->path().filename() == zip_path.filename()) {
      // An old archive that could not be removed: neither it nor anything inside goes in.
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = relative.generic_string();
    // The entry itself, never what a link points at (the walk does not enter linked folders).
    const fs::file_type type = it->symlink_status().type();
    if (type == fs::file_type::directory) {
      const zip_int64_t index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      if (index < 0 || zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                        ZIP_OPSYS_UNIX, kFolderAttributes) < 0) {
        return ArchiveError(archive);
      }
    } else if (type == fs::file_type::regular) {
      try {
        if (const int error = AddFile(archive, it->path(), name); error != 0) return error;
      } catch (const std::system_error&) {
        // Replaced by a link or another kind since the walk saw it: left out.
      }
    }
  }
  return 0;
}

// Writes the archive. Returns 0, or libzip's error code; a partial archive is discarded.
int WriteArchive(const fs::path& support, const fs::path& zip_path) {
  int open_error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (archive == nullptr) return open_error != 0 ? open_error : ZIP_ER_OPEN;
  int result = 0;
  try {
    result = AddSupportFolder(archive, support, zip_path);
  } catch (...) {
    zip_discard(archive);
    throw;
  }
  if (result == 0 && zip_close(archive) == 0) return 0;
  if (result == 0) result = ArchiveError(archive);
  zip_discard(archive);
  return result;
}

}  // namespace

void DebugLogGenerator::ZipBundle(std::ostream& out, const platform::FolderHandle& support) const {
  try {
    if (const int error = support.Remove(kDebugBundleZip); error != 0 && error != ENOENT) {
      LogLine(out, "Failed to delete old zip: " + (support.Shown() / kDebugBundleZip).string() + ": " +
                       std::strerror(error));
    }
    // libzip takes a path: the one that leads to the held folder, whatever lies on the way now.
    const fs::path held = support.Held();
    if (const int result = WriteArchive(held, held / kDebugBundleZip); result != 0) {
      LogLine(out, "Compress-Archive command failed with exit code " + std::to_string(result));
    }
  } catch (const std::exception& error) {
    LogLine(out, "Failed to create ZIP: " + std::string(error.what()));
  } catch (...) {
    LogLine(out, "Failed to create ZIP: unknown exception");
  }
}

}  // namespace vantrel::gui
