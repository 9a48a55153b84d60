// Handling of one frame from the program: origin calibration, head yaw and roll, joystick
// rotation and strafe, the overrides, the device pose and the relative headset pose sent back.
#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "vantrel/common/constants.h"
#include "vantrel/common/enums.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel_driver/locomotion_math.h"
#include "vantrel_driver/openvr_hooks.h"
#include "vantrel_driver/override_builders.h"
#include "vantrel_driver/virtual_controller_interface.h"

namespace vantrel::virtual_controller {
namespace {

// A stream of bad frames, or frames full of joysticks, logs at most once a second.
LogRateLimiter& FrameErrorLogLimiter() {
  static LogRateLimiter limiter;
  return limiter;
}
LogRateLimiter& DuplicateJoystickLogLimiter() {
  static LogRateLimiter limiter;
  return limiter;
}

bool IsJoystick(const std::shared_ptr<data_frame::Data>& payload) {
  if (payload == nullptr) return false;
  const data_frame::Data& data = *payload;  // typeid of a plain reference: no call in its operand
  return typeid(data) == typeid(data_frame::JoystickFrame);
}

// Stick values that are not numbers would reach the game as they are: refuse the frame.
void CheckJoysticks(const data_frame::DataFrame& frame) {
  for (const auto& [name, payload] : frame.entries) {
    if (!IsJoystick(payload)) continue;
    const auto& joy = static_cast<const data_frame::JoystickFrame&>(*payload);
    if (!std::isfinite(joy.x) || !std::isfinite(joy.y)) throw std::invalid_argument("Invalid joystick value");
  }
}

}  // namespace

void VirtualControllerInterface::OnDataFrame(std::string message) {
  try {
    std::lock_guard lock(controller_mutex_);
    if (!active_) return;
    data_frame::DataFrame frame = data_frame::DataFrame::FromString(message);
    CheckJoysticks(frame);
    if (config_manager_.HasVersionMismatch()) {
      link_ok_ = false;
      return;
    }
    // A frame that is already stale on arrival (or stamped in the future) would move the user
    // until the next RunFrame: drop it as RunFrame would.
    if (FrameIsStale(FrameClock(), frame.stamp, options_.stale_ticks)) return;

    link_ok_ = true;
    newest_frame_ = frame;
    fresh_ = true;

    vr::HmdMatrix34_t relative = IdentityPose();
    bool relative_valid = false;
    const bool calibration_held = hooks_->IsComboHeld(sets_.calibration);
    if (hmd_valid_) {
      if (frame.reset || calibration_held) {
        origin_ = InvertRigidPose(raw_hmd_pose_);
        origin_set_ = true;
      }
      if (origin_set_) {
        ComposePose(relative, origin_, raw_hmd_pose_);
        relative_valid = true;
      }
    }

    data_frame::DataFrame outgoing;
    outgoing.stamp = FrameClock();
    outgoing.device = PRODUCT_FOLDER;
    outgoing.valid = true;
    outgoing.reset = false;

    const float yaw = HeadYaw(relative, relative_valid);
    const float strafe = HeadRollStrafe(raw_hmd_pose_, settings_);

    bool joystick_seen = false;
    for (const auto& [name, payload] : frame.entries) {
      if (!IsJoystick(payload)) continue;
      if (joystick_seen) {
        LogLimited(DuplicateJoystickLogLimiter(), spdlog::level::warn,
                   "WARNING: Duplicate joysticks found in input frame; ignoring subsequent inputs");
        continue;
      }
      joystick_seen = true;
      auto joy = std::static_pointer_cast<data_frame::JoystickFrame>(payload);
      bool turn_enabled = true;
      if (settings_.turn_head_to_yaw && settings_.joystick_enables_turn) {
        turn_enabled = hooks_->IsComboHeld(sets_.turn_enable);
      }
      for (const auto& [role, set] :
           JoystickFrameOverrides(settings_, joy->x, joy->y, joy->sprint, joy->touch, yaw, strafe, turn_enabled)) {
        hooks_->OverrideByRole(role, set);
      }
    }

    hooks_->UpdateDriverPose(object_id_, GetPose());

    if (relative_valid) {
      outgoing.entries["hmd_rel_pose"] = std::make_shared<data_frame::PoseFrame>(relative.m);
      outgoing.reset = calibration_held;
    }
    if (!outgoing.entries.empty()) publisher_->Publish(outgoing.ToString());
  }
  VANTREL_CATCH_LADDER_LIMITED("OnDataFrame", FrameErrorLogLimiter())
}

void VirtualControllerInterface::RebuildSets() {
  sets_.calibration = BuildCalibrationCombo(settings_.trackpad);
  sets_.turn_enable = BuildTurnEnableCombo(settings_.trackpad, settings_.OtherHand());
  sets_.resolutions = BuildResolutions(settings_);
}

}  // namespace vantrel::virtual_controller
