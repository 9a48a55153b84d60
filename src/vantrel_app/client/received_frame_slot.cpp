/*
 * Holds the newest frame received from the driver in a slot guarded by its mutex. The subscriber
 * callback parses each message and stores it. The client loop copies the frame's joystick entries
 * and takes the head pose only while the frame is fresh and the pose is finite. Shutdown empties
 * the slot. hasFrame marks whether slot.frame holds a received frame, and a stale stamp clears it.
 */
#include "vantrel/app/received_frame_slot.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "vantrel/common/error_reporter.h"

namespace vantrel::client_thread {

using data_frame::DataFrame;

void OnDriverMessage(ReceivedFrameSlot& slot, const std::string& message) {
  // The message is parsed before UpdateFrame runs, so parsing never holds the slot's mutex.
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
  // Filtering runs after the lock is released, so the lock covers only the copy.
  copy.entries.erase(kHmdPoseEntry);
  // Keeps only entries whose payload is a JoystickFrame; any other payload type, and a null
  // pointer, is dropped.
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
    // The previous frame moves into old and is destroyed when old leaves scope, after the lock is
    // released.
    old = std::exchange(slot.frame, DataFrame{});
  }
}

namespace {

// A pose with a NaN or infinite value would turn the rotated joystick into NaN.
bool IsFinitePose(const data_frame::Data* entry) {
  const auto* pose = dynamic_cast<const data_frame::PoseFrame*>(entry);
  if (pose == nullptr) return true;  // another payload type counts as no pose later
  for (const auto& row : pose->matrix) {
    for (const float value : row) {
      if (!std::isfinite(value)) return false;
    }
  }
  return true;
}

// Fresh while 0 <= now - stamp < kPoseFreshTicks, computed without overflow; a stamp in the
// future is not fresh.
bool IsFresh(int64_t stamp, int64_t nowTicks) {
  if (stamp > nowTicks) return false;
  // Both are widened only after stamp <= nowTicks is known, so the difference is exact; e.g. now
  // 30, stamp 10 gives age 20.
  const uint64_t age = static_cast<uint64_t>(nowTicks) - static_cast<uint64_t>(stamp);
  return age < static_cast<uint64_t>(kPoseFreshTicks);
}

}  // namespace

std::shared_ptr<data_frame::Data> TakeFreshPose(ReceivedFrameSlot& slot, int64_t nowTicks) {
  std::lock_guard lock(slot.mutex);
  if (!slot.hasFrame) return nullptr;
  // A stale frame clears hasFrame, so every later call returns null until a new message arrives.
  if (!IsFresh(slot.frame.stamp, nowTicks)) {
    slot.hasFrame = false;
    return nullptr;
  }
  const auto it = slot.frame.entries.find(kHmdPoseEntry);
  // A missing or non-finite pose returns null but leaves hasFrame set.
  if (it == slot.frame.entries.end() || !IsFinitePose(it->second.get())) return nullptr;
  return it->second;
}

// Counts 100 ns ticks since the system clock's epoch; one second is 10,000,000 ticks.
int64_t NowTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vantrel::client_thread
