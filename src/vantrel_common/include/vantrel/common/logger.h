// The process-wide rotating logger and the folders it lives in.
#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>

namespace vantrel {

inline constexpr const char* kLoggerName = "vantrel_logger";
inline constexpr size_t kLogMaxFileSize = 5 * 1024 * 1024;
inline constexpr size_t kLogMaxFiles = 3;
inline constexpr const char* kAppLogFile = "vantrel_app.log";
inline constexpr const char* kDriverLogFile = "steamvr_driver.log";

// The one logger of the process, created on first use. Throws std::runtime_error
// "Could not find Local AppData folder" when there is no application-data folder; the
// next call then tries again.
std::shared_ptr<spdlog::logger> GetLogger();

// Local application-data folder joined with "Vantrel". Creates nothing.
std::filesystem::path GetAppDataFolder();

// GetAppDataFolder()/"logs" (created when missing) joined with the log file name.
std::filesystem::path GetLogFilePath(bool driver);

// True in the program, false in the driver library.
bool IsExecutableModule();

}  // namespace vantrel
