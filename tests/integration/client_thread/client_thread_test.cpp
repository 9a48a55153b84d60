// The client thread against a settable device and a recording gamepad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "client_thread_fixture.h"
#include "fakes/fake_client_device.h"
#include "fakes/tls_test_server.h"
#include "test_support/log_count.h"
#include "test_support/port_holders.h"

namespace vantrel::client_thread {
namespace {

class ClientThreadTest : public ClientThreadFixture {
 protected:
  std::shared_ptr<ClientDevice> Device() override { return device_; }
  std::shared_ptr<test_fakes::FakeClientDevice> device_ =
      std::make_shared<test_fakes::FakeClientDevice>();
};

TEST_F(ClientThreadTest, PublishesOneCorrectFrameLinePerCycleWhileConnected) {
  StartThread();
  SendDriverConfig(true);
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }));
  // One line per cycle, each cycle reading the joystick once (the cycle period is measured by
  // the benchmark, not here): some 50 cycles, give or take the lines in flight at either end.
  // Lines of those cycles may still be in flight when they are counted: waited for, not timed.
  const int readsBeforeTake = device_->joystickReads;
  TakeLines();
  const int readsAfterTake = device_->joystickReads;
  ASSERT_TRUE(WaitFor([&] { return device_->joystickReads >= readsAfterTake + 50; }));
  const int cycles = device_->joystickReads - readsAfterTake;
  EXPECT_TRUE(WaitFor([&] { return static_cast<int>(LineCount()) >= cycles - 2; }))
      << "a line for each of " << cycles << " cycles";
  const auto lines = TakeLines();
  const int readsAfterEnd = device_->joystickReads;
  EXPECT_LE(static_cast<int>(lines.size()), readsAfterEnd - readsBeforeTake + 10)
      << "one line per cycle at most (some in flight at the start)";
  for (const auto& f : lines) {
    EXPECT_EQ(f.device, "Vantrel");
    EXPECT_EQ(f.mac, "AA:BB:CC:DD:EE:FF");
    EXPECT_TRUE(f.valid);
    EXPECT_FALSE(f.reset);
    ASSERT_EQ(f.entries.size(), 1u);
    const auto& j = Joystick(f);
    EXPECT_EQ(j.x, 0.0f);
    EXPECT_EQ(j.y, -0.5f);
    EXPECT_TRUE(j.touch);
    EXPECT_EQ(j.value, 7.0f);
  }
  const AppState mirror = Mirror();
  EXPECT_EQ(mirror.deviceState, 4);
  EXPECT_STREQ(mirror.firmwareVersion, "3.2.0");

  StopThread();
  EXPECT_EQ(gamepad_->Calls().front(), "Start");
  EXPECT_EQ(gamepad_->Calls().back(), "Stop");
  EXPECT_EQ(device_->stopCalls, 1);
  EXPECT_FALSE(publisher_.IsBound());
  EXPECT_FALSE(subscriber_.IsRunning());
}

TEST_F(ClientThreadTest, JoystickIsZeroUnlessOverrideOnAndDriverActive) {
  StartThread();
  struct Case {
    bool override_;
    bool active;
    float expectedY;
  };
  for (const Case c : {Case{true, false, 0.0f}, Case{false, true, 0.0f}, Case{true, true, -0.5f}}) {
    SCOPED_TRACE(::testing::Message() << "override " << c.override_ << " active " << c.active);
    SendDriverConfig(c.active);
    ASSERT_TRUE(ChangeUntilTaken(
        [&](AppState& s) { s.steamVRJoystickOverride = c.override_; },
        [&](const AppState& s) { return s.steamVRJoystickOverride == c.override_; }));
    std::this_thread::sleep_for(50ms);
    TakeLines();
    ASSERT_TRUE(WaitFor([&] { return LineCount() >= 3; }));
    for (const auto& f : TakeLines()) EXPECT_EQ(Joystick(f).y, c.expectedY);
  }
}

TEST_F(ClientThreadTest, NothingIsPublishedWhileDisconnectedOrFirmwareTooOldOrVersionsDiffer) {
  SendDriverConfig(true);
  device_->status = 1;
  StartThread();
  ASSERT_TRUE(ChangeUntilTaken([](AppState& s) { s.gamepadEmulation = true; },
                               [](const AppState& s) { return s.gamepadEmulation; }));
  ASSERT_TRUE(WaitFor([&] { return device_->updateConnectionCalls > 10; }));
  EXPECT_EQ(Mirror().deviceState, 1);

  device_->status = 4;
  device_->tooOld = true;
  ASSERT_TRUE(WaitFor([&] { return Mirror().firmwareTooOld; }));
  const int readsWhileOld = device_->joystickReads;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(device_->joystickReads, readsWhileOld);
  EXPECT_EQ(LineCount(), 0u);

  SendDriverConfig(true, "0.0.0");  // the driver speaks another version
  device_->tooOld = false;
  ASSERT_TRUE(WaitFor([&] { return gamepad_->Updates().size() > 5; }));  // the pad is still fed
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(LineCount(), 0u);
}

TEST_F(ClientThreadTest, DriverPoseTurnsOnlyTheGamepadAndMalformedLinesAreDropped) {
  driverPub_.Bind();
  device_->sprint = true;
  SendDriverConfig(true);
  StartThread();
  ASSERT_TRUE(ChangeUntilTaken([](AppState& s) { s.gamepadEmulation = true; },
                               [](const AppState& s) { return s.gamepadEmulation; }));
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();

  // Until the subscription has reached the driver's socket, lines are not delivered.
  ASSERT_TRUE(WaitFor([&] {
    driverPub_.Publish("<FRAME://STAMP:not-a-number|DEVICE:Vantrel|>");
    std::this_thread::sleep_for(10ms);
    return LogSince(logStart).find("invalid stoll argument") != std::string::npos;
  }));
  float turned[3][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}};  // yaw +90 degrees
  const auto sendPose = [&] {
    DataFrame f;
    f.stamp = NowTicks();
    f.device = "Vantrel";
    f.entries[kHmdPoseEntry] = std::make_shared<data_frame::PoseFrame>(turned);
    f.entries["left"] = std::make_shared<JoystickFrame>();
    driverPub_.Publish(f.ToString());
  };
  ASSERT_TRUE(WaitFor([&] {
    sendPose();
    return Mirror().hmdPoseValid;
  }));
  gamepad_->Clear();
  TakeLines();
  // Every cycle with a fresh pose feeds the pad the joystick turned by the head yaw.
  test_fakes::RecordingVirtualGamepad::UpdateCall update;
  ASSERT_TRUE(WaitFor([&] {
    sendPose();
    for (const auto& u : gamepad_->Updates()) {
      if (std::abs(u.x + 0.5f) < 1e-5f && std::abs(u.y) < 1e-5f) {
        update = u;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(update.buttons, 0x0100);
  EXPECT_EQ(update.movementMode, 1);
  for (const auto& f : TakeLines()) EXPECT_EQ(Joystick(f).y, -0.5f);  // the driver gets it unturned

  AppState state;
  JoystickFrame joystick;
  DataFrame frame;
  renderer_->Context().ReadMirror(state, joystick, frame);
  EXPECT_EQ(frame.entries.count("left"), 1u);
  EXPECT_EQ(frame.entries.count(kHmdPoseEntry), 0u);
  EXPECT_EQ(joystick.y, -0.5f);
}

TEST_F(ClientThreadTest, SlowCycleLogsTheOverrunWarning) {
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  device_->statusDelayMs = 15;
  StartThread();
  ASSERT_TRUE(WaitFor([&] {
    return LogSince(logStart).find("Main loop can't keep up with publish (elapsed: ") !=
           std::string::npos;
  }));
  EXPECT_NE(LogSince(logStart).find(", goal: 10\n"), std::string::npos);
}

// While the instance lock is not taken (another copy holds it, or its path cannot be used) the
// thread shows why and sets nothing up; it tries the lock about once a second and starts working
// as soon as it has it.
class WaitingForTheLockTest : public ClientThreadTest,
                         public testing::WithParamInterface<InstanceLockState::Kind> {};

TEST_P(WaitingForTheLockTest, WaitsSettingNothingUpThenWorksOnceTheLockIsTaken) {
  std::atomic<bool> free{false};
  std::atomic<int> tries{0};
  options_.instanceLock = [&] {
    ++tries;
    InstanceLockState state;
    if (!free) {
      state.kind = GetParam();
      state.holder = 4242;
      state.problem = "/somewhere/app_instance.lock: Permission denied.";
    }
    return state;
  };
  const bool held = GetParam() == InstanceLockState::kHeldByAnother;
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  SendDriverConfig(true);
  StartThread(false);
  gui::GUIContext& context = renderer_->Context();
  ASSERT_TRUE(WaitFor([&] { return tries >= 2; }, 3s)) << "the lock is tried again";
  EXPECT_EQ(context.IsAnotherInstanceRunning(), held);
  EXPECT_EQ(context.anotherInstanceHolder.load(), held ? 4242 : 0);
  EXPECT_EQ(context.StartProblem().second.find("/somewhere/app_instance.lock: Permission denied.") !=
                std::string::npos,
            !held);
  EXPECT_EQ(device_->joystickReads, 0);
  EXPECT_EQ(device_->updateConnectionCalls, 0) << "the sensor was opened";
  EXPECT_FALSE(publisher_.IsBound());
  EXPECT_FALSE(config_->PublisherBound());
  const auto started = [&] {
    const auto calls = gamepad_->Calls();
    return std::find(calls.begin(), calls.end(), "Start") != calls.end();
  };
  EXPECT_FALSE(started()) << "a waiting copy made a virtual pad";
  EXPECT_EQ(LogSince(logStart).find("Another instance of the Vantrel application is running. (process 4242)") !=
                std::string::npos,
            held);

  free = true;
  const auto freed = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }, 3s)) << "never started working";
  EXPECT_LT(Clock::now() - freed, 2s);
  EXPECT_FALSE(context.IsAnotherInstanceRunning());
  EXPECT_TRUE(context.StartProblem().first.empty());
  EXPECT_TRUE(config_->PublisherBound());
  EXPECT_NE(LogSince(logStart).find("Took the instance lock; Vantrel starts."), std::string::npos);
  EXPECT_TRUE(started());
  const auto stopAsked = Clock::now();
  StopThread();
  EXPECT_LT(Clock::now() - stopAsked, 1s);
  EXPECT_EQ(gamepad_->Calls().back(), "Stop");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WaitingForTheLockTest,
                         testing::Values(InstanceLockState::kHeldByAnother, InstanceLockState::kUnusable),
                         [](const testing::TestParamInfo<InstanceLockState::Kind>& kind) {
                           return kind.param == InstanceLockState::kHeldByAnother ? "HeldByAnother" : "Unusable";
                         });

// A bind the system refuses for another reason than a port in use is told as itself: not as
// another copy, not as a port waited for; the sensor is served meanwhile.
TEST_F(ClientThreadTest, ARefusedBindIsToldAsItself) {
  // An address of no interface here: the bind is refused with EADDRNOTAVAIL.
  zmq_interface::ZMQPublisher refused("tcp://192.0.2.1:52237");
  publisherUnderTest_ = &refused;
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  SendDriverConfig(true);
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return device_->joystickReads > 10; }));
  const AppState state = Mirror();
  EXPECT_FALSE(renderer_->Context().IsAnotherInstanceRunning());
  EXPECT_FALSE(state.driverLinkWaiting);
  EXPECT_STREQ(state.driverLinkFailure, "tcp://192.0.2.1:52237: Cannot assign requested address");
  EXPECT_EQ(test_support::CountInLogSince(
                "Failed to bind ZMQ socket (tcp://192.0.2.1:52237: Cannot assign requested address)", logStart),
            1);
  EXPECT_EQ(test_support::CountInLogSince("is in use", logStart), 0);
  StopThread();
}

// Ports of the program held by other sockets at its start (an ordinary connection's source port,
// a connection that met itself): the sensor is served meanwhile, the record says the link waits,
// and the link comes up once they are free.
TEST_F(ClientThreadTest, HeldPortsWaitWhileTheSensorIsServed) {
  const size_t logStart = test_support::TempAppData::ReadAppLog().size();
  test_support::PortHolder mainPort(52237, test_support::PortHolder::Kind::kOrdinaryConnection);
  test_support::PortHolder settingsPort(52239, test_support::PortHolder::Kind::kSelfConnection);
  SendDriverConfig(true);
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return device_->joystickReads > 10 && Mirror().driverLinkWaiting; }));
  EXPECT_FALSE(renderer_->Context().IsAnotherInstanceRunning());
  EXPECT_EQ(LineCount(), 0u);
  mainPort.Release();
  settingsPort.Release();
  const auto released = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 0 && !Mirror().driverLinkWaiting; }, 30s));
  std::cout << "linked " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count()
            << " ms after the ports were free\n";
  EXPECT_TRUE(config_->PublisherBound());
  EXPECT_EQ(test_support::CountInLogSince("tcp://127.0.0.1:52237 is in use", logStart), 1);
  EXPECT_EQ(test_support::CountInLogSince("tcp://127.0.0.1:52239 is in use", logStart), 1);
  EXPECT_EQ(test_support::CountInLogSince("Failed to connect message system", logStart), 0);
}

TEST_F(ClientThreadTest, FirmwareUpdateStopsFramesUntilItEnds) {
  test_support::TestCertificates certs;
  test_support::TlsTestServer server(certs.goodCert(), certs.goodKey(),
                                     [](const httplib::Request&, httplib::Response& res) {
                                       res.set_content(std::string(4096, 'F'), "text/plain");
                                     });
  options_.updateServer.serverUrl = server.url();
  options_.updateServer.https.caFile = certs.caFile().string();
  device_->pollsToFinishFlash = 30;
  SendDriverConfig(true);
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }));

  ASSERT_TRUE(
      ChangeUntilTaken([](AppState& s) { s.otaState = app_state::Requested; },
                       [](const AppState& s) { return s.otaState >= app_state::Downloading; }));
  ASSERT_TRUE(WaitFor([&] { return Mirror().otaState == app_state::Flashing; }));
  TakeLines();
  size_t linesWhileFlashing = 0;
  while (Mirror().otaState == app_state::Flashing) {
    linesWhileFlashing += TakeLines().size();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_LE(linesWhileFlashing, 1u);  // at most one line still in flight
  EXPECT_EQ(device_->flashPolls, 31);
  // Complete, then back to None on the first normal cycle with the sensor connected.
  ASSERT_TRUE(WaitFor([&] { return Mirror().otaState == app_state::None; }));
  EXPECT_EQ(Mirror().flashProgress, 1.0f);
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }));
}

}  // namespace
}  // namespace vantrel::client_thread
