/*
 * Tests the pose and locomotion math. It checks rigid-pose inversion and composition, yaw
 * extraction from a head pose, rotating a joystick vector by that yaw, and the head-turn and
 * head-roll-strafe mappings controlled by LocomotionSettings. Local helpers build OpenVR 3x4
 * rotation matrices about y and z. Two parameterized tables list a settings tweak with the
 * expected output, and each case is named through CaseName.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_support/case_name.h"
#include "vantrel_driver/locomotion_math.h"

namespace {

using vantrel::test_support::CaseName;
using namespace vantrel::virtual_controller;

// Float pi, used only to turn the helpers' degree arguments into radians.
constexpr float kPi = 3.14159265f;

// Rotation about y by degrees with (tx, ty, tz) in the last column; at 90 degrees the x axis maps
// to (0, 0, -1), which the compose test relies on.
vr::HmdMatrix34_t RotationY(float degrees, float tx = 0, float ty = 0, float tz = 0) {
  const float a = degrees * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s, tx}, {0, 1, 0, ty}, {-s, 0, c, tz}}};
}

vr::HmdMatrix34_t RotationZ(float degrees) {
  const float a = degrees * kPi / 180.0f, c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}}};
}

// Compares all twelve entries at 1e-5 and names the row and column of any mismatch.
void ExpectNear(const vr::HmdMatrix34_t& a, const vr::HmdMatrix34_t& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5f) << "element " << r << "," << c;
}

TEST(LocomotionMath, CalibratingMakesTheHeadsetPoseTheIdentity) {
  const vr::HmdMatrix34_t head = RotationY(90.0f, 1.0f, 1.7f, 2.0f);
  // The origin is the inverse of the calibration pose, so composing it with that same pose must
  // give the identity.
  const vr::HmdMatrix34_t origin = InvertRigidPose(head);
  vr::HmdMatrix34_t relative{};
  ExpectNear(ComposePose(relative, origin, head), IdentityPose());
  EXPECT_FLOAT_EQ(HeadYaw(relative, true), 0.0f);

  // Moving on after calibration: a step forward and a turn show up relative to the origin.
  const vr::HmdMatrix34_t later = RotationY(120.0f, 1.0f, 1.7f, 1.0f);
  ComposePose(relative, origin, later);
  // The head turned from 90 to 120 degrees about y, and HeadYaw reports this +30 as -30 degrees.
  // It moved from z = 2 to z = 1, so the squared horizontal distance is 1, and the height is
  // unchanged, so relative y stays 0.
  EXPECT_NEAR(HeadYaw(relative, true) * kRadiansToDegrees, -30.0f, 1e-3f);
  EXPECT_NEAR(relative.m[0][3] * relative.m[0][3] + relative.m[2][3] * relative.m[2][3], 1.0f, 1e-5f);
  EXPECT_NEAR(relative.m[1][3], 0.0f, 1e-6f);
}

TEST(LocomotionMath, ComposeAppliesTheRightOperandFirst) {
  const vr::HmdMatrix34_t turn = RotationY(90.0f);
  const vr::HmdMatrix34_t shift = {{{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  vr::HmdMatrix34_t out{};
  ComposePose(out, turn, shift);  // shift, then turn: (1,0,0) turned 90 degrees about y
  EXPECT_NEAR(out.m[0][3], 0.0f, 1e-6f);
  EXPECT_NEAR(out.m[2][3], -1.0f, 1e-6f);
}

TEST(LocomotionMath, YawIsZeroWithoutARelativePoseOrWithAVerticalForwardAxis) {
  EXPECT_EQ(HeadYaw(RotationY(40.0f), false), 0.0f);
  vr::HmdMatrix34_t up = IdentityPose();
  // With both horizontal entries of the forward column at 0.0006 the yaw is treated as undefined
  // and comes back as exactly 0; raising one of them to 0.0008 crosses the cutoff.
  up.m[0][2] = 0.0006f;
  up.m[2][2] = 0.0006f;
  EXPECT_EQ(HeadYaw(up, true), 0.0f);
  up.m[0][2] = 0.0008f;
  EXPECT_NE(HeadYaw(up, true), 0.0f);
}

TEST(LocomotionMath, BodyRelativeRotationTurnsTheJoystickWithTheHead) {
  float x = 0.0f, y = 1.0f;
  // A stick pushed straight forward with the head turned 30 degrees comes out as (sin 30, cos 30)
  // = (0.5, 0.866).
  RotateByYaw(HeadYaw(RotationY(30.0f), true), x, y);
  EXPECT_NEAR(x, 0.5f, 1e-5f);
  EXPECT_NEAR(y, 0.8660254f, 1e-5f);
}

// One head-turn scenario; adjust, when set, changes settings after turn_head_to_yaw has been
// switched on.
struct TurnCase {
  const char* name;
  float yaw_degrees;
  float treadmill_y;
  float expected;
  void (*adjust)(LocomotionSettings&);
};

class HeadTurnTable : public testing::TestWithParam<TurnCase> {};

TEST_P(HeadTurnTable, GivesTheDocumentedTurn) {
  const TurnCase& c = GetParam();
  LocomotionSettings s;
  s.turn_head_to_yaw = true;
  bool enabled = true;
  if (c.adjust) c.adjust(s);
  if (s.joystick_enables_turn) enabled = false;  // the combination is not held
  // The case's yaw is given in degrees and divided by kRadiansToDegrees because HeadTurn takes
  // radians.
  EXPECT_NEAR(HeadTurn(c.yaw_degrees / kRadiansToDegrees, c.treadmill_y, enabled, s), c.expected, 1e-5f);
}

// With default limits, 5 degrees is below the ramp and gives 0, 27.5 degrees gives 0.5 and 60
// degrees clamps to 1. A negative yaw gives a negative turn.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeadTurnTable,
    testing::Values(
        TurnCase{"below_minimum", 5.0f, 1.0f, 0.0f, nullptr}, TurnCase{"halfway", 27.5f, 1.0f, 0.5f, nullptr},
        TurnCase{"halfway_other_way", -27.5f, 1.0f, -0.5f, nullptr},
        TurnCase{"beyond_maximum_clamps_t", 60.0f, 1.0f, 1.0f, nullptr},
        TurnCase{"turning_off", 60.0f, 1.0f, 0.0f, [](LocomotionSettings& s) { s.turn_head_to_yaw = false; }},
        TurnCase{"combination_not_held", 60.0f, 1.0f, 0.0f,
                 [](LocomotionSettings& s) { s.joystick_enables_turn = true; }},
        TurnCase{"equal_limits_give_minimum_joystick", 30.0f, 1.0f, 0.2f,
                 [](LocomotionSettings& s) {
                   // With a zero-width yaw range any yaw at the limit gives the minimum joystick
                   // value, here 0.2, rather than 0.
                   s.max_head_turn_yaw = s.min_head_turn_yaw;
                   s.min_head_turn_joystick = 0.2f;
                 }},
        TurnCase{"multiplier_above_two_uses_two", 60.0f, 0.5f, 0.25f,
                 [](LocomotionSettings& s) {
                   // Results are consistent with the treadmill speed divided by the multiplier
                   // clamped to [0.5, 2]: 0.5 / 2 = 0.25 here, and 0.25 / 0.5 = 0.5 in the next
                   // case.
                   s.use_head_turn_speed_multiplier = true;
                   s.head_turn_speed_multiplier = 3.0f;
                 }},
        TurnCase{"multiplier_below_half_uses_half", -60.0f, 0.25f, -0.5f,
                 [](LocomotionSettings& s) {
                   s.use_head_turn_speed_multiplier = true;
                   s.head_turn_speed_multiplier = 0.1f;
                 }},
        TurnCase{"multiplier_standing_still", 60.0f, 0.0f, 0.0f,
                 [](LocomotionSettings& s) { s.use_head_turn_speed_multiplier = true; }},
        TurnCase{"joystick_range_is_clamped", 60.0f, 1.0f, 1.0f,
                 [](LocomotionSettings& s) { s.max_head_turn_joystick = 3.0f; }}),
    CaseName());

struct StrafeCase {
  const char* name;
  float z_rotation_degrees;
  float expected;
  bool enabled;
};

class HeadRollStrafeTable : public testing::TestWithParam<StrafeCase> {};

TEST_P(HeadRollStrafeTable, GivesTheDocumentedStrafe) {
  const StrafeCase& c = GetParam();
  LocomotionSettings s;
  s.roll_head_to_strafe = c.enabled;
  // Unlike the head turn, the strafe is not clamped: -80 degrees gives 2 in the table below.
  EXPECT_NEAR(HeadRollStrafe(RotationZ(c.z_rotation_degrees), s), c.expected, 1e-4f);
}

// Rolling the head by +a about the view axis is a roll of -a degrees.
INSTANTIATE_TEST_SUITE_P(Cases, HeadRollStrafeTable,
                         testing::Values(StrafeCase{"below_minimum", 5.0f, 0.0f, true},
                                         StrafeCase{"halfway", -27.5f, 0.5f, true},
                                         StrafeCase{"halfway_other_way", 27.5f, -0.5f, true},
                                         StrafeCase{"beyond_maximum_not_clamped", -80.0f, 2.0f, true},
                                         StrafeCase{"off", -80.0f, 0.0f, false}),
                         CaseName());

TEST(LocomotionMath, StrafeIsZeroLookingStraightUpOrWithEqualLimits) {
  LocomotionSettings s;
  s.roll_head_to_strafe = true;
  vr::HmdMatrix34_t up = RotationZ(-30.0f);
  // A forward axis this close to vertical makes roll undefined, so the strafe is 0.
  up.m[1][2] = 0.9995f;
  EXPECT_EQ(HeadRollStrafe(up, s), 0.0f);
  // A zero-width roll range also gives 0 strafe, whereas HeadTurn with equal limits gave the
  // minimum joystick value.
  s.max_head_roll = s.min_head_roll;
  EXPECT_EQ(HeadRollStrafe(RotationZ(-30.0f), s), 0.0f);
}

TEST(LocomotionMath, StrafeReplacesTheSidewaysValueUnlessTheJoystickIsLarger) {
  // ApplyStrafe(strafe, joystick) keeps the joystick's sideways value only when its magnitude is
  // strictly larger: -0.5 beats 0.3, while 0.2 is replaced by 0.3.
  EXPECT_FLOAT_EQ(ApplyStrafe(0.3f, -0.5f), -0.5f);
  EXPECT_FLOAT_EQ(ApplyStrafe(0.3f, 0.2f), 0.3f);
  EXPECT_FLOAT_EQ(ApplyStrafe(-0.5f, 0.5f), 0.5f) << "equal magnitudes take the strafe";
  EXPECT_FLOAT_EQ(ApplyStrafe(0.0f, 0.0f), 0.0f);
}

}  // namespace
