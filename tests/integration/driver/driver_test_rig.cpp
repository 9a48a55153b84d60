/*
 * Builds a driver in-process from its device provider, served by a VrHost with one left and one
 * right joystick controller, together with the program's two ZMQ sockets and, on request, its
 * configuration client. The driver reads its frame clock, steady clock and configuration-sync
 * clock through lambdas over this rig's atomics, so a test can move any of them at any moment.
 * RunFramesUntil is the one loop that advances the host, and it also pushes both controllers.
 * Replies arrive on the subscriber's callback and are kept under a mutex until Replies copies them
 * out.
 */
#include "driver_test_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/port_holders.h"

namespace vantrel::test_support {
namespace {

// Nanoseconds since the epoch divided by 100, giving 100-ns ticks, the unit of frame stamps.
int64_t SystemTicks() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() /
         100;
}

}  // namespace

DriverRig::DriverRig(const std::function<void(virtual_controller::VirtualControllerOptions&)>& adjust)
    : frame_ticks(SystemTicks() / 10000 * 10000) {  // whole ms, as frame lines carry
  std::filesystem::create_directories(TempAppData::VantrelFolder());
  virtual_controller::VirtualControllerOptions options;
  // The atomic is read on every call, so a test that stores into frame_ticks changes what the
  // driver sees on its next read.
  options.frame_clock = [this] { return frame_ticks.load(); };
  options.steady_clock = [this] {
    const int64_t set = steady_ns.load();
    // The default of -1 means the real steady clock; a non-negative value holds the clock at
    // exactly that value until it is changed.
    if (set >= 0) return set;
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
  };
  options.config.file_path = TempAppData::VantrelFolder() / "driver_config.json";
  // A test that raises config_offset_ms moves the sync's clock forward without waiting in real
  // time.
  options.config.now = [this] {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(config_offset_ms.load());
  };
  // Runs after the rig's defaults, so it can replace any of them, clocks included.
  if (adjust) adjust(options);
  provider_ = std::make_unique<device_provider::VantrelDeviceProvider>(options);
  vr_host::HostOptions host_options;
  host_ = std::make_unique<vr_host::VrHost>(host_options);
  host_->AddProvider(provider_.get());
  left_ = &host_->AddController(vr_host::StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick));
  right_ = &host_->AddController(vr_host::StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));

  program_out_ = std::make_unique<zmq_interface::ZMQPublisher>(
      zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT));
  program_out_->Bind();
  program_in_ = std::make_unique<zmq_interface::ZMQSubscriber>(
      zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT), 20);
  // The callback may run off the test thread; the mutex guards replies_ against Replies.
  program_in_->Connect([this](const std::string& text) {
    std::lock_guard lock(replies_mutex_);
    replies_.push_back(text);
  });
}

DriverRig::~DriverRig() {
  // The configuration client and the sockets are closed before the host is stopped; host_ is
  // declared after provider_, so it is destroyed first and never outlives the provider it points
  // to.
  StopProgramConfig();
  program_in_->Disconnect();
  program_out_->Unbind();
  host_->Stop();
}

void DriverRig::StartProgramConfig(const config::ConfigData& settings) {
  // Calling Start again replaces the running client rather than adding a second one.
  StopProgramConfig();
  config::ConfigManagerOptions options;
  options.file_path = TempAppData::VantrelFolder() / "program_config.json";
  options.receive_timeout_ms = 20;
  program_config_ = std::make_unique<config::ClientConfigManager>(options);
  program_config_->SetConfig(settings, false);
  program_config_->Connect();
  // The driver's peer timeout clears only once it has received the program's messages.
  EXPECT_TRUE(RunFramesUntil([this] { return !Controller().ConfigManager().CheckPeerTimeout(); }))
      << "the driver never heard the program's settings";
}

void DriverRig::StopProgramConfig() {
  if (!program_config_) return;
  program_config_->Disconnect();
  program_config_.reset();
}

void DriverRig::SendLine(const std::string& line) { program_out_->Publish(line); }

void DriverRig::SendJoystick(float x, float y, bool sprint, bool touch, bool reset) {
  data_frame::DataFrame frame;
  frame.stamp = frame_ticks.load();
  frame.device = PRODUCT_FOLDER;
  frame.valid = true;
  frame.reset = reset;
  auto joy = std::make_shared<data_frame::JoystickFrame>();
  joy->x = x;
  joy->y = y;
  joy->sprint = sprint;
  joy->touch = touch;
  frame.entries["joystick"] = joy;
  SendLine(frame.ToString());
}

// pred is checked after each frame and controller send, so at least one frame always runs; the 2
// ms sleep keeps the loop from spinning.
bool DriverRig::RunFramesUntil(const std::function<bool()>& pred) {
  // Generous for slow builds and busy machines: it returns as soon as the condition holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    host_->RunFrameOnce();
    left_->SendNow();
    right_->SendNow();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

std::vector<std::string> DriverRig::Replies() {
  std::lock_guard lock(replies_mutex_);
  // Returns a copy, so callers read it without holding the lock.
  return replies_;
}

float SeenScalar(vr_host::VrHost& host, const std::string& serial, const std::string& path) {
  auto seen = host.View().Input(serial, path);
  // NaN compares unequal to everything, so an expected-value check against an unseen input fails.
  return seen ? seen->scalar : std::nanf("");
}

void ExpectDriverPortsFree() {
  for (const char* port : {ZMQ_DRIVER_TO_APP_PORT, ZMQ_DRIVER_CONFIG_PORT}) {
    zmq_interface::ZMQPublisher publisher(zmq_interface::MakeEndpoint(ZMQ_HOST, port));
    // Bind throws when another socket already holds the port; stoi turns the port text into the
    // number DescribePortHolders expects.
    EXPECT_NO_THROW(publisher.Bind()) << port << " held by\n"
                                      << DescribePortHolders(static_cast<uint16_t>(std::stoi(port)));
    publisher.Unbind();
  }
}

}  // namespace vantrel::test_support
