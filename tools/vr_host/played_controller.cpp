/*
 * Implements a controller that is both its own provider and its single device. Init takes the
 * host, input and property interfaces from the driver context and announces the device; Activate
 * stores the index, writes the role hint and creates one input component per profile path; SendNow
 * pushes every value and the pose through those interfaces. Values are set under values_mutex_ and
 * copied out before reporting, so the driver's input calls run without that lock. SendNow does
 * nothing until both Init and Activate have run, and the report thread calls it once per period
 * until StopReporting.
 */
#include "vantrel/vr_host/played_controller.h"

#include <pthread.h>

#include <cmath>

namespace vantrel::vr_host {
namespace {

// Picks the branch by trace or by largest diagonal so that s never nears zero; for the identity
// the trace is 3, s = sqrt(4) * 2 = 4 and q = {1, 0, 0, 0} (w first).
vr::HmdQuaternion_t QuaternionOf(const vr::HmdMatrix34_t& m) {
  const double trace = m.m[0][0] + m.m[1][1] + m.m[2][2];
  vr::HmdQuaternion_t q{1, 0, 0, 0};
  if (trace > 0) {
    const double s = std::sqrt(trace + 1.0) * 2;
    q = {0.25 * s, (m.m[2][1] - m.m[1][2]) / s, (m.m[0][2] - m.m[2][0]) / s, (m.m[1][0] - m.m[0][1]) / s};
  } else if (m.m[0][0] > m.m[1][1] && m.m[0][0] > m.m[2][2]) {
    const double s = std::sqrt(1.0 + m.m[0][0] - m.m[1][1] - m.m[2][2]) * 2;
    q = {(m.m[2][1] - m.m[1][2]) / s, 0.25 * s, (m.m[0][1] + m.m[1][0]) / s, (m.m[0][2] + m.m[2][0]) / s};
  } else if (m.m[1][1] > m.m[2][2]) {
    const double s = std::sqrt(1.0 + m.m[1][1] - m.m[0][0] - m.m[2][2]) * 2;
    q = {(m.m[0][2] - m.m[2][0]) / s, (m.m[0][1] + m.m[1][0]) / s, 0.25 * s, (m.m[1][2] + m.m[2][1]) / s};
  } else {
    const double s = std::sqrt(1.0 + m.m[2][2] - m.m[0][0] - m.m[1][1]) * 2;
    q = {(m.m[1][0] - m.m[0][1]) / s, (m.m[0][2] + m.m[2][0]) / s, (m.m[1][2] + m.m[2][1]) / s, 0.25 * s};
  }
  return q;
}

// Axis paths such as /input/joystick/x get two-sided units (-1..1); every other scalar, such as a
// trigger value, is one-sided.
bool IsTwoSided(const std::string& path) {
  return path.size() >= 2 && (path.ends_with("/x") || path.ends_with("/y"));
}

}  // namespace

PlayedController::PlayedController(ControllerProfile profile, std::chrono::nanoseconds report_period)
    : profile_(std::move(profile)), period_(report_period) {
  // Scalars come first, then booleans, in profile order; every handle stays invalid until Activate
  // creates it.
  for (const std::string& path : profile_.scalar_paths) components_.push_back({path, true});
  for (const std::string& path : profile_.boolean_paths) components_.push_back({path, false});
}

// Joins the report thread so it cannot call into a destroyed controller.
PlayedController::~PlayedController() { StopReporting(); }

void PlayedController::SetBoolean(const std::string& path, bool value) {
  std::lock_guard lock(values_mutex_);
  for (Component& component : components_) {
    // An unknown path or a scalar path changes nothing; every boolean component with that path
    // gets the value.
    if (!component.scalar && component.path == path) component.boolean = value;
  }
}

void PlayedController::SetScalar(const std::string& path, float value) {
  std::lock_guard lock(values_mutex_);
  for (Component& component : components_) {
    if (component.scalar && component.path == path) component.value = value;
  }
}

std::unordered_map<std::string, vr::VRInputComponentHandle_t> PlayedController::Handles() const {
  std::lock_guard lock(values_mutex_);
  std::unordered_map<std::string, vr::VRInputComponentHandle_t> handles;
  // Before Activate every handle is k_ulInvalidInputComponentHandle; with duplicate paths the last
  // component's handle wins.
  for (const Component& component : components_) handles[component.path] = component.handle;
  return handles;
}

void PlayedController::SendNow() {
  const uint32_t index = index_.load();
  if (input_ == nullptr || host_ == nullptr || index == vr::k_unTrackedDeviceIndexInvalid) return;
  std::vector<Component> snapshot;
  // While off the snapshot stays empty, so only the not-connected pose goes out; the copy lets
  // SetBoolean and SetScalar proceed while the driver handles the updates.
  if (on_) {
    std::lock_guard lock(values_mutex_);
    snapshot = components_;
  }
  for (const Component& component : snapshot) {
    // A component whose creation failed or has not happened yet keeps the invalid handle and is
    // skipped.
    if (component.handle == vr::k_ulInvalidInputComponentHandle) continue;
    if (component.scalar) {
      input_->UpdateScalarComponent(component.handle, component.value, 0.0);
    } else {
      input_->UpdateBooleanComponent(component.handle, component.boolean, 0.0);
    }
  }
  const vr::DriverPose_t pose = GetPose();
  host_->TrackedDevicePoseUpdated(index, pose, sizeof pose);
}

void PlayedController::TurnOff() {
  // The flag changes before SendNow so the pose reported at once already shows the new state; the
  // device is neither deactivated nor removed.
  on_ = false;
  SendNow();
}

void PlayedController::TurnOn() {
  on_ = true;
  SendNow();
}

void PlayedController::StartReporting() {
  std::lock_guard lock(run_mutex_);
  // Assigning over a joinable std::thread would terminate the process, so a second start is
  // ignored until StopReporting has joined.
  if (running_ || thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "vr_host_ctl");
    ReportLoop();
  });
}

void PlayedController::StopReporting() {
  {
    std::lock_guard lock(run_mutex_);
    // Clearing running_ under run_mutex_ and then notifying wakes the wait at once instead of at
    // its deadline; the join then waits at most for one SendNow.
    running_ = false;
  }
  run_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PlayedController::ReportLoop() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(run_mutex_);
  while (running_) {
    // The lock is dropped around SendNow so StopReporting can take it meanwhile; the first report
    // goes out immediately.
    lock.unlock();
    SendNow();
    lock.lock();
    next += period_;
    const auto now = std::chrono::steady_clock::now();
    // At 250 Hz the period is 4 ms, so reports go out at 0, 4 and 8 ms; if a report overran, the
    // next one follows at once rather than several in a row.
    if (next < now) next = now;  // fell behind: do not burst to catch up
    run_cv_.wait_until(lock, next, [this] { return !running_; });
  }
}

// --- provider ------------------------------------------------------------------------------

vr::EVRInitError PlayedController::Init(vr::IVRDriverContext* context) {
  if (context == nullptr) return vr::VRInitError_Init_InterfaceNotFound;
  vr::EVRInitError error = vr::VRInitError_None;
  // Each lookup overwrites error, so only the returned pointers are checked below.
  host_ = static_cast<vr::IVRServerDriverHost*>(context->GetGenericInterface(vr::IVRServerDriverHost_Version, &error));
  input_ = static_cast<vr::IVRDriverInput*>(context->GetGenericInterface(vr::IVRDriverInput_Version, &error));
  properties_ = static_cast<vr::IVRProperties*>(context->GetGenericInterface(vr::IVRProperties_Version, &error));
  if (host_ == nullptr || input_ == nullptr || properties_ == nullptr) return vr::VRInitError_Init_InterfaceNotFound;
  // Passes itself as the device driver; the host later activates it with the index it assigns.
  host_->TrackedDeviceAdded(profile_.serial.c_str(), vr::TrackedDeviceClass_Controller, this);
  return vr::VRInitError_None;
}

// Only stops reporting; the interface pointers stay, so a later TurnOn can still report while the
// index is valid.
void PlayedController::Cleanup() { StopReporting(); }
const char* const* PlayedController::GetInterfaceVersions() { return vr::k_InterfaceVersions; }
void PlayedController::RunFrame() {}
bool PlayedController::ShouldBlockStandbyMode() { return false; }
void PlayedController::EnterStandby() {}
void PlayedController::LeaveStandby() {}

// --- device --------------------------------------------------------------------------------

vr::EVRInitError PlayedController::Activate(uint32_t object_id) {
  // A SendNow racing this sees either still-invalid handles, which it skips, or the finished set,
  // because creation below holds values_mutex_.
  index_ = object_id;
  activations_.fetch_add(1);
  const vr::PropertyContainerHandle_t container = properties_->TrackedDeviceToPropertyContainer(object_id);
  // A profile without a hint writes no role property; with one, it is a single int32 entry written
  // as a batch.
  if (profile_.role_hint) {
    int32_t role = *profile_.role_hint;
    vr::PropertyWrite_t write{};
    write.prop = vr::Prop_ControllerRoleHint_Int32;
    write.writeType = vr::PropertyWrite_Set;
    write.pvBuffer = &role;
    write.unBufferSize = sizeof role;
    write.unTag = vr::k_unInt32PropertyTag;
    properties_->WritePropertyBatch(container, &write, 1);
  }
  std::lock_guard lock(values_mutex_);
  for (Component& component : components_) {
    if (component.scalar) {
      input_->CreateScalarComponent(container, component.path.c_str(), &component.handle, vr::VRScalarType_Absolute,
                                    IsTwoSided(component.path) ? vr::VRScalarUnits_NormalizedTwoSided
                                                               : vr::VRScalarUnits_NormalizedOneSided);
    } else {
      input_->CreateBooleanComponent(container, component.path.c_str(), &component.handle);
    }
  }
  return vr::VRInitError_None;
}

void PlayedController::Deactivate() {
  StopReporting();
  // With the index invalid, later TurnOn or TurnOff calls report nothing.
  index_ = vr::k_unTrackedDeviceIndexInvalid;
}

void* PlayedController::GetComponent(const char*) { return nullptr; }
void PlayedController::DebugRequest(const char*, char* response, uint32_t response_size) {
  // Answers every request with an empty string when there is room for one.
  if (response != nullptr && response_size > 0) response[0] = '\0';
}

vr::DriverPose_t PlayedController::GetPose() {
  vr::DriverPose_t pose{};
  pose.qWorldFromDriverRotation.w = 1.0;
  pose.qDriverFromHeadRotation.w = 1.0;
  pose.qRotation = QuaternionOf(profile_.pose);
  for (int i = 0; i < 3; ++i) pose.vecPosition[i] = profile_.pose.m[i][3];
  // on_ is read once so result, validity and connection always agree; the position stays the
  // profile's even when off.
  const bool on = on_;
  pose.result = on ? vr::TrackingResult_Running_OK : vr::TrackingResult_Uninitialized;
  pose.poseIsValid = on;
  pose.deviceIsConnected = on;
  return pose;
}

}  // namespace vantrel::vr_host
