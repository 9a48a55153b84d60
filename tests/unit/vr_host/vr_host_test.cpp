/*
 * Tests VrHost, an in-process host that serves the vr driver interfaces to providers and to its
 * own controllers and records what they report. ProbeProvider acts as a small driver: its Init
 * looks up the host and property interfaces by version string and adds one tracked device, and it
 * logs the host's calls so their order can be checked. The tests cover the add, activate,
 * deactivate and cleanup order, interface lookup, input component and property batch errors, pose
 * copies, the headset as device 0, the virtual table slots a driver calls through, the frame and
 * report threads between Start and Stop, controllers turned off and on, and driver loading errors.
 * What the host received is read back through View().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/vr_host/idle_provider.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace {

using namespace std::chrono_literals;
using vantrel::vr_host::Hand;
using vantrel::vr_host::HostOptions;
using vantrel::vr_host::InputKind;
using vantrel::vr_host::StockProfile;
using vantrel::vr_host::VrHost;

// A driver under test in miniature: keeps the interfaces it was given and logs the host's calls.
class ProbeProvider final : public vantrel::vr_host::IdleProvider, public vr::ITrackedDeviceServerDriver {
 public:
  // Kept from Init so the tests can call the host's interfaces the way the driver would.
  vr::IVRDriverContext* context = nullptr;
  vr::IVRServerDriverHost* host = nullptr;
  vr::IVRProperties* properties = nullptr;
  // Order log of the host's calls into this driver.
  std::vector<std::string> calls;
  // Atomic because RunFrame is called from the host's frame thread once Start has run.
  std::atomic<int> frames{0};
  // Set by Activate; it stays invalid until the host activates the device.
  uint32_t index = vr::k_unTrackedDeviceIndexInvalid;

  vr::EVRInitError Init(vr::IVRDriverContext* ctx) override {
    calls.push_back("Init");
    context = ctx;
    // A null error pointer is passed, so a failed lookup shows only as a null interface.
    host = static_cast<vr::IVRServerDriverHost*>(ctx->GetGenericInterface(vr::IVRServerDriverHost_Version, nullptr));
    properties = static_cast<vr::IVRProperties*>(ctx->GetGenericInterface(vr::IVRProperties_Version, nullptr));
    // "Activate" is logged after "Added" in the first test, so the host activates the device only
    // after TrackedDeviceAdded has returned.
    host->TrackedDeviceAdded("probe", vr::TrackedDeviceClass_GenericTracker, this);
    calls.push_back("Added");
    return vr::VRInitError_None;
  }
  void Cleanup() override { calls.push_back("Cleanup"); }
  void RunFrame() override { frames.fetch_add(1); }
  void EnterStandby() override {}
  vr::EVRInitError Activate(uint32_t id) override {
    calls.push_back("Activate");
    index = id;
    return vr::VRInitError_None;
  }
  void Deactivate() override { calls.push_back("Deactivate"); }
  void* GetComponent(const char*) override { return nullptr; }
  void DebugRequest(const char*, char*, uint32_t) override {}
  vr::DriverPose_t GetPose() override { return {}; }
};

TEST(VrHost, ServesProviderThroughItsLifecycleInOrder) {
  ProbeProvider probe;
  {
    VrHost host;
    host.AddProvider(&probe);
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"Init", "Added", "Activate"}));
    // The index looked up by serial is the one the host passed to Activate.
    EXPECT_EQ(host.DeviceIndex("probe"), probe.index);
    EXPECT_NE(probe.index, 0u) << "device 0 is the headset";
    host.RunFrameOnce();
    EXPECT_EQ(probe.frames, 1);
  }
  // Leaving the scope destroys the host, which deactivates the device before cleaning up the
  // driver.
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"Init", "Added", "Activate", "Deactivate", "Cleanup"}));
}

TEST(VrHost, ContextRefusesUnknownVersionsWithInterfaceNotFound) {
  ProbeProvider probe;
  VrHost host;
  host.AddProvider(&probe);
  vr::EVRInitError error = vr::VRInitError_None;
  EXPECT_EQ(probe.context->GetGenericInterface("IVRDriverInput_003", &error), nullptr);
  EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);
  // A null version with a null error pointer is answered with null.
  EXPECT_EQ(probe.context->GetGenericInterface(nullptr, nullptr), nullptr);
  EXPECT_NE(probe.context->GetGenericInterface("IVRDriverLog_001", &error), nullptr);
  EXPECT_EQ(error, vr::VRInitError_None);
}

TEST(VrHost, ControllersReportWhatTheGameSeesWithPerDriverHandles) {
  VrHost host;
  auto& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
  auto& right = host.AddController(StockProfile(Hand::Right, InputKind::Trackpad));
  // Each driver counts its own handles, so equal numbers name different components.
  EXPECT_EQ(left.Handles().at("/input/joystick/x"), right.Handles().at("/input/trackpad/x"));
  // Each controller has its own driver input interface.
  EXPECT_NE(left.DriverInput(), right.DriverInput());

  left.SetScalar("/input/joystick/y", 0.75f);
  left.SetBoolean("/input/x/click", true);
  left.SendNow();
  right.SendNow();
  // Input's result can be empty, so it is checked before use.
  auto y = host.View().Input(left.Serial(), "/input/joystick/y");
  ASSERT_TRUE(y);
  EXPECT_TRUE(y->is_scalar);
  EXPECT_FLOAT_EQ(y->scalar, 0.75f);
  EXPECT_TRUE(host.View().Input(left.Serial(), "/input/x/click")->boolean);
  // A repeated value keeps the time of its change; a new value moves it.
  left.SendNow();
  const auto again = host.View().Input(left.Serial(), "/input/joystick/y");
  // Sending the same value again counts an update but keeps the time of the last change.
  EXPECT_EQ(again->updates, y->updates + 1);
  EXPECT_EQ(again->changed, y->changed);
  left.SetScalar("/input/joystick/y", 0.5f);
  left.SendNow();
  EXPECT_GT(host.View().Input(left.Serial(), "/input/joystick/y")->changed, y->changed);
  // The right controller's trackpad was never set, so it reports 0.
  EXPECT_FLOAT_EQ(host.View().Input(right.Serial(), "/input/trackpad/x")->scalar, 0.0f);
  // Pose takes the device index, while Input takes the serial.
  auto pose = host.View().Pose(right.Index());
  ASSERT_TRUE(pose);
  // The right-hand stock profile starts at 0.2 along x with an identity rotation.
  EXPECT_FLOAT_EQ(static_cast<float>(pose->pose.vecPosition[0]), 0.2f);
  EXPECT_NEAR(pose->pose.qRotation.w, 1.0, 1e-9);
}

TEST(VrHost, DriverInputRejectsBadHandlesTypesAndContainers) {
  VrHost host;
  auto& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
  vr::IVRDriverInput* input = left.DriverInput();
  const auto x = left.Handles().at("/input/joystick/x");
  const auto click = left.Handles().at("/input/joystick/click");
  // A handle no component was made for gives InvalidHandle, and an update of the other type than
  // the component's gives WrongType.
  EXPECT_EQ(input->UpdateScalarComponent(9999, 0.5f, 0.0), vr::VRInputError_InvalidHandle);
  EXPECT_EQ(input->UpdateBooleanComponent(x, true, 0.0), vr::VRInputError_WrongType);
  EXPECT_EQ(input->UpdateScalarComponent(click, 1.0f, 0.0), vr::VRInputError_WrongType);
  vr::VRInputComponentHandle_t handle = 0;
  // An unknown container, a null path or a null output handle is each refused with InvalidParam.
  EXPECT_EQ(input->CreateBooleanComponent(0xdead, "/input/a/click", &handle), vr::VRInputError_InvalidParam);
  EXPECT_EQ(input->CreateBooleanComponent(0x1001, nullptr, &handle), vr::VRInputError_InvalidParam);
  EXPECT_EQ(input->CreateBooleanComponent(0x1001, "/input/a/click", nullptr), vr::VRInputError_InvalidParam);
}

TEST(VrHost, PropertiesCarryRoleHintAndReportReadErrors) {
  ProbeProvider probe;
  VrHost host;
  host.AddProvider(&probe);
  auto& right = host.AddController(StockProfile(Hand::Right, InputKind::Joystick));
  const auto container = probe.properties->TrackedDeviceToPropertyContainer(right.Index());
  ASSERT_NE(container, vr::k_ulInvalidPropertyContainer);
  // A device index with no device behind it gives the invalid container.
  EXPECT_EQ(probe.properties->TrackedDeviceToPropertyContainer(77), vr::k_ulInvalidPropertyContainer);

  int32_t role = -1;
  vr::PropertyRead_t read{};
  read.prop = vr::Prop_ControllerRoleHint_Int32;
  read.pvBuffer = &role;
  read.unBufferSize = sizeof role;
  EXPECT_EQ(probe.properties->ReadPropertyBatch(container, &read, 1), vr::TrackedProp_Success);
  EXPECT_EQ(read.eError, vr::TrackedProp_Success);
  // A successful read also fills in the tag of the value's type.
  EXPECT_EQ(read.unTag, vr::k_unInt32PropertyTag);
  EXPECT_EQ(role, vr::TrackedControllerRole_RightHand);

  read.unBufferSize = 2;
  probe.properties->ReadPropertyBatch(container, &read, 1);
  EXPECT_EQ(read.eError, vr::TrackedProp_BufferTooSmall);
  // The required size reported is 4, the size of the int32 role.
  EXPECT_EQ(read.unRequiredBufferSize, 4u);

  read.prop = vr::Prop_ModelNumber_String;
  read.unBufferSize = sizeof role;
  probe.properties->ReadPropertyBatch(container, &read, 1);
  // No model number has been written yet, so the property is unknown.
  EXPECT_EQ(read.eError, vr::TrackedProp_UnknownProperty);
  // An unknown container is reported in the call's own result.
  EXPECT_EQ(probe.properties->ReadPropertyBatch(0xdead, &read, 1), vr::TrackedProp_InvalidContainer);

  const char text[] = "model";
  vr::PropertyWrite_t write{};
  write.prop = vr::Prop_ModelNumber_String;
  write.writeType = vr::PropertyWrite_Set;
  write.pvBuffer = const_cast<char*>(text);
  // sizeof text counts the closing zero, so the string read back into the 16-byte buffer ends
  // properly.
  write.unBufferSize = sizeof text;
  write.unTag = vr::k_unStringPropertyTag;
  probe.properties->WritePropertyBatch(container, &write, 1);
  char back[16] = {};
  read.pvBuffer = back;
  read.unBufferSize = sizeof back;
  probe.properties->ReadPropertyBatch(container, &read, 1);
  EXPECT_EQ(read.eError, vr::TrackedProp_Success);
  EXPECT_STREQ(back, "model");
}

TEST(VrHost, PoseUpdatesCopyAtMostTheGivenSizeAndIgnoreUnknownDevices) {
  ProbeProvider probe;
  VrHost host;
  host.AddProvider(&probe);
  vr::DriverPose_t pose{};
  // Every byte is set to the same nonzero value, so any byte copied past the first 8 would show.
  std::memset(&pose, 0x41, sizeof pose);
  probe.host->TrackedDevicePoseUpdated(probe.index, pose, 8);
  auto seen = host.View().Pose(probe.index);
  ASSERT_TRUE(seen);
  EXPECT_EQ(std::memcmp(&seen->pose, &pose, 8), 0);
  EXPECT_FALSE(seen->pose.poseIsValid) << "bytes past the given size stay zero";
  probe.host->TrackedDevicePoseUpdated(500, pose, sizeof pose);
  probe.host->TrackedDevicePoseUpdated(0, pose, sizeof pose);
  // Updates for an index with no device and for the headset's index 0 are both dropped.
  EXPECT_FALSE(host.View().Pose(500));
  EXPECT_FALSE(host.View().Pose(0)) << "the headset belongs to the host";
}

TEST(VrHost, ServesTheScriptedHeadsetAsDeviceZero) {
  ProbeProvider probe;
  VrHost host;
  host.AddProvider(&probe);
  vr::TrackedDevicePose_t poses[2];
  // The script maps a time to a headset sample; only one matrix entry is set here.
  host.SetHeadsetScript([](std::chrono::nanoseconds) {
    vantrel::vr_host::HeadsetSample sample;
    sample.pose.m[1][3] = 1.25f;
    return sample;
  });
  // Device 0 comes from the script, and device 1, the probe, from what it has reported.
  probe.host->GetRawTrackedDevicePoses(0.0f, poses, 2);
  EXPECT_TRUE(poses[0].bPoseIsValid);
  EXPECT_TRUE(poses[0].bDeviceIsConnected);
  EXPECT_FLOAT_EQ(poses[0].mDeviceToAbsoluteTracking.m[1][3], 1.25f);
  EXPECT_FALSE(poses[1].bPoseIsValid) << "the probe never reported a pose";

  // The fixed pose set afterwards, marked invalid, is what device 0 then reports.
  host.SetHeadsetPose(poses[0].mDeviceToAbsoluteTracking, false);
  probe.host->GetRawTrackedDevicePoses(0.0f, poses, 1);
  EXPECT_FALSE(poses[0].bPoseIsValid);
}

// Calls entry `slot` of an object's virtual table as a plain function taking the object first,
// the way a driver built against the host's own interface layout reaches it.
template <typename Fn, typename Obj, typename... Args>
auto CallSlot(Obj* obj, int slot, Args... args) {
  // Under the Itanium C++ ABI that GCC and Clang use on Linux, the first word of a polymorphic
  // object holds its virtual table pointer, and a member function takes the object as its first
  // argument.
  auto** vtable = *reinterpret_cast<void***>(obj);
  return reinterpret_cast<Fn>(vtable[slot])(obj, args...);
}

// Slot 6 of the host interface answers raw headset poses, slots 4 and 5 its exit and event
// queries, and slots 2 and 3 of the properties interface give an error's name and a device's
// container.
TEST(VrHost, ServesHeadsetPosesAtSlotSixAndContainersAtSlotThree) {
  ProbeProvider probe;
  VrHost host;
  host.AddProvider(&probe);
  // The last column puts the head at 0.5, 1.6 and -0.25.
  vr::HmdMatrix34_t head{{{1, 0, 0, 0.5f}, {0, 1, 0, 1.6f}, {0, 0, 1, -0.25f}}};
  host.SetHeadsetPose(head);

  using GetPoses = void (*)(vr::IVRServerDriverHost*, float, vr::TrackedDevicePose_t*, uint32_t);
  vr::TrackedDevicePose_t pose{};
  CallSlot<GetPoses>(probe.host, 6, 0.0f, &pose, 1u);
  EXPECT_TRUE(pose.bPoseIsValid && pose.bDeviceIsConnected);
  EXPECT_FLOAT_EQ(pose.mDeviceToAbsoluteTracking.m[1][3], 1.6f);
  // The slots before it take the host's other calls and answer neutrally.
  using IsExiting = bool (*)(vr::IVRServerDriverHost*);
  using PollNextEvent = bool (*)(vr::IVRServerDriverHost*, vr::VREvent_t*, uint32_t);
  EXPECT_FALSE(CallSlot<IsExiting>(probe.host, 4));
  EXPECT_FALSE(CallSlot<PollNextEvent>(probe.host, 5, static_cast<vr::VREvent_t*>(nullptr), 0u));

  using ToContainer = vr::PropertyContainerHandle_t (*)(vr::IVRProperties*, vr::TrackedDeviceIndex_t);
  const vr::PropertyContainerHandle_t container = CallSlot<ToContainer>(probe.properties, 3, probe.index);
  // Calling through the slot gives the same container as the named call.
  EXPECT_EQ(container, probe.properties->TrackedDeviceToPropertyContainer(probe.index));
  EXPECT_NE(container, vr::k_ulInvalidPropertyContainer);
  using ErrorName = const char* (*)(vr::IVRProperties*, vr::ETrackedPropertyError);
  EXPECT_STREQ(CallSlot<ErrorName>(probe.properties, 2, vr::TrackedProp_BufferTooSmall), "TrackedProp_BufferTooSmall");
}

// At 1000 Hz both threads run many times within the test's waits.
TEST(VrHost, ThreadsRunFramesAndReportsUntilStopped) {
  ProbeProvider probe;
  HostOptions options;
  options.frame_hz = 1000.0;
  options.controller_hz = 1000.0;
  VrHost host(options);
  host.AddProvider(&probe);
  auto& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
  host.Start();
  left.SetScalar("/input/trigger/value", 0.5f);
  // WaitForInput checks the predicate as reports arrive until it holds or 5 s pass; needing more
  // than 3 updates shows the report thread sends again and again.
  EXPECT_TRUE(host.View().WaitForInput(left.Serial(), "/input/trigger/value",
                                       [](const auto& v) { return v.scalar == 0.5f && v.updates > 3; }, 5s));
  EXPECT_TRUE(host.View().WaitForPose(left.Index(), [](const auto& p) { return p.updates > 3; }, 5s));
  // The loop below waits up to 5 s for at least three frames.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (probe.frames < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  host.Stop();
  const int frames = probe.frames;
  EXPECT_GT(frames, 0);
  const auto updates = host.View().Input(left.Serial(), "/input/trigger/value")->updates;
  // At 1000 Hz, 20 ms would add frames and updates if either thread still ran.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(probe.frames, frames);
  EXPECT_EQ(host.View().Input(left.Serial(), "/input/trigger/value")->updates, updates);
  // Stop also cleans up the driver.
  EXPECT_EQ(probe.calls.back(), "Cleanup");
  EXPECT_EQ(host.EscapedExceptions(), 0u);
}

// As in a real server, which never removes a device: a controller turned off and on is the same
// device object with the components it made when activated; one switched on for the first time
// after the start is added then and activated once; only the host's end deactivates them.
TEST(VrHost, AControllerTurnedOffAndOnStaysTheSameDevice) {
  ProbeProvider probe;
  VrHost host;
  host.AddProvider(&probe);
  auto& left = host.AddController(StockProfile(Hand::Left, InputKind::Joystick));
  host.Start();
  // Reads the first four devices' poses, which covers the headset, the probe and both controllers.
  const auto connected = [&](uint32_t index) {
    vr::TrackedDevicePose_t poses[4]{};
    probe.host->GetRawTrackedDevicePoses(0.0f, poses, 4);
    return poses[index].bDeviceIsConnected;
  };
  const uint32_t index = left.Index();
  const auto handles = left.Handles();
  left.TurnOff();
  EXPECT_FALSE(connected(index));
  // Pose still has an entry for the device, now marked invalid.
  EXPECT_FALSE(host.View().Pose(index)->pose.poseIsValid);
  // Off, it reports no input.
  const auto stick = [&] { return host.View().Input(left.Serial(), "/input/joystick/y"); };
  std::this_thread::sleep_for(50ms);
  // stick() may be empty if no report has come yet; the counts taken 50 ms apart must match.
  const uint64_t updates = stick() ? stick()->updates : 0;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stick() ? stick()->updates : 0, updates);

  left.TurnOn();
  EXPECT_TRUE(connected(index));
  left.SetScalar("/input/joystick/y", 0.5f);
  EXPECT_TRUE(host.View().WaitForInput(left.Serial(), "/input/joystick/y",
                                       [](const auto& v) { return v.scalar == 0.5f; }, 5s));
  // Turning the controller on keeps the index, serial and handles from its first activation.
  EXPECT_EQ(left.Index(), index);
  EXPECT_EQ(host.DeviceIndex(left.Serial()), index);
  EXPECT_EQ(left.Handles(), handles) << "no new components";
  EXPECT_EQ(left.Activations(), 1);

  // Switched on for the first time while the host runs: added and activated once, reporting.
  auto& right = host.AddController(StockProfile(Hand::Right, InputKind::Joystick));
  // Added while the host runs, it is activated at once, and only once.
  EXPECT_EQ(right.Activations(), 1);
  EXPECT_TRUE(host.View().WaitForPose(right.Index(), [](const auto& p) { return p.updates > 3; }, 5s));
  EXPECT_TRUE(connected(right.Index()));
  // Adding controllers leaves the probe's calls unchanged.
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"Init", "Added", "Activate"}));
  host.Stop();
  EXPECT_EQ(left.Index(), vr::k_unTrackedDeviceIndexInvalid) << "deactivated at the host's end";
  EXPECT_EQ(left.Activations(), 1);
  EXPECT_EQ(host.EscapedExceptions(), 0u);
}

TEST(VrHost, LoadDriverSaysWhatFailed) {
  VrHost host;
  // A missing file throws.
  EXPECT_THROW(host.LoadDriver("/nonexistent/driver_none.so"), std::runtime_error);
  try {
    // libz.so.1 loads but has no HmdDriverFactory, so the error must name that symbol.
    host.LoadDriver("libz.so.1");
    FAIL() << "a library without HmdDriverFactory loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("HmdDriverFactory"), std::string::npos);
  }
}

}  // namespace
