// A file kept open for reading and writing (the configuration file's handle). Opening never
// truncates; the file is created when missing and others may read, write or delete it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

class FileHandle {
 public:
  virtual ~FileHandle() = default;
  // Moves to the start of the file. false on failure.
  virtual bool SeekToStart() = 0;
  // The file's size in bytes, nullopt on failure.
  virtual std::optional<uint64_t> Size() = 0;
  // Cuts the file at the current position. false on failure.
  virtual bool TruncateHere() = 0;
  // One read call of up to `count` bytes at the current position: bytes read, nullopt on failure.
  virtual std::optional<size_t> Read(char* buffer, size_t count) = 0;
  // One write call: bytes written (possibly fewer than `count`), nullopt on failure.
  virtual std::optional<size_t> Write(const char* data, size_t count) = 0;
};

// Writes all `count` bytes, one call after another. false when a call fails or writes nothing.
bool WriteAll(FileHandle& file, const char* data, size_t count);

struct OpenedFile {
  std::unique_ptr<FileHandle> handle;  // null when the open failed
  int error = 0;                       // the system's error code when it failed
};

// Opens `path` for reading and writing, creating it when missing.
OpenedFile OpenReadWriteFile(const std::filesystem::path& path);

// Creates `path` as a new file open for writing. Fails with EEXIST when anything exists under
// that name, a symbolic link included (it is never followed).
OpenedFile CreateNewFile(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a reader finds the old file or the new one whole, also
// after a crash or power loss: a temporary file beside it is written and synced, renamed over
// it, and the folder is synced. A link at `path` is replaced, never followed. Returns 0 once the
// new file is at `path`, or the system's error code (nothing changed at `path`). `*unsynced`
// (when given) is 0, or the error of the folder's open or sync after the rename: the new file is
// in place, but a power loss may still bring the old one back.
int ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, int* unsynced = nullptr);

// The whole of a regular file of at most `limit` bytes, opened without following a link.
// nullopt with `*error` set when it cannot be read (the system's error code; ENOENT when missing,
// EINVAL when no regular file, EFBIG when larger).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, size_t limit, int* error);

}  // namespace vantrel::platform
