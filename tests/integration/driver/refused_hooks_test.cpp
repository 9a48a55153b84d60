// Hooks the kit refuses at Init (a thread it can neither park nor locate keeps running): later
// tries run on a thread of the hooks' own and never hold the host's frame; the driver does not
// report itself active while the input hooks are missing, nor while a controller that was on
// before they went in cannot be moved; turning it off and on does not change that (the same
// device, the same components), so it asks for a restart of SteamVR.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "driver_test_rig.h"
#include "test_support/log_count.h"
#include "test_support/signal_blocking_thread.h"
#include "test_support/temp_app_data.h"
#include "test_support/wait_until.h"
#include "vantrel_driver/openvr_hooks.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test_support::DriverRig;
using vantrel::test_support::SeenScalar;
using vantrel::test_support::SignalBlockingThread;
using vantrel::test_support::WaitUntil;

// Counts `text` in what the log gained since the case began (the cases share one log).
class LogSince {
 public:
  int Count(const std::string& text) const { return vantrel::test_support::CountInLogSince(text, start_); }

 private:
  const size_t start_ = vantrel::test_support::TempAppData::ReadAppLog().size();
};

void QuickRetries(vantrel::virtual_controller::VirtualControllerOptions& options) {
  options.hook_retry.first_delay = 10ms;
  options.hook_retry.longest_delay = 20ms;
  options.hook_retry.max_attempts = 1000;
}

// Where the later tries run, and one of them held at will: while it is held, a try is under
// way as far as every lock of the driver is concerned.
struct TryWatch {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::thread::id> threads;
  bool hold = false;
  bool holding = false;
  bool released = false;
  bool timed_out = false;

  void BeforeRetry() {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    if (!hold) return;
    hold = false;
    holding = true;
    cv.notify_all();
    // Bounded: a frame that waited for this try would still end, and the test would see it.
    timed_out = !cv.wait_for(lock, 10s, [this] { return released; });
    holding = false;
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(DriverRefusedHooks, LaterTriesRunOffTheFrameThreadAndNeverHoldAFrame) {
  const LogSince log;
  auto running = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  TryWatch watch;
  DriverRig rig([&](vantrel::virtual_controller::VirtualControllerOptions& options) {
    QuickRetries(options);
    options.hook_retry.before_retry = [&] { watch.BeforeRetry(); };
  });
  rig.StartProgramConfig();
  auto hooks = rig.Controller().Hooks();
  EXPECT_FALSE(hooks->InterfaceHookInstalled());
  EXPECT_FALSE(hooks->InputHooksInstalled());

  // No frame, no lookup: the tries come by themselves.
  const int attempts = hooks->InputHookAttempts();
  ASSERT_TRUE(WaitUntil([&] { return hooks->InputHookAttempts() >= attempts + 2; }, 20s));

  {
    std::unique_lock lock(watch.mutex);
    watch.hold = true;
    ASSERT_TRUE(watch.cv.wait_for(lock, 20s, [&] { return watch.holding; }));
  }
  // A try is under way: frames keep coming, and nothing a frame takes is held.
  const uint64_t frames_before = rig.Host().FrameCount();
  for (int i = 0; i < 20; ++i) {
    rig.Host().RunFrameOnce();
    EXPECT_FALSE(hooks->InputHooksInstalled());
    rig.Controller().GetPose();
  }
  EXPECT_EQ(rig.Host().FrameCount(), frames_before + 20);
  watch.Release();
  {
    std::lock_guard lock(watch.mutex);
    EXPECT_FALSE(watch.timed_out) << "a frame waited for the try";
    EXPECT_EQ(watch.threads.count(std::this_thread::get_id()), 0u) << "a try ran on the frame thread";
  }

  // Every group refused at Init is tried again, the interface lookups' hook too.
  running.reset();
  ASSERT_TRUE(rig.RunFramesUntil([&] {
    return hooks->InputHooksInstalled() && hooks->InterfaceHookInstalled() && hooks->PoseHookInstalled();
  }));
  EXPECT_EQ(log.Count("Connected to SteamVR Interface after "), 1);
  EXPECT_FALSE(hooks->RetriesPending());
}

TEST(DriverRefusedHooks, AControllerOnBeforeTheHooksAsksForARestartThatTurningItOffAndOnNeverClears) {
  const LogSince log;
  auto running = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  DriverRig rig(QuickRetries);
  rig.StartProgramConfig();
  auto hooks = rig.Controller().Hooks();
  auto& config = rig.Controller().ConfigManager();
  ASSERT_TRUE(rig.RunFramesUntil([&] { return hooks->InputHookAttempts() >= 3; }));
  EXPECT_FALSE(config.GetConfig().is_active);
  EXPECT_FALSE(config.GetConfig().reconnect_controllers) << "nothing to restart for yet";
  EXPECT_EQ(log.Count("Not reporting the driver active: the Input System is not connected"), 1);

  // The hooks go in after both hand controllers came on: the driver cannot move them.
  running.reset();
  ASSERT_TRUE(rig.RunFramesUntil([&] { return config.GetConfig().reconnect_controllers; }));
  EXPECT_TRUE(hooks->InputHooksInstalled());
  EXPECT_FALSE(config.GetConfig().is_active);
  const auto claim = [](const vantrel::vr_host::PlayedController& hand) {
    return "The " + std::string(hand.Serial().starts_with("left") ? "left" : "right") + " hand controller (device " +
           std::to_string(hand.Index()) +
           ") was on before the Input System connected: it cannot be moved until SteamVR is restarted";
  };
  for (const auto* hand : {&rig.Left(), &rig.Right()}) EXPECT_EQ(log.Count(claim(*hand)), 1);
  EXPECT_EQ(log.Count("Not reporting the driver active: a controller the walk needs cannot be moved; restart SteamVR"),
            1);

  // Turned off and on as in a real server: the same devices, with the components they made
  // before the hooks. Every look on the way (every 500 ms) still asks for the restart.
  const auto keeps_asking = [&](std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    rig.RunFramesUntil([&] {
      const auto c = config.GetConfig();
      return std::chrono::steady_clock::now() >= until || !c.reconnect_controllers || c.is_active;
    });
    const auto c = config.GetConfig();
    return c.reconnect_controllers && !c.is_active;
  };
  const auto handles = rig.Left().Handles();
  for (auto* hand : {&rig.Left(), &rig.Right()}) hand->TurnOff();
  EXPECT_TRUE(keeps_asking(1200ms)) << "while off";
  for (auto* hand : {&rig.Left(), &rig.Right()}) hand->TurnOn();
  EXPECT_TRUE(keeps_asking(1200ms)) << "on again";
  EXPECT_EQ(rig.Left().Handles(), handles);
  EXPECT_EQ(rig.Left().Activations(), 1);
  EXPECT_EQ(rig.Right().Activations(), 1);
  EXPECT_EQ(log.Count(": reporting the driver active"), 0);
}

TEST(DriverRefusedHooks, NothingGoesThroughPartOfTheInputGroupAndTheNextTryCompletesIt) {
  // The first try gets the boolean create hook in, then meets a thread it cannot park; both hand
  // controllers are activated meanwhile (their buttons' create calls reach the hook that is in).
  std::mutex mutex;
  std::unique_ptr<SignalBlockingThread> running;
  bool refused = false;
  DriverRig rig([&](vantrel::virtual_controller::VirtualControllerOptions& options) {
    QuickRetries(options);
    options.hook_retry.before_install = [&](const char* hook) {
      std::lock_guard lock(mutex);
      if (refused || std::string_view(hook) != "Scalar Initialization") return;
      refused = true;
      running = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
    };
  });
  auto hooks = rig.Controller().Hooks();
  auto& config = rig.Controller().ConfigManager();
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(refused);
  }
  EXPECT_FALSE(hooks->InputHooksInstalled());
  rig.StartProgramConfig();
  {
    std::lock_guard lock(mutex);
    running.reset();
  }
  ASSERT_TRUE(rig.RunFramesUntil([&] { return hooks->InputHooksInstalled(); }));

  // The controllers were on before the group was in force: neither counts as movable, and the
  // driver never reports itself active while the walk cannot reach the game.
  bool ever_active = false;
  EXPECT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, 1.0f);
    ever_active = ever_active || config.GetConfig().is_active;
    return config.GetConfig().reconnect_controllers;
  }));
  EXPECT_FALSE(ever_active) << "left stick y " << SeenScalar(rig.Host(), rig.Left().Serial(), "/input/joystick/y");

  // The whole group works: a controller switched on now is moved.
  auto profile = vantrel::vr_host::StockProfile(vantrel::vr_host::Hand::Left, vantrel::vr_host::InputKind::Joystick);
  profile.serial += "_late";
  auto& late = rig.Host().AddController(profile);
  EXPECT_TRUE(rig.RunFramesUntil([&] {
    rig.SendJoystick(0.0f, 1.0f);
    return SeenScalar(rig.Host(), late.Serial(), "/input/joystick/y") == 1.0f;
  })) << SeenScalar(rig.Host(), late.Serial(), "/input/joystick/y");
}

}  // namespace
