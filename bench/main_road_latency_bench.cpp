// main_road_latency_bench [changes]: the main road from the stand-in sensor (pty, USB link)
// through the program's core (device object, client thread, main channel) to the driver library
// in the stand-in host. Changes the sensor's joystick value (its pulse rate) at least 500 times
// per pass and measures each time until the game-side stick value in the host changes. Three
// passes: the pty at full speed (latency p50/p99/max and the CPU time per second of the program
// core's threads and of the driver's, with the host's frame thread; the time the hooks add inside
// the controllers' report threads is what openvr_hooks_bench measures), the same with a probe on
// the main channel for the latency budget per stage, and the sensor paced at 115200 baud with the
// probe. Then it runs main_road_floor_bench and prints both sides' CPU as a ratio to its floor.
// Goals are printed beside the figures, not asserted.
// Binds the fixed ports 52236 to 52239; takes its own private application-data folder.
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "percentile.h"
#include "thread_cpu.h"
#include "vantrel/core_runner/program_core.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/driver_transport/win_serial_transport.h"
#include "vantrel/platform/serial_port.h"
#include "vantrel/sensor_sim/usb_sensor_sim.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vantrel::bench::Added;
using vantrel::bench::Percentile;
using vantrel::bench::CpuSeconds;
using vantrel::bench::Tasks;
using namespace vantrel;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The steady clock's time of a frame stamp (100-ns ticks of the system clock since 1970).
Clock::time_point SteadyOfStamp(int64_t stamp, std::chrono::nanoseconds system_minus_steady) {
  return Clock::time_point(std::chrono::nanoseconds(stamp * 100) - system_minus_steady);
}

// Watches one value on its way: armed with the value before a change, it keeps the time the
// first different value was seen (and the frame's stamp, for the frame lines).
struct ChangeWatch {
  std::mutex mutex;
  bool armed = false;
  std::string last;
  std::string before;
  Clock::time_point seen{};
  int64_t stamp = 0;

  void Arm() {
    std::lock_guard lock(mutex);
    armed = true;
    before = last;
    seen = {};
  }
  void Observe(const std::string& value, int64_t frame_stamp = 0) {
    std::lock_guard lock(mutex);
    last = value;
    if (armed && value != before) {
      armed = false;
      seen = Clock::now();
      stamp = frame_stamp;
    }
  }
  bool Seen(Clock::time_point* at, int64_t* frame_stamp) {
    std::lock_guard lock(mutex);
    if (seen == Clock::time_point{}) return false;
    *at = seen;
    *frame_stamp = stamp;
    return true;
  }
};

struct Stages {
  std::vector<double> sample_age, stored_to_read, zmq_hop, delivery;
};

struct PassResult {
  std::vector<double> latencies_ms;
  int lost = 0;
  Stages stages;
  double wall_s = 0;
};

void PrintLatency(const char* title, const PassResult& r, bool goals) {
  std::printf("%s (%zu changes, %d lost)\n", title, r.latencies_ms.size(), r.lost);
  if (r.latencies_ms.empty()) return;
  const double p50 = Percentile(r.latencies_ms, 0.5), p99 = Percentile(r.latencies_ms, 0.99);
  if (goals) {
    std::printf("  p50 %6.2f ms   (goal <= 11.0 ms: %s)\n", p50, p50 <= 11.0 ? "met" : "MISSED");
    std::printf("  p99 %6.2f ms   (goal <= 21.0 ms: %s)\n", p99, p99 <= 21.0 ? "met" : "MISSED");
  } else {
    std::printf("  p50 %6.2f ms\n  p99 %6.2f ms\n", p50, p99);
  }
  std::printf("  max %6.2f ms\n", *std::max_element(r.latencies_ms.begin(), r.latencies_ms.end()));
}

void PrintBudget(const Stages& s) {
  struct Row {
    const char* name;
    const std::vector<double>* values;
  };
  const Row rows[] = {
      {"sample age (change -> reply with it written)", &s.sample_age},
      {"stored -> read (client cycle stamps the frame)", &s.stored_to_read},
      {"ZeroMQ hop (stamp -> frame line at a subscriber)", &s.zmq_hop},
      {"delivery (subscriber -> game-side value, may be < 0)", &s.delivery},
  };
  double total = 0;
  for (const Row& row : rows) total += std::max(0.0, Percentile(*row.values, 0.5));
  std::printf("  latency budget per stage (%zu changes), p50 / p99 / share of the p50 sum; the subscriber is a\n"
              "  probe receiving beside the driver:\n",
              s.sample_age.size());
  for (const Row& row : rows) {
    const double p50 = Percentile(*row.values, 0.5);
    std::printf("    %-54s %6.2f / %6.2f ms  %5.1f %%\n", row.name, p50, Percentile(*row.values, 0.99),
                total > 0 ? 100.0 * p50 / total : 0.0);
  }
}

// The floor program's two figures (ms of CPU per second), or negative when it did not run.
std::pair<double, double> RunFloor(const char* path, double seconds) {
  const std::string command = std::string(path) + " " + std::to_string(seconds);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, -1};
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ::pclose(pipe);
  std::fputs(output.c_str(), stdout);
  const auto figure = [&](const char* label) {
    const size_t at = output.find(label);
    return at == std::string::npos ? -1.0 : std::atof(output.c_str() + at + std::strlen(label));
  };
  return {figure("floor program CPU:"), figure("floor driver CPU:")};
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
  // The sensor's joystick is the data line's first field.
  ChangeWatch sample_watch;
  sim.SetReplyObserver([&](const std::string& payload) {
    const size_t comma = payload.find(',');
    if (comma != std::string::npos && payload.find(',', comma + 1) != std::string::npos) {
      sample_watch.Observe(payload.substr(0, comma));
    }
  });
  if (!sim.Start()) return 1;
  sim.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(rates[0]));
  setenv(platform::kSerialPortEnv, sim.PortPath().c_str(), 1);

  int result = 0;
  double core_cpu_ms = 0, driver_cpu_ms = 0;
  size_t core_thread_count = 0, driver_thread_count = 0;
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
      core_thread_count = core_threads.size();
      driver_thread_count = driver_threads.size();

      const auto system_minus_steady = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch() - Clock::now().time_since_epoch());
      // The frame lines as the driver gets them: their stamp and the stick's y text.
      ChangeWatch line_watch;
      std::unique_ptr<zmq_interface::ZMQSubscriber> probe;
      const auto set_probe = [&](bool on) {
        if (!on) {
          probe.reset();
          return;
        }
        probe = std::make_unique<zmq_interface::ZMQSubscriber>(
            zmq_interface::MakeEndpoint(ZMQ_HOST, ZMQ_APP_TO_DRIVER_PORT), 100);
        probe->Connect([&](const std::string& line) {
          const auto frame = data_frame::DataFrame::FromString(line);
          const auto it = frame.entries.find("smooth_locomotion");
          if (it == frame.entries.end()) return;
          const auto& joy = static_cast<const data_frame::JoystickFrame&>(*it->second);
          line_watch.Observe(std::to_string(joy.y), frame.stamp);
        });
        std::this_thread::sleep_for(200ms);
      };

      std::mt19937 random(7);
      std::uniform_int_distribution<int> pause_us(0, 10'000);  // off the 10 ms cycle's phase
      int step = 0;
      const auto run_pass = [&](bool budget) {
        PassResult r;
        const auto start = Clock::now();
        for (int i = 1; i <= changes; ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(20'000 + pause_us(random)));
          const float old_value = seen();
          sample_watch.Arm();
          if (budget) line_watch.Arm();
          const auto changed = Clock::now();
          sim.Engine().SetSpeed(sensor_sim::SpeedScript::Constant(rates[++step % 2]));
          const bool moved = view.WaitForInput(
              serial, "/input/joystick/y", [&](const vr_host::InputValue& v) { return v.scalar != old_value; }, 1s);
          const auto arrived = Clock::now();
          if (!moved) {
            ++r.lost;
            continue;
          }
          r.latencies_ms.push_back(Ms(arrived - changed));
          Clock::time_point sampled, received;
          int64_t ignored = 0, stamp = 0;
          // The probe receives beside the driver and may be scheduled after the game saw the value.
          const auto probe_by = Clock::now() + 50ms;
          while (budget && !line_watch.Seen(&received, &stamp) && Clock::now() < probe_by) {
            std::this_thread::sleep_for(200us);
          }
          if (budget && sample_watch.Seen(&sampled, &ignored) && line_watch.Seen(&received, &stamp)) {
            const auto read = SteadyOfStamp(stamp, system_minus_steady);
            r.stages.sample_age.push_back(Ms(sampled - changed));
            r.stages.stored_to_read.push_back(Ms(read - sampled));
            r.stages.zmq_hop.push_back(Ms(received - read));
            r.stages.delivery.push_back(Ms(arrived - received));
          }
        }
        r.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
        return r;
      };

      // Pass 1: full speed, nothing added; the CPU figures come from this pass.
      const double core_cpu0 = CpuSeconds(core_threads), driver_cpu0 = CpuSeconds(driver_threads);
      const PassResult full = run_pass(false);
      core_cpu_ms = (CpuSeconds(core_threads) - core_cpu0) / full.wall_s * 1000.0;
      driver_cpu_ms = (CpuSeconds(driver_threads) - driver_cpu0) / full.wall_s * 1000.0;
      PrintLatency("main road latency, sensor value change -> game-side stick value, pty at full speed", full,
                   true);

      // Pass 2: the same with the probe, for the budget.
      set_probe(true);
      const PassResult full_budget = run_pass(true);
      std::printf("pty at full speed, with a probe on the main channel:\n");
      PrintBudget(full_budget.stages);

      // Pass 3: the sensor's bytes paced at the link's real rate.
      sim.SetBaudRate(115200);
      std::this_thread::sleep_for(200ms);
      const PassResult paced = run_pass(true);
      PrintLatency("main road latency, stand-in sensor paced at 115200 baud (8N1)", paced, false);
      PrintBudget(paced.stages);
      sim.SetBaudRate(0);
      set_probe(false);
    }
    core.Stop();
    framing = false;
    frames.join();
    host.Stop();
  }
  unsetenv(platform::kSerialPortEnv);
  std::filesystem::remove_all(data_folder);
  if (result != 0) return result;

  // The floor, in the same run, once the main road has stopped.
  const auto [floor_program, floor_driver] = RunFloor(VANTREL_FLOOR_BENCH, 10.0);
  std::printf("CPU against the floor of the documented traffic (pty at full speed pass):\n");
  std::printf("  program core CPU: %6.2f ms per s (%zu threads)", core_cpu_ms, core_thread_count);
  if (floor_program > 0) {
    const double ratio = core_cpu_ms / floor_program;
    std::printf("  = %.2f x floor (goal <= 1.15: %s)", ratio, ratio <= 1.15 ? "met" : "MISSED");
  }
  std::printf("\n  driver CPU:       %6.2f ms per s (%zu threads incl. the host's frame thread)", driver_cpu_ms,
              driver_thread_count);
  if (floor_driver > 0) {
    const double ratio = driver_cpu_ms / floor_driver;
    std::printf("  = %.2f x floor (goal <= 1.15: %s)", ratio, ratio <= 1.15 ? "met" : "MISSED");
  }
  std::printf("\n");
  return 0;
}
