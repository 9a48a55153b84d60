/*
 * Serves each provider, whether a loaded library or a PlayedController, with its own
 * HostDriverContext over the shared HostState, calls Init and then Activates every device it
 * added. Frame passes first activate devices added since the last pass and then call every
 * provider's RunFrame. drivers_mutex_ serialises Init, Activate, RunFrame, Deactivate and Cleanup,
 * while state_->mutex is held only while scanning the device table, never across a call into a
 * driver. Stop ends reporting, then frames, then deactivates devices and cleans up providers.
 */
#include "vantrel/vr_host/vr_host.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdio>
#include <stdexcept>

#include "host_interfaces.h"
#include "host_state.h"
#include "vantrel/vr_host/played_controller.h"

namespace vantrel::vr_host {

struct VrHost::Driver {
  vr::IServerTrackedDeviceProvider* provider = nullptr;
  // Owns the context the provider got at Init, for as long as the host keeps the driver.
  std::unique_ptr<detail::HostDriverContext> context;
};

namespace {

std::chrono::nanoseconds PeriodOf(double hz) {
  // !(hz > 0) also rejects NaN; 90 Hz gives 11111111 ns and 250 Hz gives 4000000 ns.
  if (!(hz > 0.0)) throw std::invalid_argument("frequency must be positive");
  return std::chrono::nanoseconds(static_cast<int64_t>(1e9 / hz));
}

// A real host dies when an exception leaves a driver; this one counts and reports it so tests
// can insist on none.
template <typename Fn>
void CallDriver(std::atomic<uint64_t>& escaped, const char* what, Fn&& fn) {
  // Any exception is swallowed, counted and logged with the name of the call, so one driver fault
  // does not end the host.
  try {
    fn();
  } catch (const std::exception& e) {
    escaped.fetch_add(1);
    std::fprintf(stderr, "vr_host: exception escaped %s: %s\n", what, e.what());
  } catch (...) {
    escaped.fetch_add(1);
    std::fprintf(stderr, "vr_host: exception escaped %s\n", what);
  }
}

}  // namespace

VrHost::VrHost(HostOptions options) : options_(options), state_(std::make_unique<detail::HostState>()) {
  // Bad frequencies throw here rather than later on the frame thread or in AddController.
  PeriodOf(options_.frame_hz);
  PeriodOf(options_.controller_hz);
  SetHeadsetPose(HeadsetSample{}.pose, true);
}

VrHost::~VrHost() { Stop(); }

void VrHost::LoadDriver(const std::filesystem::path& library) {
  // Never closed: a driver's hooks and threads may outlive its provider's Cleanup, as they may
  // in the real host, which keeps drivers loaded for the life of the process.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load driver: ") + dlerror());
  auto factory = reinterpret_cast<vr::HmdDriverFactoryFn>(dlsym(handle, vr::k_HmdDriverFactoryName));
  if (factory == nullptr) throw std::runtime_error("driver has no HmdDriverFactory: " + library.string());
  int code = 0;
  auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(
      factory(vr::IServerTrackedDeviceProvider_Version, &code));
  if (provider == nullptr) {
    throw std::runtime_error("HmdDriverFactory refused the provider interface, code " + std::to_string(code));
  }
  AddProvider(provider);
}

void VrHost::AddProvider(vr::IServerTrackedDeviceProvider* provider) {
  // Held across Init and the activations so neither overlaps a RunFrame on the frame thread.
  std::lock_guard lock(drivers_mutex_);
  auto driver = std::make_unique<Driver>();
  driver->provider = provider;
  driver->context = std::make_unique<detail::HostDriverContext>(*state_);
  vr::EVRInitError error = vr::VRInitError_None;
  CallDriver(escaped_, "Init", [&] { error = provider->Init(driver->context.get()); });
  // A driver whose Init failed is not kept, so it never sees RunFrame or Cleanup.
  if (error != vr::VRInitError_None) throw std::runtime_error("driver Init failed, code " + std::to_string(error));
  drivers_.push_back(std::move(driver));
  // Lets a later Stop deactivate and clean up this driver even after an earlier Stop.
  deactivated_ = false;
  ActivatePendingLocked();
}

PlayedController& VrHost::AddController(ControllerProfile profile) {
  // The returned reference stays valid as controllers_ grows, since each controller has its own
  // heap allocation.
  auto controller = std::make_unique<PlayedController>(std::move(profile), PeriodOf(options_.controller_hz));
  PlayedController& played = *controller;
  {
    std::lock_guard lock(drivers_mutex_);
    controllers_.push_back(std::move(controller));
  }
  AddProvider(&played);
  // Starts only after activation so the first report has an index; otherwise Start starts it.
  if (started_) played.StartReporting();
  return played;
}

void VrHost::SetHeadsetScript(HeadsetScript script) {
  std::lock_guard lock(state_->mutex);
  state_->headset_script = std::move(script);
}

void VrHost::SetHeadsetPose(const vr::HmdMatrix34_t& pose, bool valid) {
  HeadsetSample sample;
  sample.pose = pose;
  sample.valid = valid;
  SetHeadsetScript([sample](std::chrono::nanoseconds) { return sample; });
}

void VrHost::ActivatePendingLocked() {
  for (;;) {
    // Marks one device activated per pass and calls Activate without state_->mutex, then rescans,
    // so devices added during an Activate are activated too; a throwing Activate is not retried.
    vr::ITrackedDeviceServerDriver* device = nullptr;
    uint32_t index = 0;
    {
      std::lock_guard lock(state_->mutex);
      for (uint32_t i = 0; i < state_->devices.size(); ++i) {
        detail::Device& candidate = state_->devices[i];
        if (!candidate.activated && candidate.driver != nullptr) {
          candidate.activated = true;
          device = candidate.driver;
          index = i;
          break;
        }
      }
    }
    if (device == nullptr) return;
    CallDriver(escaped_, "Activate", [&] { device->Activate(index); });
  }
}

// The caller must hold drivers_mutex_.
void VrHost::RunFrameLocked() {
  ActivatePendingLocked();
  for (auto& driver : drivers_) CallDriver(escaped_, "RunFrame", [&] { driver->provider->RunFrame(); });
  frames_.fetch_add(1);
}

void VrHost::RunFrameOnce() {
  std::lock_guard lock(drivers_mutex_);
  RunFrameLocked();
}

void VrHost::Start() {
  // A second Start is a no-op until Stop clears started_; stopping_ is reset so a restart runs
  // frames again.
  if (started_.exchange(true)) return;
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = false;
  }
  {
    std::lock_guard lock(drivers_mutex_);
    for (auto& controller : controllers_) controller->StartReporting();
  }
  frame_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "vr_host_frame");
    FrameLoop();
  });
}

void VrHost::FrameLoop() {
  const auto period = PeriodOf(options_.frame_hz);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock stop_lock(stop_mutex_);
  while (!stopping_) {
    stop_lock.unlock();
    // Takes drivers_mutex_ per frame, so a LoadDriver from another thread fits in between frames.
    RunFrameOnce();
    stop_lock.lock();
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    stop_cv_.wait_until(stop_lock, next, [this] { return stopping_; });
  }
}

void VrHost::Stop() {
  // Controllers first, so nothing reports into a driver that is going away.
  {
    std::lock_guard lock(drivers_mutex_);
    for (auto& controller : controllers_) controller->StopReporting();
  }
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (frame_thread_.joinable()) frame_thread_.join();
  started_ = false;

  std::lock_guard lock(drivers_mutex_);
  // A repeated Stop, or the destructor after Stop, skips teardown unless a provider was added
  // since.
  if (deactivated_) return;
  deactivated_ = true;
  std::vector<vr::ITrackedDeviceServerDriver*> devices;
  {
    std::lock_guard state_lock(state_->mutex);
    // Newest devices are deactivated first and newest providers cleaned up first; the pointers are
    // collected under state_->mutex and called after releasing it.
    for (auto it = state_->devices.rbegin(); it != state_->devices.rend(); ++it) {
      if (it->activated && it->driver != nullptr) devices.push_back(it->driver);
    }
  }
  for (auto* device : devices) CallDriver(escaped_, "Deactivate", [&] { device->Deactivate(); });
  for (auto it = drivers_.rbegin(); it != drivers_.rend(); ++it) {
    CallDriver(escaped_, "Cleanup", [&] { (*it)->provider->Cleanup(); });
  }
}

const GameView& VrHost::View() const { return state_->view; }

std::optional<uint32_t> VrHost::DeviceIndex(const std::string& serial) const {
  std::lock_guard lock(state_->mutex);
  // Returns the table position, which is the index Activate received; the first match wins.
  for (uint32_t i = 0; i < state_->devices.size(); ++i) {
    if (state_->devices[i].serial == serial) return i;
  }
  return std::nullopt;
}

}  // namespace vantrel::vr_host
