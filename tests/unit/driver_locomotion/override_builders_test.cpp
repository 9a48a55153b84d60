/*
 * Tests the builders that turn locomotion settings and computed motion into override sets, which
 * are scalar and boolean input paths per controller role. It also covers the resolution sets that
 * say how real stick input combines with overrides, the calibration and turn-enable button combos,
 * and the helpers that compare and copy discrete and continuous settings. The stale-frame check
 * and the clamped HMD pose offset are tested too. BuildJoystickOverrides returns (role, set)
 * pairs: an optional sprint set first, then the joystick hand's stick set, then the other hand's
 * set carrying the turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_support/case_name.h"
#include "vantrel_driver/override_builders.h"
#include "vantrel_driver/virtual_controller_interface.h"

namespace {

using vantrel::test_support::CaseName;
using namespace vantrel::virtual_controller;
using vantrel::openvr_hooks::InputResolution;

// Role numbers of the two hands; BuildJoystickOverride treats any role other than 1 as the right
// hand.
constexpr int kLeft = 1, kRight = 2;
// Integer values of sprint_button; 42 in the routing table lies outside this list.
enum Sprint { JoystickClick = 0, Grip = 1, Trigger = 2, A = 3, B = 4, X = 5, Y = 6, TrackpadClick = 7 };

// Default settings with only the input kind, sprint button and hands changed; the joystick hand
// defaults to the left.
LocomotionSettings Settings(bool trackpad, int sprint_button, int sprint_hand, int joystick_hand = kLeft) {
  LocomotionSettings s;
  s.trackpad = trackpad;
  s.sprint_button = sprint_button;
  s.sprint_hand = sprint_hand;
  s.joystick_hand = joystick_hand;
  return s;
}

// Where a pressed sprint ends up: which role gets which boolean true.
struct SprintCase {
  const char* name;
  bool trackpad;
  int sprint_button;
  int sprint_hand;
  size_t set_count;            // 3 with a separate sprint set, 2 when it travels as a stick click
  int pressed_role;            // 0: no controller sees the sprint
  const char* pressed_path;    // a boolean that must be true on that role
};

class SprintRouting : public testing::TestWithParam<SprintCase> {};

TEST_P(SprintRouting, SendsThePressToTheConfiguredButtonAndHand) {
  const SprintCase& c = GetParam();
  // Movement, touch and turn are all zero, so the only boolean that can be true is the sprint
  // press.
  const auto sets = BuildJoystickOverrides(Settings(c.trackpad, c.sprint_button, c.sprint_hand), 0.0f, 0.0f,
                                           /*sprint=*/true, /*touch=*/false, /*turn=*/0.0f);
  ASSERT_EQ(sets.size(), c.set_count);
  // The two stick sets are always last, so they start at index 0 without a sprint set and at 1
  // with one.
  const size_t first_stick = c.set_count - 2;
  EXPECT_EQ(sets[first_stick].first, kLeft) << "joystick hand";
  EXPECT_EQ(sets[first_stick + 1].first, kRight) << "other hand";
  if (c.set_count == 3) {
    EXPECT_EQ(sets[0].first, c.sprint_hand) << "sprint set goes first, to the sprint hand";
  }

  int true_roles = 0;
  // Every true boolean must sit on pressed_role, and exactly one must be pressed_path. With
  // pressed_role 0, roles being 1 or 2, no boolean may be true at all.
  for (const auto& [role, set] : sets) {
    for (const auto& [path, value] : set.booleans) {
      if (!value) continue;
      EXPECT_EQ(role, c.pressed_role) << path;
      if (path == c.pressed_path) ++true_roles;
    }
  }
  EXPECT_EQ(true_roles, c.pressed_role == 0 ? 0 : 1);
}

// A stick click sprint on a stick, or a trackpad click on a trackpad, rides in the stick set,
// giving two sets. The mismatched pairs and unknown buttons still get a third set, but press
// nothing. The A button is sent as a touch, the others as clicks.
INSTANTIATE_TEST_SUITE_P(
    Cases, SprintRouting,
    testing::Values(
        SprintCase{"stick_click_left", false, JoystickClick, kLeft, 2, kLeft, "/input/joystick_left/click"},
        SprintCase{"stick_click_right", false, JoystickClick, kRight, 2, kRight, "/input/right_stick/click"},
        SprintCase{"trackpad_click_right", true, TrackpadClick, kRight, 2, kRight, "/input/trackpad/click"},
        SprintCase{"trackpad_with_stick_click_goes_nowhere", true, JoystickClick, kLeft, 3, 0, ""},
        SprintCase{"stick_with_trackpad_click_goes_nowhere", false, TrackpadClick, kRight, 3, 0, ""},
        SprintCase{"grip_right", false, Grip, kRight, 3, kRight, "/input/grip/click"},
        SprintCase{"trigger_left_trackpad", true, Trigger, kLeft, 3, kLeft, "/input/trigger/click"},
        SprintCase{"a_right", false, A, kRight, 3, kRight, "/input/a/touch"},
        SprintCase{"b_left", false, B, kLeft, 3, kLeft, "/input/b/click"},
        SprintCase{"x_left", true, X, kLeft, 3, kLeft, "/input/x/click"},
        SprintCase{"y_right", false, Y, kRight, 3, kRight, "/input/y/click"},
        SprintCase{"unknown_button_goes_nowhere", false, 42, kRight, 3, 0, ""}),
    CaseName());

TEST(OverrideBuilders, StickSetsWriteAllFourNamesOfTheHand) {
  // Arguments are x, y, click, touch, movement mode and role; mode 1 passes the axes through
  // unchanged.
  const OverrideSet left = BuildJoystickOverride(0.25f, -0.5f, true, false, 1, kLeft);
  // Four stick names times x and y make eight scalars; click and touch under four names make eight
  // booleans.
  EXPECT_EQ(left.scalars.size(), 8u);
  EXPECT_EQ(left.booleans.size(), 8u);
  for (const char* name : {"joystick", "thumbstick", "left_stick", "joystick_left"}) {
    // The GetScalar default of 9 would show up if a path were missing.
    EXPECT_FLOAT_EQ(left.GetScalar(ComponentPath(name, "/x"), 9.0f), 0.25f) << name;
    EXPECT_FLOAT_EQ(left.GetScalar(ComponentPath(name, "/y"), 9.0f), -0.5f) << name;
    EXPECT_TRUE(left.booleans.at(ComponentPath(name, "/click")));
    EXPECT_FALSE(left.booleans.at(ComponentPath(name, "/touch")));
  }
  const OverrideSet right = BuildJoystickOverride(0.0f, 0.0f, false, false, 1, 7);
  EXPECT_TRUE(right.scalars.count("/input/joystick_right/x")) << "any role but 1 is the right hand";
}

TEST(OverrideBuilders, JoystickDirectionSendsTheSignOnBothAxes) {
  struct Case { float y; float expected; };
  // In mode 2 both axes carry the sign of y, and x's own 0.9 is ignored: 0.4 gives 1, 0 gives 0
  // and -0.01 gives -1.
  for (Case c : {Case{0.4f, 1.0f}, Case{0.0f, 0.0f}, Case{-0.01f, -1.0f}}) {
    const OverrideSet set = BuildJoystickOverride(0.9f, c.y, false, false, 2, kLeft);
    EXPECT_FLOAT_EQ(set.GetScalar("/input/joystick/x", 9.0f), c.expected) << c.y;
    EXPECT_FLOAT_EQ(set.GetScalar("/input/joystick/y", 9.0f), c.expected) << c.y;
  }
  // The trackpad in mode 2 puts the vector length, with y's sign, on both axes: sqrt(0.3² + 0.5²)
  // = 0.5831. For (0.9, -0.9) the length is about 1.27, which clamps to 1 and gives -1.
  const OverrideSet pad = BuildTrackpadOverride(0.3f, 0.5f, false, false, 2);
  EXPECT_NEAR(pad.GetScalar("/input/trackpad/x", 9.0f), 0.5831f, 1e-4f);
  EXPECT_NEAR(pad.GetScalar("/input/trackpad/y", 9.0f), 0.5831f, 1e-4f);
  const OverrideSet back = BuildTrackpadOverride(0.9f, -0.9f, false, false, 2);
  EXPECT_FLOAT_EQ(back.GetScalar("/input/trackpad/y", 9.0f), -1.0f) << "magnitude clamped to 1";
}

TEST(OverrideBuilders, TrackpadTouchesWhenMovedAndForcesWhenClicked) {
  // Touch goes by each axis exceeding 0.1, not by vector length: (0.1, -0.1) has length 0.14 yet
  // stays untouched, while 0.11 on one axis touches. The touch flag forces touch on.
  EXPECT_FALSE(BuildTrackpadOverride(0.1f, -0.1f, false, false, 1).booleans.at("/input/trackpad/touch"));
  EXPECT_TRUE(BuildTrackpadOverride(0.0f, 0.11f, false, false, 1).booleans.at("/input/trackpad/touch"));
  EXPECT_TRUE(BuildTrackpadOverride(0.0f, 0.0f, false, true, 1).booleans.at("/input/trackpad/touch"));
  const OverrideSet clicked = BuildTrackpadOverride(0.0f, 0.0f, true, false, 1);
  EXPECT_FLOAT_EQ(clicked.GetScalar("/input/trackpad/force", 9.0f), 1.0f);
  EXPECT_EQ(clicked.scalars.size() + clicked.booleans.size(), 5u);
}

TEST(OverrideBuilders, AnalogButtonsSendFullOrNothing) {
  // Grip and trigger sets send all or nothing: 1 on value and force with click and touch true when
  // pressed, and 0 with click false when released.
  const OverrideSet pressed = BuildGripOverride(true);
  EXPECT_FLOAT_EQ(pressed.GetScalar("/input/grip/value", 9.0f), 1.0f);
  EXPECT_FLOAT_EQ(pressed.GetScalar("/input/grip/force", 9.0f), 1.0f);
  EXPECT_TRUE(pressed.booleans.at("/input/grip/click") && pressed.booleans.at("/input/grip/touch"));
  const OverrideSet released = BuildTriggerOverride(false);
  EXPECT_FLOAT_EQ(released.GetScalar("/input/trigger/value", 9.0f), 0.0f);
  EXPECT_FALSE(released.booleans.at("/input/trigger/click"));
}

TEST(OverrideBuilders, DirectionalScalesClampTheTreadmillButNeverTheTurn) {
  LocomotionSettings s = Settings(false, Grip, kLeft);
  s.use_directional_joystick_scales = true;
  s.left_right_directional_scale = 2.0f;
  s.forward_back_directional_scale = 0.5f;
  // The grip sprint gets its own set, so the stick set is at index 1 and the other hand at 2. Here
  // x becomes 0.7 * 2 = 1.4, clamped to 1; y becomes 0.8 * 0.5 = 0.4; the 0.3 turn is sent
  // unscaled.
  const auto sets = BuildJoystickOverrides(s, 0.7f, 0.8f, false, false, 0.3f);
  const OverrideSet& stick = sets[1].second;
  EXPECT_FLOAT_EQ(stick.GetScalar("/input/joystick/x", 9.0f), 1.0f);
  EXPECT_FLOAT_EQ(stick.GetScalar("/input/joystick/y", 9.0f), 0.4f);
  EXPECT_FLOAT_EQ(sets[2].second.GetScalar("/input/joystick/x", 9.0f), 0.3f);
}

TEST(OverrideBuilders, OtherHandCarriesTheTurnAndTouchesAboveATenth) {
  LocomotionSettings s = Settings(false, Grip, kLeft, kRight);
  // The joystick hand is right, so the other-hand set at index 2 is the left. It takes the turn on
  // x with y at 0, and its touch is off at a magnitude of exactly 0.1 and on at 0.11.
  auto sets = BuildJoystickOverrides(s, 0.0f, 1.0f, false, false, -0.1f);
  EXPECT_EQ(sets[2].first, kLeft);
  EXPECT_FLOAT_EQ(sets[2].second.GetScalar("/input/joystick_left/x", 9.0f), -0.1f);
  EXPECT_FLOAT_EQ(sets[2].second.GetScalar("/input/joystick_left/y", 9.0f), 0.0f);
  EXPECT_FALSE(sets[2].second.booleans.at("/input/joystick_left/touch"));
  sets = BuildJoystickOverrides(s, 0.0f, 1.0f, false, false, 0.11f);
  EXPECT_TRUE(sets[2].second.booleans.at("/input/joystick_left/touch"));
  // The turn is never reduced to a sign, even in JoystickDirection mode.
  s.movement_mode = 2;
  sets = BuildJoystickOverrides(s, 0.0f, 1.0f, false, false, 0.3f);
  EXPECT_FLOAT_EQ(sets[2].second.GetScalar("/input/joystick/x", 9.0f), 0.3f);
}

// One resolution scenario: the expected resolution of the joystick hand's x and y and of the other
// hand's x.
struct ResolutionCase {
  const char* name;
  bool trackpad;
  int movement_mode;
  bool suppress_forward;
  bool turn_by_head_with_enable;
  InputResolution joystick_x, joystick_y, other_x;
};

class ResolutionTable : public testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionTable, FixesWhatTheRealSticksCanStillDo) {
  const ResolutionCase& c = GetParam();
  LocomotionSettings s = Settings(c.trackpad, JoystickClick, kLeft);
  s.movement_mode = c.movement_mode;
  s.suppress_joystick_forward = c.suppress_forward;
  // One flag switches on both head turning and the joystick turn enable, since the resolution only
  // changes when both are set.
  s.turn_head_to_yaw = s.joystick_enables_turn = c.turn_by_head_with_enable;
  const auto sets = BuildResolutions(s);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].first, kLeft);
  EXPECT_EQ(sets[1].first, kRight);
  // A trackpad has one path name on both hands, while sticks are named per hand.
  const std::string mine = c.trackpad ? "trackpad" : "joystick_left";
  const std::string other = c.trackpad ? "trackpad" : "joystick_right";
  EXPECT_EQ(sets[0].second.scalars.at(ComponentPath(mine, "/x")), c.joystick_x);
  EXPECT_EQ(sets[0].second.scalars.at(ComponentPath(mine, "/y")), c.joystick_y);
  EXPECT_EQ(sets[1].second.scalars.at(ComponentPath(other, "/x")), c.other_x);
  EXPECT_EQ(sets[1].second.scalars.at(ComponentPath(other, "/y")), InputResolution::Maximum);
  EXPECT_EQ(sets[0].second.booleans.at(ComponentPath(mine, "/click")), InputResolution::Maximum);
  if (c.trackpad) {
    EXPECT_EQ(sets[0].second.scalars.at("/input/trackpad/force"), InputResolution::Maximum);
  }
}

constexpr auto Max = InputResolution::Maximum;
constexpr auto Only = InputResolution::OverrideOnly;
constexpr auto Prod = InputResolution::Product;
// Suppressing forward makes the joystick hand's y OverrideOnly, except in mode 2, where both axes
// become Product whether or not forward is suppressed. Turn enable makes the other hand's x
// OverrideOnly, and every other axis stays Maximum.
INSTANTIATE_TEST_SUITE_P(Cases, ResolutionTable,
                         testing::Values(ResolutionCase{"plain", false, 1, false, false, Max, Max, Max},
                                         ResolutionCase{"suppress_forward", false, 1, true, false, Max, Only, Max},
                                         ResolutionCase{"direction_keeps_product", false, 2, true, false, Prod, Prod, Max},
                                         ResolutionCase{"turn_enable", false, 0, false, true, Max, Max, Only},
                                         ResolutionCase{"trackpad_suppress", true, 1, true, true, Max, Only, Only},
                                         ResolutionCase{"trackpad_direction", true, 2, false, false, Prod, Prod, Max}),
                         CaseName());

TEST(OverrideBuilders, CalibrationComboNeedsStickClickAndTriggerOnBothHands) {
  // The map is keyed by role, and each hand has two sets that the test name says must both be
  // held. The first lists the stick click under four names, the second the trigger under several
  // names. With a trackpad the click set holds a single trackpad path.
  const InputCombo combo = BuildCalibrationCombo(false);
  ASSERT_EQ(combo.size(), 2u);
  const auto& left = combo.at(1);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].booleans.size(), 4u);
  EXPECT_TRUE(left[0].booleans.count("/input/left_stick/click"));
  EXPECT_TRUE(left[1].scalars.count("/input/trigger_left/value"));
  EXPECT_TRUE(left[1].booleans.count("/input/l2/click"));
  EXPECT_TRUE(combo.at(2)[1].scalars.count("/input/r2/value"));
  const InputCombo pad = BuildCalibrationCombo(true);
  EXPECT_EQ(pad.at(2)[0].booleans.size(), 1u);
  EXPECT_TRUE(pad.at(2)[0].booleans.count("/input/trackpad/click"));
}

TEST(OverrideBuilders, TurnEnableComboIsTheGivenHandsSideways) {
  // Arguments are the trackpad flag and the hand. The combo holds one set for that hand: its
  // sideways x under four stick names, or the trackpad x.
  const InputCombo combo = BuildTurnEnableCombo(false, 2);
  ASSERT_EQ(combo.size(), 1u);
  ASSERT_EQ(combo.at(2).size(), 1u);
  EXPECT_EQ(combo.at(2)[0].scalars.size(), 4u);
  EXPECT_TRUE(combo.at(2)[0].scalars.count("/input/joystick_right/x"));
  EXPECT_EQ(BuildTurnEnableCombo(true, 1).at(1)[0].scalars.count("/input/trackpad/x"), 1u);
}

TEST(LocomotionSettings, OnlyDiscreteChangesCount) {
  const LocomotionSettings base;
  LocomotionSettings changed = base;
  changed.max_head_roll = 60.0f;
  changed.head_turn_speed_multiplier = 2.0f;
  // Continuous values such as max_head_roll and the turn speed multiplier do not count as a
  // discrete difference.
  EXPECT_FALSE(DiscreteSettingsDiffer(base, changed));
  const std::vector<void (*)(LocomotionSettings&)> discrete = {
      [](LocomotionSettings& s) { s.movement_mode = 2; },
      [](LocomotionSettings& s) { s.suppress_joystick_forward = true; },
      [](LocomotionSettings& s) { s.roll_head_to_strafe = true; },
      [](LocomotionSettings& s) { s.turn_head_to_yaw = true; },
      [](LocomotionSettings& s) { s.joystick_enables_turn = true; },
      [](LocomotionSettings& s) { s.use_head_turn_speed_multiplier = true; },
      [](LocomotionSettings& s) { s.use_directional_joystick_scales = true; },
      [](LocomotionSettings& s) { s.joystick_hand = 2; },
      [](LocomotionSettings& s) { s.trackpad = true; },
      [](LocomotionSettings& s) { s.sprint_hand = 2; },
      [](LocomotionSettings& s) { s.sprint_button = 3; }};
  for (size_t i = 0; i < discrete.size(); ++i) {
    LocomotionSettings other = base;
    // Each lambda changes one discrete field: DiscreteSettingsDiffer must notice it, and
    // CopyDiscreteSettings must make the two equal again.
    discrete[i](other);
    EXPECT_TRUE(DiscreteSettingsDiffer(base, other)) << "discrete setting " << i;
    LocomotionSettings copy = base;
    CopyDiscreteSettings(other, copy);
    EXPECT_FALSE(DiscreteSettingsDiffer(copy, other));
  }
  LocomotionSettings copy = base;
  // CopyContinuousSettings carries the two continuous values across.
  CopyContinuousSettings(changed, copy);
  EXPECT_FLOAT_EQ(copy.max_head_roll, 60.0f);
  EXPECT_FLOAT_EQ(copy.head_turn_speed_multiplier, 2.0f);
}

// Settings that are not finite (the readers refuse them; the mirror may still hold them) never
// reach the game as NaN or infinity: such a value goes out as 0.
TEST(JoystickOverrides, EveryValueSentIsFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  LocomotionSettings extreme = Settings(false, JoystickClick, kLeft);
  extreme.turn_head_to_yaw = true;
  extreme.min_head_turn_yaw = 0.0f;
  extreme.max_head_turn_yaw = 1e-3f;
  extreme.min_head_turn_joystick = inf;  // t = 1: (1 - t) * infinity is NaN
  extreme.max_head_turn_joystick = 1.0f;
  extreme.use_directional_joystick_scales = true;
  extreme.left_right_directional_scale = 3e38f;
  extreme.forward_back_directional_scale = nan;
  for (const bool trackpad : {false, true}) {
    extreme.trackpad = trackpad;
    float x = 0.0f;
    float y = 0.0f;
    // Both the per-frame path and direct building are fed the extreme settings; the direct call
    // also gets NaN and infinite motion and turn. Every scalar in every set must be finite.
    const auto frame_sets = JoystickFrameOverrides(extreme, x, y, false, false, 0.3f, 0.0f, true);
    const auto direct_sets = BuildJoystickOverrides(extreme, nan, inf, false, false, -inf);
    for (const auto* sets : {&frame_sets, &direct_sets}) {
      for (const auto& [role, set] : *sets) {
        for (const auto& [path, value] : set.scalars) EXPECT_TRUE(std::isfinite(value)) << path << " " << trackpad;
      }
    }
  }
}

// Frame age without overflow: a stamp in the future is stale, as is one the stale age old or older.
TEST(FrameAge, StaleFromTheLimitOnAndInTheFuture) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLimit = 1'010'000;
  const struct {
    int64_t now, stamp;
    bool stale;
  } cases[] = {
      {1'000'000'000, 1'000'000'000, false},          {1'000'000'000, 1'000'000'000 - kLimit + 1, false},
      {1'000'000'000, 1'000'000'000 - kLimit, true},  {1'000'000'000, 1'000'000'001, true},
      {kMax, kMin, true},                             {0, kMin, true},
      {kMin, kMax, true},                             {kMax, kMax - 1, false},
      {-5, -5 - kLimit, true},
  };
  // The stamp exactly kLimit old is stale and one younger is fresh, and a stamp one tick ahead is
  // stale. Pairs whose difference would overflow int64 are stale, while kMax against kMax - 1 is a
  // fresh one-tick age.
  for (const auto& c : cases) EXPECT_EQ(FrameIsStale(c.now, c.stamp, kLimit), c.stale) << c.now << " " << c.stamp;
}

TEST(PoseOffset, MembersWithinTwoMetresWhileOnAndThePeerSpeaks) {
  vantrel::config::ConfigData config;
  config.enable_hmd_offset = true;
  config.hmd_offset = {0.25f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  // Each member is clamped to ±2 metres and a non-finite member is handled on its own: infinity
  // becomes 2 and NaN becomes 0.
  const vr::DriverPose_t on = PoseOffsetFromConfig(config, false);
  EXPECT_EQ(on.vecPosition[0], 0.25);
  EXPECT_EQ(on.vecPosition[1], 2.0);
  EXPECT_EQ(on.vecPosition[2], 0.0);
  config.hmd_offset = {-1e30f, 3e38f, 1.5f};  // a record set in-process, not read from text
  const vr::DriverPose_t huge = PoseOffsetFromConfig(config, false);
  EXPECT_EQ(huge.vecPosition[0], -2.0);
  EXPECT_EQ(huge.vecPosition[1], 2.0);
  EXPECT_EQ(huge.vecPosition[2], 1.5);
  // Passing true as the second argument, or disabling the offset, gives a zero offset.
  EXPECT_EQ(PoseOffsetFromConfig(config, true).vecPosition[0], 0.0);
  config.enable_hmd_offset = false;
  EXPECT_EQ(PoseOffsetFromConfig(config, false).vecPosition[0], 0.0);
}

}  // namespace
