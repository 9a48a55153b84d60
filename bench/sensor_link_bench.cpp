// sensor_link_bench [seconds]: VantrelDriver against the stand-in sensor, over a pty at the
// documented polling pace ("WIRED") and over Bluetooth LE through a stand-in BlueZ on a private
// bus ("GATT"). For each link it prints samples per second, the age of the newest sample when
// a client reads it every 10 ms (p50, p99), the CPU time per second of the driver's device
// thread and the link's receiving thread, and the firmware flash throughput in bytes per
// second. Target: p99 age within one sample period plus 2 ms.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "percentile.h"
#include "thread_cpu.h"
#include "vantrel/device_driver/vantrel_driver.h"
#include "vantrel/driver_transport/win_ble_transport.h"
#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/sensor_sim/ble_sensor_sim.h"
#include "vantrel/sensor_sim/firmware_image.h"
#include "vantrel/sensor_sim/private_dbus.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantrel::bench::Percentile;
using vantrel::driver_transport::DriverTransport;

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Passes everything through, noting when each data line arrived and which threads do the work.
class TimingTransport final : public DriverTransport {
 public:
  explicit TimingTransport(std::shared_ptr<DriverTransport> inner) : inner_(std::move(inner)) {}
  std::string GetName() const override { return inner_->GetName(); }
  bool IsConnected() const override { return inner_->IsConnected(); }
  bool IsRunning() const override { return inner_->IsRunning(); }
  bool IsBLEEnabled() override { return inner_->IsBLEEnabled(); }
  void Disconnect() override { inner_->Disconnect(); }
  bool Connect(DataCallback on_data) override {
    device_tid = ThreadId();
    return inner_->Connect([this, on_data = std::move(on_data)](const std::vector<uint8_t>& line) {
      io_tid = ThreadId();
      on_data(line);
      last_line_ns = Clock::now().time_since_epoch().count();
      ++lines;
    });
  }
  QV_API::DeviceReplyCode SendCommand(const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                                      bool expect_reply, bool append_newline) override {
    return inner_->SendCommand(request, reply, expect_reply, append_newline);
  }

  std::atomic<long> device_tid{0}, io_tid{0};
  std::atomic<long long> last_line_ns{0};
  std::atomic<long> lines{0};

 private:
  std::shared_ptr<DriverTransport> inner_;
};

// CPU seconds of the driver's device thread and the link's receiving thread so far.
double ThreadsCpuSeconds(const TimingTransport& transport) {
  return vantrel::bench::CpuSeconds({transport.device_tid.load(), transport.io_tid.load()});
}

// Streams for `seconds` and prints the figures; false when the stream did not start.
bool MeasureStream(const char* label, vantrel::device_driver::VantrelDriver& driver, TimingTransport& transport,
                   double seconds, const char* threads) {
  const auto ready_by = Clock::now() + 5s;
  while (transport.lines.load() < 5 && Clock::now() < ready_by) std::this_thread::sleep_for(10ms);
  if (transport.lines.load() < 5) {
    std::fprintf(stderr, "%s: the stream did not start\n", label);
    return false;
  }
  const long lines_start = transport.lines.load();
  const double cpu_start = ThreadsCpuSeconds(transport);
  const auto start = Clock::now();
  std::vector<double> ages_ms;
  vantrel::device_driver::StreamSample sample{};
  // The client's cycle: read the newest sample every 10 ms.
  for (auto next = start; Clock::now() - start < std::chrono::duration<double>(seconds); next += 10ms) {
    std::this_thread::sleep_until(next);
    if (!driver.GetStreamSample(&sample)) continue;
    const long long now = Clock::now().time_since_epoch().count();
    ages_ms.push_back(static_cast<double>(now - transport.last_line_ns.load()) / 1e6);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ThreadsCpuSeconds(transport) - cpu_start;
  const double rate = static_cast<double>(transport.lines.load() - lines_start) / elapsed;

  std::printf("sensor link %s, %.1f s\n", label, elapsed);
  std::printf("  samples per second:        %.1f (period %.2f ms)\n", rate, 1000.0 / rate);
  std::printf("  newest sample age p50:     %.2f ms\n", Percentile(ages_ms, 0.50));
  std::printf("  newest sample age p99:     %.2f ms (target <= %.2f ms)\n", Percentile(ages_ms, 0.99),
              1000.0 / rate + 2.0);
  std::printf("  driver CPU per second:     %.2f ms (%s)\n", cpu / elapsed * 1000.0, threads);
  return true;
}

// Flashes an image of `size` bytes and prints the throughput; the driver disconnects after.
void MeasureFlash(vantrel::device_driver::VantrelDriver& driver, size_t size) {
  auto image = vantrel::sensor_sim::MakeFirmwareImage("9.0.0", size);
  std::promise<int> done;
  const auto start = Clock::now();
  driver.CommandOTAUpdate(&image, [&](int code) { done.set_value(code); });
  auto result = done.get_future();
  if (result.wait_for(120s) != std::future_status::ready) {
    std::printf("  firmware flash:            no result within 120 s\n");
    return;
  }
  const int code = result.get();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  firmware flash:            %zu bytes in %.2f s = %.0f bytes/s (result %d)\n", image.size(), elapsed,
              static_cast<double>(image.size()) / elapsed, code);
}

constexpr size_t kFlashBytes = 256 * 1024;

int RunSerial(double seconds) {
  vantrel::sensor_sim::EngineOptions options;
  options.speed = vantrel::sensor_sim::SpeedScript::Constant(3.0);
  vantrel::sensor_sim::UsbSensorSim sim(options);
  if (!sim.Start()) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  auto serial = std::make_shared<vantrel::driver_transport::WinSerialTransport>(
      [&] { return std::vector<std::string>{sim.PortPath()}; });
  auto transport = std::make_shared<TimingTransport>(serial);
  vantrel::device_driver::VantrelDriver driver;
  driver.Connect(transport);
  if (!MeasureStream("over pty (WIRED)", driver, *transport, seconds, "device thread + serial I/O thread")) return 1;
  MeasureFlash(driver, kFlashBytes);
  driver.Disconnect(false);
  return 0;
}

int RunBle(double seconds) {
  std::unique_ptr<vantrel::sensor_sim::PrivateDbus> bus;
  try {
    bus = std::make_unique<vantrel::sensor_sim::PrivateDbus>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no private bus: %s\n", e.what());
    return 1;
  }
  vantrel::sensor_sim::BleSimOptions options;
  options.engine.speed = vantrel::sensor_sim::SpeedScript::Constant(3.0);
  options.data_interval = 10ms;
  vantrel::sensor_sim::BleSensorSim sim(bus->Address(), options);
  auto ble = std::make_shared<vantrel::driver_transport::WinBLETransport>();
  auto transport = std::make_shared<TimingTransport>(ble);
  vantrel::device_driver::VantrelDriver driver;
  driver.Connect(transport);
  if (!MeasureStream("over Bluetooth LE (GATT, stand-in BlueZ)", driver, *transport, seconds,
                     "device thread + D-Bus thread")) {
    return 1;
  }
  MeasureFlash(driver, kFlashBytes);
  driver.Disconnect(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int serial = RunSerial(seconds);
  const int ble = RunBle(seconds);
  return serial != 0 || ble != 0 ? 1 : 0;
}
