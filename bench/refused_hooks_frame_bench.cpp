// The host's frame loop while the driver's hooks are refused. The stand-in host runs its 90 Hz
// frame loop with the driver (in process, with the program's side of both channels sending
// settings and 100 Hz frames) and two played controllers, once as a normal host and once as a
// refusing one: a thread that blocks every signal and never sleeps, so the hook kit can neither
// park nor locate it and every try of the hooks is refused, retried in the background meanwhile.
// Prints, per case, RunFrame's duration and the interval between frame starts (a frame thread
// parked by a try shows as a late frame), p50 / p99 / max, beside the goal: the refusing host's
// p99 within 1 ms of the normal one's. A third case starts the same spinning thread only once the
// hooks are in (no tries): what that thread alone costs a busy machine.
//
// Usage: refused_hooks_frame_bench [seconds per case, default 20]

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "percentile.h"
#include "test_support/signal_blocking_thread.h"
#include "vantrel/common/config_manager.h"
#include "vantrel/common/constants.h"
#include "vantrel/common/data_frame.h"
#include "vantrel/common/zmq_interface.h"
#include "vantrel/vr_host/played_controller.h"
#include "vantrel/vr_host/vr_host.h"
#include "vantrel_driver/device_provider.h"
#include "vantrel_driver/openvr_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::bench::Percentile;
using vantrel::test_support::SignalBlockingThread;

constexpr double kGoalMs = 1.0;

// The driver's provider as the host sees it, timing every RunFrame.
class TimedProvider final : public vr::IServerTrackedDeviceProvider {
 public:
  explicit TimedProvider(vantrel::device_provider::VantrelDeviceProvider& inner) : inner_(inner) {}

  vr::EVRInitError Init(vr::IVRDriverContext* context) override { return inner_.Init(context); }
  void Cleanup() override { inner_.Cleanup(); }
  const char* const* GetInterfaceVersions() override { return inner_.GetInterfaceVersions(); }
  void RunFrame() override {
    const auto start = Clock::now();
    inner_.RunFrame();
    const auto end = Clock::now();
    std::lock_guard lock(mutex_);
    if (!measuring_) return;
    run_ms_.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (last_start_ != Clock::time_point{}) {
      const double gap = std::chrono::duration<double, std::milli>(start - last_start_).count();
      interval_ms_.push_back(gap);
      if (gap > 2000.0 / 90.0) late_.push_back(start);
    }
    last_start_ = start;
  }
  bool ShouldBlockStandbyMode() override { return inner_.ShouldBlockStandbyMode(); }
  void EnterStandby() override { inner_.EnterStandby(); }
  void LeaveStandby() override { inner_.LeaveStandby(); }

  void Measure(bool on) {
    std::lock_guard lock(mutex_);
    measuring_ = on;
  }
  std::vector<double> RunMs() {
    std::lock_guard lock(mutex_);
    return run_ms_;
  }
  std::vector<double> IntervalMs() {
    std::lock_guard lock(mutex_);
    return interval_ms_;
  }
  // Frames that started over two periods after the one before.
  std::vector<Clock::time_point> Late() {
    std::lock_guard lock(mutex_);
    return late_;
  }

 private:
  vantrel::device_provider::VantrelDeviceProvider& inner_;
  std::mutex mutex_;
  bool measuring_ = false;
  Clock::time_point last_start_{};
  std::vector<double> run_ms_;
  std::vector<double> interval_ms_;
  std::vector<Clock::time_point> late_;
};

// When each later try of the hooks began.
struct TryTimes {
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  void Add() {
    std::lock_guard lock(mutex);
    starts.push_back(Clock::now());
  }
  // Late frames that began within 150 ms after a try began.
  size_t Near(const std::vector<Clock::time_point>& late) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(late.begin(), late.end(), [&](Clock::time_point frame) {
      return std::any_of(starts.begin(), starts.end(), [&](Clock::time_point t) {
        return frame >= t && frame - t < std::chrono::milliseconds(150);
      });
    }));
  }
};

struct Figures {
  double run_p50, run_p99, run_max;
  double gap_p50, gap_p99, gap_max;
  size_t frames;
  size_t late;          // intervals over two frame periods
  size_t late_near_try;  // of those, how many began within 150 ms after a try began
  int input_tries;
  bool input_hooked;
  double init_ms;
};

// The program's side: answers the configuration sync and sends a joystick frame every 10 ms.
class Program {
 public:
  explicit Program(const std::filesystem::path& folder) {
    vantrel::config::ConfigManagerOptions options;
    options.file_path = folder / "program_config.json";
    options.receive_timeout_ms = 20;
    config_ = std::make_unique<vantrel::config::ClientConfigManager>(options);
    config_->Connect();
    out_ = std::make_unique<vantrel::zmq_interface::ZMQPublisher>(
        vantrel::zmq_interface::MakeEndpoint(vantrel::ZMQ_HOST, vantrel::ZMQ_APP_TO_DRIVER_PORT));
    out_->Bind();
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        vantrel::data_frame::DataFrame frame;
        frame.stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() /
                      100;
        frame.device = vantrel::PRODUCT_FOLDER;
        frame.valid = true;
        auto joy = std::make_shared<vantrel::data_frame::JoystickFrame>();
        joy->y = 0.5f;
        frame.entries["smooth_locomotion"] = joy;
        out_->Publish(frame.ToString());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Program() {
    stop_ = true;
    thread_.join();
    out_->Unbind();
    config_->Disconnect();
  }

 private:
  std::unique_ptr<vantrel::config::ClientConfigManager> config_;
  std::unique_ptr<vantrel::zmq_interface::ZMQPublisher> out_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

enum class Case {
  kNormal,
  kRefusing,   // the thread runs from before Init: every try is refused
  kBusyOnly,   // the same thread starts once the hooks are in: what it costs the machine alone
};

Figures RunCase(Case which, std::chrono::seconds span, const std::filesystem::path& folder) {
  const bool refusing = which == Case::kRefusing;
  std::unique_ptr<SignalBlockingThread> runner;
  if (refusing) runner = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);

  TryTimes tries_seen;
  vantrel::virtual_controller::VirtualControllerOptions options;
  options.config.file_path = folder / "driver_config.json";
  options.hook_retry.before_retry = [&] { tries_seen.Add(); };
  vantrel::device_provider::VantrelDeviceProvider provider(options);
  TimedProvider timed(provider);
  vantrel::vr_host::VrHost host;
  const auto init_start = Clock::now();
  host.AddProvider(&timed);
  const double init_ms = std::chrono::duration<double, std::milli>(Clock::now() - init_start).count();
  host.AddController(vantrel::vr_host::StockProfile(vantrel::vr_host::Hand::Left, vantrel::vr_host::InputKind::Joystick));
  host.AddController(
      vantrel::vr_host::StockProfile(vantrel::vr_host::Hand::Right, vantrel::vr_host::InputKind::Joystick));
  if (which == Case::kBusyOnly) runner = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  Program program(folder);
  host.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // sockets joined, frames flowing
  timed.Measure(true);
  std::this_thread::sleep_for(span);
  timed.Measure(false);

  auto hooks = provider.Controller()->Hooks();
  const int tries = hooks->InputHookAttempts();
  const bool hooked = hooks->InputHooksInstalled();
  hooks.reset();
  host.Stop();

  const std::vector<double> run = timed.RunMs();
  const std::vector<double> gaps = timed.IntervalMs();
  const std::vector<Clock::time_point> late = timed.Late();
  Figures f{};
  f.run_p50 = Percentile(run, 0.5);
  f.run_p99 = Percentile(run, 0.99);
  f.run_max = run.empty() ? 0 : *std::max_element(run.begin(), run.end());
  f.gap_p50 = Percentile(gaps, 0.5);
  f.gap_p99 = Percentile(gaps, 0.99);
  f.gap_max = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  f.frames = run.size();
  f.late = late.size();
  f.late_near_try = tries_seen.Near(late);
  f.input_tries = tries;
  f.input_hooked = hooked;
  f.init_ms = init_ms;
  return f;
}

void Print(const char* name, const Figures& f, double seconds) {
  std::printf("%-16s RunFrame p50 %7.3f  p99 %7.3f  max %8.3f ms | frame interval p50 %7.3f  p99 %7.3f  max %8.3f ms\n",
              name, f.run_p50, f.run_p99, f.run_max, f.gap_p50, f.gap_p99, f.gap_max);
  std::printf("%-16s %zu frames in %.0f s (%.0f expected), %zu late by over a frame (%zu within 150 ms after a try "
              "began); input hooks %s after %d tries; Init %.0f ms\n",
              "", f.frames, seconds, seconds * 90.0, f.late, f.late_near_try, f.input_hooked ? "in" : "refused",
              f.input_tries, f.init_ms);
}

void Goal(const char* what, double normal, double refusing) {
  const double diff = refusing - normal;
  std::printf("goal: refusing %s p99 within %.1f ms of normal: %+.3f ms %s\n", what, kGoalMs, diff,
              diff <= kGoalMs ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  setenv("XDG_DATA_HOME", folder.c_str(), 1);  // the driver's log and files stay in there

  const Figures normal = RunCase(Case::kNormal, std::chrono::seconds(seconds), folder);
  const Figures refusing = RunCase(Case::kRefusing, std::chrono::seconds(seconds), folder);
  const Figures busy = RunCase(Case::kBusyOnly, std::chrono::seconds(seconds), folder);
  Print("normal host", normal, seconds);
  Print("refusing host", refusing, seconds);
  Print("busy thread only", busy, seconds);
  Goal("RunFrame", normal.run_p99, refusing.run_p99);
  Goal("frame interval", normal.gap_p99, refusing.gap_p99);
  std::printf("for comparison, refusing minus busy thread only (the same spinning thread, no tries): RunFrame p99 "
              "%+.3f ms, frame interval p99 %+.3f ms\n",
              refusing.run_p99 - busy.run_p99, refusing.gap_p99 - busy.gap_p99);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
