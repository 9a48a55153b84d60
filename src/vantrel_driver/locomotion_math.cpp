/*
 * Pose and steering math for the frame handler: it composes and inverts rigid 3x4 poses, reads
 * head yaw and roll from them, and maps angles past a dead zone onto joystick values.
 */
#include "vantrel_driver/locomotion_math.h"

#include <algorithm>
#include <cmath>

namespace vantrel::virtual_controller {
namespace {

float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

vr::HmdMatrix34_t IdentityPose() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}; }

// Treats both matrices as having an implicit bottom row 0 0 0 1, so only a's translation is added.
// out is written while a and b are still read, so it must not be either of them.
vr::HmdMatrix34_t& ComposePose(vr::HmdMatrix34_t& out, const vr::HmdMatrix34_t& a, const vr::HmdMatrix34_t& b) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      float v = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
      if (c == 3) v += a.m[r][3];
      out.m[r][c] = v;
    }
  }
  return out;
}

// Holds only for rigid poses: the rotation is transposed and the translation becomes -Rᵀt. For
// example, a pure translation (0, 0, 2) inverts to (0, 0, -2).
vr::HmdMatrix34_t InvertRigidPose(const vr::HmdMatrix34_t& pose) {
  vr::HmdMatrix34_t inverse{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inverse.m[r][c] = pose.m[c][r];
  }
  for (int r = 0; r < 3; ++r) {
    inverse.m[r][3] = -(inverse.m[r][0] * pose.m[0][3] + inverse.m[r][1] * pose.m[1][3] + inverse.m[r][2] * pose.m[2][3]);
  }
  return inverse;
}

float HeadYaw(const vr::HmdMatrix34_t& relative, bool relative_valid) {
  if (!relative_valid) return 0.0f;
  const float x = relative.m[2][2];
  const float y = relative.m[0][2];
  // A forward axis pointing almost straight up or down has no usable heading, so it gives zero
  // yaw.
  if (x * x + y * y < 1e-6f) return 0.0f;
  return -std::atan2(y, x);
}

float HeadRollStrafe(const vr::HmdMatrix34_t& raw, const LocomotionSettings& s) {
  if (!s.roll_head_to_strafe) return 0.0f;
  // Near vertical, roll is undefined and is taken as 0.
  const float roll = std::fabs(raw.m[1][2]) > 0.999f ? 0.0f : -std::atan2(raw.m[1][0], raw.m[1][1]);
  const float degrees = roll * kRadiansToDegrees;
  if (std::fabs(degrees) < s.min_head_roll) return 0.0f;
  const float span = s.max_head_roll - s.min_head_roll;
  if (std::fabs(span) < 1e-6f) return 0.0f;
  // Not clamped: with min 10, max 30 and a roll of 20 degrees this gives 0.5; 40 degrees gives
  // 1.5.
  return Sign(degrees) * (std::fabs(degrees) - s.min_head_roll) / span;
}

float HeadTurn(float yaw, float treadmill_y, bool turn_enabled, const LocomotionSettings& s) {
  if (!s.turn_head_to_yaw || !turn_enabled) return 0.0f;
  const float degrees = yaw * kRadiansToDegrees;
  if (std::fabs(degrees) < s.min_head_turn_yaw) return 0.0f;
  const float span = s.max_head_turn_yaw - s.min_head_turn_yaw;
  // With min 5, max 25 and a yaw of 15 degrees, t is 0.5, so v lies midway between the two
  // joystick values, with the yaw's sign.
  float t = std::fabs(span) < 1e-6f ? 0.0f : (std::fabs(degrees) - s.min_head_turn_yaw) / span;
  t = std::clamp(t, 0.0f, 1.0f);
  float v = ((1.0f - t) * s.min_head_turn_joystick + t * s.max_head_turn_joystick) * Sign(degrees);
  if (s.use_head_turn_speed_multiplier) {
    const float exponent = std::clamp(s.head_turn_speed_multiplier, 0.5f, 2.0f);
    // Scales the turn by |treadmill_y| raised to the clamped exponent, so standing still gives no
    // turn.
    v *= std::pow(std::fabs(treadmill_y), exponent);
  }
  return std::clamp(v, -1.0f, 1.0f);
}

// Rotates (x, y) counter-clockwise by yaw radians in the stick's plane.
void RotateByYaw(float yaw, float& x, float& y) {
  const float c = std::cos(yaw);
  const float s = std::sin(yaw);
  const float rx = x * c - y * s;
  const float ry = x * s + y * c;
  x = rx;
  y = ry;
}

}  // namespace vantrel::virtual_controller
