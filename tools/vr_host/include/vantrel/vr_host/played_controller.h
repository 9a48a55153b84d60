// A real hand controller as another driver would implement it: a provider with one device that,
// when activated, writes its role hint, creates its input components through its own driver
// input interface and then reports every value and its pose from a thread of its own. Turned off
// and on, it stays the same device, as in a real server, which never removes one: its driver
// reports a pose that is not connected, then a connected one, with the components it made when
// it was activated (no Deactivate, no Activate, no new components).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vantrel/vr_host/controller_profile.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::vr_host {

class PlayedController final : public vr::IServerTrackedDeviceProvider, public vr::ITrackedDeviceServerDriver {
 public:
  PlayedController(ControllerProfile profile, std::chrono::nanoseconds report_period);
  ~PlayedController();
  PlayedController(const PlayedController&) = delete;
  PlayedController& operator=(const PlayedController&) = delete;

  // The user's hand on the controller: values reported from the next report on.
  void SetBoolean(const std::string& path, bool value);
  void SetScalar(const std::string& path, float value);
  // One report of every component and the pose on the caller's thread; while the controller is
  // off, the pose alone (not connected).
  void SendNow();
  // The user switches the controller off / on again; each reports its pose at once.
  void TurnOff();
  void TurnOn();
  bool IsOn() const { return on_.load(); }
  // How often the host activated the device.
  int Activations() const { return activations_.load(); }
  // Starts / stops the report thread (bounded join).
  void StartReporting();
  void StopReporting();

  const std::string& Serial() const { return profile_.serial; }
  uint32_t Index() const { return index_.load(); }
  // Component handle per path as this controller's driver input handed it out.
  std::unordered_map<std::string, vr::VRInputComponentHandle_t> Handles() const;
  vr::IVRDriverInput* DriverInput() const { return input_; }

  // IServerTrackedDeviceProvider
  vr::EVRInitError Init(vr::IVRDriverContext* context) override;
  void Cleanup() override;
  const char* const* GetInterfaceVersions() override;
  void RunFrame() override;
  bool ShouldBlockStandbyMode() override;
  void EnterStandby() override;  // both interfaces: nothing to do
  void LeaveStandby() override;

  // ITrackedDeviceServerDriver
  vr::EVRInitError Activate(uint32_t object_id) override;
  void Deactivate() override;
  void* GetComponent(const char* name) override;
  void DebugRequest(const char* request, char* response, uint32_t response_size) override;
  vr::DriverPose_t GetPose() override;

 private:
  struct Component {
    std::string path;
    bool scalar = false;
    vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
    bool boolean = false;
    float value = 0.0f;
  };
  void ReportLoop();

  const ControllerProfile profile_;
  const std::chrono::nanoseconds period_;
  vr::IVRServerDriverHost* host_ = nullptr;
  vr::IVRDriverInput* input_ = nullptr;
  vr::IVRProperties* properties_ = nullptr;
  std::atomic<uint32_t> index_{vr::k_unTrackedDeviceIndexInvalid};
  std::atomic<bool> on_{true};
  std::atomic<int> activations_{0};

  // values_mutex_ guards components_.
  mutable std::mutex values_mutex_;
  std::vector<Component> components_;

  // run_mutex_ guards running_.
  std::mutex run_mutex_;
  std::condition_variable run_cv_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace vantrel::vr_host
