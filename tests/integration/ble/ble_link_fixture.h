// A stand-in BlueZ on a private bus and Bluetooth LE transports with short time-outs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "test_support/temp_app_data.h"
#include "vantrel/driver_transport/win_ble_transport.h"
#include "vantrel/sensor_sim/fake_bluez.h"
#include "vantrel/sensor_sim/private_dbus.h"

namespace vantrel::driver_transport {

// Radio checks unpaced, so that a long run of them takes no time.
inline WinBLETransportTimeouts FastBleTimeouts() {
  using namespace std::chrono_literals;
  WinBLETransportTimeouts t;
  t.connect = 3000ms;
  t.write = 2000ms;
  t.reply = 2000ms;
  t.radio_recheck = 0ms;
  return t;
}

// The default responder: every request comes back as its own answer.
inline std::vector<sensor_sim::FakeBluez::Bytes> EchoRequest(const sensor_sim::FakeBluez::Bytes& request) {
  return {request};
}

class BleLinkTest : public ::testing::Test {
 protected:
  // Each written request is answered by responder (by default echoed back).
  void StartBluez(sensor_sim::FakeBluez::Options options = {},
                  sensor_sim::FakeBluez::Responder responder = EchoRequest) {
    bluez_ = std::make_unique<sensor_sim::FakeBluez>(bus_.Address(), std::move(options), std::move(responder));
  }
  std::unique_ptr<WinBLETransport> MakeTransport(WinBLETransportTimeouts t = FastBleTimeouts()) {
    return std::make_unique<WinBLETransport>(platform::CreateBleCentral(), t);
  }

  test_support::TempAppData app_data_;
  sensor_sim::PrivateDbus bus_;
  std::unique_ptr<sensor_sim::FakeBluez> bluez_;
};

}  // namespace vantrel::driver_transport
