// Shared bits of the VantrelDriver sources.
#pragma once

#include <string_view>

#include "vantrel/common/logger.h"

namespace vantrel::device_driver::detail {

// The source its error reports name.
inline constexpr const char* kSource = "vantrel_common/vantrel_driver";

inline void LogFixed(spdlog::level::level_enum level, std::string_view text) { GetLogger()->log(level, text); }

}  // namespace vantrel::device_driver::detail
