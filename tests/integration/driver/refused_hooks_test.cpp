// Input hooks the kit refuses at Init (a thread it can neither park nor locate keeps running):
// the driver does not report itself active and says why, tries again on later frames, and
// reports itself active once the hooks are in.
#include <gtest/gtest.h>

#include <chrono>

#include "driver_test_rig.h"
#include "test_support/log_count.h"
#include "test_support/signal_blocking_thread.h"
#include "vantrel_driver/openvr_hooks.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test_support::CountInLog;
using vantrel::test_support::DriverRig;
using vantrel::test_support::SignalBlockingThread;

TEST(DriverRefusedHooks, NoActiveDriverIsReportedUntilARetryInstallsTheInputHooks) {
  auto running = std::make_unique<SignalBlockingThread>(SignalBlockingThread::Mode::kRuns);
  DriverRig rig([](vantrel::virtual_controller::VirtualControllerOptions& options) {
    options.hook_retry.first_delay = 10ms;
    options.hook_retry.longest_delay = 20ms;
    options.hook_retry.max_attempts = 1000;
  });
  rig.StartProgramConfig();
  auto hooks = rig.Controller().Hooks();
  ASSERT_TRUE(rig.RunFramesUntil([&] { return hooks->InputHookAttempts() >= 3; }));
  EXPECT_FALSE(hooks->InputHooksInstalled());
  EXPECT_FALSE(rig.Controller().ConfigManager().GetConfig().is_active);
  EXPECT_EQ(CountInLog("Not reporting the driver active: the Input System is not connected"), 1);

  running.reset();
  ASSERT_TRUE(rig.RunFramesUntil([&] { return rig.Controller().ConfigManager().GetConfig().is_active; }));
  EXPECT_TRUE(hooks->InputHooksInstalled());
  EXPECT_EQ(CountInLog("Input System connected: reporting the driver active"), 1);
  EXPECT_EQ(CountInLog("Input System not connected yet: trying again shortly"), 1);
}

}  // namespace
