// The lines of a sensor link that cannot be set up (no port, a port that does not open, a scan
// that finds nothing, the driver's retry) repeat with every attempt, about once a second while
// the sensor is unplugged. They all go through one process-wide limiter under one key: an
// outage logs its first line, then at most one a minute with the number held back. The lines
// of a new attempt ("opening", "scan started") are logged only outside an outage. The driver
// ends the outage when a link comes up, so the next one is logged at once.
#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "vantrel/common/logger.h"

namespace vantrel::driver_transport {

inline constexpr std::chrono::seconds kConnectFailureLogInterval{60};

// The limiter behind both functions (tests set its clock).
LogRateLimiter& ConnectFailureLogLimiter();

// A line saying that this attempt failed.
void LogConnectFailure(spdlog::level::level_enum level, std::string_view text);
// A line of an attempt in progress; dropped during an outage.
void LogConnectAttempt(spdlog::level::level_enum level, std::string_view text);
// A link came up: ends the outage and returns how many failure lines were held back since the
// last one logged.
uint64_t EndConnectOutage();

}  // namespace vantrel::driver_transport
