// A serial transport that finds the stand-in USB sensor's pty and nothing else, with timings
// short enough for a test run.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace vantrel::test_support {

inline driver_transport::SerialTiming FastSerialTiming() {
  using namespace std::chrono_literals;
  driver_transport::SerialTiming t;
  t.connect_limit = 100ms;
  t.connect_retry = 10ms;
  t.settle = 0ms;
  t.frame_limit = 400ms;
  t.send_limit = 800ms;
  return t;
}

// `sim` must outlive the transport.
inline std::unique_ptr<driver_transport::WinSerialTransport> SimSerialTransport(
    const sensor_sim::UsbSensorSim& sim, driver_transport::SerialTiming timing = FastSerialTiming()) {
  return std::make_unique<driver_transport::WinSerialTransport>(
      [&sim] { return std::vector<std::string>{sim.PortPath()}; }, timing);
}

}  // namespace vantrel::test_support
