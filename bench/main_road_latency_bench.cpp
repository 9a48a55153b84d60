// main_road_latency_bench [changes]: the main road from the stand-in sensor (pty, USB link)
// through the program's core (device object, client thread, main channel) to the driver library
// in the stand-in host. Changes the sensor's joystick value (its pulse rate) at least 500 times
// and measures each time until the game-side stick value in the host changes; prints p50, p99
// and max, and the CPU time per second of the program core's threads and of the driver's (its
// own threads plus the host's frame thread that runs its RunFrame; the time its hooks add inside
// the controllers' report threads is what openvr_hooks_bench measures). Targets, printed and not
// asserted: p99 within one client cycle + one serial polling period + 2 ms; p50 at most half.
// Binds the fixed ports 52236 to 52239; takes its own private application-data folder.
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "thread_cpu.h"
#include "vantrel/core_runner/program_core.h"
#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/platform/serial_port.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantrel::bench::Added;
using vantrel::bench::CpuSeconds;
using vantrel::bench::Tasks;
using namespace vantrel;

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

config::ConfigData Settings(config::ConfigData c) {
  c.right_hand_joystick = true;
  c.movement_mode = static_cast<int>(MovementMode::Native);
  c.suppress_joystick_forward = true;  // the game sees exactly the driver's value
  c.driver_transport = static_cast<int>(DriverTransportMode::USB);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int changes = std::max(500, argc > 1 ? std::atoi(argv[1]) : 500);
  char data_template[] = "/tmp/vantrel-bench-XXXXXX";
  if (::mkdtemp(data_template) == nullptr) return 1;
  const std::filesystem::path data_folder = data_template;
  setenv("XDG_DATA_HOME", data_folder.c_str(), 1);

  // Two pulse rates on the curve's rising part give two distinct stick values.
  const double rates[2] = {2.0, 3.5};
  sensor_sim::EngineOptions sensor;
  sensor.identity.firmware_version = "3.1.2";  // one the program accepts
  sensor_sim::UsbSensorSim sim(sensor);
  if (!sim.Start()) return 1;
  sim.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(rates[0]));
  setenv(platform::kSerialPortEnv, sim.PortPath().c_str(), 1);

  int result = 0;
  {
    const auto before_driver = Tasks();
    vr_host::VrHost host;
    host.LoadDriver(VANTREL_DRIVER_LIBRARY);
    std::set<long> driver_threads = Added(before_driver, Tasks());
    host.AddController(StockProfile(vr_host::Hand::Left, vr_host::InputKind::Joystick)).StartReporting();
    auto& right = host.AddController(StockProfile(vr_host::Hand::Right, vr_host::InputKind::Joystick));
    right.StartReporting();
    // The host's frame thread, run here so its CPU time counts for the driver.
    std::atomic<bool> framing{true};
    std::atomic<long> frame_tid{0};
    std::thread frames([&] {
      frame_tid = static_cast<long>(::syscall(SYS_gettid));
      auto next = Clock::now();
      while (framing) {
        host.RunFrameOnce();
        next += std::chrono::nanoseconds(1'000'000'000 / 90);
        std::this_thread::sleep_until(next);
      }
    });

    {
      config::ClientConfigManager file;
      file.SetConfig(Settings(file.GetConfig()), false);
    }
    const auto before_core = Tasks();
    core_runner::ProgramCore core;
    core.Start();
    core.ChangeAppStateUntil([](app_state::AppState& s) { s.steamVRJoystickOverride = true; },
                             [](const app_state::AppState& s) { return s.steamVRJoystickOverride; });

    const auto& view = host.View();
    const std::string serial = right.Serial();
    const auto seen = [&] { return view.Input(serial, "/input/joystick/y").value_or(vr_host::InputValue{}).scalar; };
    const auto moving_by = Clock::now() + 10s;
    while (std::fabs(seen()) < 0.05f && Clock::now() < moving_by) std::this_thread::sleep_for(5ms);
    if (std::fabs(seen()) < 0.05f) {
      std::fprintf(stderr, "the game never saw the treadmill move\n");
      result = 1;
    } else {
      std::set<long> core_threads = Added(before_core, Tasks());
      while (frame_tid == 0) std::this_thread::yield();
      driver_threads.insert(frame_tid.load());
      for (long tid : driver_threads) core_threads.erase(tid);

      std::mt19937 random(7);
      std::uniform_int_distribution<int> pause_us(0, 10'000);  // off the 10 ms cycle's phase
      std::vector<double> latencies_ms;
      int lost = 0;
      const double core_cpu0 = CpuSeconds(core_threads), driver_cpu0 = CpuSeconds(driver_threads);
      const auto start = Clock::now();
      for (int i = 1; i <= changes; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(20'000 + pause_us(random)));
        const float old_value = seen();
        const auto changed = Clock::now();
        sim.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(rates[i % 2]));
        const bool moved = view.WaitForInput(
            serial, "/input/joystick/y", [&](const vr_host::InputValue& v) { return v.scalar != old_value; }, 1s);
        if (!moved) {
          ++lost;
          continue;
        }
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
      }
      const double wall = std::chrono::duration<double>(Clock::now() - start).count();
      const double core_cpu = CpuSeconds(core_threads) - core_cpu0;
      const double driver_cpu = CpuSeconds(driver_threads) - driver_cpu0;

      const double cycle_ms = static_cast<double>(client_thread::kCycleGoal.count());
      const double poll_ms = static_cast<double>(driver_transport::SerialTiming{}.poll_pause.count());
      const double p99_target = cycle_ms + poll_ms + 2.0;
      std::printf("main road latency, sensor value change -> game-side stick value (%zu changes, %d lost)\n",
                  latencies_ms.size(), lost);
      if (!latencies_ms.empty()) {
        std::printf("  p50 %6.2f ms   (target <= %.1f ms)\n", Percentile(latencies_ms, 0.5), p99_target / 2);
        std::printf("  p99 %6.2f ms   (target <= %.1f ms: client cycle %.0f + serial poll %.0f + 2)\n",
                    Percentile(latencies_ms, 0.99), p99_target, cycle_ms, poll_ms);
        std::printf("  max %6.2f ms\n", *std::max_element(latencies_ms.begin(), latencies_ms.end()));
      }
      std::printf("  program core CPU: %.2f ms per s (%zu threads)\n", core_cpu / wall * 1000.0, core_threads.size());
      std::printf("  driver CPU:       %.2f ms per s (%zu threads incl. the host's frame thread)\n",
                  driver_cpu / wall * 1000.0, driver_threads.size());
    }
    core.Stop();
    framing = false;
    frames.join();
    host.Stop();
  }
  unsetenv(platform::kSerialPortEnv);
  std::filesystem::remove_all(data_folder);
  return result;
}
