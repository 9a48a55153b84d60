// The newest frame the driver sent back, shared between the main-channel subscriber's receive
// thread (OnDriverMessage) and the client thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vantrel/common/data_frame.h"

namespace vantrel::client_thread {

// A driver frame is fresh while younger than this, in 100-ns ticks (101 ms).
inline constexpr int64_t kPoseFreshTicks = 1'010'000;
inline constexpr const char* kHmdPoseEntry = "hmd_rel_pose";

struct ReceivedFrameSlot {
  std::mutex mutex;  // guards hasFrame, frame; held only for a copy or a move
  bool hasFrame = false;
  data_frame::DataFrame frame;
};

// The subscriber's callback: parses the line (a malformed one throws, and the subscriber logs
// and drops it) and stores the frame.
void OnDriverMessage(ReceivedFrameSlot& slot, const std::string& message);
// Sets hasFrame and moves the frame into the slot.
void UpdateFrame(ReceivedFrameSlot& slot, data_frame::DataFrame frame);
// A copy of the slot's frame, fresh or not, keeping only its joystick entries.
data_frame::DataFrame CopyFrameWithoutPose(ReceivedFrameSlot& slot);
// Clears hasFrame and empties the frame.
void ClearReceivedFrame(ReceivedFrameSlot& slot);
// The slot frame's "hmd_rel_pose" entry while the frame is fresh at `nowTicks` (100-ns ticks
// since 1970); a stale frame (or one stamped in the future) clears hasFrame. Empty when there
// is no fresh pose or the pose holds a non-finite value.
std::shared_ptr<data_frame::Data> TakeFreshPose(ReceivedFrameSlot& slot, int64_t nowTicks);

// System time in 100-ns ticks since 1970-01-01 UTC.
int64_t NowTicks();

}  // namespace vantrel::client_thread
