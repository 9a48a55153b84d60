// A sensor that is not there: the device object retries its link for as long as it stays away,
// and the log keeps a handful of lines, not one per attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/log_count.h"
#include "test_support/sim_serial_port.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel/device/vantrel_device.h"
#include "vantrel/driver_transport/connect_failure_log.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::device {
namespace {

using namespace std::chrono_literals;
using Clock = LogRateLimiter::Clock;
using test_support::CountInLog;
using test_support::WaitUntil;

// Every line of a failed attempt.
int FailureLines() {
  return CountInLog("No device found matching Vantrel VID & PID") + CountInLog("Failed to open serial connection") +
         CountInLog("Driver transport failed to connect, retrying") + CountInLog("Failed to open /");
}

// The outage limiter's clock runs 600 times faster than the steady clock: a second is ten
// minutes to it.
class SensorAbsentLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_transport::EndConnectOutage();
    const auto start = Clock::now();
    driver_transport::ConnectFailureLogLimiter().SetClock([start] { return start + (Clock::now() - start) * 600; });
  }
  void TearDown() override {
    driver_transport::ConnectFailureLogLimiter().SetClock(nullptr);
    driver_transport::EndConnectOutage();
  }

  test_support::TempAppData app_data_;
};

TEST_F(SensorAbsentLogTest, TenMinutesWithoutASensorLogAHandfulOfLines) {
  sensor_sim::UsbSensorSim sim;
  ASSERT_TRUE(sim.Start());
  sim.Unplug();
  const std::string gone_port = (std::filesystem::temp_directory_path() / "vantrel-no-such-tty").string();
  // No port at all, then a named port that does not open.
  for (const std::vector<std::string>& absent : {std::vector<std::string>{}, std::vector<std::string>{gone_port}}) {
    SCOPED_TRACE(absent.empty() ? "no port" : "a port that does not open");
    std::mutex ports_mutex;
    std::vector<std::string> ports = absent;
    std::atomic<int> attempts{0};
    driver_transport::SerialTiming serial = test_support::FastSerialTiming();
    serial.connect_limit = 5ms;
    serial.connect_retry = 1ms;
    device_driver::DriverTiming timing;
    timing.disconnected_idle = 10ms;
    VantrelDevice device(
        true, DriverTransportMode::USB,
        [&](DriverTransportMode) {
          ++attempts;
          return std::make_shared<driver_transport::WinSerialTransport>(
              [&] {
                std::lock_guard lock(ports_mutex);
                return ports;
              },
              serial);
        },
        timing);
    const int lines_before = FailureLines();
    const int opening_before = CountInLog("Found Vantrel Device on " + gone_port);
    const int held_before = CountInLog("similar messages held back)");
    const auto start = Clock::now();
    while (Clock::now() - start < 1s) {  // ten minutes to the limiter
      device.UpdateConnection();
      std::this_thread::sleep_for(5ms);
    }
    const int lines = FailureLines() - lines_before;
    EXPECT_GT(attempts.load(), 20);
    EXPECT_GE(lines, 2);
    EXPECT_LE(lines, 14) << "attempts: " << attempts.load();
    EXPECT_LE(CountInLog("Found Vantrel Device on " + gone_port) - opening_before, 1);
    EXPECT_GT(CountInLog("similar messages held back)"), held_before);

    // The sensor comes back: the link comes up and one line gives the count held back.
    const int back_before = CountInLog("Driver transport connected (");
    const auto asked = [&] {
      const auto requests = sim.Engine().Requests();
      return std::count_if(requests.begin(), requests.end(),
                           [](const std::string& r) { return r.rfind("GET device", 0) == 0; });
    };
    const auto asked_before = asked();
    ASSERT_TRUE(sim.Replug());
    {
      std::lock_guard lock(ports_mutex);
      ports = {sim.PortPath()};
    }
    ASSERT_TRUE(WaitUntil([&] {
      device.UpdateConnection();
      return device.GetStatus() == DeviceState::Connected || device.GetStatus() == DeviceState::DeviceConnected;
    }));
    EXPECT_EQ(CountInLog("Driver transport connected ("), back_before + 1);
    // The attempts queued no pile of requests for the sensor's return.
    EXPECT_TRUE(WaitUntil([&] { return asked() > asked_before; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(asked() - asked_before, 2) << "after " << attempts.load() << " attempts";

    // It goes again: the first failure is logged at once.
    const int lines_connected = FailureLines();
    {
      std::lock_guard lock(ports_mutex);
      ports = absent;
    }
    sim.Unplug();
    EXPECT_TRUE(WaitUntil([&] {
      device.UpdateConnection();
      return FailureLines() > lines_connected;
    }));
    device.Shutdown();
    driver_transport::EndConnectOutage();
  }
}

}  // namespace
}  // namespace vantrel::device
