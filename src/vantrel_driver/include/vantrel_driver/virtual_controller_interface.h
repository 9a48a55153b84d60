// The driver's one tracked device (a generic tracker, serial "Vantrel_Controller") and the hub
// of the driver: it owns the configuration sync, the main-channel sockets and the hooks, turns
// every frame from the program into input overrides (OnDataFrame) and keeps them in force or
// releases them on every host frame (RunFrame).
//
// Threads: the host's driver thread calls the device operations and RunFrame; the main-channel
// subscriber's receive thread calls OnDataFrame. Lock order: controller mutex, then the
// configuration manager's lock or the hooks' locks.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/common/config_manager.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel_driver/controller_capture.h"
#include "vantrel_driver/hook_retry.h"
#include "vantrel_driver/input_sets.h"
#include "vantrel_driver/locomotion_settings.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::openvr_hooks {
class OpenVRHooks;
}

namespace vantrel::virtual_controller {

struct VirtualControllerOptions {
  config::ConfigManagerOptions config;  // file, silence limit, clock of the configuration sync
  int receive_timeout_ms = 100;         // main-channel subscriber
  int64_t stale_ticks = 1'010'000;      // a frame this old (100-ns ticks) or older is stale
  int64_t publish_interval_ms = 20;     // publish the configuration once more than this passed
  std::function<int64_t()> frame_clock;    // 100-ns ticks since 1970; the system clock when empty
  std::function<int64_t()> steady_clock;   // nanoseconds; the steady clock when empty
  openvr_hooks::HookRetryOptions hook_retry;  // pace of the tries of refused hooks
};

class VirtualControllerInterface final : public vr::ITrackedDeviceServerDriver {
 public:
  explicit VirtualControllerInterface(VirtualControllerOptions options = {});
  ~VirtualControllerInterface();
  VirtualControllerInterface(const VirtualControllerInterface&) = delete;
  VirtualControllerInterface& operator=(const VirtualControllerInterface&) = delete;

  // Device operations, in slot order. None lets an exception reach the host.
  vr::EVRInitError Activate(uint32_t object_id) override;
  void Deactivate() override;
  void EnterStandby() override;
  void* GetComponent(const char* component_name_and_version) override;
  void DebugRequest(const char* request, char* response_buffer, uint32_t response_buffer_size) override;
  vr::DriverPose_t GetPose() override;

  std::string GetSerialNumber() const;
  void InitializeHooks(vr::IVRDriverContext* context);
  // Once per host frame; errors are thrown to the caller (the provider). It never waits for a
  // try of refused hooks (those run on a thread of the hooks' own). While the input hooks are
  // not in force, or a controller that carries the walk (the joystick's or the sprint button's
  // hand) cannot be moved (it was on before they were), the driver does not report itself
  // active (is_active), so the program does not show it running; in the second case it asks,
  // through reconnect_controllers, that SteamVR be restarted.
  void RunFrame();
  // One message of the main channel; a malformed one throws after being logged.
  void OnDataFrame(std::string message);

  std::shared_ptr<openvr_hooks::OpenVRHooks> Hooks() const { return hooks_; }
  // The index the host activated the device with; k_unTrackedDeviceIndexInvalid after Deactivate.
  uint32_t ObjectId() const { return object_id_; }
  config::ServerConfigManager& ConfigManager() { return config_manager_; }

 private:
  // Stops the sockets and the receive thread, then releases the real controllers.
  void StopRunning();
  // Clears every override and every resolution: the real controllers' own values pass again.
  void ReleaseControllers();
  // What the program is told of the driver (is_active, reconnect_controllers) and the log says
  // of it. RunFrame only.
  void UpdateDriverStatus();
  int64_t FrameClock() const;
  int64_t SteadyClock() const;

  const VirtualControllerOptions options_;
  std::atomic<bool> active_{false};
  std::atomic<uint32_t> object_id_{0};
  vr::PropertyContainerHandle_t property_container_ = vr::k_ulInvalidPropertyContainer;
  config::ServerConfigManager config_manager_;
  bool config_published_ = false;  // RunFrame only
  int64_t last_publish_ns_ = 0;    // RunFrame only
  // RunFrame only: the controllers' capture, looked at every kCaptureLookInterval and when the
  // input hooks come or go; what the program was last told (is_active, reconnect_controllers);
  // what the log last said of the driver, and of which uncaptured controllers.
  enum class DriverStatus { kNone, kNoInput, kCannotTell, kChecking, kUncaptured, kActive };
  ControllerCapture capture_;
  CaptureLook capture_look_;
  bool capture_hooked_ = false;
  std::chrono::steady_clock::time_point next_capture_look_{};
  bool told_active_ = false;
  bool told_restart_ = false;
  DriverStatus reported_status_ = DriverStatus::kNone;
  std::bitset<vr::k_unMaxTrackedDeviceCount> reported_uncaptured_;
  std::atomic<bool> link_ok_{false};
  std::shared_ptr<openvr_hooks::OpenVRHooks> hooks_;
  std::shared_ptr<zmq_interface::ZMQSubscriber> subscriber_;
  std::shared_ptr<zmq_interface::ZMQPublisher> publisher_;

  // controller_mutex_ guards every member below it (the atomics are also used without it).
  std::mutex controller_mutex_;
  std::atomic<bool> fresh_{false};
  data_frame::DataFrame newest_frame_;
  LocomotionSettings settings_;
  // What the discrete settings give: built with them and again whenever one of them changes.
  struct SettingsSets {
    openvr_hooks::InputCombo calibration;
    openvr_hooks::InputCombo turn_enable;
    std::vector<std::pair<int32_t, openvr_hooks::ResolutionSet>> resolutions;
  };
  void RebuildSets();
  SettingsSets sets_;
  bool origin_set_ = false;
  vr::HmdMatrix34_t origin_;
  std::atomic<bool> hmd_valid_{false};
  vr::HmdMatrix34_t raw_hmd_pose_;
};

// Whether a frame stamped `stamp` is stale at `now` (both 100-ns ticks): `stale_ticks` old or
// older, or stamped in the future. Any two stamps compare without overflow.
bool FrameIsStale(int64_t now, int64_t stamp, int64_t stale_ticks);

// The settings mirror as the configuration record gives it.
LocomotionSettings SettingsFromConfig(const config::ConfigData& config);

// The headset's position offset the record asks for: zero while the peer is silent or the
// offset is off; each member clamped (config::ClampHeightOffset).
vr::DriverPose_t PoseOffsetFromConfig(const config::ConfigData& config, bool peer_silent);

}  // namespace vantrel::virtual_controller
