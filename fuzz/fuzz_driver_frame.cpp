// Hostile settings and frame lines through the driver's frame handling. Input: a settings sync
// message, a newline, a frame line. The headset pose is the frame's first POSE entry (when
// finite), the body origin the identity. Property: every value that reaches an override, and the
// headset position offset, is finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "vantrel/common/config_data.h"
#include "vantrel/common/data_frame.h"
#include "vantrel_driver/locomotion_math.h"
#include "vantrel_driver/override_builders.h"
#include "vantrel_driver/virtual_controller_interface.h"

using namespace vantrel;
using namespace vantrel::virtual_controller;
using vantrel::fuzz::Require;

namespace {

bool FinitePose(const data_frame::PoseFrame& pose) {
  for (const auto& row : pose.matrix) {
    for (const float v : row) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string::npos) return 0;
  config::ConfigData config;
  try {
    config = config::ParseConfig(input.substr(0, newline), true, nullptr);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  const vr::DriverPose_t offset = PoseOffsetFromConfig(config, false);
  for (const double v : offset.vecPosition) Require(std::isfinite(v), "the headset offset is finite");

  data_frame::DataFrame frame;
  try {
    frame = data_frame::DataFrame::FromString(input.substr(newline + 1));
  } catch (const std::exception&) {
    return 0;
  }
  LocomotionSettings settings = SettingsFromConfig(config);
  vr::HmdMatrix34_t raw = IdentityPose();
  for (const auto& [name, payload] : frame.entries) {
    if (!payload) continue;
    const data_frame::Data& entry = *payload;
    if (typeid(entry) == typeid(data_frame::PoseFrame)) {
      const auto& pose = static_cast<const data_frame::PoseFrame&>(entry);
      if (FinitePose(pose)) {
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 4; ++c) raw.m[r][c] = pose.matrix[r][c];
        }
      }
      break;
    }
  }
  const float yaw = HeadYaw(raw, true);
  const float strafe = HeadRollStrafe(raw, settings);
  for (const auto& [name, payload] : frame.entries) {
    if (!payload) continue;
    data_frame::Data& entry = *payload;
    if (typeid(entry) != typeid(data_frame::JoystickFrame)) continue;
    auto& joy = static_cast<data_frame::JoystickFrame&>(entry);
    // The driver refuses a frame whose stick values are not finite.
    if (!std::isfinite(joy.x) || !std::isfinite(joy.y)) return 0;
    for (const bool turn_enabled : {true, false}) {
      float x = joy.x;
      float y = joy.y;
      for (const auto& [role, set] : JoystickFrameOverrides(settings, x, y, joy.sprint, joy.touch, yaw, strafe,
                                                            turn_enabled)) {
        for (const auto& [path, value] : set.scalars) Require(std::isfinite(value), "an override is finite");
      }
    }
    break;
  }
  return 0;
}
