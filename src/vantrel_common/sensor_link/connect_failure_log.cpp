/*
 * Sends sensor-connect failure messages through one shared rate limiter under one fixed key, so an
 * outage logs at most once per kConnectFailureLogInterval and reports the count of messages held
 * back. Attempt messages log only while nothing has passed the limiter. EndConnectOutage resets
 * the limiter and returns that count.
 */
#include "vantrel/driver_transport/connect_failure_log.h"

namespace vantrel::driver_transport {
namespace {

constexpr std::string_view kOutageKey = "sensor link outage";

}  // namespace

LogRateLimiter& ConnectFailureLogLimiter() {
  static LogRateLimiter limiter(kConnectFailureLogInterval);
  return limiter;
}

void LogConnectFailure(spdlog::level::level_enum level, std::string_view text) {
  LogLimited(ConnectFailureLogLimiter(), level, text, kOutageKey);
}

void LogConnectAttempt(spdlog::level::level_enum level, std::string_view text) {
  // Once a failure has been logged, attempt messages stay silent until EndConnectOutage.
  if (!ConnectFailureLogLimiter().Passed()) GetLogger()->log(level, text);
}

uint64_t EndConnectOutage() { return ConnectFailureLogLimiter().Reset(); }

}  // namespace vantrel::driver_transport
