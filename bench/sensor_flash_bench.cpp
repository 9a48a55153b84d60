// sensor_flash_bench [kilobytes]: flashes a firmware image of the given size (default 256 KiB)
// into the stand-in sensor over a pty ("WIRED", 1024-byte chunks) and prints the throughput.
// A pty ignores the line speed, so the figure is the software's own cost per chunk; a real
// 115200 baud link carries at most about 11.5 kB/s.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "vantrel/common/enums.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  const size_t kilobytes = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 256;
  vantrel::sensor_sim::UsbSensorSim sim;
  if (!sim.Start()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  vantrel::device_driver::VantrelDriver driver;
  driver.Connect(std::make_shared<vantrel::driver_transport::WinSerialTransport>(
      [&] { return std::vector<std::string>{sim.PortPath()}; }));
  const auto ready_by = Clock::now() + 5s;
  while (!sim.Engine().Streaming() && Clock::now() < ready_by) std::this_thread::sleep_for(5ms);
  if (driver.GetState() != static_cast<int>(vantrel::DeviceState::Connected)) {
    std::fprintf(stderr, "the sensor did not connect\n");
    return 1;
  }

  auto image = vantrel::sensor_sim::MakeFirmwareImage("9.0.0", kilobytes * 1024);
  std::atomic<int> code{-1};
  const auto start = Clock::now();
  driver.CommandOTAUpdate(&image, [&](int c) { code = c; });
  while (code.load() == -1 && Clock::now() - start < 600s) std::this_thread::sleep_for(1ms);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  while (driver.IsOTAInProgress()) std::this_thread::sleep_for(1ms);
  if (code.load() != 0 || sim.Engine().FlashCount() != 1) {
    std::fprintf(stderr, "flashing failed (code %d)\n", code.load());
    return 1;
  }
  std::printf("firmware flash over pty (WIRED), %zu bytes in %.2f s\n", image.size(), seconds);
  std::printf("  throughput:                %.0f bytes/s (%.2f ms per 1024-byte chunk)\n",
              static_cast<double>(image.size()) / seconds,
              seconds * 1000.0 / (static_cast<double>(image.size()) / 1024.0));
  return 0;
}
