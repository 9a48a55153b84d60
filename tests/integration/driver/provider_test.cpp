// The provider's life cycle beyond one Init: a second Init, Deactivate and Cleanup.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zmq.hpp>

#include "driver_test_rig.h"
#include "test_support/temp_app_data.h"
#include "vantrel_driver/device_provider.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test_support::DriverRig;

// A host that only records the devices added to it; its functions are real entries the
// driver's hooks can patch.
class RecordingHost final : public vr::IVRServerDriverHost {
 public:
  // Records only generic trackers; a device of any other class is refused with false and not
  // recorded.
  bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                          vr::ITrackedDeviceServerDriver* driver) override;
  void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t&, uint32_t) override;
  void VsyncEvent(double) override {}
  void VendorSpecificEvent(uint32_t, int32_t, const vr::VREvent_Data_t&, double) override {}
  bool IsExiting() override { return false; }
  bool PollNextEvent(vr::VREvent_t*, uint32_t) override { return false; }
  void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t*, uint32_t) override {}

  // Kept in registration order with each driver pointer, so a test can tell a rebuilt device from
  // the old one.
  std::vector<std::pair<std::string, vr::ITrackedDeviceServerDriver*>> added;
  int poses = 0;
};

// noipa stops the compiler from inlining this body or making assumptions about it across calls, so
// each call reaches this function as written.
__attribute__((noipa)) bool RecordingHost::TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass device_class,
                                                              vr::ITrackedDeviceServerDriver* driver) {
  if (device_class != vr::TrackedDeviceClass_GenericTracker) return false;
  added.emplace_back(serial, driver);
  return true;
}

__attribute__((noipa)) void RecordingHost::TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t&, uint32_t) {
  ++poses;
}

// Serves the recording host and nothing else.
class RecordingContext final : public vr::IVRDriverContext {
 public:
  void* GetGenericInterface(const char* version, vr::EVRInitError* error) override;
  RecordingHost host;
};

// Only the exact server-driver-host version string is served; a null or any other version gets
// InterfaceNotFound and a null pointer.
__attribute__((noipa)) void* RecordingContext::GetGenericInterface(const char* version, vr::EVRInitError* error) {
  if (version != nullptr && std::string(version) == vr::IVRServerDriverHost_Version) {
    if (error) *error = vr::VRInitError_None;
    return static_cast<vr::IVRServerDriverHost*>(&host);
  }
  if (error) *error = vr::VRInitError_Init_InterfaceNotFound;
  return nullptr;
}

TEST(DriverProvider, ASecondInitReplacesTheDeviceAndAddsTheNewOne) {
  vantrel::test_support::TempAppData app_data;
  std::filesystem::create_directories(vantrel::test_support::TempAppData::VantrelFolder());
  vantrel::virtual_controller::VirtualControllerOptions options;
  options.config.file_path = vantrel::test_support::TempAppData::VantrelFolder() / "driver_config.json";
  vantrel::device_provider::VantrelDeviceProvider provider(options);
  RecordingContext context;

  ASSERT_EQ(provider.Init(&context), vr::VRInitError_None);
  auto* first = provider.Controller();
  ASSERT_EQ(provider.Init(&context), vr::VRInitError_None);
  auto* second = provider.Controller();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "the new device was built while the old one still existed";
  using Added = std::vector<std::pair<std::string, vr::ITrackedDeviceServerDriver*>>;
  // Both Inits register under the same serial, first the old device and then the new one.
  EXPECT_EQ(context.host.added, (Added{{"Vantrel_Controller", first}, {"Vantrel_Controller", second}}));

  provider.Cleanup();
  EXPECT_EQ(provider.Controller(), nullptr);
  // The pose count is taken before RunFrame, so equality shows that a frame after Cleanup reaches
  // no host.
  const int poses = context.host.poses;
  provider.RunFrame();
  EXPECT_EQ(context.host.poses, poses);
  EXPECT_EQ(context.host.added.size(), 2u);
}

// Counts the driver's configuration messages from now on.
class ConfigCounter {
 public:
  ConfigCounter() : socket_(context_, zmq::socket_type::sub) {
    // An empty prefix subscribes to every message; a receive timeout of 0 keeps reads from
    // waiting.
    socket_.set(zmq::sockopt::subscribe, "");
    socket_.set(zmq::sockopt::rcvtimeo, 0);
    socket_.connect(vantrel::zmq_interface::MakeEndpoint(vantrel::ZMQ_HOST, vantrel::ZMQ_DRIVER_CONFIG_PORT));
  }
  // Counts only what is already queued and returns 0 when nothing is.
  int Drain() {
    int n = 0;
    zmq::message_t message;
    while (socket_.recv(message, zmq::recv_flags::dontwait)) ++n;
    return n;
  }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
};

TEST(DriverProvider, AfterDeactivateTheDeviceHasNoIndexAndPublishesNothing) {
  DriverRig rig;
  rig.StartProgramConfig();
  ConfigCounter config;
  // Waiting for the first message also shows the subscription is live before Deactivate; without
  // it, later silence could mean the subscriber never joined.
  ASSERT_TRUE(rig.RunFramesUntil([&] { return config.Drain() > 0; })) << "the driver publishes while active";
  const uint32_t index = *rig.Host().DeviceIndex("Vantrel_Controller");
  EXPECT_EQ(rig.Controller().ObjectId(), index);

  rig.Controller().Deactivate();
  EXPECT_EQ(rig.Controller().ObjectId(), vr::k_unTrackedDeviceIndexInvalid);
  // Discards what was queued before Deactivate, so the later count covers only frames run
  // afterwards.
  config.Drain();
  const auto pose = rig.Host().View().Pose(index);
  // A missing pose counts as 0 updates, before and after alike.
  const uint64_t pose_updates = pose ? pose->updates : 0;
  // These frames skip the controllers' SendNow; ten frames with 3 ms pauses give the driver about
  // 30 ms in which to publish.
  for (int i = 0; i < 10; ++i) {
    rig.Host().RunFrameOnce();
    std::this_thread::sleep_for(3ms);
  }
  EXPECT_EQ(config.Drain(), 0);
  const auto after = rig.Host().View().Pose(index);
  EXPECT_EQ(after ? after->updates : 0, pose_updates) << "no device pose either";
  EXPECT_FALSE(rig.Controller().GetPose().deviceIsConnected);
}

TEST(DriverProvider, CleanupLeavesNoDeviceAndFreesThePorts) {
  DriverRig rig;
  rig.StartProgramConfig();
  rig.Host().Stop();  // the host's order: Deactivate, then Cleanup
  EXPECT_EQ(rig.Provider().Controller(), nullptr);
  rig.Provider().RunFrame();
  // After the host's Cleanup, both driver ports must be bindable again.
  vantrel::test_support::ExpectDriverPortsFree();
}

}  // namespace
