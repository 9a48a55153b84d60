// client_thread_bench [seconds]: the client thread with the device object against the stand-in
// sensor on a pty (USB link) for 10 s by default, a subscriber on the main channel in place of
// the driver. Prints the achieved cycle period (p50, p99, max), the interval between frame
// lines as the subscriber receives them (p50, p99, max and the spread around 10 ms), and the
// client thread's CPU time per second. Goals: period p99 <= 10.6 ms (a fixed 10 ms grid), CPU
// under 1 % of one core. Binds the fixed ports 52236 to 52239.
#include "vantrel/app/absent_virtual_gamepad.h"
#include "vantrel/gui/windowless_renderer.h"
#include <stdlib.h>
#include <time.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "vantrel/app/vantrel_device_client.h"
#include "vantrel/common/constants.h"
#include "vantrel/platform/serial_port.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace vantrel;

// Sorts a copy, so the caller's order is kept, and picks the entry at index floor(p/100 × n),
// capped at n−1. For example, with 1000 samples p=99 gives index 990 and p=100 gives 999 after the
// cap. An empty input yields 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i =
      std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
  return v[i];
}

// Gives the differences between neighbouring timestamps in milliseconds, so n times yield n−1
// intervals. Fewer than two times give an empty vector.
std::vector<double> IntervalsMs(const std::vector<Clock::time_point>& times) {
  std::vector<double> out;
  for (size_t i = 1; i < times.size(); ++i) {
    out.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
  }
  return out;
}

// Joins seconds and nanoseconds into one number, e.g. tv_sec 2 and tv_nsec 500000000 give 2.5.
// Here the clock is the client thread's CPU clock, so the value is its CPU time.
double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  // atof gives 0 for text that is not a number, which leaves an empty measuring window.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  // Logs and settings go to a private folder, never the user's.
  std::string dataHome = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in the string's own buffer, so afterwards dataHome names the
  // folder it created.
  if (mkdtemp(dataHome.data()) == nullptr) return 1;
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);

  sensor_sim::EngineOptions simOptions;
  simOptions.identity.firmware_version = "3.1.2";
  simOptions.speed = sensor_sim::SpeedScript::Constant(6.0);
  sensor_sim::UsbSensorSim sim(simOptions);
  if (!sim.Start()) {
    std::fprintf(stderr, "no pty for the stand-in sensor\n");
    return 1;
  }
  setenv(platform::kSerialPortEnv, sim.PortPath().c_str(), 1);

  // The block below ends before sim.Unplug and the folder's removal, so the device, sockets and
  // thread are gone first.
  int result = 0;
  {
    auto device = std::make_shared<device::VantrelDevice>(true, DriverTransportMode::USB);
    config::ClientConfigManager configManager;
    zmq_interface::ZMQPublisher publisher(
        zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT));
    zmq_interface::ZMQSubscriber subscriber(
        zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_DRIVER_TO_APP_PORT), 100);
    std::atomic<bool> running{true};
    auto renderer = std::make_shared<gui::WindowlessRenderer>(&running, device);

    std::mutex mutex;  // guards everything recorded below
    std::vector<Clock::time_point> cycleStarts;
    std::vector<Clock::time_point> arrivals;
    bool measuring = false;
    clockid_t threadClock{};
    std::atomic<bool> haveClock{false};

    // Stands in for the driver on the app-to-driver port that the publisher uses. Each message it
    // gets counts as one frame line arriving, stamped before the lock is taken.
    zmq_interface::ZMQSubscriber driver(
        zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT), 100);
    driver.Connect([&](const std::string&) {
      const auto now = Clock::now();
      std::lock_guard lock(mutex);
      if (measuring) arrivals.push_back(now);
    });

    client_thread::ClientThreadOptions options;
    // Runs on the client thread, so pthread_self there names that thread and yields its CPU clock.
    // The atomic haveClock tells main that threadClock has been written.
    options.onCycleStart = [&](Clock::time_point t0) {
      if (!haveClock) {
        pthread_getcpuclockid(pthread_self(), &threadClock);
        haveClock = true;
      }
      std::lock_guard lock(mutex);
      if (measuring) cycleStarts.push_back(t0);
    };
    std::thread thread([&] {
      client_thread::VantrelClientThread(&running, device, &publisher, &subscriber, configManager,
                                         renderer,
                                         std::make_shared<virtual_gamepad_interface::AbsentVirtualGamepad>(),
                                         options);
    });

    // Wait for the sensor's frames, then measure.
    const auto connectDeadline = Clock::now() + 15s;
    app_state::AppState state;
    // Pulls the app state every 20 ms for up to 15 s until deviceState reaches 4.
    while (state.deviceState != 4 && Clock::now() < connectDeadline) {
      std::this_thread::sleep_for(20ms);
      renderer->Context().PullAppState(state);
    }
    if (state.deviceState != 4 || !haveClock) {
      std::fprintf(stderr, "the stand-in sensor did not connect\n");
      result = 1;
    } else {
      // Lets 200 ms pass so cycles from just after the connection are not counted.
      std::this_thread::sleep_for(200ms);
      const double cpu0 = CpuSeconds(threadClock);
      const auto wall0 = Clock::now();
      {
        std::lock_guard lock(mutex);
        measuring = true;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      {
        std::lock_guard lock(mutex);
        measuring = false;
      }
      // For example, 0.05 s of CPU over 10 s of wall time prints 5 ms per s, which is 0.5 % of one
      // core.
      const double cpu = CpuSeconds(threadClock) - cpu0;
      const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();

      // The callbacks still take this lock, but with measuring false they append nothing, so the
      // vectors stay as they are while being read.
      std::lock_guard lock(mutex);
      const auto periods = IntervalsMs(cycleStarts);
      const auto gaps = IntervalsMs(arrivals);
      std::vector<double> spread;
      // Distance of each gap from the 10 ms grid, e.g. a gap of 10.4 ms gives 0.4 and 9.7 ms gives
      // 0.3.
      for (double g : gaps) spread.push_back(std::abs(g - 10.0));
      std::printf("client thread against the stand-in sensor (USB), %.1f s\n", wall);
      std::printf("  cycles: %zu, frame lines received: %zu\n", cycleStarts.size(),
                  arrivals.size());
      const double p99 = Percentile(periods, 99);
      std::printf("  cycle period ms: p50 %.3f  p99 %.3f  max %.3f  (goal p99 <= 10.6: %s)\n",
                  Percentile(periods, 50), p99,
                  periods.empty() ? 0.0 : *std::max_element(periods.begin(), periods.end()),
                  p99 <= 10.6 ? "met" : "MISSED");
      std::printf("  line interval at the subscriber ms: p50 %.3f  p99 %.3f  max %.3f\n",
                  Percentile(gaps, 50), Percentile(gaps, 99),
                  gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end()));
      std::printf("  publish jitter |interval - 10 ms| ms: p50 %.3f  p99 %.3f\n",
                  Percentile(spread, 50), Percentile(spread, 99));
      std::printf("  client thread CPU: %.2f ms per s (%.2f %% of one core, target < 1 %%)\n",
                  cpu / wall * 1000.0, cpu / wall * 100.0);
    }

    // Clearing running ends the client thread's loop. It is joined before the subscriber
    // disconnects and the device shuts down.
    running = false;
    thread.join();
    driver.Disconnect();
    device->Shutdown();
  }
  // Unplugged only after the block has destroyed every object that used its pty.
  sim.Unplug();
  std::error_code ignored;
  std::filesystem::remove_all(dataHome, ignored);
  return result;
}
