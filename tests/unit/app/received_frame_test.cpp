/*
 * Tests the received-frame slot. UpdateFrame stores a frame, and TakeFreshPose returns the head
 * pose only while the stamp is recent and the matrix finite. A stale or future stamp empties the
 * slot, while a fresh frame without a pose stays. CopyFrameWithoutPose keeps only joystick
 * entries, and OnDriverMessage parses a driver line into the slot. HeadYaw and RotateByYaw turn a
 * joystick vector by the head's yaw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "vantrel/app/client_thread.h"
#include "vantrel/app/received_frame_slot.h"

namespace vantrel::client_thread {
namespace {

using data_frame::DataFrame;
using data_frame::JoystickFrame;
using data_frame::PoseFrame;

// Stamps count 100 ns ticks: 1'010'000 ticks is 101 ms.
constexpr int64_t kNow = 17'000'000'000'000'000;

void Store(ReceivedFrameSlot& slot, int64_t stamp, bool withPose) {
  DataFrame f;
  f.stamp = stamp;
  if (withPose) f.entries[kHmdPoseEntry] = std::make_shared<PoseFrame>();
  UpdateFrame(slot, std::move(f));
}

TEST(ReceivedFrameSlotTest, PoseIsFreshBelow101Milliseconds) {
  struct Case {
    int64_t ageTicks;
    bool withPose;
    bool expectPose;
    bool hasFrameAfter;
  };
  // At age 1'009'000 ticks (100.9 ms) the pose is still fresh, while 1'010'000 ticks (exactly 101
  // ms) is stale, so freshness means strictly below 101 ms.
  const Case cases[] = {
      {0, true, true, true},           {1'009'000, true, true, true},  // 100.9 ms
      {1'010'000, true, false, false},                                 // exactly 101 ms: stale
      {5'000'000, true, false, false}, {0, false, false, true},        // fresh frame without a pose
  };
  for (const auto& c : cases) {
    ReceivedFrameSlot slot;
    Store(slot, kNow - c.ageTicks, c.withPose);
    EXPECT_EQ(TakeFreshPose(slot, kNow) != nullptr, c.expectPose) << c.ageTicks;
    EXPECT_EQ(slot.hasFrame, c.hasFrameAfter) << c.ageTicks;
  }
  ReceivedFrameSlot empty;
  // An empty slot gives no pose, even at time 0.
  EXPECT_EQ(TakeFreshPose(empty, 0), nullptr);
}

TEST(ReceivedFrameSlotTest, FarOrFutureStampsAreNeverFresh) {
  // kNow minus INT64_MIN does not fit in int64_t, and kNow + 1 or INT64_MAX lies in the future.
  // Each stamp must count as not fresh and empty the slot.
  const int64_t stamps[] = {INT64_MIN, INT64_MIN + 1, kNow + 1, INT64_MAX};
  for (const int64_t stamp : stamps) {
    ReceivedFrameSlot slot;
    Store(slot, stamp, true);
    EXPECT_EQ(TakeFreshPose(slot, kNow), nullptr) << stamp;
    EXPECT_FALSE(slot.hasFrame) << stamp;
  }
  // The far past seen from a negative "now" as well.
  ReceivedFrameSlot slot;
  Store(slot, INT64_MAX, true);
  EXPECT_EQ(TakeFreshPose(slot, -1), nullptr);
}

TEST(ReceivedFrameSlotTest, NonFinitePoseCountsAsNoPose) {
  for (const float bad : {NAN, INFINITY, -INFINITY}) {
    // The cell indexes the 4x4 matrix row by row: 0 is [0][0], 2 is [0][2] and 10 is [2][2].
    for (const int cell : {0, 2, 10}) {
      ReceivedFrameSlot slot;
      DataFrame f;
      f.stamp = kNow;
      auto pose = std::make_shared<PoseFrame>();
      pose->matrix[cell / 4][cell % 4] = bad;
      f.entries[kHmdPoseEntry] = pose;
      UpdateFrame(slot, std::move(f));
      EXPECT_EQ(TakeFreshPose(slot, kNow), nullptr) << bad << " at " << cell;
    }
  }
}

TEST(ReceivedFrameSlotTest, CopyKeepsOnlyJoystickEntries) {
  ReceivedFrameSlot slot;
  DataFrame f;
  f.stamp = 1;
  f.mac = "M";
  f.entries["left"] = std::make_shared<JoystickFrame>();
  f.entries[kHmdPoseEntry] = std::make_shared<PoseFrame>();
  f.entries["grip"] = std::make_shared<data_frame::TriggerFrame>();
  f.entries["body"] = std::make_shared<PoseFrame>();
  UpdateFrame(slot, std::move(f));

  // Only the entry named left, a JoystickFrame, survives. The head pose, the trigger and a
  // PoseFrame under another name are all dropped.
  const DataFrame copy = CopyFrameWithoutPose(slot);
  EXPECT_EQ(copy.mac, "M");
  ASSERT_EQ(copy.entries.size(), 1u);
  EXPECT_EQ(copy.entries.count("left"), 1u);
  EXPECT_EQ(slot.frame.entries.size(), 4u);  // the slot keeps its frame

  ClearReceivedFrame(slot);
  EXPECT_FALSE(slot.hasFrame);
  EXPECT_TRUE(slot.frame.entries.empty());
}

TEST(ReceivedFrameSlotTest, MalformedDriverLineThrowsAndLeavesSlotAlone) {
  ReceivedFrameSlot slot;
  Store(slot, 42, false);
  // This line does not parse, and the throw comes before the slot is touched, so stamp 42 stays.
  EXPECT_THROW(OnDriverMessage(slot, "<FRAME://STAMP:1|DEVICE:x|>"), std::invalid_argument);
  EXPECT_EQ(slot.frame.stamp, 42);

  DataFrame good;
  good.stamp = 20'000;
  good.entries["left"] = std::make_shared<JoystickFrame>();
  // A line made by DataFrame::ToString parses back and replaces the stored frame.
  OnDriverMessage(slot, good.ToString());
  EXPECT_EQ(slot.frame.stamp, 20'000);
  EXPECT_EQ(slot.frame.entries.count("left"), 1u);
}

TEST(HeadYawTest, TurnsJoystickByYawAndIgnoresDegenerateMatrix) {
  PoseFrame degenerate;
  degenerate.matrix[0][2] = 0.0f;
  degenerate.matrix[2][2] = 0.0f;
  // With matrix[0][2] and [2][2] both zero the direction has no yaw, and HeadYaw gives 0.
  EXPECT_EQ(HeadYaw(degenerate), 0.0f);

  PoseFrame quarter;  // head turned by +90 degrees about the vertical axis
  quarter.matrix[0][2] = 1.0f;
  quarter.matrix[2][2] = 0.0f;
  const float yaw = HeadYaw(quarter);
  EXPECT_NEAR(yaw, std::numbers::pi_v<float> / 2, 1e-6f);

  float x = 0.0f;
  float y = -0.5f;
  // A turn of pi/2 moves (0, -0.5) to (-0.5, 0).
  RotateByYaw(yaw, x, y);
  EXPECT_NEAR(x, -0.5f, 1e-6f);
  EXPECT_NEAR(y, 0.0f, 1e-6f);

  x = 0.25f;
  y = -0.5f;
  RotateByYaw(HeadYaw(PoseFrame{}), x, y);  // identity: no turn
  EXPECT_FLOAT_EQ(x, 0.25f);
  EXPECT_FLOAT_EQ(y, -0.5f);
}

}  // namespace
}  // namespace vantrel::client_thread
