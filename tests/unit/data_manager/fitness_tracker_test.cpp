// Fitness tracker maths and auto pause, on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "vantrel/data_manager/fitness_tracker.h"

namespace vantrel::data_manager {
namespace {

// The fixture drives one tracker on a clock the test moves by hand; the tests that build a tracker
// per case reset *now_ to 1000 first, since every tracker made from Clocks() reads the same shared
// value.
class FitnessTrackerTest : public ::testing::Test {
 protected:
  // now_ is declared before tracker_, so it already exists when this constructor calls Clocks();
  // with the two fields swapped, the lambda would capture an empty pointer.
  FitnessTrackerTest() : tracker_(Clocks()) {}

  // The first clock holds a copy of the shared pointer and reads *now_ at each call; the second
  // returns a fixed value that the session reports as start_time.
  FitnessClocks Clocks() {
    return {[now = now_] { return *now; }, [] { return uint64_t{1700000000000}; }};
  }

  void StartWith(float diameter_cm, float incline, float weight_kg) {
    QV_API::ProfileData p{};
    p.shaftdiameter = diameter_cm;
    p.incline = incline;
    p.weight = weight_kg;
    p.metric = true;
    tracker_.SetProfile(p);
    tracker_.Start(0);
    ASSERT_EQ(tracker_.GetState(), FitnessTrackerState::Tracking);
  }

  // The clock moves before Update so the tracker sees the elapsed time; rotations is the running
  // total from the belt, not this step's revolutions, so passing the same value again means the
  // belt stood still.
  void Step(int64_t ms, float rotations) {
    *now_ += ms;
    tracker_.Update(rotations);
  }

  std::shared_ptr<int64_t> now_ = std::make_shared<int64_t>(1000);
  FitnessTracker tracker_;
};

// A 5 cm shaft turns 5π cm = 0.15708 m per revolution, so 10 revolutions in 1 s give 1.5708 m and
// about 1.57 m/s.
TEST_F(FitnessTrackerTest, DistanceAndSpeedOfOneStep) {
  StartWith(5, 0, 70);
  Step(1000, 10);
  const FitnessSessionData s = tracker_.GetSessionData();
  EXPECT_FLOAT_EQ(s.distance, 1.5707964f);
  EXPECT_NEAR(s.speed, 1.57f, 0.01f);
  EXPECT_EQ(s.duration, 1u);
  EXPECT_EQ(s.start_time, 1700000000000u);
}

TEST_F(FitnessTrackerTest, ShortStepsWaitAndFractionsAreDropped) {
  StartWith(5, 0, 70);
  // 900 ms is too short to count and distance stays 0; at 1.9 s in total the duration shows 1,
  // whole seconds only.
  Step(900, 10);
  EXPECT_EQ(tracker_.GetSessionData().distance, 0);
  Step(1000, 10);  // 1.9 s since the start
  EXPECT_EQ(tracker_.GetSessionData().duration, 1u);
}

TEST_F(FitnessTrackerTest, CaloriesByWalkRunBlend) {
  // Circumference 1 m: one revolution is one metre.
  const float diameter = 100.0f / 3.1415927f;
  struct Case {
    float metres_per_minute;
    float vo2;
  };
  // With a 1 m circumference the count after one minute equals metres per minute. At 80 the
  // expected figure is 0.1 × 80 = 8, at 150 it is 0.2 × 150 = 30, and at 116.67744 it is 0.15
  // times the speed; for 80 that means 8 × 1.1 × 0.07 × 5 = 3.08 calories.
  for (const Case& k : {Case{80, 8}, Case{116.67744f, 0.15f * 116.67744f}, Case{150, 30}}) {
    *now_ = 1000;
    FitnessTracker tracker(Clocks());
    QV_API::ProfileData p{};
    p.shaftdiameter = diameter;
    p.weight = 70;
    tracker.SetProfile(p);
    tracker.Start(0);
    *now_ += 60000;
    tracker.Update(k.metres_per_minute);
    const FitnessSessionData s = tracker.GetSessionData();
    EXPECT_NEAR(s.calories, k.vo2 * 1.1f * 0.07f * 5.0f, 0.01f) << k.metres_per_minute;
    EXPECT_NEAR(s.calories_per_second, s.calories / 60.0f, 1e-5f);
  }
}

// After 1 s and 10 revolutions, 5 s with an unchanged count switch to Paused with speed 0 and add
// no time; the 2 s step that moves again restores Tracking, so duration is 1 + 2 = 3.
TEST_F(FitnessTrackerTest, AutoPauseStopsTheClockUntilTheBeltMoves) {
  StartWith(5, 0, 70);
  Step(1000, 10);
  Step(5000, 10);  // no revolutions: paused, not counted
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Paused);
  EXPECT_EQ(tracker_.GetSessionData().speed, 0);
  EXPECT_EQ(tracker_.GetSessionData().duration, 1u);
  Step(2000, 20);  // moving again: only the time since the pause step counts
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Tracking);
  EXPECT_EQ(tracker_.GetSessionData().duration, 3u);
}

TEST_F(FitnessTrackerTest, WithoutAutoPauseStandingStillCountsTime) {
  // Auto pause is turned off before the start, so 3 s with the count stuck at 0 stay Tracking and
  // all count as time.
  tracker_.SetAutoPause(false);
  StartWith(5, 0, 70);
  Step(3000, 0);
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Tracking);
  EXPECT_EQ(tracker_.GetSessionData().duration, 3u);
  EXPECT_EQ(tracker_.GetSessionData().distance, 0);
}

TEST_F(FitnessTrackerTest, StatesOfStartEndContinueAndReset) {
  // With no profile set yet, Start leaves the tracker Waiting.
  tracker_.Start(0);
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Waiting);
  StartWith(5, 0, 70);
  tracker_.Start(0);  // already tracking: nothing changes
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Tracking);
  tracker_.End();
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Ending);
  Step(2000, 30);  // nothing counted while ending
  EXPECT_EQ(tracker_.GetSessionData().distance, 0);
  // Continue takes 30 as the new baseline, so the revolutions seen while Ending are never added.
  tracker_.Continue(30);
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Tracking);
  tracker_.ResetSession();
  EXPECT_EQ(tracker_.GetState(), FitnessTrackerState::Ready);
  EXPECT_EQ(tracker_.GetSessionData().duration, 0u);
}

// One revolution of a 5 cm shaft in metres.
constexpr float kMetresPerRevolution = 5 * 3.1415927f * 0.01f;

// After the reset the belt reaches 500 and Start(500) makes that the baseline, so only 10
// revolutions in 1.2 s count: 1.5708 m at about 1.309 m/s.
TEST_F(FitnessTrackerTest, WalkingBetweenSessionsIsNotCountedIntoTheNext) {
  StartWith(5, 0, 70);
  Step(1000, 10);
  tracker_.ResetSession();
  Step(60000, 500);  // no session: the belt keeps moving
  tracker_.Start(500);
  Step(1200, 510);
  const FitnessSessionData s = tracker_.GetSessionData();
  EXPECT_NEAR(s.distance, 10 * kMetresPerRevolution, 1e-4f);
  EXPECT_NEAR(s.speed, 10 * kMetresPerRevolution / 1.2f, 1e-3f);
}

TEST_F(FitnessTrackerTest, ContinueCountsNeitherTheTimeNorTheWalkingWhileEnding) {
  StartWith(5, 0, 70);
  Step(1000, 10);
  tracker_.End();
  Step(34000, 90);  // the popup stays open while the user walks on
  tracker_.Continue(90);
  Step(1000, 100);
  const FitnessSessionData s = tracker_.GetSessionData();
  EXPECT_EQ(s.duration, 2u);
  EXPECT_NEAR(s.distance, 20 * kMetresPerRevolution, 1e-4f);
}

TEST_F(FitnessTrackerTest, AFallingCountIsANewBaselineNotAStepBack) {
  // With and without auto pause, a count falling from 600 to 0.5 adds nothing and sets speed 0;
  // the next count, 10.5, adds exactly 10 revolutions.
  for (const bool autoPause : {false, true}) {
    SCOPED_TRACE(autoPause);
    *now_ = 1000;
    FitnessTracker tracker(Clocks());
    tracker.SetAutoPause(autoPause);
    QV_API::ProfileData p{};
    p.shaftdiameter = 5;
    tracker.SetProfile(p);
    tracker.Start(0);
    *now_ += 1000;
    tracker.Update(600);
    const float walked = tracker.GetSessionData().distance;
    *now_ += 1000;
    tracker.Update(0.5f);  // the link came back: the count restarted
    EXPECT_EQ(tracker.GetSessionData().distance, walked);
    EXPECT_EQ(tracker.GetSessionData().speed, 0);
    *now_ += 1000;
    tracker.Update(10.5f);
    EXPECT_NEAR(tracker.GetSessionData().distance, walked + 10 * kMetresPerRevolution, 1e-3f);
    EXPECT_GT(tracker.GetSessionData().speed, 0);
  }
}

// No figure of a session is ever a number that is not finite, whatever the profile holds or the
// count does.
TEST_F(FitnessTrackerTest, EveryFigureStaysFinite) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kHuge = std::numeric_limits<float>::max();
  const struct {
    const char* name;
    float diameter, incline, weight;
    float rotations;  // per step
  } cases[] = {
      {"an endless shaft", kInf, 0, 70, 10},
      {"a shaft that is no number", kNaN, 0, 70, 10},
      {"a shaft whose distance outgrows a float", kHuge, 0, 70, 10},
      {"an endless weight and incline", 5, -kInf, kInf, 10},
      {"the largest weight", 5, kHuge, kHuge, 10},
      {"an endless count", 5, 0, 70, kInf},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    *now_ = 1000;
    FitnessTracker tracker(Clocks());
    // With auto pause off, every step counts as time whatever the count does, so duration must
    // reach 3 after three 1 s steps.
    tracker.SetAutoPause(false);
    QV_API::ProfileData p{};
    p.shaftdiameter = k.diameter;
    p.incline = k.incline;
    p.weight = k.weight;
    p.metric = true;
    tracker.SetProfile(p);
    tracker.Start(0);
    for (int step = 1; step <= 3; ++step) {
      *now_ += 1000;
      tracker.Update(k.rotations * static_cast<float>(step));
      const FitnessSessionData s = tracker.GetSessionData();
      for (const float figure : {s.distance, s.speed, s.average_speed, s.calories, s.calories_per_second}) {
        EXPECT_TRUE(std::isfinite(figure)) << "step " << step;
      }
    }
    EXPECT_EQ(tracker.GetSessionData().duration, 3u);
  }
}

}  // namespace
}  // namespace vantrel::data_manager
