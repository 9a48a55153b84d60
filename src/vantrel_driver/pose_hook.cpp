// The pose handler, the pose offset and the driver's own unshifted pose.
#include <algorithm>
#include <cstring>

#include "vantrel/common/error_reporter.h"
#include "vantrel_driver/interface_cache.h"
#include "vantrel_driver/openvr_hooks.h"

namespace vantrel::openvr_hooks {

void TrackedDevicePoseUpdatedHook::Invoke(vr::IVRServerDriverHost* host, uint32_t device, const vr::DriverPose_t& pose,
                                          uint32_t size) {
  std::lock_guard lock(mutex_);
  // A caller stating a smaller struct gets zeros for the rest; a larger one is cut to ours,
  // and the host is told the size of what it is handed.
  const uint32_t copied = std::min<uint32_t>(size, sizeof(vr::DriverPose_t));
  vr::DriverPose_t local{};
  std::memcpy(&local, &pose, copied);
  if (back_) {
    std::lock_guard offset_lock(back_->mutex);
    if (back_->target_index == 0) {
      for (int i = 0; i < 3; ++i) local.vecPosition[i] += back_->pose.vecPosition[i];
    }
  }
  if (trampoline_) CallTrampoline(host, device, local, copied);
}

void OpenVRHooks::UpdatePoseOffset(const vr::DriverPose_t& pose, int32_t target_index) {
  try {
    std::lock_guard lock(pose_offset_.mutex);
    std::copy(std::begin(pose.vecPosition), std::end(pose.vecPosition), std::begin(pose_offset_.pose.vecPosition));
    pose_offset_.target_index = target_index;
  }
  VANTREL_CATCH_LADDER("UpdatePoseOffset")
}

void OpenVRHooks::UpdateDriverPose(uint32_t device_index, const vr::DriverPose_t& pose) {
  try {
    if (!pose_hook_) return;
    vr::IVRServerDriverHost* host = GetInterfaceCache().ServerDriverHost();
    if (!host) return;
    pose_hook_->CallUnpatched(host, device_index, pose, static_cast<uint32_t>(sizeof(vr::DriverPose_t)));
  }
  VANTREL_CATCH_LADDER("UpdateDriverPose")
}

}  // namespace vantrel::openvr_hooks
