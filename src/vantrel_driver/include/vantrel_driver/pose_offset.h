// The height offset the pose hook adds to every pose that other drivers report.
#pragma once

#include <cstdint>
#include <mutex>

#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::openvr_hooks {

struct PoseOffset {
  // Only vecPosition (metres) is used: the offset.
  vr::DriverPose_t pose{};
  // -1: no offset applied yet; 0: the offset is added to every pose passing the hook.
  int32_t target_index = -1;
  // Guards pose and target_index.
  std::mutex mutex;
};

}  // namespace vantrel::openvr_hooks
