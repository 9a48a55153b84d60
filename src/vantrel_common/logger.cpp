#include "vantrel/common/logger.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "vantrel/common/constants.h"
#include "vantrel/platform/app_data.h"
#include "vantrel/platform/module_info.h"

namespace vantrel {
namespace {

// g_logger_mutex guards g_logger; the logger is set once and never replaced.
std::mutex g_logger_mutex;
std::shared_ptr<spdlog::logger> g_logger;

std::shared_ptr<spdlog::logger> InitLogger() {
  const std::filesystem::path path = GetLogFilePath(!IsExecutableModule());
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kLogMaxFileSize,
                                                                        kLogMaxFiles, false);
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
  } catch (...) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    return std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
  }
}

}  // namespace

std::shared_ptr<spdlog::logger> GetLogger() {
  std::lock_guard lock(g_logger_mutex);
  if (!g_logger) g_logger = InitLogger();
  return g_logger;
}

std::filesystem::path GetAppDataFolder() {
  auto base = platform::LocalAppDataFolder();
  if (!base) throw std::runtime_error("Could not find Local AppData folder");
  return *base / PRODUCT_FOLDER;
}

std::filesystem::path GetLogFilePath(bool driver) {
  const std::filesystem::path folder = GetAppDataFolder() / "logs";
  if (!std::filesystem::exists(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return folder / (driver ? kDriverLogFile : kAppLogFile);
}

bool IsExecutableModule() {
  return platform::IsAddressInMainProgram(reinterpret_cast<const void*>(&IsExecutableModule));
}

}  // namespace vantrel
