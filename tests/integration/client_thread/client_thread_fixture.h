// The client thread with real main-channel sockets and configuration sync; the test plays the
// driver on the other end of the main channel and the user interface on the GUIContext mirror.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "fakes/recording_virtual_gamepad.h"
#include "test_support/temp_app_data.h"
#include "vantrel/app/client_thread.h"
#include "vantrel/app/received_frame_slot.h"
#include "vantrel/gui/windowless_renderer.h"
#include "vantrel/common/constants.h"

namespace vantrel::client_thread {

using namespace std::chrono_literals;
using app_state::AppState;
using data_frame::DataFrame;
using data_frame::JoystickFrame;
using zmq_interface::MakeEndpoint;
using Clock = std::chrono::steady_clock;

inline bool WaitFor(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = Clock::now() + timeout;
  while (!predicate()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class ClientThreadFixture : public ::testing::Test {
 protected:
  ClientThreadFixture() {
    config::ConfigManagerOptions configOptions;
    configOptions.silence_limit = std::chrono::hours(1);
    config_ = std::make_unique<config::ClientConfigManager>(configOptions);
  }

  virtual std::shared_ptr<ClientDevice> Device() = 0;

  void SetUp() override {
    driverSub_.Connect([this](const std::string& line) {
      std::lock_guard lock(linesMutex_);
      lines_.push_back(DataFrame::FromString(line));
    });
  }

  void TearDown() override {
    StopThread();
    if (HasFailure()) std::cerr << "program log:\n" << test_support::TempAppData::ReadAppLog();
    driverSub_.Disconnect();
    driverPub_.Unbind();
  }

  // Waits for the first cycle's push (it carries the gamepad's presence flags), so that user
  // changes made afterwards are not overwritten by it.
  void StartThread(bool waitForFirstCycle = true) {
    running_ = true;
    thread_ = std::thread([this] {
      VantrelClientThread(&running_, Device(), publisherUnderTest_, &subscriber_, *config_, renderer_,
                          gamepad_, options_);
    });
    if (waitForFirstCycle) {
      ASSERT_TRUE(WaitFor([&] { return Mirror().viGEmBusInstalled; }));
    }
  }
  void StopThread() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // The driver's side of the configuration sync: is_active and the version.
  void SendDriverConfig(bool active, const std::string& version = config::kConfigVersion) {
    config::ConfigData record = config_->GetConfig();
    record.is_active = active;
    record.version = version;
    config_->OnConfigMessage(config::ToMessageText(record));
  }

  // What the user interface does in one drawn frame.
  void ChangeInUserInterface(const std::function<void(AppState&)>& change) {
    AppState state;
    JoystickFrame joystick;
    DataFrame frame;
    renderer_->Context().ReadMirror(state, joystick, frame);
    change(state);
    renderer_->Context().WriteBackAppState(state);
  }
  // A user change that the thread has taken: written back, then seen in the thread's pushes.
  bool ChangeUntilTaken(const std::function<void(AppState&)>& change,
                        const std::function<bool(const AppState&)>& taken) {
    return WaitFor([&] {
      ChangeInUserInterface(change);
      std::this_thread::sleep_for(30ms);
      return taken(Mirror());
    });
  }
  AppState Mirror() {
    AppState state;
    renderer_->Context().PullAppState(state);
    return state;
  }

  size_t LineCount() {
    std::lock_guard lock(linesMutex_);
    return lines_.size();
  }
  std::vector<DataFrame> TakeLines() {
    std::lock_guard lock(linesMutex_);
    return std::exchange(lines_, {});
  }
  std::string LogSince(size_t start) {
    return test_support::TempAppData::ReadAppLog().substr(start);
  }

  test_support::TempAppData appData_;
  std::unique_ptr<config::ClientConfigManager> config_;
  zmq_interface::ZMQPublisher publisher_{MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT)};
  zmq_interface::ZMQPublisher* publisherUnderTest_ = &publisher_;  // the thread's main-channel publisher
  zmq_interface::ZMQSubscriber subscriber_{MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT), 100};
  std::atomic<bool> running_{false};
  std::shared_ptr<gui::VantrelGUIRenderer> renderer_ =
      std::make_shared<gui::WindowlessRenderer>(&running_, nullptr);
  std::shared_ptr<test_fakes::RecordingVirtualGamepad> gamepad_ =
      std::make_shared<test_fakes::RecordingVirtualGamepad>();
  ClientThreadOptions options_;
  std::thread thread_;

  // The driver: subscribes to the program's frames, publishes its own.
  zmq_interface::ZMQSubscriber driverSub_{MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT), 100};
  zmq_interface::ZMQPublisher driverPub_{MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT)};
  std::mutex linesMutex_;  // guards lines_
  std::vector<DataFrame> lines_;
};

inline const JoystickFrame& Joystick(const DataFrame& f) {
  const auto it = f.entries.find(kSmoothLocomotionEntry);
  if (it == f.entries.end()) throw std::runtime_error("no smooth_locomotion entry");
  return dynamic_cast<const JoystickFrame&>(*it->second);
}

}  // namespace vantrel::client_thread
