/*
 * Keeps the driver's latest data frame in a mutex-guarded slot shared by the message receiver and
 * its readers. Readers take either a copy holding only joystick entries or the HMD pose entry. The
 * pose is given only while the frame is younger than kPoseFreshTicks, measured in 100-nanosecond
 * ticks from NowTicks.
 */
#include "vantrel/app/received_frame_slot.h"

#include <chrono>
#include <utility>

#include "vantrel/common/error_reporter.h"

namespace vantrel::client_thread {

using data_frame::DataFrame;

void OnDriverMessage(ReceivedFrameSlot& slot, const std::string& message) {
  UpdateFrame(slot, DataFrame::FromString(message));
}

void UpdateFrame(ReceivedFrameSlot& slot, DataFrame frame) {
  try {
    std::lock_guard lock(slot.mutex);
    slot.hasFrame = true;
    slot.frame = std::move(frame);
  }
  VANTREL_CATCH_LADDER("UpdateFrame")
}

DataFrame CopyFrameWithoutPose(ReceivedFrameSlot& slot) {
  DataFrame copy;
  {
    std::lock_guard lock(slot.mutex);
    copy = slot.frame;
  }
  copy.entries.erase(kHmdPoseEntry);
  std::erase_if(copy.entries, [](const auto& entry) {
    return std::dynamic_pointer_cast<data_frame::JoystickFrame>(entry.second) == nullptr;
  });
  return copy;
}

void ClearReceivedFrame(ReceivedFrameSlot& slot) {
  DataFrame old;
  {
    std::lock_guard lock(slot.mutex);
    slot.hasFrame = false;
    // The old frame is moved into a local, so it is destroyed after the lock is released.
    old = std::exchange(slot.frame, DataFrame{});
  }
}

std::shared_ptr<data_frame::Data> TakeFreshPose(ReceivedFrameSlot& slot, int64_t nowTicks) {
  std::lock_guard lock(slot.mutex);
  if (!slot.hasFrame) return nullptr;
  // A stale frame also clears hasFrame, so later calls return null at once until a new frame
  // arrives.
  if (nowTicks - slot.frame.stamp >= kPoseFreshTicks) {
    slot.hasFrame = false;
    return nullptr;
  }
  const auto it = slot.frame.entries.find(kHmdPoseEntry);
  return it == slot.frame.entries.end() ? nullptr : it->second;
}

int64_t NowTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vantrel::client_thread
