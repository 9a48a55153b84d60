/*
 * Supplies the process-wide spdlog logger, the path of its log file, a rate limiter for repeated
 * messages and an escaper for text that goes into logs. GetLogger builds the logger lazily on its
 * first call, under a mutex. The logger writes to a rotating file in the per-user app data folder,
 * and the file name depends on whether this code runs inside the main executable. If the file sink
 * can't be built, the logger writes to a colored stderr sink instead. LogLimited asks a
 * LogRateLimiter whether a message may pass. When repeats were held back, it appends their count
 * to the message.
 */
#include "vantrel/common/logger.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <fmt/format.h>

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "vantrel/common/constants.h"
#include "vantrel/platform/app_data.h"
#include "vantrel/platform/module_info.h"

namespace vantrel {
namespace {

// g_logger_mutex guards g_logger; the logger is set once and never replaced.
std::mutex g_logger_mutex;
std::shared_ptr<spdlog::logger> g_logger;

std::shared_ptr<spdlog::logger> InitLogger() {
  // The flag is true when this code is not part of the main executable. Only sink and logger
  // construction sit inside the try, so a missing app data folder throws out of here and out of
  // GetLogger.
  const std::filesystem::path path = GetLogFilePath(!IsExecutableModule());
  try {
    // The last argument leaves the existing file in place at startup; rotation happens only when
    // kLogMaxFileSize is reached, keeping kLogMaxFiles files.
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kLogMaxFileSize,
                                                                        kLogMaxFiles, false);
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
    logger->set_level(spdlog::level::info);
    // Flushing at info level puts each info-or-higher line on disk at once.
    logger->flush_on(spdlog::level::info);
    return logger;
  } catch (...) {
    // The stderr fallback keeps spdlog's default level and flush policy.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
    return std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
  }
}

}  // namespace

std::shared_ptr<spdlog::logger> GetLogger() {
  std::lock_guard lock(g_logger_mutex);
  // If InitLogger throws, g_logger stays null and the next call tries again.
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
  // Errors from creating the directory are ignored here; a folder that still doesn't exist makes
  // the file sink fail, which selects the stderr fallback.
  if (!std::filesystem::exists(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return folder / (driver ? kDriverLogFile : kAppLogFile);
}

// A message is held back only when its key equals the last passed key and it comes within
// interval_ of that pass. The window counts from the last passed message, not from the last
// attempt. Example with a 1 s interval: "a" at 0 s passes, "a" at 0.5 s is held, and "a" at 1.2 s
// passes with *held_back = 1. A different key passes at once and reports the count held back for
// the previous key.
bool LogRateLimiter::Allow(std::string_view key, Clock::time_point now, uint64_t* held_back) {
  std::lock_guard lock(mutex_);
  if (any_ && key == last_key_ && now - last_time_ < interval_) {
    ++held_back_;
    return false;
  }
  if (held_back != nullptr) *held_back = held_back_;
  held_back_ = 0;
  last_key_.assign(key);
  last_time_ = now;
  any_ = true;
  return true;
}

// Forgets the last key so the next message always passes, and returns the number of messages held
// back since the last pass.
uint64_t LogRateLimiter::Reset() {
  std::lock_guard lock(mutex_);
  any_ = false;
  last_key_.clear();
  return std::exchange(held_back_, 0);
}

// True once any message has passed since construction or the last Reset.
bool LogRateLimiter::Passed() {
  std::lock_guard lock(mutex_);
  return any_;
}

LogRateLimiter::Clock::time_point LogRateLimiter::Now() {
  // The clock function is copied under the lock and called outside it, so a slow clock doesn't
  // hold the mutex. An empty function means the real clock is used.
  std::function<Clock::time_point()> now;
  {
    std::lock_guard lock(mutex_);
    now = now_;
  }
  return now ? now() : Clock::now();
}

void LogRateLimiter::SetClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

void LogLimited(LogRateLimiter& limiter, spdlog::level::level_enum level, std::string_view text,
                std::string_view key) {
  uint64_t held_back = 0;
  // Without a key, the text itself is the key, so identical texts are grouped.
  if (!limiter.Allow(key.empty() ? text : key, limiter.Now(), &held_back)) return;
  if (held_back == 0) {
    GetLogger()->log(level, text);
  } else {
    GetLogger()->log(level, "{} ({} similar messages held back)", text, held_back);
  }
}

// Control bytes and DEL become \xNN, and bytes 0x80 and up are copied unchanged, so "a\nb" becomes
// a\x0ab. Text longer than max_bytes is cut, and the full length is appended as "... (N bytes)".
std::string EscapeForLog(std::string_view text, size_t max_bytes) {
  const std::string_view kept = text.substr(0, max_bytes);
  std::string out;
  out.reserve(kept.size() + 24);
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  if (kept.size() < text.size()) out += fmt::format("... ({} bytes)", text.size());
  return out;
}

bool IsExecutableModule() {
  // Asks the platform layer whether this function's own address lies in the main program.
  return platform::IsAddressInMainProgram(reinterpret_cast<const void*>(&IsExecutableModule));
}

}  // namespace vantrel
