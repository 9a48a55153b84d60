// A stand-in SteamVR host for tests and the vantrel_vr_host program. It loads driver libraries
// through their HmdDriverFactory, serves every driver its own driver context, calls RunFrame on
// a frame thread, plays real hand controllers that report values and poses from threads of
// their own, serves a scripted headset pose as device 0, and records what a game would see.
//
// Drivers and controllers come in any order, as a real server loads drivers and activates
// their devices in its own: the driver under test loaded first sees the controllers' components
// being created; loaded after them (LoadDriver after AddController, also after Start), it meets
// controllers whose components were made before its Init.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/vr_host/controller_profile.h"
#include "vantrel/vr_host/game_view.h"
#include "vantrel_driver/openvr/driver_api.h"

namespace vantrel::vr_host {

namespace detail {
struct HostState;
class HostDriverContext;
}  // namespace detail
class PlayedController;

struct HostOptions {
  double frame_hz = 90.0;        // RunFrame calls per second
  double controller_hz = 250.0;  // reports per second of each played controller
};

struct HeadsetSample {
  vr::HmdMatrix34_t pose{{{1, 0, 0, 0}, {0, 1, 0, 1.7f}, {0, 0, 1, 0}}};
  bool valid = true;
  bool connected = true;
};
// Called with the time since the host was made; runs on whichever thread reads the poses.
using HeadsetScript = std::function<HeadsetSample(std::chrono::nanoseconds since_start)>;

class VrHost {
 public:
  explicit VrHost(HostOptions options = {});
  ~VrHost();
  VrHost(const VrHost&) = delete;
  VrHost& operator=(const VrHost&) = delete;

  // dlopen + HmdDriverFactory("IServerTrackedDeviceProvider_004") + Init with a context of its
  // own, then Activate of every device it added; before or after Start. Throws
  // std::runtime_error saying what failed.
  void LoadDriver(const std::filesystem::path& library);
  // Serves an already loaded provider the same way (for drivers linked into the caller).
  void AddProvider(vr::IServerTrackedDeviceProvider* provider);
  // Adds a played controller driver and activates its device (its components are created then),
  // reporting when the host runs. Also after Start: a controller switched on for the first time
  // after the server started is added then and activated once. Turned off and on later, it stays
  // the same device (PlayedController::TurnOff, TurnOn); only Stop deactivates it.
  PlayedController& AddController(ControllerProfile profile);

  void SetHeadsetScript(HeadsetScript script);
  void SetHeadsetPose(const vr::HmdMatrix34_t& pose, bool valid = true);

  // Starts the frame thread and the controllers' report threads; Stop ends them (bounded) and
  // then Deactivates every device and Cleans up every provider. Both are idempotent.
  void Start();
  void Stop();
  // One RunFrame pass over every provider on the caller's thread (when not started).
  void RunFrameOnce();

  const GameView& View() const;
  std::optional<uint32_t> DeviceIndex(const std::string& serial) const;
  uint64_t FrameCount() const { return frames_.load(); }
  // Exceptions that left a driver's function (a real host would have died of each).
  uint64_t EscapedExceptions() const { return escaped_.load(); }

 private:
  struct Driver;
  void ServeProvider(vr::IServerTrackedDeviceProvider* provider, void* library);
  void ActivatePendingLocked();
  void RunFrameLocked();
  void FrameLoop();

  HostOptions options_;
  std::unique_ptr<detail::HostState> state_;
  // drivers_mutex_ guards drivers_, controllers_ and the calls into providers and devices:
  // Init, Activate, RunFrame, Deactivate and Cleanup never overlap.
  mutable std::mutex drivers_mutex_;
  std::vector<std::unique_ptr<Driver>> drivers_;
  std::vector<std::unique_ptr<PlayedController>> controllers_;
  bool deactivated_ = false;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread frame_thread_;
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> escaped_{0};
};

}  // namespace vantrel::vr_host
