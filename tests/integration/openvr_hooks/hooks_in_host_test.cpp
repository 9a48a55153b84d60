// The hooks on the stand-in host's real interface functions: discovery, override delivery and
// resolution as the game sees it, the pose offset, a second owner and teardown under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "test_support/temp_app_data.h"
#include "vantrel/platform/hook_kit.h"
#include "vantrel/vr_host/idle_provider.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"
#include "vantrel_driver/interface_cache.h"
#include "vantrel_driver/openvr_hooks.h"

namespace {

using namespace std::chrono_literals;
using vantrel::openvr_hooks::GetInterfaceCache;
using vantrel::openvr_hooks::InputResolution;
using vantrel::openvr_hooks::OpenVRHooks;
using vantrel::openvr_hooks::OverrideSet;
using vantrel::openvr_hooks::ResolutionSet;
using vantrel::test_support::TempAppData;
using vantrel::vr_host::Hand;
using vantrel::vr_host::InputKind;
using vantrel::vr_host::PlayedController;
using vantrel::vr_host::StockProfile;
using vantrel::vr_host::VrHost;

constexpr const char* kStickX = "/input/joystick/x";
constexpr const char* kTriggerClick = "/input/trigger/click";

// The driver under test in miniature: owns an OpenVRHooks and one tracked device of its own.
class HooksProvider final : public vantrel::vr_host::IdleProvider, public vr::ITrackedDeviceServerDriver {
 public:
  // Owned by the provider; TearDown resets it only after the host has stopped.
  std::unique_ptr<OpenVRHooks> hooks;
  // Set by Activate; it stays invalid until the host activates the tracker added in Init.
  uint32_t index = vr::k_unTrackedDeviceIndexInvalid;
  // Runs inside Init before any hooks object exists, so a test can put a foreign detour on a
  // function first.
  std::function<void(vr::IVRDriverContext*)> before_hooks;

  // As the provider's Init: a new hooks object takes over, the old one goes after it.
  void NewHooks() {
    // The new object installs its hooks while the old one still holds its own.
    auto fresh = std::make_unique<OpenVRHooks>();
    fresh->InitializeHooks(Context());
    // After the swap, fresh holds the old object, which is destroyed at the end of the scope. The
    // old owner therefore goes only after the new one is in place, which the second-owner test
    // relies on.
    std::swap(hooks, fresh);
  }

  // Order matters here: the base Init stores the context, the test's hook runs, the hooks go in,
  // and only then is the tracker added through the interface cache.
  vr::EVRInitError Init(vr::IVRDriverContext* ctx) override {
    IdleProvider::Init(ctx);
    if (before_hooks) before_hooks(ctx);
    NewHooks();
    GetInterfaceCache().ServerDriverHost()->TrackedDeviceAdded("hooks_tracker", vr::TrackedDeviceClass_GenericTracker,
                                                              this);
    return vr::VRInitError_None;
  }
  void EnterStandby() override {}
  vr::EVRInitError Activate(uint32_t id) override {
    index = id;
    return vr::VRInitError_None;
  }
  void Deactivate() override {}
  void* GetComponent(const char*) override { return nullptr; }
  // Answers with an empty string whenever the host gives any room.
  void DebugRequest(const char*, char* response, uint32_t size) override {
    if (size) response[0] = '\0';
  }
  // Returns a zero pose; the tracker's shown pose comes from UpdateDriverPose in the tests.
  vr::DriverPose_t GetPose() override { return {}; }
};

class HooksInHost : public ::testing::Test {
 protected:
  // The log's size at start, so NewLog and Logged look only at lines written during this test.
  void SetUp() override { log_start = TempAppData::ReadAppLog().size(); }
  // Stops the host before removing the hooks, so host threads stop calling the hooked functions
  // first.
  void TearDown() override {
    host.Stop();
    provider.hooks.reset();
  }
  std::string NewLog() const { return TempAppData::ReadAppLog().substr(log_start); }
  bool Logged(const std::string& text) const { return NewLog().find(text) != std::string::npos; }

  // Adds the provider before the controller, so the hooks are in place when the controller
  // registers its inputs. Inputs registered before the hooks could not be overridden.
  PlayedController& LeftController() {
    host.AddProvider(&provider);
    PlayedController& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
    return left;
  }
  // -99 marks a path the host has no value for, outside any stick value the tests use.
  float SeenScalar(const PlayedController& c, const std::string& path) const {
    auto value = host.View().Input(c.Serial(), path);
    return value ? value->scalar : -99.0f;
  }
  bool SeenBoolean(const PlayedController& c, const std::string& path) const {
    auto value = host.View().Input(c.Serial(), path);
    return value && value->boolean;
  }

  TempAppData app_data;
  size_t log_start = 0;
  HooksProvider provider;
  // Declared after the provider, so the host is destroyed before the provider and its hooks.
  VrHost host;
};

TEST_F(HooksInHost, DiscoveryInstallsThePoseAndInputHooks) {
  host.AddProvider(&provider);
  EXPECT_TRUE(provider.hooks->PoseHookInstalled());
  EXPECT_TRUE(provider.hooks->InputHooksInstalled());
  EXPECT_TRUE(Logged("Connected to Driver System"));
  EXPECT_TRUE(Logged("Connected to Input System"));
  EXPECT_FALSE(Logged("Manually"));
  EXPECT_FALSE(Logged("Failed to connect"));
}

int64_t g_foreign_calls = 0;
void* (*g_foreign_original)(vr::IVRDriverContext*, const char*, vr::EVRInitError*) = nullptr;
// Counts its calls and forwards each call unchanged to the function it replaced.
void* ForeignDetour(vr::IVRDriverContext* context, const char* version, vr::EVRInitError* error) {
  ++g_foreign_calls;
  return g_foreign_original(context, version, error);
}

TEST_F(HooksInHost, InstallsManuallyWhenGetGenericInterfaceIsTaken) {
  // Another detour already sits on GetGenericInterface: ours is refused, so no discovery.
  void* target = nullptr;
  provider.before_hooks = [&](vr::IVRDriverContext* context) {
    // Slot 0 of the context's vtable, the function the log names as offset 0.
    target = (*reinterpret_cast<void***>(context))[0];
    vantrel::hook_kit::Initialize();
    void* original = nullptr;
    ASSERT_EQ(vantrel::hook_kit::CreateHook(target, reinterpret_cast<void*>(&ForeignDetour), &original),
              vantrel::hook_kit::Status::kOk);
    g_foreign_original = reinterpret_cast<decltype(g_foreign_original)>(original);
    // The foreign detour is live before NewHooks runs, so our hook on the same target is refused.
    vantrel::hook_kit::EnableHook(target);
  };
  PlayedController& left = LeftController();
  EXPECT_TRUE(Logged("Failed to connect to SteamVR Interface at offset 0 (target already hooked by another detour)"));
  EXPECT_TRUE(Logged("Connected to Driver System Manually"));
  EXPECT_TRUE(Logged("Connected to Input System Manually"));
  // The foreign detour still receives calls: ours stood aside instead of displacing it.
  EXPECT_GT(g_foreign_calls, 0);

  left.SetScalar(kStickX, 0.2f);
  provider.hooks->OverrideByRole(vr::TrackedControllerRole_LeftHand, OverrideSet{{}, {{kStickX, 0.7f}}});
  // The input hooks went in by the manual path, so the override reaches the game although
  // discovery failed.
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.7f) << "the input hooks work without discovery";

  // Teardown runs in reverse of installation: host, then our hooks, then the foreign hook and the
  // hook kit. TearDown repeats the first two later.
  host.Stop();
  provider.hooks.reset();
  vantrel::hook_kit::RemoveHook(target);
  vantrel::hook_kit::Uninitialize();
}

vr::EVRInputError (*g_foreign_update)(vr::IVRDriverInput*, uint64_t, bool, double) = nullptr;
vr::EVRInputError ForeignUpdate(vr::IVRDriverInput* input, uint64_t handle, bool value, double offset) {
  return g_foreign_update(input, handle, value, offset);
}

TEST_F(HooksInHost, ABooleanUpdateHookThatCanNeverGoInKeepsTheWholeInputGroupOut) {
  void* target = nullptr;
  provider.before_hooks = [&](vr::IVRDriverContext* context) {
    auto* input = static_cast<vr::IVRDriverInput*>(context->GetGenericInterface(vr::IVRDriverInput_Version, nullptr));
    // Slot 1 of the driver input vtable, the boolean update named in the log.
    target = (*reinterpret_cast<void***>(input))[1];
    vantrel::hook_kit::Initialize();
    void* original = nullptr;
    ASSERT_EQ(vantrel::hook_kit::CreateHook(target, reinterpret_cast<void*>(&ForeignUpdate), &original),
              vantrel::hook_kit::Status::kOk);
    g_foreign_update = reinterpret_cast<decltype(g_foreign_update)>(original);
    vantrel::hook_kit::EnableHook(target);
  };
  PlayedController& left = LeftController();
  const std::string log = NewLog();
  EXPECT_NE(log.find("Failed to connect to Boolean Update at offset 1 (target already hooked by another detour)"),
            std::string::npos);
  // Searching again just past the first match must find nothing: the refusal is logged once.
  EXPECT_EQ(log.find("Failed to connect to", log.find("Failed to connect to") + 1), std::string::npos) << "one line";

  EXPECT_NE(log.find("Gave up connecting to Input System: its functions cannot be hooked"), std::string::npos) << log;
  // One refused function keeps the whole input group out, although the other hooks of the group
  // could go in.
  EXPECT_FALSE(provider.hooks->InputHooksInstalled());

  // The three hooks that went in pass every call on unchanged: nothing was registered through
  // them, so nothing is overridden.
  left.SetScalar(kStickX, 0.1f);
  left.SetBoolean(kTriggerClick, false);
  left.SendNow();
  provider.hooks->OverrideByRole(vr::TrackedControllerRole_LeftHand,
                                 OverrideSet{{{kTriggerClick, true}}, {{kStickX, 0.6f}}});
  // The real 0.1 passes although 0.6 was asked for, and the trigger stays false.
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.1f);
  EXPECT_FALSE(SeenBoolean(left, kTriggerClick));

  host.Stop();
  provider.hooks.reset();
  vantrel::hook_kit::RemoveHook(target);
  vantrel::hook_kit::Uninitialize();
}

TEST_F(HooksInHost, OverridesReachTheGameAndRealValuesReturnAfterTheirAge) {
  PlayedController& left = LeftController();
  left.SetScalar(kStickX, 0.3f);
  left.SendNow();
  ASSERT_FLOAT_EQ(SeenScalar(left, kStickX), 0.3f);

  // Taken before the override, so the elapsed time checked below counts from no later than its
  // start.
  const auto overridden_at = std::chrono::steady_clock::now();
  provider.hooks->OverrideByRole(vr::TrackedControllerRole_LeftHand,
                                 OverrideSet{{{kTriggerClick, true}}, {{kStickX, 0.9f}}});
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.9f) << "delivered at once";
  EXPECT_TRUE(SeenBoolean(left, kTriggerClick));
  left.SendNow();
  // Only checked when the real update came within 90 ms, which keeps a slow machine from failing a
  // check about timing.
  if (std::chrono::steady_clock::now() - overridden_at < 90ms) {
    EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.9f) << "a real update inside the override's age";
    EXPECT_TRUE(SeenBoolean(left, kTriggerClick));
  }
  // 120 ms after the override, its age is past and a real update shows the real 0.3 again.
  std::this_thread::sleep_until(overridden_at + 120ms);
  left.SendNow();
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.3f) << "the axis override aged out";

  // A suppressed axis: the real value never passes, and without a fresh override it is 0.
  provider.hooks->UpdateResolutionByRole(vr::TrackedControllerRole_LeftHand,
                                         ResolutionSet{{}, {{kStickX, InputResolution::OverrideOnly}}});
  left.SendNow();
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.0f);
  // With both maps cleared, the real stick value and the released trigger come back.
  provider.hooks->ClearAllResolutionMaps();
  provider.hooks->ClearAllOverrides();
  left.SendNow();
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), 0.3f);
  EXPECT_FALSE(SeenBoolean(left, kTriggerClick));

  EXPECT_TRUE(Logged("Found left hand controller"));
  EXPECT_EQ(host.EscapedExceptions(), 0u);
}

TEST_F(HooksInHost, PoseOffsetShiftsOtherDevicesButNeverTheDriversOwn) {
  PlayedController& left = LeftController();
  auto seen = [&](uint32_t index) { return host.View().Pose(index)->pose; };
  left.SendNow();
  // The stock left controller sits at a height of 1.0 before any offset.
  EXPECT_DOUBLE_EQ(seen(left.Index()).vecPosition[1], 1.0) << "no offset handed in yet";

  vr::DriverPose_t offset{};
  offset.vecPosition[1] = 0.25;
  offset.qRotation = {0.5, 0.5, 0.5, 0.5};  // only the position is taken
  provider.hooks->UpdatePoseOffset(offset, 0);
  left.SendNow();
  const vr::DriverPose_t shifted = seen(left.Index());
  // x and z keep their stock values; y is 1.0 + 0.25 = 1.25.
  EXPECT_NEAR(shifted.vecPosition[0], -0.2, 1e-6);
  EXPECT_NEAR(shifted.vecPosition[1], 1.25, 1e-6);
  EXPECT_NEAR(shifted.vecPosition[2], -0.3, 1e-6);
  EXPECT_DOUBLE_EQ(shifted.qRotation.w, left.GetPose().qRotation.w);
  EXPECT_DOUBLE_EQ(shifted.qRotation.x, left.GetPose().qRotation.x);

  vr::DriverPose_t own{};
  own.qRotation.w = 1.0;
  own.vecPosition[1] = 0.5;
  own.poseIsValid = true;
  // The driver's own tracker gets exactly the 0.5 it was given, not 0.5 + 0.25.
  provider.hooks->UpdateDriverPose(provider.index, own);
  EXPECT_DOUBLE_EQ(seen(provider.index).vecPosition[1], 0.5);
  EXPECT_TRUE(seen(provider.index).poseIsValid);
}

TEST_F(HooksInHost, PoseHandlerReadsNoMoreThanAPoseWhateverSizeIsStated) {
  host.AddProvider(&provider);
  PlayedController& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
  auto* driver_host = GetInterfaceCache().ServerDriverHost();
  struct Padded {
    vr::DriverPose_t pose{};
    char guard[64];
  } big{};
  big.pose.vecPosition[0] = 3.0;
  // The stated size is larger than a pose. The host must still see the pose's own values, so the
  // handler reads only one pose's worth.
  driver_host->TrackedDevicePoseUpdated(left.Index(), big.pose, sizeof big);  // states too much
  EXPECT_DOUBLE_EQ(host.View().Pose(left.Index())->pose.vecPosition[0], 3.0);
  auto small = std::make_unique<char[]>(16);
  std::memset(small.get(), 0, 16);
  // Only 16 zero bytes exist behind the reference and 16 is stated. The handler must read just
  // those, and the test expects a pose whose remaining fields are zero.
  driver_host->TrackedDevicePoseUpdated(left.Index(), *reinterpret_cast<const vr::DriverPose_t*>(small.get()), 16);
  EXPECT_DOUBLE_EQ(host.View().Pose(left.Index())->pose.vecPosition[0], 0.0) << "the rest reads as zeros";
}

TEST_F(HooksInHost, ASecondOwnerKeepsEveryHookWorkingAfterTheFirstGoes) {
  host.AddProvider(&provider);
  // Runs while the host is live, and the old object is destroyed after the new one has installed.
  provider.NewHooks();  // a second Init: the new hooks object exists before the old one goes
  EXPECT_TRUE(provider.hooks->PoseHookInstalled());
  EXPECT_TRUE(provider.hooks->InputHooksInstalled());
  EXPECT_FALSE(Logged("Failed to connect"));

  PlayedController& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
  left.SetScalar(kStickX, 0.1f);
  provider.hooks->OverrideByRole(vr::TrackedControllerRole_LeftHand, OverrideSet{{}, {{kStickX, -0.8f}}});
  EXPECT_FLOAT_EQ(SeenScalar(left, kStickX), -0.8f);
  vr::DriverPose_t offset{};
  offset.vecPosition[1] = 0.5;
  provider.hooks->UpdatePoseOffset(offset, 0);
  left.SendNow();
  // The new owner's hooks shift the pose: 1.0 + 0.5 = 1.5.
  EXPECT_NEAR(host.View().Pose(left.Index())->pose.vecPosition[1], 1.5, 1e-6);
}

TEST_F(HooksInHost, TeardownWhileControllersReportLeavesTheHostWorking) {
  PlayedController& left = LeftController();
  // A second controller adds host traffic during teardown.
  host.AddController(StockProfile(Hand::Right, InputKind::Trackpad));
  left.SetScalar(kStickX, 0.4f);
  host.Start();
  provider.hooks->OverrideByRole(vr::TrackedControllerRole_LeftHand, OverrideSet{{}, {{kStickX, 0.95f}}});
  // Another driver keeps asking for interfaces (the discovery hook takes the hooks mutex).
  std::atomic<bool> stop{false};
  // Keeps calling the discovery path, which takes the hooks mutex, while the hooks are being
  // removed.
  std::thread asker([&] {
    while (!stop) {
      vr::EVRInitError error = vr::VRInitError_None;
      provider.Context()->GetGenericInterface(vr::IVRDriverInput_Version, &error);
    }
  });
  std::this_thread::sleep_for(30ms);
  // Removal races with the asker thread and with the host's own reporting.
  provider.hooks.reset();  // other drivers keep calling the hooked functions meanwhile
  stop = true;
  asker.join();
  // Once the hooks are gone, the real 0.4 must come back instead of the 0.95 override.
  EXPECT_TRUE(host.View().WaitForInput(left.Serial(), kStickX,
                                       [](const vantrel::vr_host::InputValue& v) { return v.scalar == 0.4f; }, 2s));
  const uint64_t before = host.View().Input(left.Serial(), kStickX)->updates;
  // More than three further updates show that the host keeps delivering after teardown.
  EXPECT_TRUE(host.View().WaitForInput(left.Serial(), kStickX,
                                       [&](const vantrel::vr_host::InputValue& v) { return v.updates > before + 3; }, 2s));
  EXPECT_EQ(host.EscapedExceptions(), 0u);
}

}  // namespace
