// Hooks the kit refuses at Init (a thread it can neither park nor locate keeps running): later
// tries run on a thread of the hooks' own and never hold the host's frame; the driver does not
// report itself active while the input hooks are missing, nor while a controller that was on
// before they went in cannot be moved, and says what to do until it is turned off and on.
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

TEST(DriverRefusedHooks, AControllerOnBeforeTheHooksIsReportedUntilItIsTurnedOffAndOn) {
  const LogSince log;
  auto running = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  DriverRig rig(QuickRetries);
  rig.StartProgramConfig();
  auto hooks = rig.Controller().Hooks();
  auto& config = rig.Controller().ConfigManager();
  ASSERT_TRUE(rig.RunFramesUntil([&] { return hooks->InputHookAttempts() >= 3; }));
  EXPECT_FALSE(config.GetConfig().is_active);
  EXPECT_FALSE(config.GetConfig().reconnect_controllers) << "nothing to turn off and on yet";
  EXPECT_EQ(log.Count("Not reporting the driver active: the Input System is not connected"), 1);

  // The hooks go in after both hand controllers came on: the driver cannot move them.
  running.reset();
  ASSERT_TRUE(rig.RunFramesUntil([&] { return config.GetConfig().reconnect_controllers; }));
  EXPECT_TRUE(hooks->InputHooksInstalled());
  EXPECT_FALSE(config.GetConfig().is_active);
  for (const auto* hand : {&rig.Left(), &rig.Right()}) {
    const std::string side = hand == &rig.Left() ? "left" : "right";
    EXPECT_EQ(log.Count("The " + side + " hand controller (device " + std::to_string(hand->Index()) +
                         ") was on before the Input System connected: it cannot be moved until it is turned "
                         "off and on"),
              1);
  }
  EXPECT_EQ(log.Count("Not reporting the driver active: a controller that is on cannot be moved; turn it off and on"),
            1);

  rig.Host().ReconnectController(rig.Left());
  rig.Host().ReconnectController(rig.Right());
  ASSERT_TRUE(rig.RunFramesUntil([&] { return config.GetConfig().is_active; }));
  EXPECT_FALSE(config.GetConfig().reconnect_controllers);
  EXPECT_EQ(log.Count("Every controller that is on can be moved: reporting the driver active"), 1);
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
