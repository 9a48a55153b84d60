// The locomotion maths of a received frame: poses relative to the calibrated origin, head yaw
// and roll, and the turn and strafe values they give. All single precision, all pure.
#pragma once

#include "vantrel_driver/locomotion_settings.h"
#include "vantrel_driver/openvr/driver_types.h"

namespace vantrel::virtual_controller {

inline constexpr float kRadiansToDegrees = 57.2957764f;

vr::HmdMatrix34_t IdentityPose();

// out = a composed with b (b applied first). out must not alias a or b.
vr::HmdMatrix34_t& ComposePose(vr::HmdMatrix34_t& out, const vr::HmdMatrix34_t& a, const vr::HmdMatrix34_t& b);

// Inverse of a rigid transform: rotation transposed, translation -(R^T t).
vr::HmdMatrix34_t InvertRigidPose(const vr::HmdMatrix34_t& pose);

// Head yaw (radians) of a pose relative to the origin: -atan2f(r[0][2], r[2][2]); 0 when the
// relative pose is not valid or the forward axis is (almost) vertical.
float HeadYaw(const vr::HmdMatrix34_t& relative, bool relative_valid);

// Strafe from the head roll of the raw headset pose: 0 when off, below the minimum roll or when
// looking (almost) straight up or down; beyond the maximum it exceeds 1 (no clamp). Equal
// minimum and maximum give 0.
float HeadRollStrafe(const vr::HmdMatrix34_t& raw, const LocomotionSettings& settings);

// Turn value from the head yaw (radians), in [-1, 1]; 0 when turning by head is off. The
// turn-enable combination is the caller's: pass turn_enabled false when it is required and not
// held. treadmill_y: the joystick y as received, for the speed multiplier.
float HeadTurn(float yaw, float treadmill_y, bool turn_enabled, const LocomotionSettings& settings);

// Rotates (x, y) by the yaw for BodyRelative movement.
void RotateByYaw(float yaw, float& x, float& y);

// The sideways value sent: x while |x| > |strafe|, otherwise the strafe.
inline float ApplyStrafe(float x, float strafe) { return (x < 0 ? -x : x) > (strafe < 0 ? -strafe : strafe) ? x : strafe; }

}  // namespace vantrel::virtual_controller
