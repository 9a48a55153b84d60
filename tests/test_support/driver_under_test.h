// VantrelDriver in tests: its states as GetState() reports them, timings short enough for a test
// run, and connecting one up to a streaming sensor.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "test_support/wait_until.h"
#include "vantrel/common/enums.h"
#include "vantrel/device_driver/vantrel_driver.h"

namespace vantrel::test_support {

constexpr int kDisconnected = static_cast<int>(DeviceState::Disconnected);
constexpr int kConnecting = static_cast<int>(DeviceState::DeviceConnecting);
constexpr int kConnected = static_cast<int>(DeviceState::Connected);

inline device_driver::DriverTiming FastDriverTiming() {
  using namespace std::chrono_literals;
  device_driver::DriverTiming t;
  t.disconnected_idle = 20ms;
  t.radio_off_retry = 5ms;
  t.stop_stream_wait = 200ms;
  return t;
}

// Connects `driver` through `transport` and waits until it is Connected and holds the device's
// data (a fatal failure of the calling test otherwise). An attempt that fails (a connect time-out
// on a busy machine) is followed by another, as the device object's connection upkeep does.
inline void ConnectDriverAndWait(device_driver::VantrelDriver& driver, device_driver::VantrelDriver::Transport transport) {
  driver.Connect(transport);
  ASSERT_TRUE(WaitUntil([&] {
    const int state = driver.GetState();
    if (state == kDisconnected) driver.Connect(transport);
    return state == kConnected;
  }));
  device_driver::DeviceData info{};
  ASSERT_TRUE(WaitUntil([&] { return driver.GetDeviceData(&info); }));
}

}  // namespace vantrel::test_support
