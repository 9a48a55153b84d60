// Where the configuration file lies and how its whole text is read and replaced.
#include <stdexcept>
#include <system_error>

#include "vantrel/common/config_manager.h"
#include "vantrel/common/logger.h"

namespace vantrel::config {

// driver picks between the two fixed file names inside the config folder.
std::filesystem::path GetConfigFilePath(bool driver) {
  const std::filesystem::path folder = GetAppDataFolder() / "config";
  if (!std::filesystem::exists(folder)) {
    std::error_code ignored;  // a failure shows when the file cannot be opened
    std::filesystem::create_directories(folder, ignored);
  }
  return folder / (driver ? "autogen_do_not_edit.json" : "app_config.json");
}

// Reads from the start whatever the handle's position. An empty file gives an empty string without
// calling Read.
std::string ReadConfigText(platform::FileHandle* file) {
  if (file == nullptr) throw std::runtime_error("File handle is invalid");
  if (!file->SeekToStart()) throw std::runtime_error("Failed to seek to start of file");
  const auto size = file->Size();
  if (!size) throw std::runtime_error("Failed to get file size");
  std::string text;
  if (*size > 0) {
    text.resize(static_cast<size_t>(*size));
    // A single Read call is made for the whole size.
    const auto n = file->Read(text.data(), text.size());
    if (!n) throw std::runtime_error("Failed to read file");
    // A short read shrinks the text to what arrived rather than failing.
    text.resize(*n);
  }
  return text;
}

// Seek, truncate, then write, so afterwards the file holds only text. A failure after the
// truncation can leave it shorter or empty.
void WriteConfigText(platform::FileHandle* file, const std::string& text) {
  if (file == nullptr) throw std::runtime_error("File handle is invalid");
  if (!file->SeekToStart()) throw std::runtime_error("Failed to seek to start of file");
  if (!file->TruncateHere()) throw std::runtime_error("Failed to truncate file");
  const auto n = file->Write(text.data(), text.size());
  if (!n) throw std::runtime_error("Failed to write file");
  // A partial write counts as a failure.
  if (*n < text.size()) throw std::runtime_error("Incomplete write to file");
}

}  // namespace vantrel::config
