// The virtual controller's device operations and its per-frame work. Frame handling is in
// locomotion_frame.cpp.
#include "vantrel_driver/virtual_controller_interface.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "vantrel/common/constants.h"
#include "vantrel/common/enums.h"
#include "vantrel/common/error_reporter.h"
#include "vantrel/common/logger.h"
#include "vantrel_driver/driver_constants.h"
#include "vantrel_driver/interface_cache.h"
#include "vantrel_driver/locomotion_math.h"
#include "vantrel_driver/openvr_hooks.h"
#include "vantrel_driver/override_builders.h"

namespace vantrel::virtual_controller {
namespace {

// How often RunFrame looks at which controllers are on and whether the driver can move them.
constexpr std::chrono::milliseconds kCaptureLookInterval{500};

void WriteStringProperty(vr::IVRProperties* properties, vr::PropertyContainerHandle_t container,
                         vr::ETrackedDeviceProperty prop, const std::string& text) {
  vr::PropertyWrite_t write{};
  write.prop = prop;
  write.writeType = vr::PropertyWrite_Set;
  write.pvBuffer = const_cast<char*>(text.c_str());
  // The size counts the terminating NUL, so "abcd" is written with size 5.
  write.unBufferSize = static_cast<uint32_t>(text.size() + 1);
  write.unTag = vr::k_unStringPropertyTag;
  properties->WritePropertyBatch(container, &write, 1);
}

}  // namespace

// Copies the config field by field. The two hands become TrackedControllerRole values from the
// right_hand booleans, and trackpad is true only for SmoothLocomotionInputType::Trackpad.
LocomotionSettings SettingsFromConfig(const config::ConfigData& c) {
  LocomotionSettings s;
  s.movement_mode = c.movement_mode;
  s.suppress_joystick_forward = c.suppress_joystick_forward;
  s.roll_head_to_strafe = c.roll_head_to_strafe;
  s.min_head_roll = c.min_head_roll_deg;
  s.max_head_roll = c.max_head_roll_deg;
  s.turn_head_to_yaw = c.turn_head_to_yaw;
  s.min_head_turn_yaw = c.min_head_turn_yaw_deg;
  s.max_head_turn_yaw = c.max_head_turn_yaw_deg;
  s.min_head_turn_joystick = c.min_head_turn_joystick;
  s.max_head_turn_joystick = c.max_head_turn_joystick;
  s.joystick_enables_turn = c.joystick_enables_turn;
  s.use_head_turn_speed_multiplier = c.use_head_turn_speed_multiplier;
  s.head_turn_speed_multiplier = c.head_turn_speed_multiplier;
  s.use_directional_joystick_scales = c.use_directional_joystick_scales;
  s.forward_back_directional_scale = c.forward_back_directional_scale;
  s.left_right_directional_scale = c.left_right_directional_scale;
  s.joystick_hand = c.right_hand_joystick ? vr::TrackedControllerRole_RightHand : vr::TrackedControllerRole_LeftHand;
  s.trackpad = c.smooth_locomotion_input_type == static_cast<int>(SmoothLocomotionInputType::Trackpad);
  s.sprint_hand = c.right_hand_sprint ? vr::TrackedControllerRole_RightHand : vr::TrackedControllerRole_LeftHand;
  s.sprint_button = c.sprint_button;
  return s;
}

// A frame is stale when its stamp is in the future, when stale_ticks is zero or negative, or when
// its age reaches stale_ticks. For example, now = 100, stamp = 90 and stale_ticks = 10 give an age
// of 10, which is stale.
bool FrameIsStale(int64_t now, int64_t stamp, int64_t stale_ticks) {
  if (stamp > now) return true;
  // now >= stamp: the difference fits an unsigned 64-bit value, whatever the two are.
  const uint64_t age = static_cast<uint64_t>(now) - static_cast<uint64_t>(stamp);
  return stale_ticks <= 0 || age >= static_cast<uint64_t>(stale_ticks);
}

// Returns a zero pose when the peer is silent or the HMD offset is disabled. Otherwise the clamped
// offset's x, y and z go into vecPosition, and every other field stays zero.
vr::DriverPose_t PoseOffsetFromConfig(const config::ConfigData& config, bool peer_silent) {
  vr::DriverPose_t offset{};
  if (peer_silent || !config.enable_hmd_offset) return offset;
  const config::HmdOffset metres = config::ClampedHmdOffset(config.hmd_offset);
  offset.vecPosition[0] = metres.x;
  offset.vecPosition[1] = metres.y;
  offset.vecPosition[2] = metres.z;
  return offset;
}

VirtualControllerInterface::VirtualControllerInterface(VirtualControllerOptions options)
    : options_(std::move(options)),
      config_manager_(options_.config),
      origin_(IdentityPose()),
      raw_hmd_pose_(IdentityPose()) {
  subscriber_ = std::make_shared<zmq_interface::ZMQSubscriber>(
      zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT), options_.receive_timeout_ms);
  publisher_ =
      std::make_shared<zmq_interface::ZMQPublisher>(zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT));
  hooks_ = std::make_shared<openvr_hooks::OpenVRHooks>(options_.hook_retry);
  // RebuildSets runs once here, so sets_ exists before the first frame arrives.
  RebuildSets();
}

VirtualControllerInterface::~VirtualControllerInterface() {
  // Destroyed without a Deactivate (a Cleanup or a second Init of the provider): stop the
  // receive thread before the state its callback uses goes away.
  subscriber_->Disconnect();
  publisher_->Unbind();
  config_manager_.Disconnect();
}

// Returns system-clock time in 100 ns ticks since the epoch, the value FrameIsStale compares with
// frame stamps; options_.frame_clock replaces it when set.
int64_t VirtualControllerInterface::FrameClock() const {
  if (options_.frame_clock) return options_.frame_clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

// Returns steady-clock nanoseconds, used for publish timing; options_.steady_clock replaces it
// when set.
int64_t VirtualControllerInterface::SteadyClock() const {
  if (options_.steady_clock) return options_.steady_clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

vr::EVRInitError VirtualControllerInterface::Activate(uint32_t object_id) {
  // The result stays Driver_Failed unless every step below completes; the rethrown exception goes
  // on to RunLogged.
  vr::EVRInitError result = vr::VRInitError_Driver_Failed;
  RunLogged(__FILE__, __LINE__, "Activate", [&] {
    try {
      object_id_ = object_id;
      // The receive callback runs OnDataFrame for each text message it gets.
      subscriber_->Connect([this](const std::string& text) { OnDataFrame(text); });
      publisher_->BindWhenFree();  // a port in use for a moment never fails the activation
      config_manager_.Connect();
      // active_ is set before the property writes, so a throw after this point needs StopRunning
      // to clear it again.
      active_ = true;
      vr::IVRProperties* properties = openvr_hooks::GetInterfaceCache().Properties();
      if (properties == nullptr) throw std::runtime_error("No properties interface");
      property_container_ = properties->TrackedDeviceToPropertyContainer(object_id);
      WriteStringProperty(properties, property_container_, vr::Prop_ModelNumber_String, DEVICE_MODEL_NUMBER);
      WriteStringProperty(properties, property_container_, vr::Prop_InputProfilePath_String, INPUT_PROFILE_PATH);
      result = vr::VRInitError_None;
    } catch (...) {
      // A failed activation leaves nothing running: no sockets, no frames, no overrides.
      StopRunning();
      throw;
    }
  });
  return result;
}

void VirtualControllerInterface::Deactivate() {
  RunLogged(__FILE__, __LINE__, "Deactivate", [&] {
    GetLogger()->log(spdlog::level::info, std::string_view("Shutting down Vantrel Driver"));
    StopRunning();
  });
}

// The flags drop first so RunFrame and GetPose stop at once. Then the sockets and config link
// close, and the overrides are released last.
void VirtualControllerInterface::StopRunning() {
  active_ = false;
  fresh_ = false;
  object_id_ = vr::k_unTrackedDeviceIndexInvalid;
  // The receive thread is joined first, so no frame can override after the release below.
  subscriber_->Disconnect();
  publisher_->Unbind();
  config_manager_.Disconnect();
  link_ok_ = false;
  ReleaseControllers();
}

void VirtualControllerInterface::ReleaseControllers() {
  hooks_->ClearAllOverrides();
  hooks_->ClearAllResolutionMaps();
}

void VirtualControllerInterface::EnterStandby() {}

void* VirtualControllerInterface::GetComponent(const char* /*component_name_and_version*/) { return nullptr; }

void VirtualControllerInterface::DebugRequest(const char*, char*, uint32_t) {}

// Rotations are identity and the position is zero. The pose is valid and Running_OK only while
// active with a fresh frame, and the device counts as connected while active with the link up.
vr::DriverPose_t VirtualControllerInterface::GetPose() {
  vr::DriverPose_t pose{};
  pose.qWorldFromDriverRotation.w = 1.0;
  pose.qDriverFromHeadRotation.w = 1.0;
  pose.qRotation.w = 1.0;
  const bool running = active_ && fresh_;
  pose.result = running ? vr::TrackingResult_Running_OK : vr::TrackingResult_Running_OutOfRange;
  pose.poseIsValid = running;
  pose.deviceIsConnected = active_ && link_ok_;
  return pose;
}

std::string VirtualControllerInterface::GetSerialNumber() const { return DEVICE_SERIAL_NUMBER; }

void VirtualControllerInterface::InitializeHooks(vr::IVRDriverContext* context) { hooks_->InitializeHooks(context); }

void VirtualControllerInterface::UpdateDriverStatus() {
  // Without the input hooks nothing the program sends reaches a game; with them, a controller
  // whose components were made before them still cannot be moved. The driver claims to be
  // running only when neither holds for what carries the walk, and says why once.
  const bool hooked = hooks_->InputHooksInstalled();
  const auto now = std::chrono::steady_clock::now();
  // Looks again at most once per kCaptureLookInterval, or at once when the input hooks' installed
  // state changed since the last look.
  if (now >= next_capture_look_ || hooked != capture_hooked_) {
    openvr_hooks::InterfaceCache& cache = openvr_hooks::GetInterfaceCache();
    const LocomotionSettings wanted = SettingsFromConfig(config_manager_.GetConfig());
    // The look covers the joystick and sprint hands of the current config, not of the applied
    // settings_.
    capture_look_ = capture_.Look(cache.ServerDriverHost(), cache.Properties(), hooks_->Registry(), object_id_,
                                  hooked, hooks_->DevicesOnAtInputHooks(), {wanted.joystick_hand, wanted.sprint_hand});
    hooks_->Registry().ReportUnknownComponents();
    capture_hooked_ = hooked;
    next_capture_look_ = now + kCaptureLookInterval;
  }
  // The first matching condition wins: no hooks, then unreadable devices, then a blocking
  // controller, then checking. Only when none holds is the status kActive.
  DriverStatus status = DriverStatus::kActive;
  if (!hooked) {
    status = DriverStatus::kNoInput;
  } else if (!capture_look_.known) {
    status = DriverStatus::kCannotTell;
  } else if (capture_look_.blocks) {
    status = DriverStatus::kUncaptured;
  } else if (capture_look_.checking) {
    status = DriverStatus::kChecking;
  }
  // A controller still being looked at changes nothing the program was told: a walk that
  // reaches the game goes on meanwhile.
  if (status != DriverStatus::kChecking) {
    told_active_ = status == DriverStatus::kActive;
    told_restart_ = status == DriverStatus::kUncaptured;
  }
  config_manager_.SetIsActive(told_active_, told_restart_);

  if (status != DriverStatus::kChecking) {
    // The set is rebuilt from the current uncaptured list. A controller is warned about once while
    // it stays listed, and again if it leaves the list and returns.
    std::bitset<vr::k_unMaxTrackedDeviceCount> uncaptured;
    for (const UncapturedController& controller : capture_look_.uncaptured) {
      uncaptured.set(controller.index);
      if (reported_uncaptured_.test(controller.index)) continue;
      const char* what = controller.role == vr::TrackedControllerRole_LeftHand    ? "left hand controller"
                         : controller.role == vr::TrackedControllerRole_RightHand ? "right hand controller"
                                                                                  : "controller";
      GetLogger()->warn("The {} (device {}) was on before the Input System connected: it cannot be moved until "
                        "SteamVR is restarted",
                        what, controller.index);
    }
    reported_uncaptured_ = uncaptured;
  }
  // Logs only on a change of status; kChecking never replaces reported_status_.
  if (status == reported_status_ || status == DriverStatus::kChecking) return;
  auto logger = GetLogger();
  switch (status) {
    case DriverStatus::kNoInput:
      logger->warn(std::string_view("Not reporting the driver active: the Input System is not connected"));
      break;
    case DriverStatus::kCannotTell:
      logger->warn(std::string_view("Not reporting the driver active: the devices that are on cannot be read"));
      break;
    case DriverStatus::kUncaptured:
      logger->warn(std::string_view(
          "Not reporting the driver active: a controller the walk needs cannot be moved; restart SteamVR"));
      break;
    default:
      // The message on becoming active depends on the previous status; coming from kNone logs
      // nothing.
      if (reported_status_ == DriverStatus::kNoInput) {
        logger->info(std::string_view("Input System connected: reporting the driver active"));
      } else if (reported_status_ != DriverStatus::kNone) {
        logger->info(std::string_view("Every controller the walk needs can be moved: reporting the driver active"));
      }
      break;
  }
  reported_status_ = status;
}

void VirtualControllerInterface::RunFrame() {
  // While inactive, the headset is marked invalid and nothing else runs.
  if (!active_) {
    hmd_valid_ = false;
    return;
  }
  UpdateDriverStatus();
  const int64_t now_ns = SteadyClock();
  // Publishes on the first active frame, then whenever the elapsed whole milliseconds exceed
  // publish_interval_ms. For example, with an interval of 1000, 1000.9 ms truncates to 1000, so
  // nothing is published yet.
  if (!config_published_ || (now_ns - last_publish_ns_) / 1'000'000 > options_.publish_interval_ms) {
    config_manager_.PublishConfig();
    last_publish_ns_ = now_ns;
    config_published_ = true;
  }
  // Not overriding (no frame accepted yet, or a version mismatch): the real controllers keep
  // their own values. Checked under the controller mutex, which OnDataFrame holds throughout,
  // so a frame accepted just before cannot leave its overrides behind.
  const auto release_unless_linked = [this] {
    std::lock_guard lock(controller_mutex_);
    hmd_valid_ = false;
    if (!link_ok_ || config_manager_.HasVersionMismatch()) ReleaseControllers();
  };
  if (!link_ok_) {
    release_unless_linked();
    return;
  }
  // The device pose is sent even when a version mismatch stops the overriding just below.
  hooks_->UpdateDriverPose(object_id_, GetPose());
  if (config_manager_.HasVersionMismatch()) {
    release_unless_linked();
    return;
  }
  const bool silent = config_manager_.CheckPeerTimeout();
  const config::ConfigData config = config_manager_.GetConfig();

  hooks_->UpdatePoseOffset(PoseOffsetFromConfig(config, silent), 0);

  std::lock_guard lock(controller_mutex_);
  vr::TrackedDevicePose_t headset{};
  vr::IVRServerDriverHost* host = openvr_hooks::GetInterfaceCache().ServerDriverHost();
  // Reads one raw pose, the first in the host's list, with zero prediction time.
  if (host != nullptr) host->GetRawTrackedDevicePoses(0.0f, &headset, 1);
  if (host != nullptr && headset.bPoseIsValid && headset.bDeviceIsConnected) {
    hmd_valid_ = true;
    raw_hmd_pose_ = headset.mDeviceToAbsoluteTracking;
  } else {
    hmd_valid_ = false;
  }

  // Stale when no fresh frame was accepted, the peer is silent, or the newest frame is too old or
  // dated ahead of FrameClock.
  const bool stale = !fresh_ || silent || FrameIsStale(FrameClock(), newest_frame_.stamp, options_.stale_ticks);

  const LocomotionSettings wanted = SettingsFromConfig(config);
  // Continuous values follow the config every frame without touching the overrides. A change to
  // any discrete field first clears all overrides, then rebuilds sets_, so no override built for
  // the old hands or buttons stays in force.
  CopyContinuousSettings(wanted, settings_);
  if (DiscreteSettingsDiffer(wanted, settings_)) {
    hooks_->ClearAllOverrides();
    CopyDiscreteSettings(wanted, settings_);
    RebuildSets();
  }

  // Stale frames release the controllers; their resolutions are not put back in force first,
  // not even for the moment until the release.
  if (stale) {
    fresh_ = false;
    ReleaseControllers();
  } else {
    // While fresh, each hand's resolutions are applied again every frame, then the pose is sent
    // again with the current fresh_ state.
    for (const auto& [role, set] : sets_.resolutions) hooks_->UpdateResolutionByRole(role, set);
    hooks_->UpdateDriverPose(object_id_, GetPose());
  }
}

}  // namespace vantrel::virtual_controller
