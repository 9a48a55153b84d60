// Cost of a real controller's input updates inside the stand-in host, without and with the
// driver's hooks in place (an override and resolutions in force, as while walking).
// Prints p50 and p99 per controller report (every component once) and per single update call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/vr_host/idle_provider.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"
#include "vantrel_driver/openvr_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::openvr_hooks::InputResolution;
using vantrel::openvr_hooks::OpenVRHooks;
using vantrel::openvr_hooks::OverrideSet;
using vantrel::openvr_hooks::ResolutionSet;
using vantrel::vr_host::Hand;
using vantrel::vr_host::InputKind;
using vantrel::vr_host::PlayedController;
using vantrel::vr_host::StockProfile;
using vantrel::vr_host::VrHost;

// Reports sent before timing starts; their durations are not recorded.
constexpr int kWarmup = 500;
constexpr int kSamples = 20000;
// Each sample times this many back-to-back update calls and divides by the count; for example,
// 6400 ns over 32 calls records 200 ns per call.
constexpr int kCallsPerSample = 32;

// An idle provider whose Init also installs the driver's hooks into the host's driver context; the
// hooks member is public so main can set overrides and resolutions on it.
class HooksOnlyProvider final : public vantrel::vr_host::IdleProvider {
 public:
  OpenVRHooks hooks;
  vr::EVRInitError Init(vr::IVRDriverContext* context) override {
    IdleProvider::Init(context);
    hooks.InitializeHooks(context);
    return vr::VRInitError_None;
  }
};

// The report figures are nanoseconds per whole SendNow; the call figures are nanoseconds per
// single UpdateScalarComponent. The components field holds the controller's handle count.
struct Figures {
  double report_p50, report_p99, call_p50, call_p99;
  size_t components;
};

// Sorts a copy and takes the nearest lower rank; with 20000 samples, p = 0.99 picks index
// floor(0.99 * 19999) = 19799.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Each sample times one full report first, then a run of direct updates to joystick x through the
// controller's driver input interface.
Figures Measure(PlayedController& controller) {
  std::vector<double> reports;
  std::vector<double> calls;
  vr::IVRDriverInput* input = controller.DriverInput();
  const vr::VRInputComponentHandle_t handle = controller.Handles().at("/input/joystick/x");
  for (int i = 0; i < kWarmup; ++i) controller.SendNow();
  for (int i = 0; i < kSamples; ++i) {
    const auto t0 = Clock::now();
    controller.SendNow();
    const auto t1 = Clock::now();
    // Sends the same 0.3 that was set on the controller, so only the call path differs between the
    // two runs.
    for (int k = 0; k < kCallsPerSample; ++k) input->UpdateScalarComponent(handle, 0.3f, 0.0);
    const auto t2 = Clock::now();
    reports.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    calls.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kCallsPerSample);
  }
  return {Percentile(reports, 0.5), Percentile(reports, 0.99), Percentile(calls, 0.5), Percentile(calls, 0.99),
          controller.Handles().size()};
}

// Prints both figures, their ratio and their difference; for example, 200 ns plain and 260 ns
// hooked gives 1.30x and +60.0 ns.
void Print(const char* what, double plain, double hooked) {
  std::printf("%-34s %10.1f ns %10.1f ns %8.2fx %+9.1f ns\n", what, plain, hooked, hooked / plain, hooked - plain);
}

}  // namespace

int main() {
  // Keep the driver's log out of the user's folder.
  const std::filesystem::path data = std::filesystem::temp_directory_path() / ("vantrel_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  // Each host lives in its own scope, so the unhooked host is gone before the hooked one is built.
  Figures plain{};
  {
    VrHost host;
    PlayedController& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
    left.SetScalar("/input/joystick/x", 0.3f);
    plain = Measure(left);
  }
  Figures hooked{};
  {
    VrHost host;
    HooksOnlyProvider provider;
    host.AddProvider(&provider);
    PlayedController& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
    left.SetScalar("/input/joystick/x", 0.3f);
    // The override covers /input/joystick/x, the same component Measure updates, so the hooked
    // calls run with an override in force on it.
    provider.hooks.UpdateResolutionByRole(vr::TrackedControllerRole_LeftHand,
                                          ResolutionSet{{}, {{"/input/joystick/y", InputResolution::OverrideOnly}}});
    provider.hooks.OverrideByRole(vr::TrackedControllerRole_LeftHand,
                                  OverrideSet{{{"/input/joystick/click", false}}, {{"/input/joystick/x", 0.9f}}});
    hooked = Measure(left);
    host.Stop();
  }
  // The component count comes from the hooked run's controller.
  std::printf("one real controller, %d samples; a report is %zu component updates and the pose\n", kSamples,
              hooked.components);
  std::printf("%-34s %13s %13s %9s %12s\n", "", "unhooked", "hooked", "ratio", "added");
  Print("controller report, p50", plain.report_p50, hooked.report_p50);
  Print("controller report, p99", plain.report_p99, hooked.report_p99);
  Print("UpdateScalarComponent, p50", plain.call_p50, hooked.call_p50);
  Print("UpdateScalarComponent, p99", plain.call_p99, hooked.call_p99);
  std::filesystem::remove_all(data);
  return 0;
}
