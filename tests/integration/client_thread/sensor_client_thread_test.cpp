// The client thread with the real device object and the stand-in sensor on a pty.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "client_thread_fixture.h"
#include "fakes/tls_test_server.h"
#include "vantrel/app/vantrel_device_client.h"
#include "vantrel/platform/serial_port.h"
#include "vantrel/sensor_sim/firmware_image.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::client_thread {
namespace {

sensor_sim::EngineOptions SensorOptions() {
  sensor_sim::EngineOptions options;
  options.identity.firmware_version = "3.1.2";
  options.speed = sensor_sim::SpeedScript::Constant(6.0);
  return options;
}

// The real device object, with the cycles' joystick reads counted on the way.
class CountingDevice final : public ClientDevice {
 public:
  explicit CountingDevice(std::shared_ptr<ClientDevice> inner) : inner_(std::move(inner)) {}
  std::atomic<int> joystickReads{0};

  std::string GetDeviceMac() override { return inner_->GetDeviceMac(); }
  std::string GetHardwareVersion() override { return inner_->GetHardwareVersion(); }
  std::string GetLatestFirmwareVersion() override { return inner_->GetLatestFirmwareVersion(); }
  std::string GetLatestFirmwareSha() override { return inner_->GetLatestFirmwareSha(); }
  bool HandleOTAUpdate(const std::vector<uint8_t>* image, float* progress, bool* success) override {
    return inner_->HandleOTAUpdate(image, progress, success);
  }
  bool CheckFirmwareVersion(bool* tooOld, bool* updateAvailable, bool* versionCurrent, bool* shaCurrent,
                            char* version, size_t size) override {
    return inner_->CheckFirmwareVersion(tooOld, updateAvailable, versionCurrent, shaCurrent, version, size);
  }
  void RefreshDeviceInfo() override { inner_->RefreshDeviceInfo(); }
  int GetStatus() override { return inner_->GetStatus(); }
  void UpdateConnection() override { inner_->UpdateConnection(); }
  data_frame::JoystickFrame GetJoystickFrame() override {
    ++joystickReads;
    return inner_->GetJoystickFrame();
  }
  int GetSprintButtonMask() override { return inner_->GetSprintButtonMask(); }
  void Stop() override { inner_->Stop(); }

 private:
  const std::shared_ptr<ClientDevice> inner_;
};

class SensorClientThreadTest : public ClientThreadFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    PointPortLinkAtTheSensor();
    setenv(platform::kSerialPortEnv, portLink_.c_str(), 1);
    device_driver::DriverTiming timing;
    timing.disconnected_idle = 10ms;
    timing.stop_stream_wait = 100ms;
    device_ = std::make_shared<device::VantrelDevice>(true, DriverTransportMode::USB,
                                                      device::DefaultTransportFactory, timing);
    ClientThreadFixture::SetUp();
  }
  void TearDown() override {
    ClientThreadFixture::TearDown();
    device_->Shutdown();
    unsetenv(platform::kSerialPortEnv);
  }
  // The port the device object is told of is a link to the stand-in's pty: a replugged sensor
  // (a new pty) is reached by moving the link, never by changing the variable while the device
  // thread may read it.
  void PointPortLinkAtTheSensor() {
    std::filesystem::path next = portLink_;
    next += ".next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(sim_.PortPath(), next);
    std::filesystem::rename(next, portLink_);
  }
  std::shared_ptr<ClientDevice> Device() override {
    if (!counting_) counting_ = std::make_shared<CountingDevice>(std::make_shared<VantrelDeviceClient>(device_));
    return counting_;
  }

  sensor_sim::UsbSensorSim sim_{SensorOptions()};
  const std::filesystem::path portLink_ = test_support::TempAppData::Root() / "sensor-port";
  std::shared_ptr<device::VantrelDevice> device_;
  std::shared_ptr<CountingDevice> counting_;
};

TEST_F(SensorClientThreadTest, StreamsTheSensorEveryCycleAndPausesWhileFlashing) {
  test_support::TestCertificates certs;
  const auto image = sensor_sim::MakeFirmwareImage("3.2.0", 40000);
  test_support::TlsTestServer server(
      certs.goodCert(), certs.goodKey(), [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(image.begin(), image.end()), "application/octet-stream");
      });
  options_.updateServer.serverUrl = server.url();
  options_.updateServer.https.caFile = certs.caFile().string();
  SendDriverConfig(true);
  StartThread();

  // Connected: one line per cycle with the sensor's address and its moving joystick, once the
  // sensor streams (lines from before its first sample carry a zero joystick). Some 50 cycles;
  // lines of those cycles may still be in flight when they are counted: waited for, not timed.
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto taken = TakeLines();
        return !taken.empty() && Joystick(taken.back()).y > 0.01f;
      },
      10s));
  const int readsBeforeTake = counting_->joystickReads;
  TakeLines();
  const int readsAfterTake = counting_->joystickReads;
  ASSERT_TRUE(WaitFor([&] { return counting_->joystickReads >= readsAfterTake + 50; }));
  const int cycles = counting_->joystickReads - readsAfterTake;
  EXPECT_TRUE(WaitFor([&] { return static_cast<int>(LineCount()) >= cycles - 2; }))
      << "a line for each of " << cycles << " cycles";
  const auto lines = TakeLines();
  const int readsAfterEnd = counting_->joystickReads;
  EXPECT_LE(static_cast<int>(lines.size()), readsAfterEnd - readsBeforeTake + 10)
      << "one line per cycle at most (some in flight at the start)";
  for (const auto& f : lines) {
    EXPECT_EQ(f.mac, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(f.device, "Vantrel");
    // Walking forward on the factory curve (not inverted): the sensor's negative values are
    // the stick forward.
    EXPECT_GT(Joystick(f).y, 0.01f);
  }
  EXPECT_EQ(Mirror().deviceState, 4);

  // The same walk on a curve with its Y axis inverted: the stick backwards.
  ASSERT_EQ(sim_.Engine().HandleLine("SET curve 1,8192,true,10000,25000,6.00,14500,17000,18200,23000,26000,0,0,Default", 0),
            "OK");
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto taken = TakeLines();
        return !taken.empty() && Joystick(taken.back()).y < -0.01f;
      },
      10s));

  // Override off: frames go on with a zero joystick.
  ASSERT_TRUE(ChangeUntilTaken([](AppState& s) { s.steamVRJoystickOverride = false; },
                               [](const AppState& s) { return !s.steamVRJoystickOverride; }));
  std::this_thread::sleep_for(30ms);
  TakeLines();
  ASSERT_TRUE(WaitFor([&] { return LineCount() >= 5; }));
  for (const auto& f : TakeLines()) {
    EXPECT_EQ(Joystick(f).y, 0.0f);
    EXPECT_FALSE(Joystick(f).touch);
  }

  // A firmware update: no line from the request until the sensor is back.
  ASSERT_TRUE(
      ChangeUntilTaken([](AppState& s) { s.otaState = app_state::Requested; },
                       [](const AppState& s) { return s.otaState >= app_state::Downloading; }));
  TakeLines();
  size_t linesDuringUpdate = 0;
  int sawFlashing = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const AppState s = Mirror();
        if (s.otaState == app_state::Flashing) ++sawFlashing;
        if (s.otaState == app_state::Failed) return true;
        if (s.otaState == app_state::Downloading || s.otaState == app_state::Flashing) {
          linesDuringUpdate += TakeLines().size();
          return false;
        }
        return true;
      },
      20s));
  EXPECT_GT(sawFlashing, 0);
  EXPECT_LE(linesDuringUpdate, 1u);  // at most one still in flight
  ASSERT_TRUE(WaitFor([&] { return Mirror().otaState == app_state::None; }, 10s))
      << "state " << Mirror().otaState;
  ASSERT_TRUE(WaitFor([&] { return std::string(Mirror().firmwareVersion) == "3.2.0"; }, 10s));
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }, 10s));
}

// The sensor is pulled while the image downloads: the update fails instead of holding the
// update branch for ever, and frames resume once the sensor is back.
TEST_F(SensorClientThreadTest, AnUpdateWhoseSensorWentAwayFailsAndFramesResume) {
  test_support::TestCertificates certs;
  const auto image = sensor_sim::MakeFirmwareImage("3.2.0", 4000);
  test_support::TlsTestServer server(
      certs.goodCert(), certs.goodKey(), [&](const httplib::Request&, httplib::Response& res) {
        sim_.Unplug();
        // Found dead before the image arrives.
        WaitFor([&] { return device_->GetStatus() == DeviceState::Disconnected; }, 5s);
        res.set_content(std::string(image.begin(), image.end()), "application/octet-stream");
      });
  options_.updateServer.serverUrl = server.url();
  options_.updateServer.https.caFile = certs.caFile().string();
  SendDriverConfig(true);
  StartThread();
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }, 10s));

  ASSERT_TRUE(
      ChangeUntilTaken([](AppState& s) { s.otaState = app_state::Requested; },
                       [](const AppState& s) { return s.otaState >= app_state::Downloading; }));
  ASSERT_TRUE(WaitFor([&] { return Mirror().otaState == app_state::Failed; }, 20s))
      << "state " << Mirror().otaState;
  EXPECT_EQ(sim_.Engine().FlashCount(), 0);

  ASSERT_TRUE(sim_.Replug());
  PointPortLinkAtTheSensor();
  TakeLines();
  ASSERT_TRUE(WaitFor([&] { return LineCount() > 3; }, 10s)) << "frames never resumed";
  EXPECT_EQ(Mirror().otaState, app_state::Failed);  // until the user dismisses it
}

}  // namespace
}  // namespace vantrel::client_thread
