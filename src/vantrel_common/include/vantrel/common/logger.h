// The process-wide rotating logger and the folders it lives in.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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

// Holds back a message that repeats on every cycle or retry: the same key is let through at
// most once per interval, a different key at once. Thread-safe.
class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogRateLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1)) : interval_(interval) {}

  // True when the message with this key may be logged at `now`; `held_back` then receives how
  // many messages were held back since the last one let through (0 otherwise).
  bool Allow(std::string_view key, Clock::time_point now, uint64_t* held_back);
  // Forgets the last message let through, so the next one passes at once; returns how many were
  // held back since it.
  uint64_t Reset();
  // True when a message was let through since construction or the last Reset.
  bool Passed();
  // The time LogLimited hands to Allow: the steady clock, or `now` once set (tests).
  Clock::time_point Now();
  void SetClock(std::function<Clock::time_point()> now);

 private:
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;  // guards the members below
  std::function<Clock::time_point()> now_;
  std::string last_key_;
  Clock::time_point last_time_{};
  bool any_ = false;
  uint64_t held_back_ = 0;
};

// Outside text (a received message, a sensor's reply or name) made safe for one log line:
// control characters (below 0x20 and 0x7f) become "\xNN", so the text cannot start a line of its
// own, and a text longer than `max_bytes` is cut there with "... (N bytes)" appended, N being
// its whole length.
inline constexpr size_t kLoggedTextPrefix = 64;
std::string EscapeForLog(std::string_view text, size_t max_bytes = kLoggedTextPrefix);

// Logs `text` through `limiter` (keyed by `key`, or by the text when `key` is empty), with
// " (N similar messages held back)" appended when some were held back before it.
void LogLimited(LogRateLimiter& limiter, spdlog::level::level_enum level, std::string_view text,
                std::string_view key = {});

}  // namespace vantrel
