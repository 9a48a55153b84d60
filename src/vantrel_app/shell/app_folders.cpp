/*
 * Resolves the program's folders. The base directory is the running executable's folder, or the
 * fixed fallback when that path is unknown or has no parent. A missing downloads folder becomes an
 * empty path.
 */
#include "vantrel/gui/app_folders.h"

#include "vantrel/common/logger.h"
#include "vantrel/platform/module_info.h"
#include "vantrel/platform/user_folders.h"

#ifndef VANTREL_FALLBACK_BASE_DIR
#define VANTREL_FALLBACK_BASE_DIR "/usr/local/lib/vantrel"
#endif

namespace vantrel::gui {

const char* const kFallbackAppBaseDirectory = VANTREL_FALLBACK_BASE_DIR;

std::filesystem::path GetAppBaseDirectory() {
  const auto executable = platform::ExecutablePath();
  if (!executable || !executable->has_parent_path()) return kFallbackAppBaseDirectory;
  return executable->parent_path();
}

std::filesystem::path GetSupportFolder() { return GetAppDataFolder() / "support"; }

std::filesystem::path GetDownloadsFolder() { return platform::DownloadsFolder().value_or(std::filesystem::path{}); }

}  // namespace vantrel::gui
